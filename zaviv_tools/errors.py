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
    """An exception as one error line, escaped (shown) so that a name or a text in it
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
    return fitted(shown(text.strip())) or type(e).__name__


def fitted(text: str) -> str:
    """A line (escaped already) cut to fit: each word of more than MAX_WORD characters
    to its start and end, the whole to MAX_LINE."""
    text = _cut_words(text)
    return text if len(text) <= MAX_LINE else text[:MAX_LINE - 3] + "..."


# A word of a line (a path, mostly: a reference may be kilobytes long) is cut to this
# many characters, its start and its end kept.
MAX_WORD = 256
_LONG_WORD = re.compile(r"\S{%d,}" % (MAX_WORD + 1))


def _cut_words(text: str) -> str:
    half = (MAX_WORD - 3) // 2
    return _LONG_WORD.sub(lambda m: m.group()[:half] + "..." + m.group()[-half:], text)


# What a terminal would act on or a reader misread in a line: control characters (C0,
# DEL, C1), the line and paragraph separators, every format character (Unicode's Cf:
# the marks that reorder text such as U+200E, U+200F, U+061C and U+202E, those that
# hide or join it such as U+200B, U+2060 and U+FEFF, the tag characters), and the bytes
# of a name that are not UTF-8 (kept by the file system's decoding as surrogates).
_UNSAFE = re.compile("[\x00-\x1f\x7f-\x9f\xad\u0600-\u0605\u061c\u06dd\u070f\u0890\u0891\u08e2\u180e"
                     "\u200b-\u200f\u2028-\u202e\u2060-\u2064\u2066-\u206f\ufeff\ufff9-\ufffb\ud800-\udfff"
                     "\U000110bd\U000110cd\U00013430-\U0001343f\U0001bca0-\U0001bca3\U0001d173-\U0001d17a"
                     "\U000e0001\U000e0020-\U000e007f]")
_NAMED = {"\n": "\\n", "\t": "\\t", "\r": "\\r"}


def _escape(match: Match[str]) -> str:
    c = match.group()
    code = ord(c)
    if c in _NAMED:
        return _NAMED[c]
    if 0xDC80 <= code <= 0xDCFF:  # a byte that did not decode
        return f"\\x{code - 0xDC00:02x}"
    if code < 0x100:
        return f"\\x{code:02x}"
    return f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}"


def shown(text: str) -> str:
    """text as it may stand in a line: control characters and bytes that are not UTF-8
    written as escapes (`\\x1b`, `\\n`, `\\xff`), as `ls` quotes names, so that a name
    or a file's value can neither act on the terminal nor break or forge a line."""
    return _UNSAFE.sub(_escape, text)


__all__ = ["BudgetError", "BuildError", "ZavivError", "excerpt", "fitted", "line", "shown"]
