"""What a user would write in place of `zaviv render`: the zaviv module and Pillow, each
at its defaults, for every animation below a folder:

    .venv/bin/python bench/peer.py ANIMATIONS OUT

writes OUT/<path below ANIMATIONS>/frames/frame_NNN.png (and background.png),
animation.png (animated PNG) and animation.gif on one canvas, and sheet.png with
sheet.json, 8 columns of canvas cells. The yardstick of bench/peer_ratio.py.
"""
import json
import os
import sys

from PIL import Image

import zaviv

COLUMNS = 8


def render(path: str, out: str) -> None:
    k = zaviv.KivF()
    data = k.load(path)
    if data is None:
        return
    images = zaviv.KivFrameBuffer(data).get_buffer()
    frames = images[:-1] if data.has_background else images
    ms = data.info.speed or 100
    pictures = [(im, Image.frombytes("RGBA", (im.width, im.height), im.pixels))
                for im in images if im.width and im.height]

    os.makedirs(os.path.join(out, "frames"), exist_ok=True)
    for i, (im, picture) in enumerate(pictures):
        last = data.has_background and im is images[-1]
        picture.save(os.path.join(out, "frames", "background.png" if last else f"frame_{i:03d}.png"))

    shown = [(im, p) for im, p in pictures if any(im is f for f in frames)]
    if not shown:
        return
    left = min(im.offset_x for im, _ in shown)
    top = min(im.offset_y for im, _ in shown)
    width = max(im.offset_x + im.width for im, _ in shown) - left
    height = max(im.offset_y + im.height for im, _ in shown) - top
    canvases = []
    for im, picture in shown:
        canvas = Image.new("RGBA", (width, height))
        canvas.paste(picture, (im.offset_x - left, im.offset_y - top))
        canvases.append(canvas)
    canvases[0].save(os.path.join(out, "animation.png"), save_all=True, append_images=canvases[1:], duration=ms,
                     loop=0)
    canvases[0].save(os.path.join(out, "animation.gif"), save_all=True, append_images=canvases[1:], duration=ms,
                     loop=0, disposal=2)

    rows = -(-len(canvases) // COLUMNS)
    sheet = Image.new("RGBA", (width * min(COLUMNS, len(canvases)), height * rows))
    cells = {}
    for i, canvas in enumerate(canvases):
        x, y = i % COLUMNS * width, i // COLUMNS * height
        sheet.paste(canvas, (x, y))
        cells[f"frame_{i:03d}"] = {"frame": {"x": x, "y": y, "w": width, "h": height}, "duration": ms}
    sheet.save(os.path.join(out, "sheet.png"))
    with open(os.path.join(out, "sheet.json"), "w") as f:
        json.dump({"frames": cells, "meta": {"image": "sheet.png", "size": {"w": sheet.width, "h": sheet.height}}}, f)


def main() -> None:
    source, out = sys.argv[1], sys.argv[2]
    for folder, dirs, names in os.walk(source):
        dirs.sort()
        for name in sorted(names):
            if "." not in name:
                path = os.path.join(folder, name)
                render(path, os.path.join(out, os.path.relpath(path, source)))


if __name__ == "__main__":
    main()
