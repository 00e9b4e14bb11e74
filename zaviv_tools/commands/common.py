"""Argument types and helpers that the subcommands share."""
import argparse
import sys
from typing import Callable, Optional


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
    """An error in one line, as the error lines read. For a system error, what went
    wrong and on what (`No such file or directory: x.pal`); else the message."""
    if isinstance(e, OSError) and e.strerror:
        return f"{e.strerror}: {e.filename}" if e.filename is not None else e.strerror
    return str(e)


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
    """Makes a --palette that is no readable palette a usage error, reported before any
    work starts (args.parser is the command's parser)."""
    from ..palettes import PaletteError, read_palette
    if args.palette is not None:
        try:
            read_palette(args.palette)
        except (OSError, PaletteError) as e:
            args.parser.error(f"--palette: {reason(e)}")


def fail(message: str) -> int:
    """Prints `zaviv: error: <message>` on standard error; gives exit status 1."""
    print(f"zaviv: error: {message}", file=sys.stderr)
    return 1


__all__ = ["add_parser", "check_palette", "fail", "positive", "reason"]
