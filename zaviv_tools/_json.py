"""JSON read from a file that anyone may have written (a sheet, the record in it, a
stamp): bounded in size and in depth before it is parsed. The parser recurses once for
each level, so a small file of nested brackets would end the command with the
interpreter's RecursionError, naming no file; and a large one costs many times its size
in objects."""
import itertools
import json
import os
import re
from typing import Any

from ._files import open_regular
from ._types import PathLike
from .errors import ZavivError

# Far above what zaviv writes: a sheet takes some hundreds of bytes a frame, and its
# document five levels.
MAX_BYTES = 64 << 20
MAX_DEPTH = 64

# A JSON string, escapes and all (the loop unrolled, so that a long one costs no
# backtracking), and what is left of the document once strings are gone: its brackets.
_STRING = re.compile(rb'"[^"\\]*(?:\\.[^"\\]*)*"', re.DOTALL)
_NOT_BRACKET = re.compile(rb"[^][{}]+")
_STEP = {ord("["): 1, ord("{"): 1, ord("]"): -1, ord("}"): -1}


class JSONError(ZavivError):
    """A JSON file that is too large or too deeply nested to parse, or no JSON at all."""


def depth(data: bytes) -> int:
    """How deeply the arrays and objects of the JSON text data nest (0 for a scalar),
    from its brackets outside strings: linear, and no recursion."""
    brackets = _NOT_BRACKET.sub(b"", _STRING.sub(b"", data))
    return max(itertools.accumulate(_STEP[b] for b in brackets), default=0)


def loads(data: bytes) -> Any:
    """The JSON value of data (UTF-8), once its size and depth are known to be within
    bounds. Raises JSONError, whose text is the reason in a few words."""
    if len(data) > MAX_BYTES:
        raise JSONError(f"{len(data)} bytes of JSON, more than the {MAX_BYTES} read")
    if depth(data) > MAX_DEPTH:
        raise JSONError(f"JSON nested deeper than {MAX_DEPTH} levels")
    try:
        return json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise JSONError(str(e)) from None


def read(path: PathLike) -> Any:
    """The JSON value of the file at path, as loads gives it; a file larger than the
    bound is refused from its size, before it is read. Raises the OSError of a file that
    cannot be read."""
    with open_regular(path) as f:
        size = os.fstat(f.fileno()).st_size
        if size > MAX_BYTES:
            raise JSONError(f"{size} bytes of JSON, more than the {MAX_BYTES} read")
        return loads(f.read(MAX_BYTES + 1))


__all__ = ["JSONError", "MAX_BYTES", "MAX_DEPTH", "depth", "loads", "read"]
