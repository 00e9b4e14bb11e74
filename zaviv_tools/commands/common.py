"""Argument types and helpers that the subcommands share."""
import argparse
import sys
from typing import Callable, Optional

from ..errors import line

# Said when the paths given hold no animation: which files count, and how to take others.
NONE_FOUND = ("no animations found in what was given: in a folder, the files without an extension are animations "
              "(--glob PATTERN takes others)")


def positive(text: str) -> int:
    """An argparse type: a whole number of at least 1."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a number of at least 1, got {value}")
    return value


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


def fail(message: str) -> int:
    """Prints `zaviv: error: <message>` on standard error; gives exit status 1."""
    print(f"zaviv: error: {message}", file=sys.stderr)
    return 1


__all__ = ["NONE_FOUND", "add_parser", "check_palette", "fail", "positive", "reason"]
