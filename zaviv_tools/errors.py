"""The exceptions of zaviv_tools. Every failure that an input or an option can cause is
a ZavivError (or an OSError of the file system), whose str() is one line fit for a
user: the command's main and the batch turn them into lines, nothing else does."""
import re
from typing import Any, Match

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
    """An exception as one error line, escaped (printable) so that a name or a text in it
    that holds a line break stays on the line. For a system error, what went wrong and
    on what (`No such file or directory: x.pal`); for the family and the failures an
    input may cause (MemoryError, Pillow's limits), the message; for anything else, its
    type too."""
    if isinstance(e, OSError) and e.strerror:
        text = f"{e.strerror}: {e.filename}" if e.filename is not None else e.strerror
    elif isinstance(e, (ValueError, MemoryError, OSError)):
        text = str(e) or type(e).__name__
    else:
        text = f"{type(e).__name__}: {e}"
    first = printable(text.strip()) or type(e).__name__
    return first if len(first) <= MAX_LINE else first[:MAX_LINE - 3] + "..."


# What a terminal would act on or a reader misread in a line: control characters (C0,
# DEL, C1), the line and paragraph separators, the marks that reorder text, and the
# bytes of a name that are not UTF-8 (kept by the file system's decoding as surrogates).
_UNSAFE = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069\ud800-\udfff]")
_NAMED = {"\n": "\\n", "\t": "\\t", "\r": "\\r"}


def _escape(match: Match[str]) -> str:
    c = match.group()
    code = ord(c)
    if c in _NAMED:
        return _NAMED[c]
    if 0xDC80 <= code <= 0xDCFF:  # a byte that did not decode
        return f"\\x{code - 0xDC00:02x}"
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def printable(text: str) -> str:
    """text as it may stand in a line: control characters and bytes that are not UTF-8
    written as escapes (`\\x1b`, `\\n`, `\\xff`), as `ls` quotes names, so that a name
    or a file's value can neither act on the terminal nor break or forge a line."""
    return _UNSAFE.sub(_escape, text)


__all__ = ["BudgetError", "BuildError", "ZavivError", "excerpt", "line", "printable"]
