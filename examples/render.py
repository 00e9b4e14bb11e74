#!/usr/bin/env python3
"""Renders one animation with zaviv_tools: every frame to a PNG file, the animation to an
animated PNG and an animated GIF, and a sprite sheet with its JSON.

    python examples/render.py [ANIMATION [PALETTE]] [--out DIR] [--columns N] [--frame-ms MS]

PALETTE names the palette file to use instead of the one the animation refers to.
Without ANIMATION it draws the sample project (fixtures/make_sample.py) into out/sample and
renders both of its animations. Output goes to out/<animation file name>/ unless --out
says otherwise. `zaviv render` does the same for many files at once; this shows the
Python side of it.
"""
import argparse
import sys
from pathlib import Path
from typing import Sequence, Tuple

import zaviv_tools

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "out"


def sample() -> Tuple[Path, Path, Path]:
    """Draws the sample project into out/sample; gives its palette file and its two
    animations, bounce and bounce_shadow."""
    sys.path.insert(0, str(ROOT / "fixtures"))
    import make_sample
    return make_sample.write_sample(OUT / "sample")


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("animation", nargs="?", help="animation file (default: the sample animations)")
    parser.add_argument("palette", nargs="?", help="palette file to use instead of the one it names")
    parser.add_argument("--out", type=Path, help="output directory (default: out/<animation file name>)")
    parser.add_argument("--columns", type=int, default=8, help="frames per row of the sheet (default: 8)")
    parser.add_argument("--frame-ms", type=int, help="milliseconds per frame (default: from the speed value)")
    args = parser.parse_args(argv)
    if args.out and not args.animation:
        parser.error("--out needs an animation")

    failed = 0
    for path in [Path(args.animation)] if args.animation else sample()[1:]:
        try:
            animation = zaviv_tools.load(path, args.palette)
        except (zaviv_tools.LoadError, OSError) as e:
            print(f"{path}: {e}", file=sys.stderr)
            failed += 1
            continue
        for warning in animation.warnings:  # damaged data that still rendered
            print(f"{path}: {warning}", file=sys.stderr)
        out = args.out or OUT / path.name
        animation.write(out, columns=args.columns, frame_ms=args.frame_ms)
        canvas = animation.canvas()
        print(f"{path}: {len(animation.frames)} frames, canvas {canvas.width}x{canvas.height} with the anchor at "
              f"{canvas.anchor} -> {out}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
