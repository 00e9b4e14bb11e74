"""What keeps render's and the gallery's outputs current: a stamp beside each animation's
outputs that records a digest of what they were made from.

The digest covers the animation file's bytes, the palette file that its load would use
(the one given, or the one the search finds from the reference) and that file's bytes,
the options that shape the outputs, and zaviv's version. Content, not times: a file
copied, touched or checked out again is still current, and one edited within the same
second is not. The stamp is written last, after every output: a run cut short leaves
none, or the stamp of the run before, whose digest no longer matches.

So that a re-run does not read every file again, the stamp also records what the files
were when their digest was taken (`seen`): each one's size, modification and change
times, device and inode, the reference read from the animation, the palette file found
and the options. When all of that is as recorded, the digest is too, and no file is read;
when anything differs, the digest is taken again and decides. A change to a file moves
its change time, which no program sets back; a file replaced by another has another
inode. A file that changed in the last SETTLED_NS before its digest was taken could
change again within the same tick of the file system's clock, unseen by its times: then
nothing is recorded, and the next run takes the digest.
"""
import contextlib
import hashlib
import json
import os
import time
from typing import Any, Callable, Dict, List, Mapping, Optional, Protocol, Sequence, Tuple, TypeVar

import zaviv
from . import _json, _native
from ._files import open_regular, write_file
from ._outputs import STAMP

# How long before its digest a file must have last changed for its times to be recorded.
SETTLED_NS = 2_000_000_000


def _signature(st: os.stat_result) -> List[int]:
    return [st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_dev, st.st_ino]


def _signature_of(path: str) -> Optional[List[int]]:
    # The signature of the file at path now; None when there is none to read.
    try:
        return _signature(os.stat(path))
    except OSError:
        return None


def _seen(start: int, before: os.stat_result, after: os.stat_result) -> Optional[List[int]]:
    # The signature of a file read from start (time.time_ns) with before and after its
    # fstat; none when it changed while it was read or too recently to be told by its
    # times.
    settled = max(before.st_mtime_ns, before.st_ctime_ns) < start - SETTLED_NS
    return _signature(before) if settled and _signature(before) == _signature(after) else None


def _read_seen(path: str) -> Tuple[bytes, Optional[List[int]]]:
    # The file's bytes and its signature as they were read (_seen).
    start = time.time_ns()
    with open_regular(path) as f:
        before = os.fstat(f.fileno())
        data = f.read()
        after = os.fstat(f.fileno())
    return data, _seen(start, before, after)


def _hash_seen(h: "hashlib._Hash", path: str) -> Optional[List[int]]:
    # The file's bytes into h a block at a time (a palette file may be of any size: the
    # load refuses a large one, and each animation that names it is hashed with it), and
    # its signature as they were read (_seen).
    start = time.time_ns()
    with open_regular(path) as f:
        before = os.fstat(f.fileno())
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
        after = os.fstat(f.fileno())
    return _seen(start, before, after)


def palette_of(animation: str, data: bytes, given: Optional[str]) -> Optional[str]:
    """The palette file that a load of the animation (its bytes: data) would use: given,
    or the one the search finds from its reference; None when there is none."""
    if given is not None:
        return given
    return _native.find_palette(os.fsencode(animation), _native.header(data).reference)


def _made_with(options: Mapping[str, Any]) -> bytes:
    return json.dumps({"zaviv": zaviv.__version__, "options": options}, sort_keys=True).encode()


def _palette_name(animation: str, palette: str) -> str:
    # Relative to the animation: a project moved as a whole stays current.
    return os.path.relpath(os.path.abspath(palette), os.path.dirname(os.path.abspath(animation)))


def made(animation: str, given: Optional[str], options: Mapping[str, Any]) -> Tuple[str, Optional[Dict[str, Any]]]:
    """The digest of what the outputs of animation are made from (see the module's
    text), and what the files were when it was taken (the stamp's `seen`; None when a
    file changed too recently). Raises OSError when the animation cannot be read; a
    palette that cannot be read counts as missing, as it would for the load."""
    data, animation_seen = _read_seen(animation)
    h = hashlib.sha256()
    with_options = _made_with(options)
    h.update(with_options)
    h.update(len(data).to_bytes(8, "little") + data)
    palette = palette_of(animation, data, given)
    settled = animation_seen is not None
    palette_seen: Optional[List[Any]] = None
    if palette is not None:
        name = _palette_name(animation, palette)
        encoded = os.fsencode(name)
        h.update(len(encoded).to_bytes(8, "little") + encoded)
        signature = None
        try:
            signature = _hash_seen(h, palette)
        except OSError:
            pass  # as missing, as it is for the load
        settled = settled and signature is not None
        palette_seen = [name, signature]
    seen = {"options": hashlib.sha256(with_options).hexdigest(), "animation": animation_seen,
            "reference": None if given is not None else _native.header(data).reference.hex(),
            "palette": palette_seen}
    return h.hexdigest(), seen if settled else None


def unchanged(animation: str, given: Optional[str], options: Mapping[str, Any], seen: Any) -> bool:
    """Whether the files of animation and the options are as the stamp's seen recorded
    them, told without reading any file: then its digest is the one recorded."""
    if not isinstance(seen, dict) or seen.get("options") != hashlib.sha256(_made_with(options)).hexdigest():
        return False
    try:
        if seen["animation"] is None or _signature_of(animation) != seen["animation"]:
            return False
        palette = given if given is not None else \
            _native.find_palette(os.fsencode(animation), bytes.fromhex(seen["reference"]))
    except (KeyError, TypeError, ValueError, OSError):
        return False
    if palette is None:
        return seen["palette"] is None
    return bool(seen["palette"] == [_palette_name(animation, palette), _signature_of(palette)])


def read(folder: str) -> Optional[Dict[str, Any]]:
    """The stamp in folder, or None when there is none or it cannot be read."""
    try:
        found = _json.read(os.path.join(folder, STAMP))
    except (OSError, ValueError):  # a damaged stamp counts as none: its outputs are made again
        return None
    return found if isinstance(found, dict) else None


def record(digest: Optional[str], seen: Optional[Dict[str, Any]]) -> Dict[str, Any]:
    """What a stamp records of the inputs: the digest, and what the files were when it
    was taken, when that is known."""
    return {"digest": digest} if seen is None else {"digest": digest, "seen": seen}


def write(folder: str, stamp: Mapping[str, Any], root: Optional[str] = None) -> None:
    """Writes the stamp into folder (it must hold a "digest"), through the one writer;
    root is the output tree, as the writer takes it."""
    write_file(os.path.join(folder, STAMP), json.dumps(stamp, sort_keys=True, separators=(",", ":")).encode(), root)


class Stamped(Protocol):
    """A job whose outputs a stamp keeps current."""

    @property
    def name(self) -> str: ...

    @property
    def palette(self) -> Optional[str]: ...

    @property
    def out(self) -> str: ...

    @property
    def root(self) -> str: ...


Job = TypeVar("Job", bound=Stamped)


def plan(jobs: Sequence[Job], options: Callable[[Job], Mapping[str, Any]], force: bool
         ) -> List[Tuple[Job, Optional[str], Optional[Dict[str, Any]], Optional[Dict[str, Any]]]]:
    """Each job with the digest of what its outputs are made from (None for a file that
    cannot be read: it is left to fail with its reason), what the files were when it was
    taken (made's seen, for the stamp) and its stamp when the outputs are current (never
    with force). A stamp whose seen still holds is current without reading the files;
    one current by its digest alone is written again with what the files are now."""
    planned: List[Tuple[Job, Optional[str], Optional[Dict[str, Any]], Optional[Dict[str, Any]]]] = []
    for job in jobs:
        found = None if force else read(job.out)
        recorded = None if found is None else found.get("digest")
        if isinstance(recorded, str) and found is not None and \
                unchanged(job.name, job.palette, options(job), found.get("seen")):
            planned.append((job, recorded, found["seen"], found))
            continue
        try:
            wanted: Optional[str]
            wanted, seen = made(job.name, job.palette, options(job))
        except OSError:
            wanted, seen = None, None
        current = found if found is not None and wanted is not None and recorded == wanted else None
        if current is not None and seen is not None and current.get("seen") != seen:
            # Current by content, with times that moved (touched, checked out again): the
            # stamp takes the times now, so that the next run reads the files no more.
            current = {**current, "seen": seen}
            with contextlib.suppress(OSError):
                write(job.out, current, job.root)
        planned.append((job, wanted, seen, current))
    return planned


__all__ = ["Stamped", "made", "palette_of", "plan", "read", "record", "unchanged", "write"]
