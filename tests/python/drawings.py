"""What rendering must make of the sample's drawings, computed from the drawings alone,
and readers of the images written: shared by the tests of the examples and of the
zaviv command."""
from PIL import Image, ImageSequence

import make_sample

CLEAR, BLACK = (0, 0, 0, 0), (0, 0, 0, 255)


def drawing(pixels, shadow=False, palette=make_sample.PALETTE):
    """A drawing as the renderer must make it: palette colours (opaque black in a shadow
    frame) where it has pixels, transparent elsewhere."""
    image = Image.new("RGBA", (len(pixels[0]), len(pixels)), CLEAR)
    for y, row in enumerate(pixels):
        for x, index in enumerate(row):
            if index is not None:
                image.putpixel((x, y), BLACK if shadow else palette[index])
    return image


def on_canvas(frames, shadow=False):
    """Each drawing on the canvas that holds them all, placed by its offsets; and the
    anchor's place on that canvas."""
    left = min(x for _, x, _ in frames)
    top = min(y for _, _, y in frames)
    width = max(x + len(p[0]) for p, x, _ in frames) - left
    height = max(y + len(p) for p, _, y in frames) - top
    canvases = []
    for pixels, x, y in frames:
        canvas = Image.new("RGBA", (width, height), CLEAR)
        canvas.paste(drawing(pixels, shadow), (x - left, y - top))
        canvases.append(canvas)
    return canvases, (-left, -top)


def rgba(image):
    return image.convert("RGBA").tobytes()


def cleared(image):
    """The image with every pixel of alpha 0 as (0, 0, 0, 0): a GIF keeps no colour for
    a transparent pixel."""
    out = image.convert("RGBA")
    out.putdata([p if p[3] else CLEAR for p in out.getdata()])
    return out


def frames_of(path):
    """The frames of an animated image as RGBA bytes (for a GIF with transparent pixels
    as (0, 0, 0, 0)), and its duration."""
    with Image.open(path) as im:
        show = cleared if im.format == "GIF" else (lambda f: f)
        return [rgba(show(f)) for f in ImageSequence.Iterator(im)], im.info.get("duration")
