"""The one place that collects what the native module writes to standard error.

The module reports problems as "ERROR: ..." lines on file descriptor 2 (C++ std::cerr,
flushed per line), out of reach of sys.stderr; they are taken from the descriptor itself.
"""
import contextlib
import os
import sys
import tempfile
from typing import Iterator, List


@contextlib.contextmanager
def native_stderr() -> Iterator[List[str]]:
    """Redirects file descriptor 2 to a temporary file for the duration of the block and
    gives the lines written there; the list is filled when the block ends, whether it
    ends normally or by an exception. Descriptor 2 is restored and every descriptor
    opened here is closed in any case. Not for use from several threads at once: the
    descriptor belongs to the whole process."""
    lines: List[str] = []
    sys.stderr.flush()
    with tempfile.TemporaryFile() as capture:
        saved = os.dup(2)
        try:
            os.dup2(capture.fileno(), 2)
            yield lines
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            capture.seek(0)
            lines.extend(capture.read().decode("utf-8", errors="replace").splitlines())
