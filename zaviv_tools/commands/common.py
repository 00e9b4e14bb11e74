"""Argument types and helpers that the subcommands share."""
import argparse
import sys
from typing import Callable, NoReturn, Optional, Tuple, Union

from .. import batch
from ..console import Status, labelled
from ..errors import line, printable

# Said when the paths given hold no animation: which files count, and how to take others.
NONE_FOUND = ("no animations found in what was given: in a folder, the files without an extension are animations "
              "(--glob PATTERN takes others)")


class Parser(argparse.ArgumentParser):
    """The commands' parser: a usage error is one line escaped as every line is (an
    option's value may name any file)."""

    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(Status.USAGE, labelled("error", printable(message), self.prog) + "\n")


def whole(low: int, high: int, unit: str = "") -> Callable[[str], int]:
    """An argparse type: a whole number from low to high (unit, when given, names what
    it counts). Out of range is a usage error naming the option, before any work."""
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"expected a number from {low} to {high}{unit}, got {value}")
        return value
    parse.__name__ = "whole number"
    return parse


# Processes a batch may take: far more than a machine's cores would only cost memory.
MAX_JOBS = 1024
# Any value in 32 bits, as the module's coordinates are.
INT32 = (-(1 << 31), (1 << 31) - 1)


def point(text: str) -> Tuple[int, int]:
    """An argparse type: X,Y in whole pixels, each a 32-bit coordinate."""
    parts = text.split(",")
    try:
        x, y = (int(p) for p in parts)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected X,Y in whole pixels, got {text!r}") from None
    for value in (x, y):
        if not INT32[0] <= value <= INT32[1]:
            raise argparse.ArgumentTypeError(f"expected X and Y from {INT32[0]} to {INT32[1]}, got {value}")
    return x, y


def add_palette(parser: Union[argparse.ArgumentParser, "argparse._MutuallyExclusiveGroup"],
                help: str = "palette file for every animation instead of the one each names (any format that "
                            "`zaviv palette` reads)") -> None:
    """--palette PAL; check_palette checks it once parsed."""
    parser.add_argument("--palette", metavar="PAL", help=help)


def add_jobs(parser: argparse.ArgumentParser,
             help: str = "processes to spread the work over (default: the number of CPUs)") -> None:
    """-j/--jobs N: 1 to MAX_JOBS, by default the CPUs this process may use."""
    parser.add_argument("-j", "--jobs", type=whole(1, MAX_JOBS), default=batch.default_jobs(), metavar="N", help=help)


def add_glob(parser: argparse.ArgumentParser) -> None:
    """--glob PATTERN: which files of a folder are taken."""
    parser.add_argument("--glob", metavar="PATTERN",
                        help="in folders, the files whose names match PATTERN (default: files without an "
                             "extension)")


def reason(e: Exception) -> str:
    """An error in one line, as the error lines read (errors.line)."""
    return line(e)


def add_parser(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]", name: str, summary: str,
               description: str, run: Optional[Callable[[argparse.Namespace], int]],
               epilog: Optional[str] = None) -> argparse.ArgumentParser:
    """A subcommand's parser with the house style: the summary in `zaviv --help`, the
    description and examples (epilog) kept as written."""
    parser = subparsers.add_parser(name, help=summary, description=description, epilog=epilog,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)
    if run is not None:  # a command with subcommands of its own leaves it to them
        parser.set_defaults(run=run)
    return parser


def check_palette(args: argparse.Namespace) -> None:
    """Makes a --palette that is no readable palette, or one of more colours than an
    animation's palette holds, a usage error, reported once before any work starts
    (args.parser is the command's parser)."""
    from ..palettes import MAX_COLORS, PaletteError, read_palette
    if args.palette is not None:
        try:
            colors = read_palette(args.palette)
        except (OSError, PaletteError) as e:
            args.parser.error(f"--palette: {reason(e)}")
        if len(colors) > MAX_COLORS:
            args.parser.error(f"--palette: {args.palette} holds {len(colors)} colours; an animation's palette "
                              f"holds at most {MAX_COLORS}")


__all__ = ["NONE_FOUND", "Parser", "add_glob", "add_jobs", "add_palette", "add_parser", "check_palette",
           "point", "reason", "whole"]
