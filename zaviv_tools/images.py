"""Image inputs of a build: image files (an animated GIF, APNG or WebP gives all its
frames), folders of them and PIL images, each taken as a canvas whose frame is the image
trimmed to its visible pixels, placed from the anchor point."""
import contextlib
import os
import re
import struct
import warnings
import zlib
from typing import Iterator, List, Optional, Sequence, Tuple, Union

from PIL import Image, ImageSequence, UnidentifiedImageError

from . import _budget
from ._files import open_regular
from ._types import Frame, Frames, PathLike
from .errors import BudgetError, BuildError

Source = Union[PathLike, Image.Image]

IMAGE_SUFFIXES = (".png", ".gif", ".webp", ".apng")


@contextlib.contextmanager
def opened(path: PathLike) -> Iterator[Image.Image]:
    """The image file at path, open, with the errors of a damaged file said as such.
    Its frames are checked against the budget before any is decoded; Pillow's own
    decompression-bomb limit is said as a BudgetError, and its warning is left to the
    budget."""
    name = os.fsdecode(path)
    with open_regular(path) as f:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", Image.DecompressionBombWarning)
                with Image.open(f) as image:
                    _budget.check(image.width, image.height, getattr(image, "n_frames", 1), f"{name}: frames")
                    yield image
        except Image.DecompressionBombError as e:
            raise BudgetError(f"{name}: {e}") from None
        except UnidentifiedImageError:
            raise UnidentifiedImageError(f"cannot identify image file {name!r}") from None
        except (SyntaxError, EOFError, struct.error, zlib.error) as e:
            # What Pillow's decoders raise for a damaged file, beside OSError.
            raise BuildError(f"{name}: a damaged image: {e}") from None


def open_image(path: PathLike) -> Image.Image:
    """The first image of the file at path, decoded and detached from the file."""
    with opened(path) as image:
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
    return image.convert("RGBA")


def _frames_of(image: Image.Image) -> Tuple[List[Image.Image], Optional[int]]:
    # Every frame of an animated image (composited, as Pillow gives them), each copied:
    # the iterator reuses one object. The duration is the first frame's; the image is
    # left at the frame where it was.
    start = image.tell()
    frames, durations = [], []
    for frame in ImageSequence.Iterator(image):
        frames.append(rgba(frame))
        durations.append(frame.info.get("duration"))
    image.seek(start)
    duration = durations[0]
    ms = int(round(duration)) if isinstance(duration, (int, float)) and duration > 0 else None
    return frames, ms


def image_files(folder: PathLike) -> List[str]:
    """The image files directly in folder, in natural order of their names; hidden
    files left out."""
    name = os.fsdecode(folder)
    names = [n for n in os.listdir(name) if not n.startswith(".") and n.lower().endswith(IMAGE_SUFFIXES)
             and os.path.isfile(os.path.join(name, n))]
    return [os.path.join(name, n) for n in sorted(names, key=natural_key)]


def _file_frames(path: PathLike) -> Tuple[List[Image.Image], Optional[int]]:
    # Kept open while the frames are read: Pillow decodes later frames on seek.
    with opened(path) as image:
        return _frames_of(image)


def read_images(sources: Sequence[Source], anchor: Optional[Tuple[int, int]] = None) -> Frames:
    """The frames of images given in order: PIL images, image files (an animated one
    gives all its frames) and folders of them. Each image is a canvas: its frame is the
    image trimmed to its visible pixels, with offsets from the anchor (default: the
    middle of the first canvas's bottom edge). The speed is the first duration that an
    image carries."""
    canvases: List[Image.Image] = []
    speed = None
    for source in sources:
        if isinstance(source, Image.Image):
            frames, ms = _frames_of(source)
        elif os.path.isdir(source):
            files = image_files(source)
            if not files:
                raise BuildError(f"{os.fsdecode(source)}: no image files (.png, .gif, .webp) in the folder")
            frames, ms = [], None
            for file in files:
                more, seen = _file_frames(file)
                frames += more
                ms = ms or seen
        else:
            frames, ms = _file_frames(source)
        canvases += frames
        speed = speed or ms
    if not canvases:
        raise BuildError("no frames given")
    point = anchor or bottom_middle(*canvases[0].size)
    return Frames([trimmed(c, -point[0], -point[1]) for c in canvases], speed=speed, anchor=point)


__all__ = ["IMAGE_SUFFIXES", "Source", "bottom_middle", "image_files", "natural_key", "open_image", "opened",
           "read_images", "trimmed"]
