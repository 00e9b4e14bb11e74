"""What a command says and the status it ends with: the one place that prints a line,
that puts a prefix before an error or a warning, and that names the exit statuses.

    error: <name>: <reason>       a file that failed; the command goes on with the others
    warning: <name>: <text>       something the user may want to know; the work went on
    zaviv: error: <message>       the command failed as a whole
    zaviv: warning: <message>     about the command as a whole
    zaviv CMD: error: <message>   a usage error, after the usage line (argparse's form)
"""
import enum
import signal
import sys
from typing import Optional

from .errors import fitted, printable

PROG = "zaviv"


class Status(enum.IntEnum):
    """The exit status of a command."""
    OK = 0
    FAILED = 1  # something failed: a file of a batch, or the command as a whole
    USAGE = 2  # the command line asks for what cannot be done; nothing was done
    # After a signal, 128 and its number, as a shell reports it.
    INTERRUPTED = 128 + signal.SIGINT
    TERMINATED = 128 + signal.SIGTERM


class DiffStatus(enum.IntEnum):
    """The exit status of `zaviv diff`, as diff has it."""
    SAME = 0
    DIFFERENT = 1
    TROUBLE = 2


def say(text: str, err: bool = False) -> None:
    """The one place where the package prints a line (on standard error when err): each
    made safe by errors.printable, a warning's or an error's cut to fit (errors.fitted), and
    printed through the progress bar's writer so that a bar on the terminal is drawn
    again below it (tqdm is imported only where a bar is drawn: without it, no bar is)."""
    safe = printable(text)
    stream = sys.stderr if err else sys.stdout
    said = fitted(safe) if err else safe
    bars = sys.modules.get("tqdm")
    if bars is None:
        print(said, file=stream)
    else:
        bars.tqdm.write(said, file=stream)


def labelled(kind: str, text: str, who: Optional[str] = None) -> str:
    """A line of its kind ("error" or "warning"): `kind: text`, or `who: kind: text`
    for a line about the whole command (who is the program, or its subcommand's)."""
    return f"{kind}: {text}" if who is None else f"{who}: {kind}: {text}"


def error(text: str, who: Optional[str] = None) -> None:
    """Prints an error line on standard error (see labelled)."""
    say(labelled("error", text, who), err=True)


def warning(text: str, who: Optional[str] = None) -> None:
    """Prints a warning line on standard error (see labelled)."""
    say(labelled("warning", text, who), err=True)


def fail(message: str) -> Status:
    """Prints `zaviv: error: <message>` on standard error; gives Status.FAILED."""
    error(message, PROG)
    return Status.FAILED


__all__ = ["PROG", "DiffStatus", "Status", "error", "fail", "labelled", "say", "warning"]
