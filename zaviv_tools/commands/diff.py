"""zaviv diff: what differs between two animations, palettes or folders, and the text
form of one file for git."""
import argparse

from ..console import DiffStatus, fail, say
from ..errors import line
from . import SUMMARIES
from .common import add_parser

DESCRIPTION = """\
Tells what differs between A and B: two animations, two palettes (any format that
`zaviv palette` reads) or two folders of them, in lines a person reads. Animations are
compared by their palette indices: speed, palette reference, frames added or removed,
and per frame its size, offsets, shadow flag and the pixels whose index changed (how
many, the box around them, and which index became which when there are few such pairs).
Palettes are compared entry by entry. In folders, each line starts with the file's path
below them.

Exit status as diff has it: 0 when they are the same (and nothing is printed), 1 when
they differ, 2 for trouble (a file that cannot be read, two files of different kinds).

With --textconv FILE, prints FILE as text for git's own diff to compare line by line:
the header values, each frame and its rows of indices in hexadecimal (-- no pixel,
ss a shadow pixel), or a palette's entries."""

EPILOG = """\
examples:
  zaviv diff old/anims/walk anims/walk
  zaviv diff old/pal/walk.pal pal/walk.pal
  zaviv diff old/ new/ --html changes.html
  git config diff.zaviv.textconv "zaviv diff --textconv"
  echo "anims/** diff=zaviv" >> .gitattributes"""


def run(args: argparse.Namespace) -> int:
    from .. import diff
    if args.textconv is None and (args.a is None or args.b is None):
        args.parser.error("give A and B, or --textconv FILE")
    if args.textconv is not None and args.html is not None:
        args.parser.error("--html shows A and B: it does not go with --textconv")
    # Trouble is exit status 2 here, whatever failed: 1 means "different". What is
    # printed is printed after, so that a reader who leaves (a pipe to head) is no trouble.
    try:
        lines = diff.textconv(args.textconv).splitlines() if args.textconv is not None else diff.diff(args.a, args.b)
        if args.html is not None:
            from ..diff_page import write_page
            write_page(args.a, args.b, args.html)
    except Exception as e:  # noqa: BLE001
        fail(line(e))
        return DiffStatus.TROUBLE
    for text in lines:
        say(text)
    return DiffStatus.DIFFERENT if lines and args.textconv is None else DiffStatus.SAME


def register(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_parser(subparsers, "diff", SUMMARIES["diff"],
                        DESCRIPTION, run, EPILOG)
    parser.add_argument("a", metavar="A", nargs="?", help="animation, palette or folder: the old side")
    parser.add_argument("b", metavar="B", nargs="?", help="the same kind of thing: the new side")
    parser.add_argument("--textconv", metavar="FILE", help="print FILE as text for git's diff, and nothing else")
    parser.add_argument("--html", metavar="OUT",
                        help="also write one page to OUT that shows each changed frame of the animations before, "
                             "after and the two in turn, at one whole scale")
    parser.set_defaults(parser=parser)
