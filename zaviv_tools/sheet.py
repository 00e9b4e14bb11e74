"""The sprite sheet: sheet.png with every frame at its own size, and sheet.json in the
hash form that Aseprite-style and TexturePacker-style readers (Phaser, PixiJS) take.

Engines place a frame by `spriteSourceSize` inside a source image of `sourceSize`: here
the source is the animation's canvas, so each frame lands where its offsets put it, and
`anchor` / `pivot` (fractions of the canvas) is the animation's anchor point. Everything
else needed to rebuild the animation exactly is under meta["zaviv"]:

    anchor      {x, y}: the anchor in pixels on the canvas; a frame's x_offset is
                spriteSourceSize.x - anchor.x, its y_offset likewise
    speed       the speed value as stored (duration is what it was shown with)
    shadow      the keys of the shadow frames, in order
    background  null, or {frame: {x, y, w, h} in the sheet image, x_offset, y_offset,
                shadow}: the background frame, which is in the image but in no
                animation
    palette     {reference: what the animation file names, file: the palette file
                used, relative to the sheet's folder (null when none was found),
                colors: the colours rendered with, "rrggbbaa" each}
"""
import json
import os
from pathlib import Path
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple

from PIL import Image

from . import __version__

if TYPE_CHECKING:
    from .animation import Animation, Frame

SHEET_IMAGE = "sheet.png"
SHEET_JSON = "sheet.json"
# Transparent pixels between cells, so that a filtered texture does not bleed from one
# frame into its neighbour.
GAP = 1


def pack(sizes: Sequence[Tuple[int, int]], columns: int) -> Tuple[List[Tuple[int, int]], Tuple[int, int]]:
    """Places cells of the given sizes in rows of `columns`, left to right, each row as
    high as its highest cell, GAP pixels apart; gives each cell's top-left corner and the
    size of the whole (at least 1x1: an image cannot be empty)."""
    columns = max(1, columns)
    places = []
    x = y = row_height = width = 0
    for i, (w, h) in enumerate(sizes):
        if i and i % columns == 0:
            x, y, row_height = 0, y + row_height + GAP, 0
        places.append((x, y))
        width = max(width, x + w)
        x += w + GAP
        row_height = max(row_height, h)
    return places, (max(1, width), max(1, y + row_height))


def _rect(x: int, y: int, w: int, h: int) -> Dict[str, int]:
    return {"x": x, "y": y, "w": w, "h": h}


def sheet_document(animation: "Animation", places: Sequence[Tuple[int, int]], size: Tuple[int, int],
                   frame_ms: int, name: str, folder: Path) -> Dict[str, Any]:
    """The JSON document of a sheet whose cells (the counted frames, then the
    background frame when there is one) lie at places in an image of size."""
    canvas = animation.canvas()
    ax, ay = canvas.anchor
    fraction = {"x": ax / canvas.width, "y": ay / canvas.height}
    frames: Dict[str, Any] = {}
    for i, (f, (x, y)) in enumerate(zip(animation.frames, places)):
        source = _rect(f.x_offset + ax, f.y_offset + ay, f.width, f.height)
        frames[str(i)] = {
            "frame": _rect(x, y, f.width, f.height),
            "rotated": False,
            "trimmed": source != _rect(0, 0, canvas.width, canvas.height),
            "spriteSourceSize": source,
            "sourceSize": {"w": canvas.width, "h": canvas.height},
            "duration": frame_ms,
            "anchor": dict(fraction),
            "pivot": dict(fraction),
        }
    keys = list(frames)
    background = None
    if animation.background is not None:
        b = animation.background
        background = {"frame": _rect(*places[len(keys)], b.width, b.height), "x_offset": b.x_offset,
                      "y_offset": b.y_offset, "shadow": b.shadow}
    palette_file = None if animation.palette_path is None else os.path.relpath(animation.palette_path, folder)
    return {
        "frames": frames,
        "animations": {name: keys} if keys else {},
        "meta": {
            "app": "zaviv",
            "version": __version__,
            "image": SHEET_IMAGE,
            "format": "RGBA8888",
            "size": {"w": size[0], "h": size[1]},
            "scale": "1",
            "frameTags": [{"name": name, "from": 0, "to": len(keys) - 1, "direction": "forward"}] if keys else [],
            "zaviv": {
                "anchor": {"x": ax, "y": ay},
                "speed": animation.speed,
                "shadow": [k for k, f in zip(keys, animation.frames) if f.shadow],
                "background": background,
                "palette": {
                    "reference": animation.palette_reference,
                    "file": palette_file,
                    "colors": ["%02x%02x%02x%02x" % tuple(c) for c in animation.palette],
                },
            },
        },
    }


def write_sheet(animation: "Animation", folder: Path, columns: int, frame_ms: int,
                name: Optional[str] = None) -> Dict[str, Any]:
    """Writes sheet.png and sheet.json for animation into folder; gives the document."""
    cells: List["Frame"] = list(animation.frames)
    if animation.background is not None:
        cells.append(animation.background)
    sizes = [(f.width, f.height) for f in cells]
    # The background frame starts a row of its own.
    places, size = pack(sizes[:len(animation.frames)], columns)
    if animation.background is not None:
        top = size[1] + GAP if animation.frames else 0
        places.append((0, top))
        size = (max(size[0], animation.background.width), max(size[1], top + animation.background.height))
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    for f, place in zip(cells, places):
        if not f.empty:
            image.paste(f.image, place)
    folder.mkdir(parents=True, exist_ok=True)
    image.save(folder / SHEET_IMAGE)
    document = sheet_document(animation, places, size, frame_ms, name or os.path.basename(animation.path), folder)
    (folder / SHEET_JSON).write_text(json.dumps(document, indent=1) + "\n")
    return document
