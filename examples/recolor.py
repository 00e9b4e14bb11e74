#!/usr/bin/env python3
"""Recolours an animation: changes entries of its palette and saves the animation with
its new palette.

    python examples/recolor.py [ANIMATION] [--palette PAL] [--set INDEX=RRGGBB[AA]]... [--out DIR]

Each --set gives palette entry INDEX a new colour in hexadecimal; alpha defaults to ff.
Without --set, red and blue are exchanged in every entry. Without ANIMATION it
recolours the sample ball (out/sample/anims/bounce). The result is a small project in
DIR (default out/recolor): DIR/<animation file name> refers to its palette
DIR/pal/<animation file name>.pal relative to DIR, so it loads without naming the palette.
"""
import argparse
import sys
import tempfile
from pathlib import Path
from typing import List, Sequence, Tuple

import zaviv
import render

RGBA = Tuple[int, int, int, int]


def parse_set(text: str) -> Tuple[int, RGBA]:
    index, _, value = text.partition("=")
    if len(value) == 6:
        value += "ff"
    if not index.isdigit() or len(value) != 8:
        raise argparse.ArgumentTypeError(f"expected INDEX=RRGGBB or INDEX=RRGGBBAA, got {text!r}")
    channels = bytes.fromhex(value)
    return int(index), (channels[0], channels[1], channels[2], channels[3])


def make_colors(rgba: Sequence[RGBA]) -> List[zaviv.PalFColor]:
    """PalFColor objects holding the given values. PalFColor has no constructor, so they
    are loaded from a palette file written for the purpose: a 16-bit count, a 16-bit
    colour model field, then r, g, b, a per entry."""
    assert 1 <= len(rgba) <= 256
    records = b"".join(bytes(c) for c in rgba)
    with tempfile.NamedTemporaryFile(suffix=".pal") as f:
        f.write(len(rgba).to_bytes(2, "little") + bytes(2) + records)
        f.flush()
        scratch = zaviv.PalF()
        assert scratch.load(f.name) == 1
    return scratch.colors()[:len(rgba)]


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("animation", nargs="?", help="animation file (default: the sample ball)")
    parser.add_argument("--palette", default="", help="palette file to use instead of the one it names")
    parser.add_argument("--set", type=parse_set, action="append", default=[], metavar="INDEX=RRGGBB[AA]")
    parser.add_argument("--out", type=Path, default=render.OUT / "recolor", help="output directory")
    args = parser.parse_args(argv)
    path = Path(args.animation) if args.animation else render.sample()[1]

    kivf = zaviv.KivF()  # keep it: its frames are what save writes
    data = kivf.load(str(path), 0, args.palette)
    if data is None:
        print(f"{path}: cannot be loaded (see the ERROR lines above)", file=sys.stderr)
        return 1
    before = [(c.r, c.g, c.b, c.a) for c in data.palette.colors()]
    colors = list(before) if args.set else [(b, g, r, a) for r, g, b, a in before]
    for index, rgba in args.set:
        if index >= len(colors):
            print(f"entry {index} is not in the palette, which has {len(colors)}", file=sys.stderr)
            return 1
        colors[index] = rgba
    data.palette.colors(make_colors(colors))  # the very palette the animation uses

    out_anim = args.out / path.name
    out_pal = args.out / "pal" / f"{path.name}.pal"
    out_pal.parent.mkdir(parents=True, exist_ok=True)
    kivf.save(str(out_anim), str(args.out), str(out_pal))
    changed = sum(a != b for a, b in zip(before, colors))
    print(f"{path}: {changed} palette entries changed -> {out_anim}, {out_pal}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
