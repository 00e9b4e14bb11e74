"""The exceptions of zaviv_tools. Every failure that an input or an option can cause is
a ZavivError (or an OSError of the file system), whose str() is one line fit for a
user: the command's main and the batch turn them into lines, nothing else does."""
from typing import Any

# Values quoted in a message are cut to this many characters: a sheet may hold anything.
EXCERPT = 40


class ZavivError(ValueError):
    """A failure of zaviv_tools that an input or an option caused. A ValueError, as the
    classes under it were before it existed."""


class BuildError(ZavivError):
    """Frames that cannot be read as asked: a sheet that lacks a field or names a path
    outside where it may, a folder without images, options that contradict each other."""


class BudgetError(ZavivError):
    """An image beyond the budget: refused before anything was allocated for it."""


def excerpt(value: Any) -> str:
    """repr(value), cut to a short excerpt for a message."""
    text = repr(value)
    return text if len(text) <= EXCERPT else text[:EXCERPT - 3] + "..."




# An error line is one line of at most this many characters, whatever raised it.
MAX_LINE = 4096


def line(e: BaseException) -> str:
    """An exception as one error line. For a system error, what went wrong and on what
    (`No such file or directory: x.pal`); for the family and the failures an input may
    cause (MemoryError, Pillow's limits), the message; for anything else, its type too."""
    if isinstance(e, OSError) and e.strerror:
        text = f"{e.strerror}: {e.filename}" if e.filename is not None else e.strerror
    elif isinstance(e, (ValueError, MemoryError, OSError)):
        text = str(e) or type(e).__name__
    else:
        text = f"{type(e).__name__}: {e}"
    first = text.strip().splitlines()[0] if text.strip() else type(e).__name__
    return first if len(first) <= MAX_LINE else first[:MAX_LINE - 3] + "..."


__all__ = ["BudgetError", "BuildError", "ZavivError", "excerpt", "line"]
