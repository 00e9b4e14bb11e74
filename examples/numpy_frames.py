#!/usr/bin/env python3
"""Works on rendered frames with numpy: statistics, a stack of placed frames, a motion trail.

    python examples/numpy_frames.py [ANIMATION [PALETTE]] [--out DIR]

Prints, per frame, its size, its offsets, its number of visible pixels (alpha above 0)
and the box around them. Writes into DIR (default out/numpy):

    frames.npy   uint8 array (frames, height, width, 4): every frame placed on the shared
                 canvas by its offsets (Animation.canvas_frames())
    trail.png    all frames on one canvas, earlier frames fainter: the motion at a glance

Without ANIMATION it uses the sample ball (out/sample/anims/bounce).
"""
import argparse
import sys
from pathlib import Path
from typing import Sequence

import numpy
from PIL import Image

import zaviv_tools
import render


def trail(placed: numpy.ndarray) -> numpy.ndarray:
    """Frames drawn over each other in order, frame i of n with its alpha scaled by (i + 1) / n."""
    n = len(placed)
    out = numpy.zeros(placed.shape[1:], dtype=numpy.float64)
    for i, frame in enumerate(placed.astype(numpy.float64) / 255):
        alpha = frame[..., 3:] * (i + 1) / n
        out[..., :3] = frame[..., :3] * alpha + out[..., :3] * (1 - alpha)
        out[..., 3:] = alpha + out[..., 3:] * (1 - alpha)
    # Colours were blended by alpha above; divide it out again for a straight-alpha PNG.
    covered = out[..., 3:] > 0
    out[..., :3] = numpy.where(covered, out[..., :3] / numpy.where(covered, out[..., 3:], 1), 0)
    return numpy.rint(out * 255).astype(numpy.uint8)


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("animation", nargs="?", help="animation file (default: the sample ball)")
    parser.add_argument("palette", nargs="?", help="palette file to use instead of the one it names")
    parser.add_argument("--out", type=Path, default=render.OUT / "numpy", help="output directory")
    args = parser.parse_args(argv)
    path = Path(args.animation) if args.animation else render.sample()[1]
    try:
        animation = zaviv_tools.load(path, args.palette)
    except (zaviv_tools.LoadError, OSError) as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 1

    print("frame     size    offset  visible  visible box at")
    for i, frame in enumerate(animation.frames):
        # A Pillow image converts to a (height, width, 4) array of red, green, blue, alpha.
        ys, xs = numpy.nonzero(numpy.asarray(frame.image)[..., 3])
        box = f"{xs.max() - xs.min() + 1}x{ys.max() - ys.min() + 1} at {xs.min()},{ys.min()}" if len(xs) else "-"
        print(f"{i:5d}  {frame.width:>3}x{frame.height:<3}  {frame.x_offset:>4},{frame.y_offset:<4}  "
              f"{len(xs):7d}  {box}")

    args.out.mkdir(parents=True, exist_ok=True)
    placed = numpy.stack([numpy.asarray(c) for c in animation.canvas_frames()])
    numpy.save(args.out / "frames.npy", placed)
    if len(placed):
        Image.fromarray(trail(placed)).save(args.out / "trail.png")
    print(f"{path}: {placed.shape} -> {args.out / 'frames.npy'}, {args.out / 'trail.png'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
