"""The palette a build maps its frames onto, when none is given: the colours the frames
show, Pillow's quantizer over all frames together when they show too many, or the
palette that our own sheet records."""
from __future__ import annotations

import dataclasses
import os
from typing import Dict, List, Optional, Sequence

from PIL import Image

from ._types import Color, Frame, Frames
from .palettes import MAX_COLORS, read_palette

# What the loader renders for an index past the end of a palette file: the file's colours
# are followed by opaque black up to 256.
PADDING = (0, 0, 0, 255)


def _painted(frames: Frames) -> List[Frame]:
    # The frames whose pixels take palette colours: shadow frames paint without any.
    cells = frames.cells + ([frames.background] if frames.background is not None else [])
    return [c for c in cells if not c.shadow and c.image.width and c.image.height]


def visible_colors(images: Sequence[Image.Image]) -> Dict[Color, int]:
    """The colours of the pixels that are not fully transparent, with their counts."""
    counts: Dict[Color, int] = {}
    for image in images:
        for n, color in image.getcolors(image.width * image.height) or []:
            if color[3]:  # type: ignore[index]
                key: Color = tuple(color)  # type: ignore[assignment,arg-type]
                counts[key] = counts.get(key, 0) + n
    return counts


def _replaced(frames: Frames, old: Frame, new: Frame) -> None:
    frames.cells = [new if c is old else c for c in frames.cells]
    if frames.background is old:
        frames.background = new


def new_palette(frames: Frames, colors: int, dither: bool) -> List[Color]:
    """A palette of at most colors entries for the frames. When they show no more
    colours than that, it holds exactly those (sorted), after a fully transparent entry
    when there is room for one, so that long rows can bridge their gaps with it.
    Otherwise Pillow's octree quantizer reduces the colours of all frames together;
    with dither, the frames are dithered onto its colours in place."""
    painted = _painted(frames)
    images = [c.image for c in painted]
    counts = visible_colors(images)
    if len(counts) <= colors:
        found = sorted(counts)
        return ([(0, 0, 0, 0)] if len(found) < colors else []) + found
    width = max(i.width for i in images)
    strip = Image.new("RGBA", (width, sum(i.height for i in images)))
    top = 0
    for image in images:
        strip.paste(image, (0, top))
        top += image.height
    # Clear pixels (and the strip's spare width) take the commonest colour, so that they
    # add no colour of their own to the palette.
    clear = strip.getchannel("A").point(lambda a: 255 if a == 0 else 0)
    strip.paste(max(counts, key=lambda c: counts[c]), mask=clear)
    quantized = strip.quantize(colors, method=Image.Quantize.FASTOCTREE,
                               dither=Image.Dither.FLOYDSTEINBERG if dither else Image.Dither.NONE)
    entries = quantized.getpalette("RGBA") or []
    used = sorted(int(i) for _, i in quantized.getcolors(MAX_COLORS) or [])  # type: ignore[arg-type]
    palette = [tuple(entries[4 * i:4 * i + 4]) for i in used]
    if dither:
        dithered = quantized.convert("RGBA")
        top = 0
        for cell in painted:
            picture = dithered.crop((0, top, cell.image.width, top + cell.image.height))
            picture.paste((0, 0, 0, 0), mask=cell.image.getchannel("A").point(lambda a: 255 if a == 0 else 0))
            top += cell.image.height
            _replaced(frames, cell, dataclasses.replace(cell, image=picture))
    return palette  # type: ignore[return-value]


def recorded_palette(frames: Frames) -> Optional[List[Color]]:
    """The palette that our own sheet records, as the loader rendered with it: the
    colours of its palette file (or, when that may not be read or is gone, the colours
    the sheet records for it), followed by opaque black when the frames show that colour
    and the file holds neither it nor all 256 colours (an index past the end of the file
    renders opaque black). None for other inputs."""
    if frames.palette_file is not None and os.path.isfile(frames.palette_file):
        colors: Optional[List[Color]] = read_palette(frames.palette_file)
    else:
        colors = None if frames.palette_colors is None else list(frames.palette_colors)
    if colors is None:
        return None
    shown = visible_colors([c.image for c in _painted(frames)])
    if len(colors) < MAX_COLORS and PADDING not in colors and PADDING in shown:
        colors.append(PADDING)
    return colors


__all__ = ["PADDING", "new_palette", "recorded_palette", "visible_colors"]
