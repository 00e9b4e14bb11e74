"""The one rule for paths that come from inside a file (a sheet's image, its palette file
and reference): relative, and inside the folders the user gave for them. A file may
name only what lies below where it is allowed; the command line names anything."""
import os
from typing import Optional, Sequence

from .errors import BuildError, excerpt


def _below(path: str, folder: str) -> bool:
    # Both resolved, so that neither `..` nor a symbolic link leads out.
    real, top = os.path.realpath(path), os.path.realpath(folder)
    return os.path.commonpath([real, top]) == top


def inside(name: str, folders: Sequence[Optional[str]], field: str) -> str:
    """The path that a file names in field (relative to the first of folders), when it
    lies below one of folders; raises BuildError naming the field when it is absolute or
    leads out of every one of them."""
    given = [f for f in folders if f is not None]
    if not name or os.path.isabs(name) or "\0" in name:
        raise BuildError(f"{field}: {excerpt(name)} is not a relative path; a file names only paths below "
                         f"{given[0]}")
    path = os.path.normpath(os.path.join(given[0], name))
    if not any(_below(path, folder) for folder in given):
        raise BuildError(f"{field}: {excerpt(name)} leads out of {' and '.join(given)}")
    return path

def allowed(name: str, folders: Sequence[Optional[str]]) -> bool:
    """Whether `inside` takes name."""
    try:
        inside(name, folders, "")
    except BuildError:
        return False
    return True


__all__ = ["allowed", "inside"]
