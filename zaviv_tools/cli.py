"""The `zaviv` command: argparse subcommands, one module each under commands/."""
import argparse
import os
import sys
from typing import Optional, Sequence

from . import __version__
from .commands import build, gallery, info, palette, render

# Each registers its parser; a new subcommand is one more module here.
COMMANDS = (render, build, info, palette, gallery)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="zaviv", description="Render, build, inspect and convert zaviv sprite animations and palettes.",
        epilog="`zaviv COMMAND --help` tells more about each command.")
    parser.add_argument("--version", action="version", version=f"zaviv {__version__}")
    subparsers = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for command in COMMANDS:
        command.register(subparsers)
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line argv (default: the process's); gives the exit status: 0,
    1 when something failed, 2 for a usage error."""
    args = build_parser().parse_args(argv)
    try:
        return int(args.run(args))
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader left (`zaviv palette show ... | head`): no traceback, and none
        # either when Python flushes standard output at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1


if __name__ == "__main__":
    sys.exit(main())
