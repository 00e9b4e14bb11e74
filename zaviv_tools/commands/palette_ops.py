"""zaviv palette usage, swap, move, reorder, remap, merge: a palette across the animations
that use it. Registered by commands/palette.py under `zaviv palette`."""
import argparse
from typing import Any, Callable, Dict, List, Tuple

from ..console import Status, say
from .common import add_glob, add_parser

PROJECT = """\
PAL is a zaviv palette file (.pal); the animations are those below PATH... (folders
walked as `zaviv render` walks them) whose palette reference finds PAL. Every animation
that uses PAL must be below them: one left out would change colour."""

WRITES = """\
Every file is written or none: new files are written beside their targets first, then
renamed over them; a failure before the last rename puts back every file renamed so
far. --dry-run lists each file that would be written and what changes in it."""


def _entries(text: str) -> List[int]:
    try:
        return [int(v) for v in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected entries as N,N,..., got {text!r}") from None


def _pairs(text: str) -> Dict[int, int]:
    mapping = {}
    for pair in text.split(","):
        old, _, new = pair.partition(":")
        try:
            mapping[int(old)] = int(new)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected FROM:TO,..., got {text!r}") from None
    return mapping


def usage(args: argparse.Namespace) -> int:
    from .. import palette_ops
    uses = palette_ops.usage(args.palette, args.paths, args.glob)
    for use in uses:
        pixels = ", ".join(f"{i} ({n})" for i, n in use.pixels.items())
        say(f"{use.path}: {pixels or 'no pixels of its colours'}")
    total: Dict[int, int] = {}
    for use in uses:
        for i, n in use.pixels.items():
            total[i] = total.get(i, 0) + n
    say(f"{len(uses)} animation{'' if len(uses) == 1 else 's'} use {args.palette}; entries painted: "
        + (", ".join(f"{i} ({total[i]})" for i in sorted(total)) or "none"))
    return Status.OK


def change(args: argparse.Namespace) -> int:
    from .. import palette_ops
    plans = {
        "swap": lambda: palette_ops.swap(args.palette, args.a, args.b, args.paths, args.glob),
        "move": lambda: palette_ops.move(args.palette, args.entry, args.to, args.paths, args.glob),
        "reorder": lambda: palette_ops.reorder(args.palette, args.order, args.paths, args.glob),
        "remap": lambda: palette_ops.remap(args.palette, args.mapping, args.paths, args.glob),
        "merge": lambda: palette_ops.merge_equal(args.palette, args.paths, args.glob),
    }
    plan = plans[args.action]()
    verb = "would write" if args.dry_run else "wrote"
    if not args.dry_run:
        palette_ops.apply(plan)
    for text in plan.lines():
        say(f"{verb} {text}")
    say(f"{verb} {len(plan.changes)} file{'' if len(plan.changes) == 1 else 's'}; {plan.found} animation"
        f"{'' if plan.found == 1 else 's'} use {args.palette}")
    return Status.OK


# Each action: summary, what it does, example, its own arguments before PATH... as
# (name, metavar, help), and its options as (flag, dest, type, metavar, help).
Argument = Tuple[str, str, str]
Option = Tuple[str, str, Callable[[str], Any], str, str]
ACTIONS: Dict[str, Tuple[str, str, str, List[Argument], List[Option]]] = {
    "usage": ("which animations use a palette, and how many pixels of each entry",
              "Lists each animation that uses PAL with the pixels of each entry it paints with,\n"
              "then the entries painted over all of them.",
              "zaviv palette usage pal/ball.pal anims", [], []),
    "swap": ("exchange two entries of a palette and rewrite its animations to match",
             "Exchanges entries A and B of PAL and rewrites each animation that paints with\n"
             "either, so that every pixel keeps its colour.",
             "zaviv palette swap pal/ball.pal 1 2 anims --dry-run",
             [("a", "A", "an entry"), ("b", "B", "the entry to exchange it with")], []),
    "move": ("move an entry of a palette and rewrite its animations to match",
             "Moves entry ENTRY of PAL to position TO (the entries between shift by one) and\n"
             "rewrites each animation that paints with a moved entry, so that every pixel keeps\n"
             "its colour.",
             "zaviv palette move pal/ball.pal 7 1 anims",
             [("entry", "ENTRY", "the entry to move"), ("to", "TO", "its new position")], []),
    "reorder": ("reorder a palette's entries and rewrite its animations to match",
                "Reorders the entries of PAL as --order gives them (the new entry j is the old\n"
                "entry ORDER[j]) and rewrites each animation that paints with a moved entry, so that\n"
                "every pixel keeps its colour.",
                "zaviv palette reorder pal/ball.pal anims --order 0,2,1,3,4,5,6,7", [],
                [("--order", "order", _entries, "N,N,...", "every entry of PAL once, in its new order")]),
    "remap": ("paint the pixels of one entry with another across a palette's animations",
              "In each animation that uses PAL, paints every pixel of entry FROM with entry TO\n"
              "instead; PAL stays as it is.",
              "zaviv palette remap pal/ball.pal anims --map 3:1,4:1", [],
              [("--map", "mapping", _pairs, "FROM:TO,...", "the entries to paint with others")]),
    "merge": ("paint each repeated colour's pixels with its first entry",
              "In each animation that uses PAL, paints every pixel of an entry whose colour an\n"
              "earlier entry holds too with that earlier entry; nothing looks different, and PAL\n"
              "stays as it is. Repeated entries are often deliberate: this runs only when asked.",
              "zaviv palette merge pal/ball.pal anims --dry-run", [], []),
}


def register(actions: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    """Adds the project's palette operations to `zaviv palette`'s actions."""
    for name, (summary, does, example, arguments, options) in ACTIONS.items():
        writes = name != "usage"
        parser = add_parser(actions, name, summary, does + "\n\n" + PROJECT + ("\n\n" + WRITES if writes else ""),
                            change if writes else usage, f"example:\n  {example}")
        parser.add_argument("palette", metavar="PAL", help="the zaviv palette file")
        for dest, metavar, help in arguments:
            parser.add_argument(dest, metavar=metavar, type=int, help=help)
        parser.add_argument("paths", metavar="PATH", nargs="+", help="animation files and folders of the project")
        for flag, dest, kind, metavar, help in options:
            parser.add_argument(flag, dest=dest, type=kind, required=True, metavar=metavar, help=help)
        add_glob(parser)
        if writes:
            parser.add_argument("-n", "--dry-run", action="store_true",
                                help="write nothing: list each file that would be written and what changes in it")
