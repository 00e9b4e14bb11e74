"""The `zaviv` command: argparse subcommands, one module each under commands/."""
import argparse
import importlib
import io
import os
import signal
import sys
from types import FrameType
from typing import Optional, Sequence

from . import __version__
from .commands import SUMMARIES
from .commands.common import Parser
from .console import Status, fail
from .errors import line


def named(argv: Sequence[str]) -> Optional[str]:
    """The subcommand that the command line argv names: its first word, when that is a
    subcommand (the command's own options, --help and --version, take no value)."""
    first = next((word for word in argv if not word.startswith("-")), None)
    return first if first in SUMMARIES else None


def build_parser(argv: Optional[Sequence[str]] = None) -> argparse.ArgumentParser:
    """The command's parser. Given the command line argv, only the subcommand that it
    names is imported and registered, and the others are listed by their summaries
    (the start-up of a command is mostly its imports); without, every subcommand."""
    parser = Parser(
        prog="zaviv", description="Render, build, inspect and convert zaviv sprite animations and palettes.",
        epilog="`zaviv COMMAND --help` tells more about each command.")
    parser.add_argument("--version", action="version", version=f"zaviv {__version__}")
    subparsers = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    chosen = None if argv is None else named(argv)
    for name, summary in SUMMARIES.items():
        if argv is None or name == chosen:
            importlib.import_module(f"{__package__}.commands.{name}").register(subparsers)
        else:
            subparsers.add_parser(name, help=summary)
    return parser


class Terminated(KeyboardInterrupt):
    """SIGTERM, taken as SIGINT is: whatever runs is interrupted and cleans up."""


def _terminate(signum: int, frame: Optional[FrameType]) -> None:
    raise Terminated()


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line argv (default: the process's); gives the exit status: 0,
    1 when something failed, 2 for a usage error, 130 after SIGINT, 143 after SIGTERM.
    The one place of the process that turns an exception into a line (a batch turns
    each file's into its own line)."""
    # File names that are not valid UTF-8 are printed as the bytes they are.
    for stream in (sys.stdout, sys.stderr):
        if isinstance(stream, io.TextIOWrapper):
            stream.reconfigure(errors="surrogateescape")
    words = sys.argv[1:] if argv is None else argv
    args = build_parser(words).parse_args(words)
    previous = signal.signal(signal.SIGTERM, _terminate)
    try:
        return int(args.run(args))
    except Terminated:
        return Status.TERMINATED
    except KeyboardInterrupt:
        return Status.INTERRUPTED
    except BrokenPipeError:
        # The reader left (`zaviv palette show ... | head`): no traceback, and none
        # either when Python flushes standard output at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return Status.FAILED
    except Exception as e:  # noqa: BLE001
        return fail(line(e))
    finally:
        signal.signal(signal.SIGTERM, previous)


if __name__ == "__main__":
    sys.exit(main())
