#!/usr/bin/env python3
"""Draws a palette file as a PNG swatch: 16 x 16 squares, entry 0 at the top left, row by row.

    python examples/palette_swatch.py [PALETTE] [--out FILE] [--cell PIXELS]

Without PALETTE it draws the sample palette (out/sample/pal/ball.pal). Each square holds
its entry's red, green, blue and alpha unchanged. A palette file holds 1 to 256 colours;
loading fills it up to 256 with opaque black, so the swatch always has 256 squares.
"""
import argparse
import sys
from pathlib import Path
from typing import Sequence

from PIL import Image

import render
import zaviv

COLUMNS = 16


def swatch(palette: zaviv.PalF, cell: int) -> Image.Image:
    colors = palette.colors()
    rows = (len(colors) + COLUMNS - 1) // COLUMNS
    image = Image.new("RGBA", (COLUMNS * cell, rows * cell), (0, 0, 0, 0))
    for i, c in enumerate(colors):
        x, y = (i % COLUMNS) * cell, (i // COLUMNS) * cell
        image.paste((c.r, c.g, c.b, c.a), (x, y, x + cell, y + cell))
    return image


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("palette", nargs="?", help="palette file (default: the sample palette)")
    parser.add_argument("--out", type=Path, default=render.OUT / "swatch.png", help="PNG file (default: out/swatch.png)")
    parser.add_argument("--cell", type=int, default=16, help="size of each square in pixels (default: 16)")
    args = parser.parse_args(argv)
    path = args.palette or str(render.sample()[0])

    palette = zaviv.PalF()
    result = palette.load(path)  # 1, or -1 / -2 with an "ERROR: " line on standard error
    if result != 1:
        print(f"{path}: not a palette file zaviv can read (load gave {result})", file=sys.stderr)
        return 1
    args.out.parent.mkdir(parents=True, exist_ok=True)
    swatch(palette, args.cell).save(args.out)
    print(f"{path}: {len(palette.colors())} colours -> {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
