"""The words every room of zaviv_tools shares: a colour, a path, a frame, the canvas
that frames lie on, and the frames an input gives a build. No behaviour lives here
beyond the geometry of a canvas."""
from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

from PIL import Image

Color = Tuple[int, int, int, int]
# Milliseconds a frame is shown when the speed value cannot be taken as that, and the
# speed a build stores when its input says none.
DEFAULT_FRAME_MS = 100
# A path as the caller gives it; bytes for a file name that is not valid UTF-8.
PathLike = Union[str, bytes, "os.PathLike[str]"]


@dataclass(frozen=True)
class Frame:
    """One frame: its RGBA image at the frame's own size (which may be 0 wide or high),
    its offsets from the anchor point (x to the right, y down), its shadow flag, for a
    rendered frame the number of runs in its rows (0 for a frame to build) and, when
    known, the palette indices it paints."""

    image: Image.Image
    x_offset: int
    y_offset: int
    shadow: bool = False
    runs: int = 0
    # The palette index that each pixel paints, one byte a pixel (a gap's is not read),
    # when the input says which (indices.py); None: the build takes each pixel's entry
    # from its colour.
    indices: Optional[bytes] = field(default=None, repr=False, compare=False)

    @property
    def width(self) -> int:
        return self.image.width

    @property
    def height(self) -> int:
        return self.image.height

    @property
    def empty(self) -> bool:
        return self.width == 0 or self.height == 0


class Canvas(NamedTuple):
    """The smallest rectangle, in anchor coordinates, that holds every frame with pixels
    placed by its offsets: left and top are where the canvas starts, so the anchor lies
    at (-left, -top) on it."""

    left: int
    top: int
    width: int
    height: int

    @property
    def anchor(self) -> Tuple[int, int]:
        return -self.left, -self.top


def canvas_of(frames: Sequence[Frame]) -> Canvas:
    """The canvas of frames; 1x1 at the anchor when no frame has pixels."""
    boxes = [(f.x_offset, f.y_offset, f.x_offset + f.width, f.y_offset + f.height) for f in frames if not f.empty]
    if not boxes:
        return Canvas(0, 0, 1, 1)
    left, top = min(b[0] for b in boxes), min(b[1] for b in boxes)
    return Canvas(left, top, max(b[2] for b in boxes) - left, max(b[3] for b in boxes) - top)


@dataclass
class Frames:
    """What an input gives a build: the counted frames, the background frame, the speed
    it carries (None when it says none), for our own sheets the palette it records, and
    warnings about what reading it guessed."""

    cells: List[Frame]
    background: Optional[Frame] = None
    speed: Optional[int] = None
    reference: Optional[str] = None  # the palette reference that the animation stored
    palette_file: Optional[str] = None  # the palette file it was rendered with, when it may be read
    palette_colors: Optional[List[Color]] = None  # the colours of that file, as the sheet records them
    anchor: Optional[Tuple[int, int]] = None  # on the canvas, where the offsets count from
    color_model: Optional[int] = None  # the colour model field of that palette file, when it is zaviv's own
    warnings: List[str] = field(default_factory=list)  # what reading the input could not take as given
    render: Optional[Dict[str, Any]] = None  # our own sheet's record of its render (meta.zaviv.render)
    # The digest of the animation file that these frames are, unedited (a render folder
    # without an edit, a load saved without a change); None when they are not one.
    source_digest: Optional[str] = None
    # The palette file that the frames were loaded with, when the caller vouches for it (a
    # load being saved): its reference is followed to it even where it climbs out.
    palette_used: Optional[str] = None
    # For a folder of zaviv render: which frames were edited, and in which file; None for
    # any other input.
    edits: Optional[List[str]] = None
    # The colours that the palette file is to hold, when they differ from those the pixels
    # are mapped onto (a load whose palette colours were edited keeps its indices): None
    # for the same.
    palette_written: Optional[List[Color]] = None
    # For a sheet: the visible pixels of its image that lie in no frame's cell.
    outside: int = 0
    # For a folder of zaviv render whose sheet's colour table was edited: the file and
    # the palette's colours as it gives them; None when not edited.
    palette_edit: Optional[Tuple[str, List[Color]]] = None
    # For a folder of zaviv render whose edits were taken: the file that says so, beside
    # them, and its bytes, written once the build has succeeded.
    taken: Optional[Tuple[str, bytes]] = None
    # For our own sheet: the palette file it was rendered with, as its path from the
    # sheet's folder names it (never read: only compared with the file a build writes).
    palette_named: Optional[str] = None


__all__ = ["DEFAULT_FRAME_MS", "Canvas", "Color", "Frame", "Frames", "PathLike", "canvas_of"]
