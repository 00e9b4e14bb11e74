"""zaviv's core for zaviv_tools: the loader and renderer, the animation builder and the image writers."""
import enum
from typing import Callable, List, Optional, Sequence, Tuple, Union

# width, height, x_offset, y_offset, shadow, RGBA bytes (rows top to bottom)
_Image = Tuple[int, int, int, int, bool, bytes]

# Bytes that the RGBA images of one rendering may take together: the one image budget.
IMAGE_BUDGET: int

class Built:
    def save(self, file_name: Union[str, bytes], project_root: Union[str, bytes],
             palette_path: Union[str, bytes]) -> Optional[str]: ...
    def encoded(self, reference: str) -> bytes: ...
    @property
    def frame_sizes(self) -> List[int]: ...
    @property
    def approximated(self) -> int: ...
    @property
    def max_distance(self) -> int: ...

def build(frames: Sequence[_Image], background: Optional[_Image], palette: Sequence[Tuple[int, int, int, int]],
          speed: int, exact: bool, indices: Sequence[Optional[bytes]] = ...) -> Built: ...

_Path = Union[str, bytes]

# The core's causes of failure, in its order.
class Error(enum.IntEnum):
    NONE = 0
    COLOR_INDEX_OUT_OF_BOUNDS = 1
    CANNOT_OPEN_PALETTE = 2
    INVALID_COLOR_COUNT = 3
    CANNOT_OPEN_PALETTE_FOR_WRITING = 4
    CANNOT_WRITE_PALETTE = 5
    CANNOT_OPEN_ANIMATION_FOR_WRITING = 6
    CANNOT_WRITE_ANIMATION = 7
    DAMAGED_FRAME_COUNT = 8
    PALETTE_IS_ANIMATION = 9
    EMBEDDED_NULL = 10
    FRAME_COUNT_MISMATCH = 11
    BACKGROUND_WITHOUT_FRAMES = 12
    PALETTE_TOO_LARGE = 13
    HEIGHT_MISMATCH = 14
    BLOCK_COUNT_MISMATCH = 15
    COLOR_COUNT_MISMATCH = 16
    SHADOW_FRAME_ROWS = 17
    ROWS_AFTER_SHADOW = 18
    TOO_MANY_ROWS = 19
    ELEMENT_GONE = 20
    NO_FRAME_TO_BUILD = 21
    EMPTY_PALETTE = 22
    FRAME_TOO_LARGE = 23
    OFFSET_OUT_OF_RANGE = 24
    NO_PIXELS = 25
    TOO_MANY_RUNS_IN_SHADOW = 26
    TOO_MANY_RUNS = 27
    COLOUR_NOT_IN_PALETTE = 28
    OUTSIDE_CANVAS = 29
    PLACES_MISMATCH = 30
    DELAYS_MISMATCH = 31
    PNG_SIZE = 32
    PNG_DELAY_TOO_LONG = 33
    PNG_CHUNK_TOO_LARGE = 34
    GIF_CANVAS = 35
    GIF_DELAY_TOO_LONG = 36
    GIF_LIBRARY = 37
    ABSOLUTE_REFERENCE = 38
    REFERENCE_NOT_FOUND = 39
    FILE_SYSTEM = 40
    NO_FRAMES = 41
    NO_PALETTE_DATA = 42
    ROW_EXCEEDS_PIXEL_SETS = 43
    COLOR_INDEX_OUT_OF_PALETTE = 44
    BUFFER_OVERFLOW_PREVENTED = 45
    IMAGE_BUDGET = 46

# A cause in the core's words with values in its places, and the line that the core
# reports for it: what the manual's tables of messages show.
def message(cause: Error, values: Sequence[str]) -> str: ...
def line(cause: Error, values: Sequence[str]) -> str: ...

class LoadedFrame:
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def x_offset(self) -> int: ...
    @property
    def y_offset(self) -> int: ...
    @property
    def shadow(self) -> bool: ...
    @property
    def runs(self) -> int: ...
    @property
    def frame_size(self) -> int: ...
    # RGBA rows, top to bottom, read in place; None when the load rendered nothing.
    @property
    def pixels(self) -> Optional[memoryview]: ...

class Loaded:
    # Why the load rendered nothing; Error.NONE when it rendered.
    @property
    def cause(self) -> Error: ...
    @property
    def reason(self) -> Optional[str]: ...
    @property
    def messages(self) -> List[str]: ...
    @property
    def frames(self) -> List[LoadedFrame]: ...
    @property
    def has_background(self) -> bool: ...
    @property
    def magic(self) -> bool: ...
    @property
    def speed(self) -> int: ...
    @property
    def stored_count(self) -> int: ...
    @property
    def reference_size(self) -> int: ...
    @property
    def reference(self) -> bytes: ...
    @property
    def reference_text(self) -> str: ...
    @property
    def bytes_missing(self) -> int: ...
    @property
    def frames_past_end(self) -> int: ...
    @property
    def palette_file(self) -> Optional[str]: ...
    @property
    def colours(self) -> List[Tuple[int, int, int, int]]: ...
    @property
    def used_indices(self) -> List[int]:
        """The palette indices that the ordinary frames paint with, in order."""
    def pngs(self, canvas: Optional[Tuple[int, int, int, int]], delays_ms: Sequence[int],
             files: bool, entries: int = ...) -> Tuple[Optional[bytes], List[Optional[bytes]]]: ...
    def gif(self, canvas: Tuple[int, int, int, int], delays_ms: Sequence[int]) -> bytes: ...
    def sheet(self, places: Sequence[Tuple[int, int]], width: int, height: int, entries: int = ...) -> bytes: ...
    # Each frame's palette indices, one byte a pixel; 0 where it shows nothing or paints shadow.
    def indices(self) -> List[bytes]: ...
    # Each frame as its plane of indices, then its plane of painters (entry, shadow or 0).
    def index_planes(self, entry: int, shadow: int) -> List[bytes]: ...
    def pixel_digests(self) -> List[str]:
        """The digest of each frame's pixels, the background last, as pixels_digest takes it."""

def pixels_digest(width: int, height: int, pixels: Union[bytes, bytearray, memoryview]) -> str:
    """The digest of an image of width x height RGBA pixels as a render records it: its
    size and pixels, every clear pixel (alpha 0) taken as (0, 0, 0, 0)."""

def load(path: _Path, palette: Optional[_Path] = None,
         colours: Optional[Sequence[Tuple[int, int, int, int]]] = None) -> Loaded: ...

class Header:
    @property
    def magic(self) -> bool: ...
    @property
    def reserved(self) -> int: ...
    @property
    def has_background(self) -> bool: ...
    @property
    def reference_size(self) -> int: ...
    @property
    def stored_count(self) -> int: ...
    @property
    def speed(self) -> int: ...
    @property
    def reference(self) -> bytes: ...
    @property
    def bytes_missing(self) -> int: ...

def header(data: bytes) -> Header: ...
def find_palette(animation: _Path, reference: _Path) -> Optional[str]: ...
# What a value of a frame of indices() holds besides an index 0 to 255.
SHADOW_PIXEL: int
NO_PIXEL: int
# width, height, x_offset, y_offset, shadow, one native 16-bit value a pixel, row by row
_Indices = Tuple[int, int, int, int, bool, bytes]
def indices(data: bytes) -> Tuple[int, bytes, bool, List[_Indices]]:
    """(speed, reference, has_background, frames), the background frame last."""
def counts(data: bytes) -> List[int]:
    """How many times each index 0 to 255 is stored in the ordinary frames."""
def remap(data: bytes, table: bytes) -> bytes:
    """data with each palette index i of its ordinary frames replaced by table[i]."""
# width, height, x_offset, y_offset, table of (r, g, b, a), pixels: one index into the
# table a pixel, or RGBA bytes when the table is empty
_IndexImage = Tuple[int, int, int, int, Sequence[Tuple[int, int, int, int]], bytes]
# left, top, width, height
_Canvas = Tuple[int, int, int, int]

# The library and level that compress PNG data, such as "libdeflate 1.14, level 1".
COMPRESSION: str
LONGEST_DELAY_MS: int
def png(image: _IndexImage) -> bytes: ...
def animation(frames: Sequence[_IndexImage], canvas: _Canvas,
              delays_ms: Sequence[int]) -> Tuple[bytes, List[Optional[bytes]]]: ...
def gif(frames: Sequence[_IndexImage], canvas: _Canvas, delays_ms: Sequence[int]) -> bytes: ...
def sheet(cells: Sequence[_IndexImage], places: Sequence[Tuple[int, int]], width: int, height: int) -> bytes: ...
# inode, size, mtime_ns: a file as the writer left it
_Signature = Tuple[int, int, int]
def put_files(folder: int, files: List[Tuple[str, bytes]], base: str, refused: Callable[[str, int], OSError],
              done: List[Tuple[str, _Signature]]) -> None:
    """Each (name, data) as the whole of the file name in the open folder (base: its
    path), through a new file renamed over it; appends each file put in place to done."""
