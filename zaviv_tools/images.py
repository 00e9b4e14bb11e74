"""Image inputs of a build: image files (an animated GIF, APNG or WebP gives all its
frames), folders of them and PIL images, each taken as a canvas whose frame is the image
trimmed to its visible pixels, placed from the anchor point."""
from __future__ import annotations

import contextlib
import dataclasses
import os
import re
import struct
import warnings
import zlib
from typing import BinaryIO, Iterator, List, Optional, Sequence, Tuple, Union

from PIL import Image, ImageSequence, UnidentifiedImageError

from . import _budget
from ._files import open_regular
from ._paths import allowed
from ._types import Frame, Frames, PathLike
from .errors import BudgetError, BuildError

Source = Union[PathLike, "Image.Image"]

IMAGE_SUFFIXES = (".png", ".gif", ".webp", ".apng")


# A GIF's blocks: an extension, an image (the trailer or anything else ends the walk).
GIF_EXTENSION, GIF_IMAGE = 0x21, 0x2C


def _table(flags: int) -> int:
    # The bytes of the colour table that a GIF's flags announce.
    return 3 << ((flags & 7) + 1) if flags & 0x80 else 0


def _gif_frames(f: BinaryIO) -> Tuple[int, int, int]:
    """The box that every frame of the GIF file f covers (its screen and each image
    placed on it, as a decoder grows its canvas to show them) and the number of frames,
    from the block headers alone: each block's data is skipped, never read."""
    f.seek(6)
    width, height, flags = struct.unpack("<HHB", f.read(5).ljust(5, b"\0"))
    f.seek(2 + _table(flags), os.SEEK_CUR)
    count = 0
    while True:
        kind = f.read(1)
        if kind == bytes([GIF_IMAGE]):
            left, top, w, h, flags = struct.unpack("<HHHHB", f.read(9).ljust(9, b"\0"))
            width, height, count = max(width, left + w), max(height, top + h), count + 1
            f.seek(_table(flags) + 1, os.SEEK_CUR)  # the colour table, LZW's code size
        elif kind == bytes([GIF_EXTENSION]):
            f.seek(1, os.SEEK_CUR)
        else:  # the trailer, the end of the file, or damage that the decoder will say
            return width, height, max(count, 1)
        size = f.read(1)
        while size not in (b"", b"\0"):  # the data's sub-blocks, up to the empty one
            f.seek(size[0], os.SEEK_CUR)
            size = f.read(1)


def _png_frames(f: BinaryIO, width: int, height: int, count: int) -> Tuple[int, int, int]:
    """As _gif_frames, for an animated PNG of a width x height canvas and count frames:
    the box of the canvas and of every fcTL's region on it."""
    f.seek(8)
    while True:
        head = f.read(8)
        if len(head) < 8:
            return width, height, count
        length, kind = struct.unpack(">I4s", head)
        if kind == b"IEND":
            return width, height, count
        if kind == b"fcTL" and length >= 20:
            w, h, x, y = struct.unpack(">IIII", f.read(20)[4:].ljust(16, b"\0"))
            width, height = max(width, x + w), max(height, y + h)
            length -= 20
        f.seek(length + 4, os.SEEK_CUR)


def _frames_box(f: BinaryIO, image: Image.Image) -> Tuple[int, int, int]:
    # What the frames of an open image cover, and how many they are, before any is
    # decoded: an animated GIF or PNG may place later frames far outside its first canvas.
    count = getattr(image, "n_frames", 1)
    if image.format not in ("GIF", "PNG") or (image.format == "PNG" and count == 1):
        return image.width, image.height, count
    at = f.tell()
    try:
        return _gif_frames(f) if image.format == "GIF" else _png_frames(f, image.width, image.height, count)
    finally:
        f.seek(at)


@contextlib.contextmanager
def opened(path: PathLike) -> Iterator[Image.Image]:
    """The image file at path, open, with the errors of a damaged file said as such.
    Its frames are checked against the budget before any is decoded, each as large as
    the box that all of them cover; Pillow's own decompression-bomb limit is said as a
    BudgetError, and its warning is left to the budget."""
    name = os.fsdecode(path)
    with open_regular(path) as f:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", Image.DecompressionBombWarning)
                with Image.open(f) as image:
                    _budget.check(*_frames_box(f, image), f"{name}: frames")
                    yield image
        except Image.DecompressionBombError as e:
            raise BudgetError(f"{name}: {e}") from None
        except UnidentifiedImageError:
            raise UnidentifiedImageError(f"cannot identify image file {name!r}") from None
        except (SyntaxError, EOFError, struct.error, zlib.error) as e:
            # What Pillow's decoders raise for a damaged file, beside OSError.
            raise BuildError(f"{name}: a damaged image: {e}") from None


def open_image(path: PathLike) -> Image.Image:
    """The first image of the file at path, decoded and detached from the file; charged
    to the budget for the caller's scope (_budget.scope)."""
    with opened(path) as image:
        _budget.charge(image.width, image.height, 1, f"{os.fsdecode(path)}: the image")
        image.load()
        copy: Image.Image = image.copy()
        return copy


def bottom_middle(width: int, height: int) -> Tuple[int, int]:
    """The default anchor of a canvas: the middle of its bottom edge."""
    return width // 2, height


def trimmed(image: Image.Image, left: int, top: int, shadow: bool = False) -> Frame:
    """image, whose top-left corner lies at (left, top) from the anchor, cut to the
    pixels that are not fully transparent; a frame of no such pixel is 0 x 0."""
    full = rgba(image)
    box = full.getbbox(alpha_only=True)
    if box is None:
        return Frame(Image.new("RGBA", (0, 0)), left, top, shadow)
    return Frame(full.crop(box), left + box[0], top + box[1], shadow)


def natural_key(name: str) -> List[Union[int, str]]:
    """Sorts frame_2.png before frame_10.png."""
    return [int(part) if part.isdigit() else part.lower() for part in re.split(r"(\d+)", name)]


# Modes of more than 8 bits a channel: their values are scaled to 8 bits, not clipped.
WIDE_MODES = ("I", "I;16", "I;16L", "I;16B", "I;16N")


def rgba(image: Image.Image) -> Image.Image:
    """image in RGBA, a 16-bit greyscale image scaled to 8 bits."""
    if image.mode in WIDE_MODES:
        image = image.convert("I").point(lambda v: v * (1 / 257)).convert("L")
    return image if image.mode == "RGBA" else image.convert("RGBA")


def _canvases(image: Image.Image, name: str) -> Iterator[Tuple[Image.Image, Optional[int]]]:
    # Every frame of an image (composited, as Pillow gives them) in RGBA, with the
    # duration of the first; each charged to the budget while the caller holds it, that
    # is until the next is asked for.
    for i, frame in enumerate(ImageSequence.Iterator(image)):
        with _budget.reserve(frame.width, frame.height, 1, f"{name}: frame {i}"):
            frame.load()  # decoded first: WebP gives the duration only then
            canvas = rgba(frame)
            duration = frame.info.get("duration") if i == 0 else None
            ms = int(round(duration)) if isinstance(duration, (int, float)) and duration > 0 else None
            yield canvas, ms


def image_files(folder: PathLike) -> List[str]:
    """The image files directly in folder, in natural order of their names; hidden
    files and links that lead outside folder left out."""
    name = os.fsdecode(folder)
    names = [n for n in os.listdir(name) if not n.startswith(".") and n.lower().endswith(IMAGE_SUFFIXES)
             and os.path.isfile(os.path.join(name, n)) and allowed(n, [name])]
    return [os.path.join(name, n) for n in sorted(names, key=natural_key)]


def _source_canvases(source: Source) -> Iterator[Tuple[Image.Image, Optional[int]]]:
    # The canvases of one source, in order: a PIL image (left at the frame where it
    # was), an image file, a folder of them.
    if isinstance(source, Image.Image):
        start = source.tell()
        try:
            yield from _canvases(source, "the image")
        finally:
            source.seek(start)
        return
    name = os.fsdecode(source)
    files = image_files(source) if os.path.isdir(source) else [name]
    if not files:
        raise BuildError(f"{name}: no image files (.png, .gif, .webp) in the folder")
    for file in files:
        # Kept open while the frames are read: Pillow decodes later frames on seek.
        with opened(file) as image:
            yield from _canvases(image, file)


def read_images(sources: Sequence[Source], anchor: Optional[Tuple[int, int]] = None) -> Frames:
    """The frames of images given in order: PIL images, image files (an animated one
    gives all its frames) and folders of them. Each image is a canvas: its frame is the
    image trimmed to its visible pixels, with offsets from the anchor (default: the
    middle of the first canvas's bottom edge). The speed is the first duration that an
    image carries. One canvas is held at a time, and the frames cut from them are
    charged to the budget for the caller's scope."""
    cells: List[Frame] = []
    first: Optional[Tuple[int, int]] = None
    speed = None
    for source in sources:
        for canvas, ms in _source_canvases(source):
            cell = trimmed(canvas, 0, 0)  # placed from the canvas's corner until the anchor is known
            _budget.charge(cell.width, cell.height, 1, f"frame {len(cells)}")
            cells.append(cell)
            first = first or canvas.size
            speed = speed or ms
            # Let go before the next is decoded: a closed image keeps its pixels while
            # anything refers to it.
            del canvas
    if first is None:
        raise BuildError("no frames given")
    point = anchor or bottom_middle(*first)
    return Frames([dataclasses.replace(c, x_offset=c.x_offset - point[0], y_offset=c.y_offset - point[1])
                   for c in cells], speed=speed, anchor=point)


__all__ = ["IMAGE_SUFFIXES", "Source", "bottom_middle", "image_files", "natural_key", "open_image", "opened", "rgba",
           "read_images", "trimmed"]
