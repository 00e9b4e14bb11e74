"""An edited frame back to the palette indices it paints: an index is a colour's
identity (a palette may hold one colour at several entries on purpose), so a build
never takes an index from a colour where the picture says which one it is.

    indexed image       a PNG whose table holds the palette, every entry in order (as
                        render writes frames/ and sheet.png, or after one transparent
                        entry, as GIMP saves them): its pixel values are the indices,
                        duplicates included
    any other image     (RGBA, RGB, another table) a pixel that shows what the base
                        showed keeps the base's index; a changed pixel takes the entry
                        of exactly its colour, the lowest of several (said once per
                        frame); a colour that no entry holds, or a clear pixel of the
                        base made opaque by a save without alpha, is an error naming the
                        file, how many pixels and the first of them, unless the nearest
                        colour is asked for

The base of a frame is what render wrote for it: its unedited copy (the other of its
frame file and its sheet cell) or the frame as loaded.
"""
from __future__ import annotations

import sys
from array import array
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

from PIL import Image, ImageChops

from ._types import Color, Frame
from .errors import BuildError
from .images import rgba
from .quantize import PADDING

# Alpha to a mask of the clear pixels.
CLEAR_MASK = [255] + [0] * 255
# The modes whose pixels carry alpha; an image of any other mode was saved without it.
ALPHA_MODES = ("RGBA", "LA", "PA", "RGBa", "La")


@dataclass(frozen=True)
class Base:
    """What a frame showed as render wrote it: its indices (one byte a pixel) and its
    RGBA pixels, at its size."""

    size: Tuple[int, int]
    indices: bytes
    pixels: bytes


@dataclass
class Resolved:
    """A frame's image in RGBA, its indices (one byte a pixel, 0 in a gap) and what the
    mapping says about it."""

    image: Image.Image
    indices: bytes
    notes: List[str] = field(default_factory=list)


def table_of(image: Image.Image) -> Optional[List[Color]]:
    """The colours of an indexed image's table, alpha from its transparency; None for
    an image of another mode."""
    if image.mode != "P" or image.palette is None:
        return None
    rgb = image.getpalette("RGB") or []
    alpha = image.info.get("transparency")
    alphas = [255] * (len(rgb) // 3)
    if isinstance(alpha, int) and alpha < len(alphas):
        alphas[alpha] = 0
    elif isinstance(alpha, bytes):
        alphas[:len(alpha)] = list(alpha[:len(alphas)])
    return [(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], alphas[i]) for i in range(len(alphas))]


def direct(image: Image.Image, colors: Sequence[Color], pixels: bytes) -> Optional[bytes]:
    """The indices that an indexed image paints, when its table holds colors (every
    entry, in order, by red, green and blue: an editor that keeps one transparent entry
    drops the alpha of the others) from some place on (GIMP puts its transparent entry
    first, moving the rest by one), and each of its visible pixels (pixels: its RGBA
    bytes) paints one of them or an index past the palette's end as the loader shows it
    (opaque black). None for any other image."""
    table = table_of(image)
    if table is None:
        return None
    rgb, given = [c[:3] for c in colors], [c[:3] for c in table]
    start = next((k for k in range(len(table) - len(colors) + 1) if given[k:k + len(colors)] == rgb), None)
    if start is None:
        return None
    indices = image.tobytes()
    painted = {i for i, a in zip(indices, pixels[3::4]) if a}
    if any(i < start or (i - start >= len(colors) and table[i] != PADDING) for i in painted):
        return None
    return indices if start == 0 else indices.translate(bytes(max(0, v - start) for v in range(256)))


def base_of(image: Optional[Image.Image], colors: Sequence[Color]) -> Optional[Base]:
    """The base that an unedited copy of a frame gives: None when it is missing or does
    not carry the palette's indices."""
    if image is None:
        return None
    pixels = rgba(image).tobytes()
    indices = direct(image, colors, pixels)
    return None if indices is None else Base(image.size, indices, pixels)


def _position(p: int, width: int) -> str:
    return f"({p % width}, {p // width})"


def resolve(image: Image.Image, colors: Sequence[Color], base: Optional[Base], nearest: bool,
            where: str) -> Resolved:
    """image's indices into colors (see the module's notes). nearest: a colour that no
    entry holds takes the nearest one, said with the count, instead of failing. Raises
    BuildError naming where for a colour not in the palette and for clear pixels made
    opaque."""
    shown = rgba(image)
    pixels = shown.tobytes()
    given = direct(image, colors, pixels)
    width = image.width
    if given is not None:
        return Resolved(shown, gaps_zeroed(shown, given))
    same = base is not None and base.size == image.size
    if same and base is not None and pixels == base.pixels:
        return Resolved(shown, gaps_zeroed(shown, base.indices))
    entries: Dict[int, List[int]] = {}
    for i, c in enumerate(colors):
        entries.setdefault(_packed(c), []).append(i)
    now = array("I", pixels)
    before = array("I", base.pixels if same and base is not None else b"")
    out = bytearray(len(now))
    visit: Iterable[int] = range(len(now))
    if before and base is not None:
        # Only the pixels in the box of what changed are looked at; the rest keep theirs.
        out = bytearray(gaps_zeroed(shown, base.indices))
        before_image = Image.frombytes("RGBA", base.size, base.pixels)
        box = ImageChops.difference(shown, before_image).getbbox(alpha_only=False)
        left, top, right, bottom = box or (0, 0, 0, 0)
        visit = (y * width + x for y in range(top, bottom) for x in range(left, right))
    missing: List[int] = []
    opaque: List[int] = []
    several = 0
    approximated = 0
    keeps_alpha = image.mode in ALPHA_MODES or "transparency" in image.info
    for p in visit:
        value = now[p]
        out[p] = 0
        if not pixels[4 * p + 3]:
            continue
        if before and before[p] == value:
            out[p] = base.indices[p]  # type: ignore[union-attr]
            continue
        if before and not base.pixels[4 * p + 3] and not keeps_alpha:  # type: ignore[union-attr]
            opaque.append(p)
            continue
        found = entries.get(value)
        if found is None:
            if not nearest:
                missing.append(p)
                continue
            approximated += 1
            out[p] = _nearest(pixels[4 * p:4 * p + 4], colors)
            continue
        several += len(found) > 1
        out[p] = found[0]
    if opaque:
        verb = "is" if len(opaque) == 1 else "are"
        raise BuildError(f"{where} was saved without alpha: {_pixels(len(opaque))} that were clear {verb} opaque "
                         f"now, the first at {_position(opaque[0], width)} (save it with alpha, or indexed with the "
                         "palette)")
    if missing:
        raise BuildError(f"{where}: {_pixels(len(missing))} of a colour that no palette entry holds, the first at "
                         f"{_position(missing[0], width)} (paint with the palette's colours, or give --nearest to "
                         "take the nearest)")
    notes = []
    if several:
        notes.append(f"{where}: {_pixels(several)} of a colour that several entries hold took the lowest of them")
    if approximated:
        notes.append(f"{where}: {_pixels(approximated)} of colours not in the palette took the nearest colour")
    return Resolved(shown, bytes(out), notes)


def gaps_zeroed(shown: Image.Image, indices: bytes) -> bytes:
    # The indices with 0 in every clear pixel: a gap paints no entry.
    if not indices:
        return indices
    plane = Image.frombytes("L", shown.size, indices)
    plane.paste(0, mask=shown.getchannel("A").point(CLEAR_MASK))
    return plane.tobytes()


def _pixels(n: int) -> str:
    return "1 pixel" if n == 1 else f"{n} pixels"


def _packed(c: Color) -> int:
    # As array("I") reads the bytes r, g, b, a of a pixel.
    return int.from_bytes(bytes(c), sys.byteorder)


def _nearest(pixel: bytes, colors: Sequence[Color]) -> int:
    # The entry nearest by squared distance over red, green, blue and alpha, ties to
    # the lower index, as the core's colour map chooses.
    return min(range(len(colors)), key=lambda i: (sum((x - y) ** 2 for x, y in zip(colors[i], pixel)), i))


def three_way(base: Optional[Base], mine: Frame, theirs: Base, both: str) -> Frame:
    """A frame edited in the render folder (mine) and changed in the animation since the
    render (theirs), both against base: each pixel from the side that changed it, the
    same change on both sides taken once. Raises BuildError (both: what was changed
    where) for a pixel changed on both sides to different values, or frames that cannot
    be compared pixel by pixel (another size on one side, no copy as rendered, a shadow
    frame, which paints no indices)."""
    image = rgba(mine.image)
    pixels, indices = image.tobytes(), mine.indices
    if pixels == theirs.pixels and indices == theirs.indices or \
            base is not None and (base.pixels, base.indices) == (theirs.pixels, theirs.indices):
        return mine
    if not image.size == theirs.size or (base is not None and base.size != image.size):
        raise BuildError(f"{both}, at another size on one side: keep one of the two")
    if base is None or indices is None:
        # No copy of the frame as rendered (both copies edited), or a shadow frame.
        raise BuildError(f"{both}: keep one of the two")
    out_pixels, out_indices = bytearray(pixels), bytearray(indices)
    width = image.width
    conflicts = []
    for y in range(image.height):
        row = slice(y * width, (y + 1) * width)
        if _row(theirs, row) == _row(base, row) or _row(theirs, row) == (indices[row], pixels[4 * row.start:
                                                                                           4 * row.stop]):
            continue
        for p in range(row.start, row.stop):
            b, m, t = _pixel(base.indices, base.pixels, p), _pixel(indices, pixels, p), \
                _pixel(theirs.indices, theirs.pixels, p)
            if t == b or t == m:
                continue
            if m == b:
                out_indices[p], out_pixels[4 * p:4 * p + 4] = theirs.indices[p], theirs.pixels[4 * p:4 * p + 4]
            else:
                conflicts.append(p)
    if conflicts:
        told = "1 pixel" if len(conflicts) == 1 else f"{len(conflicts)} pixels"
        raise BuildError(f"{both}: {told} differently, the first at {_position(conflicts[0], width)}: keep one of "
                         "the two")
    return Frame(Image.frombytes("RGBA", image.size, bytes(out_pixels)), mine.x_offset, mine.y_offset, mine.shadow,
                 indices=bytes(out_indices))


def _row(frame: Base, row: slice) -> Tuple[bytes, bytes]:
    return frame.indices[row], frame.pixels[4 * row.start:4 * row.stop]


def _pixel(indices: bytes, pixels: bytes, p: int) -> Tuple[int, bytes]:
    # A pixel's index and colour; every clear pixel alike, whatever index it holds.
    colour = pixels[4 * p:4 * p + 4]
    return (0, b"") if colour[3] == 0 else (indices[p], colour)


__all__ = ["Base", "Resolved", "base_of", "direct", "gaps_zeroed", "resolve", "table_of", "three_way"]
