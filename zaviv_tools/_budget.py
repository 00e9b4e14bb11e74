"""The one budget for every image zaviv_tools allocates: canvases, the GIF strip, the
sheet image, decoded frames of animated inputs, sheet cells, PNG palettes. Checked from
sizes alone, before anything is allocated, so that a small file cannot make the tools
take gigabytes; and charged for what a command holds at once, not image by image, so that
many images each within the budget cannot add up past it.

The account is the process's own: a batch's worker has one for the file it works on."""
import contextlib
from typing import Iterator

from . import _native
from .errors import BudgetError

# Bytes of RGBA pixels (4 a pixel) that one image, or images held together, may take:
# the core's own limit on a load's frame images, so that what renders can be drawn.
IMAGE_BUDGET: int = _native.IMAGE_BUDGET
BYTES_PER_PIXEL = 4
# What a loaded frame takes beside its pixels, rounded up: the core's model of it, and
# the Python objects of its image and its Frame (about 1.5 KB measured, for a frame of
# no pixels). The budget so holds 65536 frames of no pixels.
FRAME_BYTES = 4096

_held = 0  # bytes charged in this process and not yet given back
_scopes = 0  # scopes open: outside any, a charge is only a check


def charge(width: int, height: int, count: int, what: str) -> int:
    """Charges count images of width x height RGBA pixels, kept until the enclosing
    `scope` ends; gives the bytes charged. Raises BudgetError, charging nothing, when
    they would take the bytes held past the budget; what says which images, as the error
    line shows them. Outside any scope nothing is kept: a script that calls the package
    many times is not charged for what it dropped long ago."""
    times = f"{count} x " if count != 1 else ""
    return _charge(max(0, width) * max(0, height) * max(0, count) * BYTES_PER_PIXEL,
                   f"{what} of {times}{width} x {height} pixels")


def check_frames(count: int, what: str) -> None:
    """Raises BudgetError (as check) when what count frames take beside their pixels
    (FRAME_BYTES each) does not fit beside what is held: a file of many frames of no
    pixels costs their objects, not images. Charges nothing: beside the images of any
    frame that has pixels this is small, and those images are charged as they are made."""
    global _held
    needed = _charge(max(0, count) * FRAME_BYTES, f"{what} of {count} frames, at {FRAME_BYTES} bytes a frame,")
    _held -= needed


def _charge(needed: int, told: str) -> int:
    global _held
    if _held + needed > IMAGE_BUDGET:
        beside = f" beside the {_held} held" if _held else ""
        raise BudgetError(f"{told} would need {needed} bytes{beside}, more than the limit of {IMAGE_BUDGET}")
    if _scopes:
        _held += needed
        return needed
    return 0


@contextlib.contextmanager
def scope() -> Iterator[None]:
    """What is charged inside is given back when the block ends, however it ends."""
    global _held, _scopes
    before = _held
    _scopes += 1
    try:
        yield
    finally:
        _held = before
        _scopes -= 1


@contextlib.contextmanager
def reserve(width: int, height: int, count: int, what: str) -> Iterator[None]:
    """Charges the images (as charge) for as long as the block runs, for images made and
    dropped inside it; what the block charges besides stays charged."""
    global _held
    needed = charge(width, height, count, what)
    try:
        yield
    finally:
        _held -= needed


def check(width: int, height: int, count: int, what: str) -> None:
    """Raises BudgetError (as charge) when the images do not fit beside what is held;
    charges nothing: for an image that the caller makes and hands on at once."""
    with reserve(width, height, count, what):
        pass


__all__ = ["FRAME_BYTES", "IMAGE_BUDGET", "charge", "check", "check_frames", "reserve", "scope"]
