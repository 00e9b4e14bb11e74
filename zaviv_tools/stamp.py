"""What keeps render's and the gallery's outputs current: a stamp beside each animation's
outputs that records a digest of what they were made from.

The digest covers the animation file's bytes, the palette file that its load would use
(the one given, or the one the search finds from the reference) and that file's bytes,
the options that shape the outputs, and zaviv's version. Content, not times: a file
copied, touched or checked out again is still current, and one edited within the same
second is not. The stamp is written last, after every output: a run cut short leaves
none, or the stamp of the run before, whose digest no longer matches.
"""
import hashlib
import json
import os
from typing import Any, Callable, Dict, List, Mapping, Optional, Protocol, Sequence, Tuple, TypeVar

import zaviv
from . import _json, _native
from ._files import open_regular, write_file

NAME = ".zaviv-stamp"


def _read(path: str) -> bytes:
    with open_regular(path) as f:
        return f.read()


def _hash_file(h: "hashlib._Hash", path: str) -> None:
    # The file's bytes into h a block at a time: a palette file may be of any size (the
    # load refuses a large one, and each animation that names it is hashed with it).
    try:
        with open_regular(path) as f:
            for block in iter(lambda: f.read(1 << 16), b""):
                h.update(block)
    except OSError:
        pass  # as missing, as it is for the load


def palette_of(animation: str, data: bytes, given: Optional[str]) -> Optional[str]:
    """The palette file that a load of the animation (its bytes: data) would use: given,
    or the one the search finds from its reference; None when there is none."""
    if given is not None:
        return given
    return _native.find_palette(os.fsencode(animation), _native.header(data).reference)


def digest(animation: str, given: Optional[str], options: Mapping[str, Any]) -> str:
    """The digest of what the outputs of animation are made from (see the module's
    text). Raises OSError when the animation cannot be read; a palette that cannot be
    read counts as missing, as it would for the load."""
    data = _read(animation)
    h = hashlib.sha256()
    h.update(json.dumps({"zaviv": zaviv.__version__, "options": options}, sort_keys=True).encode())
    h.update(len(data).to_bytes(8, "little") + data)
    palette = palette_of(animation, data, given)
    if palette is not None:
        # Relative to the animation: a project moved as a whole stays current.
        name = os.fsencode(os.path.relpath(os.path.abspath(palette), os.path.dirname(os.path.abspath(animation))))
        h.update(len(name).to_bytes(8, "little") + name)
        _hash_file(h, palette)
    return h.hexdigest()


def read(folder: str) -> Optional[Dict[str, Any]]:
    """The stamp in folder, or None when there is none or it cannot be read."""
    try:
        found = _json.read(os.path.join(folder, NAME))
    except (OSError, ValueError):  # a damaged stamp counts as none: its outputs are made again
        return None
    return found if isinstance(found, dict) else None


def current(folder: str, wanted: str) -> Optional[Dict[str, Any]]:
    """The stamp in folder when it records the digest wanted, else None."""
    found = read(folder)
    return found if found is not None and found.get("digest") == wanted else None


def write(folder: str, stamp: Mapping[str, Any], root: Optional[str] = None) -> None:
    """Writes the stamp into folder (it must hold a "digest"), through the one writer;
    root is the output tree, as the writer takes it."""
    write_file(os.path.join(folder, NAME), json.dumps(stamp, sort_keys=True, separators=(",", ":")).encode(), root)


class Stamped(Protocol):
    """A job whose outputs a stamp keeps current."""

    @property
    def name(self) -> str: ...

    @property
    def palette(self) -> Optional[str]: ...

    @property
    def out(self) -> str: ...


Job = TypeVar("Job", bound=Stamped)


def plan(jobs: Sequence[Job], options: Callable[[Job], Mapping[str, Any]],
         force: bool) -> List[Tuple[Job, Optional[str], Optional[Dict[str, Any]]]]:
    """Each job with the digest of what its outputs are made from (None for a file that
    cannot be read: it is left to fail with its reason) and its stamp when the outputs
    are current (never with force)."""
    planned: List[Tuple[Job, Optional[str], Optional[Dict[str, Any]]]] = []
    for job in jobs:
        try:
            wanted: Optional[str] = digest(job.name, job.palette, options(job))
        except OSError:
            wanted = None
        found = None if force or wanted is None else current(job.out, wanted)
        planned.append((job, wanted, found))
    return planned


__all__ = ["NAME", "Stamped", "current", "digest", "palette_of", "plan", "read", "write"]
