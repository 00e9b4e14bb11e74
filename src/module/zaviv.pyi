"""ZT1 animation graphics parser for Python

Reads, renders, edits and writes sprite animation files and their palette files.

Installed as zaviv/__init__.pyi with zaviv/py.typed beside the extension module: type
checkers and editors read it, while `import zaviv` still loads the extension.
"""
from typing import List, Literal, Optional, Sequence, Union, overload

# Every path or text parameter takes a str (passed on as UTF-8) or bytes, byte for byte.
_Text = Union[str, bytes, bytearray]

__version__: str

class _pybind11_type(type):
    """The metaclass of every class below, which pybind11 provides."""

class KivInfo(metaclass=_pybind11_type):
    """The header values of a KivData. A view: it reads and writes the KivData in place."""

    speed: int
    """Carried from file to file unchanged; zaviv gives it no meaning."""
    frame_count: int
    """Number of frames, the background frame included."""

class KivData(metaclass=_pybind11_type):
    """One decoded animation, shared by the KivF that loaded it and every Python holder.

    When its KivF is destroyed, `frames` becomes empty; `info`, `palette` and
    `has_background` keep their values."""

    @property
    def info(self) -> KivInfo: ...
    @property
    def frames(self) -> List[KivFrame]:
        """A new list on every read; each element is a view of one frame."""
    @property
    def palette(self) -> PalF:
        """The very palette this animation renders with (shared, not a copy)."""
    has_background: bool
    """The last frame is a background frame, stored after the counted frames."""

class KivFrame(metaclass=_pybind11_type):
    """A view of one frame of a KivData. Raises IndexError once the frame is gone."""

    frame_size: int
    height: int
    """Number of rows; a shadow frame keeps only the low 8 bits."""
    is_shadow: int
    """1 for a shadow frame (runs without colours, drawn opaque black), else 0."""
    width: int
    y_offset: int
    x_offset: int
    unk1: int
    unk2: int
    @property
    def pixel_sets(self) -> List[KivPixelSet]:
        """The rows, top to bottom: a new list of views on every read."""

class KivPixelSet(metaclass=_pybind11_type):
    """A view of one row of a frame. Raises IndexError once the row is gone."""

    block_count: int
    @property
    def blocks(self) -> List[KivPixelBlock]:
        """The runs, left to right: a new list of views on every read."""

class KivPixelBlock(metaclass=_pybind11_type):
    """A view of one run of pixels. Raises IndexError once the run is gone."""

    offset: int
    """Pixels skipped after the previous run of the row (or the row start)."""
    color_count: int
    """Number of pixels in the run."""
    @property
    def colors(self) -> List[int]:
        """A copy of the run's palette indices; empty in a shadow frame."""

class KivFrameBufferObject(metaclass=_pybind11_type):
    """One rendered frame: an RGBA image the size of the frame."""

    @property
    def pixels(self) -> bytes:
        """A new copy on every read: height rows of width pixels, 4 bytes r, g, b, a each."""
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def offset_x(self) -> int: ...
    @property
    def offset_y(self) -> int: ...
    @property
    def channels(self) -> int: ...

class KivFrameBuffer(metaclass=_pybind11_type):
    """Renders every frame of a KivData once, when constructed."""

    def __init__(self, data: KivData, /) -> None: ...
    def get_buffer(self) -> List[KivFrameBufferObject]:
        """A new list of copies of the images."""

class PalFColor(metaclass=_pybind11_type):
    """One palette entry (a copy)."""

    @property
    def r(self) -> int: ...
    @property
    def g(self) -> int: ...
    @property
    def b(self) -> int: ...
    @property
    def a(self) -> int: ...

class PalF(metaclass=_pybind11_type):
    """A palette of RGBA colours and its file. Each accessor sets with one argument
    and reads with none."""

    def __init__(self) -> None: ...
    @overload
    def location(self, value: _Text, /) -> None: ...
    @overload
    def location(self) -> str: ...
    @overload
    def location_size(self, value: int, /) -> None: ...
    @overload
    def location_size(self) -> int: ...
    @overload
    def color_model(self, value: int, /) -> None: ...
    @overload
    def color_model(self) -> int: ...
    @overload
    def colors(self, value: Sequence[PalFColor], /) -> None: ...
    @overload
    def colors(self) -> List[PalFColor]: ...
    def get_color(self, index: int, /) -> PalFColor:
        """A copy of entry index; IndexError("Color index out of bounds") outside the entries."""
    def load(self, path: _Text, /) -> Literal[1, -1, -2]:
        """1: loaded and padded to 256 colours; -1: not a readable regular file;
        -2: its colour count is 0 or above 256. On failure the colours stay as they were."""
    def save(self, path: _Text, /) -> None: ...

class KivF(metaclass=_pybind11_type):
    """An animation file. Keep it referenced while you use the frames of its KivData:
    destroying it empties them."""

    def __init__(self) -> None: ...
    def load(self, file_name: _Text, color_profile: int = 0, io_pal: _Text = "") -> Optional[KivData]:
        """The shared KivData, or None when the file cannot be opened, has no frames or
        no palette colours. io_pal names the palette file instead of the one the
        animation refers to. color_profile has no effect."""
    def save(self, file_name: _Text, project_root: _Text, palette_path: _Text) -> None:
        """Writes the animation to file_name and its palette to palette_path; the
        animation refers to its palette relative to project_root."""
    def data(self) -> KivData:
        """The KivData this KivF fills at every load (shared, not a copy)."""
    def get_frame_buffer(self) -> List[KivFrameBufferObject]:
        """Copies of the images rendered by the last load."""
