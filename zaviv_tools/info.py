"""What an animation file holds, as plain values: for `zaviv info` and for scripts."""
import os
from typing import Any, Dict, Optional

import zaviv

from ._types import PathLike
from .animation import find_palette, load_native, read_header, runs_of


def _frame(frame: zaviv.KivFrame) -> Dict[str, Any]:
    return {"width": frame.width, "height": frame.height, "x_offset": frame.x_offset, "y_offset": frame.y_offset,
            "shadow": bool(frame.is_shadow), "runs": runs_of(frame),
            "frame_size": frame.frame_size}


def describe(path: PathLike, palette: Optional[PathLike] = None) -> Dict[str, Any]:
    """The header values, the palette reference and where the search finds it, the
    frames (size, offsets, shadow flag, runs, stored frame size), the background frame,
    the module's messages, and `error`: why nothing renders, or None. The frames are
    given when the file's frames were read even if its palette is missing.

    Raises FileNotFoundError, IsADirectoryError, PermissionError or OSError "Not a
    regular file" when path cannot be read."""
    path = os.fsdecode(path)
    header = read_header(path)
    native = load_native(path, palette)
    data = native.kivf.data()
    frames = [_frame(f) for f in data.frames]
    background = frames.pop() if data.has_background and frames else None
    return {
        "path": path,
        "magic": header.magic,
        "speed": header.speed,
        "frame_count": len(frames),
        "stored_count": header.stored_count,
        "has_background": background is not None,
        "palette": {
            "reference": header.reference_text,
            "reference_size": header.reference_size,
            "found": find_palette(path, header.reference),
            "given": None if palette is None else os.fsdecode(palette),
            "loaded": native.data is not None,
        },
        "frames": frames,
        "background": background,
        "warnings": native.lines,
        "error": native.failure,
    }
