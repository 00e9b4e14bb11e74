#!/usr/bin/env python3
"""Draws a palette file as a PNG swatch: squares 16 to a row, entry 0 at the top left.

    python examples/palette_swatch.py [PALETTE] [--out FILE] [--cell PIXELS]

PALETTE may be in any format that zaviv_tools.read_palette reads (zaviv's own, GIMP,
JASC-PAL, Adobe .act, Paint.NET, hex list, PNG swatch). Without it, the sample palette
(out/sample/pal/ball.pal). Each square holds its entry's red, green, blue and alpha
unchanged. `zaviv palette show PALETTE --out FILE` does the same from the shell.
"""
import argparse
import sys
from pathlib import Path
from typing import Sequence

import zaviv_tools
from zaviv_tools.palettes import swatch
import render


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("palette", nargs="?", help="palette file (default: the sample palette)")
    parser.add_argument("--out", type=Path, default=render.OUT / "swatch.png",
                        help="PNG file (default: out/swatch.png)")
    parser.add_argument("--cell", type=int, default=16, help="size of each square in pixels (default: 16)")
    args = parser.parse_args(argv)
    path = args.palette or str(render.sample()[0])

    try:
        colors = zaviv_tools.read_palette(path)
    except (zaviv_tools.PaletteError, OSError) as e:
        print(f"not a palette: {e}", file=sys.stderr)
        return 1
    args.out.parent.mkdir(parents=True, exist_ok=True)
    swatch(colors, args.cell).save(args.out)
    print(f"{path}: {len(colors)} colours -> {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
