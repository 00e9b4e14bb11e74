#!/usr/bin/env python3
"""Renders an animation: every frame to a PNG file, the whole animation to an animated
PNG and an animated GIF, and a sprite sheet.

    python examples/render.py [ANIMATION [PALETTE]] [--out DIR] [--columns N] [--frame-ms MS]

PALETTE names the palette file to use instead of the one the animation refers to.
Without ANIMATION it draws the sample project (tools/make_sample.py) into out/sample and
renders both of its animations. Output goes to out/<animation file name>/ unless --out
says otherwise:

    frames/frame_000.png ...   each frame exactly as rendered, at its own size
    frames/background.png      the background frame, when the animation has one
    animation.png              animated PNG (exact colours and alpha)
    animation.gif              animated GIF (alpha is either clear or opaque)
    sheet.png, sheet.json      the frames side by side, and where each one is

Placement: a frame's x_offset and y_offset are the position of its top-left pixel
relative to the animation's anchor point, x to the right and y down. The animation and
every cell of the sheet share one canvas, the smallest rectangle that holds every frame
so placed; the anchor has the same position in each of them (sheet.json gives it).
The background frame is written on its own and left out of the animation and sheet.
Each frame is shown for --frame-ms milliseconds; by default the animation's speed value
is taken as that number (100 when it is 0 or above 60000).
"""
import argparse
import contextlib
import json
import os
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple

import numpy
from PIL import Image

import zaviv

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "out"


class LoadError(Exception):
    """An animation that cannot be rendered; the message says why, in one line."""


@dataclass
class Animation:
    frames: List[zaviv.KivFrameBufferObject]  # the counted frames, in order
    background: Optional[zaviv.KivFrameBufferObject]
    speed: int
    messages: List[str]  # what zaviv wrote on standard error while loading


@contextlib.contextmanager
def native_stderr() -> Iterator[List[str]]:
    """Collects what native code writes to file descriptor 2 inside the block; the list
    is filled when the block ends."""
    lines: List[str] = []
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile() as capture:
        os.dup2(capture.fileno(), 2)
        try:
            yield lines
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            capture.seek(0)
            lines.extend(capture.read().decode(errors="replace").splitlines())


def load(path: str, palette: str = "") -> Animation:
    """Loads and renders an animation, or raises LoadError."""
    try:
        open(path, "rb").close()
    except OSError as e:
        raise LoadError(f"cannot open it: {e.strerror}") from None
    # The KivF owns the frames; the images it hands out are copies that outlive it.
    kivf = zaviv.KivF()
    with native_stderr() as messages:
        try:
            # The palette is looked for below the directories that the path names, so an
            # absolute path lets the search go up to the root.
            data = kivf.load(os.path.abspath(path), 0, palette)
            failure = None
        except (ValueError, MemoryError, RuntimeError) as e:  # damaged counts and sizes, file system errors
            data, failure = None, f"{type(e).__name__}: {e}"
    if data is None:
        held = kivf.data()
        if failure is None and not held.frames:
            failure = "the animation holds no frames"
        elif failure is None:
            failure = f"no palette: {held.palette.location()!r} was not found or is not a palette file"
        raise LoadError(failure)
    images = kivf.get_frame_buffer()
    background = images.pop() if data.has_background else None
    return Animation(images, background, data.info.speed, messages)


def to_image(frame: zaviv.KivFrameBufferObject) -> Optional[Image.Image]:
    """The frame as a Pillow image; None for a frame without pixels."""
    if frame.width == 0 or frame.height == 0:
        return None
    return Image.frombytes("RGBA", (frame.width, frame.height), frame.pixels)


def canvas_bounds(frames: Sequence[zaviv.KivFrameBufferObject]) -> Tuple[int, int, int, int]:
    """(left, top, width, height) of the smallest rectangle, in anchor coordinates, that
    holds every frame with pixels; a 1x1 canvas at the anchor when there is none."""
    boxes = [(f.offset_x, f.offset_y, f.offset_x + f.width, f.offset_y + f.height)
             for f in frames if f.width and f.height]
    if not boxes:
        return 0, 0, 1, 1
    left, top = min(b[0] for b in boxes), min(b[1] for b in boxes)
    return left, top, max(b[2] for b in boxes) - left, max(b[3] for b in boxes) - top


def placed(frame: zaviv.KivFrameBufferObject, bounds: Tuple[int, int, int, int]) -> Image.Image:
    """The frame on a transparent canvas of the given bounds, placed by its offsets."""
    left, top, width, height = bounds
    canvas = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    image = to_image(frame)
    if image is not None:
        canvas.paste(image, (frame.offset_x - left, frame.offset_y - top))
    return canvas


def gif_frames(canvases: Sequence[Image.Image]) -> List[Image.Image]:
    """The canvases as palette images with one shared palette whose index 0 is
    transparent, so that a GIF keeps their colours exactly; a pixel is transparent or
    opaque. With more than 255 colours Pillow reduces them instead."""
    pixels = numpy.stack([numpy.asarray(c) for c in canvases])
    shown = pixels[..., 3] > 0
    colors, index = numpy.unique(pixels[..., :3][shown], axis=0, return_inverse=True)
    if len(colors) > 255:
        return list(canvases)
    indexed = numpy.zeros(pixels.shape[:3], dtype=numpy.uint8)
    indexed[shown] = index.reshape(-1) + 1
    palette = [0, 0, 0] + colors.reshape(-1).tolist()
    frames = []
    for frame in indexed:
        image = Image.frombytes("P", (frame.shape[1], frame.shape[0]), frame.tobytes())
        image.putpalette(palette)
        frames.append(image)
    return frames


def frame_ms(speed: int) -> int:
    return speed if 0 < speed <= 60000 else 100


def write_frames(animation: Animation, out: Path) -> int:
    """Writes frame_000.png and so on, and background.png for a background frame, each
    exactly as rendered, into out; gives the number of files. A frame without pixels
    gets no file, since a PNG image cannot be empty."""
    out.mkdir(parents=True, exist_ok=True)
    named = [(f"frame_{i:03d}.png", f) for i, f in enumerate(animation.frames)]
    if animation.background is not None:
        named.append(("background.png", animation.background))
    written = 0
    for name, frame in named:
        image = to_image(frame)
        if image is not None:
            image.save(out / name)
            written += 1
    return written


def render(animation: Animation, out: Path, columns: int = 8, ms: Optional[int] = None) -> str:
    """Writes every output file into out; gives a one-line summary."""
    write_frames(animation, out / "frames")
    bounds = canvas_bounds(animation.frames)
    left, top, width, height = bounds
    ms = frame_ms(animation.speed) if ms is None else ms
    canvases = [placed(f, bounds) for f in animation.frames] or [Image.new("RGBA", (1, 1))]
    first, rest = canvases[0], canvases[1:]
    # Each canvas replaces the one before, transparent pixels included. The animated PNG
    # does it by writing over the changed area without blending (with disposal to the
    # background, Pillow would merge an empty frame into the one before it); the GIF
    # clears each frame to the background before the next.
    first.save(out / "animation.png", save_all=True, append_images=rest, duration=ms, loop=0, disposal=0, blend=0)
    gif = gif_frames(canvases)
    exact: Dict[str, Any] = {"transparency": 0} if gif[0].mode == "P" else {}
    gif[0].save(out / "animation.gif", save_all=True, append_images=gif[1:], duration=ms, loop=0, disposal=2, **exact)

    columns = max(1, min(columns, len(canvases)))
    rows = (len(canvases) + columns - 1) // columns
    sheet = Image.new("RGBA", (columns * width, rows * height), (0, 0, 0, 0))
    cells = []
    for i, canvas in enumerate(canvases):
        x, y = (i % columns) * width, (i // columns) * height
        sheet.paste(canvas, (x, y))
        cells.append({"x": x, "y": y})
    sheet.save(out / "sheet.png")
    layout = {
        "image": "sheet.png", "cell_width": width, "cell_height": height, "columns": columns, "rows": rows,
        "anchor": [-left, -top], "frame_ms": ms,
        "frames": [dict(cell, width=f.width, height=f.height, offset_x=f.offset_x, offset_y=f.offset_y)
                   for cell, f in zip(cells, animation.frames)],
    }
    (out / "sheet.json").write_text(json.dumps(layout, indent=2) + "\n")
    return f"{len(animation.frames)} frames, canvas {width}x{height} with the anchor at ({-left}, {-top})"


def sample() -> Tuple[Path, Path, Path]:
    """Draws the sample project into out/sample; gives its palette file and its two
    animations, bounce and bounce_shadow."""
    sys.path.insert(0, str(ROOT / "tools"))
    import make_sample
    return make_sample.write_sample(OUT / "sample")


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("animation", nargs="?", help="animation file (default: the sample animations)")
    parser.add_argument("palette", nargs="?", default="", help="palette file to use instead of the one it names")
    parser.add_argument("--out", type=Path, help="output directory (default: out/<animation file name>)")
    parser.add_argument("--columns", type=int, default=8, help="frames per row of the sheet (default: 8)")
    parser.add_argument("--frame-ms", type=int, help="milliseconds per frame (default: from the speed value)")
    args = parser.parse_args(argv)
    if args.out and not args.animation:
        parser.error("--out needs an animation")

    failed = 0
    for path in [Path(args.animation)] if args.animation else sample()[1:]:
        out = args.out or OUT / path.name
        try:
            animation = load(str(path), args.palette)
        except LoadError as e:
            print(f"{path}: {e}", file=sys.stderr)
            failed += 1
            continue
        for message in animation.messages:
            print(message, file=sys.stderr)
        print(f"{path}: {render(animation, out, args.columns, args.frame_ms)} -> {out}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
