"""The one budget for every image zaviv_tools allocates: canvases, the GIF strip, the
sheet image, decoded frames of animated inputs, PNG palettes. Checked from sizes alone,
before anything is allocated, so that a small file cannot make the tools take gigabytes."""
from . import _native
from .errors import BudgetError

# Bytes of RGBA pixels (4 a pixel) that one image, or images made together, may take:
# the core's own limit on a load's frame images, so that what renders can be drawn.
IMAGE_BUDGET: int = _native.IMAGE_BUDGET
BYTES_PER_PIXEL = 4


def check(width: int, height: int, count: int, what: str) -> None:
    """Raises BudgetError when count images of width x height RGBA pixels are beyond
    the budget; what says which images, as the error line shows them."""
    needed = max(0, width) * max(0, height) * max(0, count) * BYTES_PER_PIXEL
    if needed > IMAGE_BUDGET:
        times = f"{count} x " if count != 1 else ""
        raise BudgetError(f"{what} of {times}{width} x {height} pixels would need {needed} bytes, more than the "
                          f"limit of {IMAGE_BUDGET}")


__all__ = ["IMAGE_BUDGET", "check"]
