"""What an animation file holds, as plain values: for `zaviv info` and for scripts."""
import os
from typing import Any, Dict, Optional

from . import _native
from ._types import PathLike
from .animation import load_native, truncation_warning


def _frame(frame: _native.LoadedFrame) -> Dict[str, Any]:
    return {"width": frame.width, "height": frame.height, "x_offset": frame.x_offset, "y_offset": frame.y_offset,
            "shadow": frame.shadow, "runs": frame.runs, "frame_size": frame.frame_size}


def describe(path: PathLike, palette: Optional[PathLike] = None,
             loaded: Optional[_native.Loaded] = None) -> Dict[str, Any]:
    """The header values, the palette reference and where the search finds it, the
    frames (size, offsets, shadow flag, runs, stored frame size), the background frame,
    the module's messages, how many bytes the file lacks at its end (`bytes_missing`,
    with `truncated` its warning or None), and `error`: why nothing renders, or None.
    The frames are given when the file's frames were read even if its palette is
    missing.

    loaded, when given, is the core's load of path with palette, which a caller that has
    rendered the file already holds (Animation.native): the file is not loaded again.

    Raises FileNotFoundError, IsADirectoryError, PermissionError or OSError "Not a
    regular file" when path cannot be read, and LoadError for a file of another kind
    (an image, a sheet, a palette file), which says what it is."""
    path = os.fsdecode(path)
    if loaded is None:
        loaded = load_native(path, palette)
    frames = [_frame(f) for f in loaded.frames]
    background = frames.pop() if loaded.has_background and frames else None
    # The load searched unless a palette was given or the frame count stopped it first.
    searched = palette is None and loaded.outcome != _native.Outcome.DAMAGED_COUNT
    found = loaded.palette_file if searched else _native.find_palette(os.fsencode(path), loaded.reference)
    return {
        "path": path,
        "magic": loaded.magic,
        "speed": loaded.speed,
        "frame_count": len(frames),
        "stored_count": loaded.stored_count,
        "has_background": background is not None,
        "palette": {
            "reference": loaded.reference_text,
            "reference_size": loaded.reference_size,
            "found": found,
            "given": None if palette is None else os.fsdecode(palette),
            "loaded": loaded.outcome == _native.Outcome.RENDERED,
        },
        "frames": frames,
        "background": background,
        "warnings": loaded.messages,
        "bytes_missing": loaded.bytes_missing,
        "truncated": truncation_warning(loaded.bytes_missing),
        "error": loaded.reason,
    }
