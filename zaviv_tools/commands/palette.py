"""zaviv palette: convert palette files between formats, and show them."""
import argparse

from .._files import writing
from ..console import PROG, Status, say, warning
from ..palettes import FORMATS, detect_format, read_palette, swatch, write_palette
from . import SUMMARIES, palette_ops
from .common import add_parser, whole

# The largest swatch square: 16 of them to a row stay within any screen and the budget.
MAX_CELL = 1024

FORMAT_LIST = """\
formats (by content first, then by extension):
  zaviv     zaviv's binary palette (.pal), RGBA
  gpl       GIMP palette (.gpl), RGB
  jasc      JASC-PAL text palette (often .pal), RGB
  act       Adobe colour table (.act), RGB, 768 bytes or 772 with a transparent index
  paintnet  Paint.NET palette (.txt), AARRGGBB
  hex       one RRGGBB per line (.hex)
  png       swatch image (.png): 16 squares a row"""


def convert(args: argparse.Namespace) -> int:
    colors = read_palette(args.input, args.source_format)
    warnings = write_palette(colors, args.output, args.to, strict=args.strict, named=True)
    for text in warnings:
        warning(text, PROG)
    say(f"{args.input} -> {args.output}: {len(colors)} colours")
    return Status.OK


def show(args: argparse.Namespace) -> int:
    fmt = detect_format(args.palette)
    colors = read_palette(args.palette, fmt)
    if args.out:
        with writing(args.out, named=True) as f:
            swatch(colors, args.cell).save(f, format="PNG")
    say(f"{args.palette}: {fmt}, {len(colors)} colours")
    for i, (r, g, b, a) in enumerate(colors):
        say(f"{i:5d}  #{r:02x}{g:02x}{b:02x}{a:02x}  {r:3d} {g:3d} {b:3d} {a:3d}")
    return Status.OK


def register(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_parser(subparsers, "palette", SUMMARIES["palette"],
                        "Converts palette files between formats and shows their colours; tells which\n"
                        "animations use a palette, and reorders or remaps its entries across them.", None,
                        FORMAT_LIST)
    actions = parser.add_subparsers(dest="action", metavar="ACTION", required=True)
    c = add_parser(actions, "convert", "convert a palette file to another format",
                   "Reads IN and writes its colours to OUT. What OUT's format cannot hold is said in a\n"
                   "warning (alpha in gpl, jasc, act and hex; colours beyond the 96 that Paint.NET\n"
                   "shows); --strict refuses instead.\n\n" + FORMAT_LIST, convert,
                   "example:\n  zaviv palette convert pal/ball.pal ball.gpl")
    c.add_argument("input", metavar="IN", help="palette file to read")
    c.add_argument("output", metavar="OUT", help="palette file to write")
    c.add_argument("--to", choices=FORMATS, metavar="FORMAT", help="format of OUT (default: from its extension)")
    c.add_argument("--from", dest="source_format", choices=FORMATS, metavar="FORMAT",
                   help="format of IN (default: detected)")
    c.add_argument("--strict", action="store_true", help="refuse to drop anything")
    s = add_parser(actions, "show", "list a palette's colours, or draw them",
                   "Lists the colours of PAL, one line each, and with --out draws them as a swatch.\n\n"
                   + FORMAT_LIST, show, "example:\n  zaviv palette show pal/ball.pal --out ball.png")
    s.add_argument("palette", metavar="PAL", help="palette file")
    s.add_argument("-o", "--out", metavar="PNG", help="write a swatch image (a device such as /dev/stdout too)")
    s.add_argument("--cell", type=whole(1, MAX_CELL), default=16, metavar="N",
                   help=f"swatch square size, 1 to {MAX_CELL} pixels (default: 16)")
    palette_ops.register(actions)
