"""The sprite sheet, both ways: sheet.png with every frame at its own size and sheet.json
in the hash form that Aseprite-style and TexturePacker-style readers (Phaser, PixiJS)
take, written from a rendered animation; and sheets read back into frames to build, ours
exactly, other tools' hash and array sheets as they place their cells.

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
                found: where the animation's search found it, relative to the
                animation's folder (null when none was found),
                colors: the colours rendered with, "rrggbbaa" each, count: how many
                of them the palette file holds (null when unknown), model: its colour
                model field (null when it is not a zaviv palette), which a build
                writes back}
    render      {id: the render id, which every PNG file of the render carries in a
                text chunk; frames: per frame (the background last) {pixels: a digest
                of its pixels, indices: of the palette indices it paints (null for a
                shadow frame), file: of its file in frames/ (null when not written)};
                sheet: a digest of sheet.png; files: of animation.png and
                animation.gif; animation: of the animation file rendered; values:
                {speed, duration, offsets: [x, y] of each frame, the background
                last} as rendered; preview: whether the palette rendered with is
                not the one the animation finds (its colours are not the project's
                to write)}: what a build compares the files and this document with
                to tell edits

A sheet names files relative to its folder, and only below it (or below the build's
root): meta.image must be there; the palette file is a hint, read only when it is there,
else the colours recorded here stand for it.
"""
from __future__ import annotations

import io
import json
import math
import os
import re
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from PIL import Image

from . import __version__, _budget, _json
from ._digests import file_digest, stamped
from ._files import open_regular, write_files
from ._outputs import SHEET_IMAGE, SHEET_JSON
from ._paths import allowed, inside
from ._types import Color, Frame, Frames, PathLike, canvas_of
from .errors import BuildError, excerpt
from .images import bottom_middle, open_image, rgba, trimmed

# Transparent pixels between cells, so that a filtered texture does not bleed from one
# frame into its neighbour.
GAP = 1

Entries = List[Tuple[str, Dict[str, Any]]]


# --- writing ----------------------------------------------------------------------------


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


def _box(x: int, y: int, w: int, h: int) -> Dict[str, int]:
    return {"x": x, "y": y, "w": w, "h": h}


def sheet_document(frames: Sequence[Frame], background: Optional[Frame], places: Sequence[Tuple[int, int]],
                   size: Tuple[int, int], frame_ms: int, name: str, ours: Dict[str, Any]) -> Dict[str, Any]:
    """The JSON document of a sheet whose cells (the counted frames, then the background
    frame when there is one) lie at places in an image of size; ours holds speed and
    palette of meta["zaviv"]."""
    canvas = canvas_of(frames)
    ax, ay = canvas.anchor
    fraction = {"x": ax / canvas.width, "y": ay / canvas.height}
    entries: Dict[str, Any] = {}
    for i, (f, (x, y)) in enumerate(zip(frames, places)):
        source = _box(f.x_offset + ax, f.y_offset + ay, f.width, f.height)
        entries[str(i)] = {
            "frame": _box(x, y, f.width, f.height),
            "rotated": False,
            "trimmed": source != _box(0, 0, canvas.width, canvas.height),
            "spriteSourceSize": source,
            "sourceSize": {"w": canvas.width, "h": canvas.height},
            "duration": frame_ms,
            "anchor": dict(fraction),
            "pivot": dict(fraction),
        }
    keys = list(entries)
    back = None
    if background is not None:
        back = {"frame": _box(*places[len(keys)], background.width, background.height),
                "x_offset": background.x_offset, "y_offset": background.y_offset, "shadow": background.shadow}
    return {
        "frames": entries,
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
                "speed": ours["speed"],
                "shadow": [k for k, f in zip(keys, frames) if f.shadow],
                "background": back,
                "palette": ours["palette"],
                "render": ours.get("render"),
            },
        },
    }


def write_sheet(folder: PathLike, frames: Sequence[Frame], background: Optional[Frame], *,
                root: Optional[PathLike] = None, **given: Any) -> Dict[str, Any]:
    """Writes sheet.png and sheet.json for a rendered animation into folder (created
    when missing), sheet.json last; gives the document. given: as sheet_files takes
    them. root is the output tree (default: folder), as the one writer takes it."""
    files, document = sheet_files(folder, frames, background, **given)
    write_files(folder, files, root)
    return document


def sheet_files(folder: PathLike, frames: Sequence[Frame], background: Optional[Frame], *, speed: int,
                palette: Sequence[Color], palette_path: Optional[str], palette_reference: str,
                palette_count: Optional[int], name: str, columns: int, frame_ms: int,
                palette_model: Optional[int] = None,
                encode: Optional[Callable[[List[Tuple[int, int]], Tuple[int, int]], bytes]] = None,
                palette_found: Optional[str] = None, record: Optional[Dict[str, Any]] = None
                ) -> Tuple[List[Tuple[str, bytes]], Dict[str, Any]]:
    """sheet.png and sheet.json of a rendered animation for folder, by name, in the
    order to write them (the JSON last: the sheet names the files of its render, so that
    a render cut short leaves the sheet of the render before, which a build tells from
    the files now beside it); and the document. encode, when given, makes the image's file from
    the places of the cells (the background last) and the sheet's size; else Pillow
    pastes the frames' images. palette_found: where the palette was found, relative to
    the animation's folder. palette_count, palette_model: how many colours the palette
    file holds and its colour model field (None when unknown or not a zaviv palette), as
    sheet.json records them. record: the render's record (meta.zaviv.render), whose id
    sheet.png is stamped with."""
    cells: List[Frame] = list(frames) + ([background] if background is not None else [])
    sizes = [(f.width, f.height) for f in cells]
    # The background frame starts a row of its own.
    places, size = pack(sizes[:len(frames)], columns)
    if background is not None:
        top = size[1] + GAP if frames else 0
        places.append((0, top))
        size = (max(size[0], background.width), max(size[1], top + background.height))
    _budget.check(size[0], size[1], 1, "the sheet image")
    out = os.fsdecode(folder)
    if encode is not None:
        png = encode(places, size)
    else:
        image = Image.new("RGBA", size, (0, 0, 0, 0))
        for f, place in zip(cells, places):
            if not f.empty:
                image.paste(f.image, place)
        buffer = io.BytesIO()
        image.save(buffer, format="PNG")
        png = buffer.getvalue()
    if record is not None:
        png = stamped(png, record["id"])
        record = {**record, "sheet": file_digest(png)}
    recorded = {"reference": palette_reference,
                "file": None if palette_path is None else os.path.relpath(palette_path, os.path.abspath(out)),
                "found": palette_found,
                "colors": ["%02x%02x%02x%02x" % tuple(c) for c in palette],
                "count": palette_count,
                "model": palette_model}
    document = sheet_document(frames, background, places, size, frame_ms, name,
                              {"speed": speed, "palette": recorded, "render": record})
    return [(SHEET_IMAGE, png), (SHEET_JSON, (dumps(document) + "\n").encode())], document


_ONE_LINE = json.JSONEncoder(separators=(", ", ": "))


def dumps(value: Any, levels: int = 2, indent: str = "") -> str:
    """value as JSON with the objects of its first levels levels one member a line and
    everything deeper on the member's line: a sheet gets a line for each frame. (json's
    indent= is written by a Python encoder, several times slower than its C one, which
    writes each line here.)"""
    if levels == 0 or not isinstance(value, dict) or not value:
        return _ONE_LINE.encode(value)
    inner = indent + " "
    members = ",\n".join(f"{inner}{_ONE_LINE.encode(k)}: {dumps(v, levels - 1, inner)}" for k, v in value.items())
    return "{\n" + members + "\n" + indent + "}"


# --- reading ----------------------------------------------------------------------------


# Coordinates in a sheet: what no image comes near, and what every later sum holds.
COORDINATE = (-(1 << 31), (1 << 31) - 1)
SPEED = (0, 0xFFFFFFFF)


def _number(value: Any, where: str, bounds: Tuple[int, int] = COORDINATE) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise BuildError(f"{where} is {excerpt(value)}, not a number")
    if not bounds[0] <= value <= bounds[1]:
        raise BuildError(f"{where} is {excerpt(value)}, not from {bounds[0]} to {bounds[1]}")
    return int(value)


def _rect(entry: Dict[str, Any], key: str, where: str, fields: str = "xywh") -> Dict[str, int]:
    value = entry.get(key)
    if not isinstance(value, dict):
        raise BuildError(f"{where}: {key!r} is missing or not an object")
    return {f: _number(value.get(f), f"{where}: {key}.{f}") for f in fields}


def _size_checked(rect: Dict[str, int], where: str) -> None:
    if rect["w"] < 0 or rect["h"] < 0:
        raise BuildError(f"{where}: a negative size")


class _Cells:
    """The sheet image and the cells cut from it, to tell the pixels that lie in no cell
    (an edit that the build would drop)."""

    def __init__(self, opened: Image.Image, as_opened: bool = False) -> None:
        self.image = rgba(opened)
        # What cells are cut from: the image in RGBA, or as opened (an indexed sheet
        # keeps its indices, which a build of a render folder reads).
        self.source = opened if as_opened else self.image
        self.boxes: List[Tuple[int, int, int, int]] = []

    def cut(self, rect: Dict[str, int], rotated: bool, where: str) -> Image.Image:
        sheet = self.source
        w, h = (rect["h"], rect["w"]) if rotated else (rect["w"], rect["h"])
        box = (rect["x"], rect["y"], rect["x"] + w, rect["y"] + h)
        if box[0] < 0 or box[1] < 0 or box[2] > sheet.width or box[3] > sheet.height:
            raise BuildError(f"{where}: the cell {box} lies outside the sheet image of {sheet.width} x {sheet.height}")
        if w == 0 or h == 0:
            return Image.new("RGBA", (rect["w"], rect["h"]))
        self.boxes.append(box)
        cell = sheet.crop(box)
        # A rotated cell was turned clockwise into the sheet: turned back here.
        return cell.transpose(Image.Transpose.ROTATE_90) if rotated else cell

    def outside(self) -> int:
        """How many visible pixels lie in no cell cut."""
        alpha = self.image.getchannel("A")
        for box in self.boxes:
            alpha.paste(0, box)
        return sum(alpha.histogram()[1:])


def _natural(name: str) -> List[Any]:
    # frame_2 before frame_10: digits compare as numbers (re.split puts them at odd places).
    return [int(t) if i % 2 else t for i, t in enumerate(re.split(r"(\d+)", name))]


def _ordered(document: Dict[str, Any], items: Entries) -> Tuple[Entries, List[str]]:
    """The frames of a hash in their order: a JSON object has none, and packers write
    their keys in packing order. The order that `animations` lists (the keys it leaves
    out after them), else the keys' own order when `frameTags` counts frames by it, else
    the natural order of the names; with a warning where that moves a frame."""
    animations = document.get("animations")
    tags = document.get("meta", {}).get("frameTags")
    by_key = dict(items)
    if isinstance(animations, dict) and animations:
        listed: Dict[str, None] = {}  # in order, each once: linear in the frames
        for name, keys in animations.items():
            if not isinstance(keys, list) or not all(isinstance(k, str) for k in keys):
                raise BuildError(f"animation {excerpt(name)} is not a list of frame names")
            for key in keys:
                if key not in by_key:
                    raise BuildError(f"animation {excerpt(name)} names the frame {excerpt(key)}, "
                                     "which is not in 'frames'")
                listed.setdefault(key)
        rest = sorted((k for k in by_key if k not in listed), key=_natural)
        order, how = list(listed) + rest, "the order of 'animations'"
    elif isinstance(tags, list) and tags:
        return items, []
    else:
        order, how = sorted(by_key, key=_natural), "the natural order of their names"
    moved = sum(1 for key, (given, _) in zip(order, items) if key != given)
    warnings = [f"{moved} of {len(items)} frames taken in {how}, not in the order of the keys"] if moved else []
    return [(key, by_key[key]) for key in order], warnings


def _entries(document: Dict[str, Any]) -> Tuple[Entries, List[str]]:
    frames = document.get("frames")
    if isinstance(frames, dict):
        items = list(frames.items())
    elif isinstance(frames, list):
        items = [(str(f.get("filename", i)) if isinstance(f, dict) else str(i), f) for i, f in enumerate(frames)]
    else:
        raise BuildError("'frames' is missing or neither an object nor a list")
    for key, entry in items:
        if not isinstance(entry, dict):
            raise BuildError(f"frame {excerpt(key)} is not an object")
    return _ordered(document, items) if isinstance(frames, dict) else (items, [])


# The texture packers' property lists for Cocos2d-style engines: a rectangle is
# "{{x,y},{w,h}}", a size "{w,h}", a point "{x,y}".
PLIST_FORMATS = (2, 3)
PLIST_FIELDS = {2: ("frame", "rotated", "offset", "sourceSize"),
                3: ("textureRect", "textureRotated", "spriteOffset", "spriteSourceSize")}


def _braced(value: Any, count: int, where: str) -> List[float]:
    numbers = re.findall(r"-?\d+(?:\.\d+)?", value) if isinstance(value, str) else []
    if len(numbers) != count:
        raise BuildError(f"{where} is {excerpt(value)}, not {'{{x,y},{w,h}}' if count == 4 else '{a,b}'}")
    return [float(n) for n in numbers]


def _whole(values: List[float], where: str) -> List[int]:
    return [_number(v, where) for v in values]


def _from_plist(document: Any) -> Dict[str, Any]:
    """A property-list sheet (formats 2 and 3) as the hash form that the rest reads: its
    frame, rotated, spriteSourceSize and sourceSize. A cell's place in its source is
    sourceColorRect where format 2 gives it, else from the offset: the centre of the
    cell relative to the centre of the source, y up."""
    if not isinstance(document, dict) or not isinstance(document.get("frames"), dict):
        raise BuildError("not a sheet: a property list without a 'frames' dictionary")
    given = document.get("metadata")
    meta: Dict[str, Any] = given if isinstance(given, dict) else {}
    fmt = meta.get("format")
    if fmt not in PLIST_FORMATS:
        raise BuildError(f"a property-list sheet of format {excerpt(fmt)}, which zaviv does not read (it reads "
                         f"formats {' and '.join(map(str, PLIST_FORMATS))})")
    rect_key, rotated_key, offset_key, size_key = PLIST_FIELDS[fmt]
    frames = {}
    for key, entry in document["frames"].items():
        at = f"frame {excerpt(key)}"
        if not isinstance(entry, dict):
            raise BuildError(f"{at} is not a dictionary")
        x, y, w, h = _whole(_braced(entry.get(rect_key), 4, f"{at}: {rect_key}"), f"{at}: {rect_key}")
        sw, sh = _whole(_braced(entry.get(size_key), 2, f"{at}: {size_key}"), f"{at}: {size_key}")
        if "sourceColorRect" in entry:
            left, top = _whole(_braced(entry["sourceColorRect"], 4, f"{at}: sourceColorRect")[:2],
                               f"{at}: sourceColorRect")
        else:
            ox, oy = _braced(entry.get(offset_key, "{0,0}"), 2, f"{at}: {offset_key}")
            # Half pixels where the trimmed and the source size differ by an odd number.
            left, top = _whole([round((sw - w) / 2 + ox), round((sh - h) / 2 - oy)], f"{at}: {offset_key}")
        frames[key] = {"frame": _box(x, y, w, h), "rotated": entry.get(rotated_key) is True,
                       "spriteSourceSize": _box(left, top, w, h), "sourceSize": {"w": sw, "h": sh}}
    image = meta.get("textureFileName") or meta.get("realTextureFileName")
    out: Dict[str, Any] = {"image": image}
    if "size" in meta:
        w, h = _whole(_braced(meta["size"], 2, "metadata.size"), "metadata.size")
        out["size"] = {"w": w, "h": h}
    return {"frames": frames, "meta": out}


def _document(path: PathLike) -> Dict[str, Any]:
    """The sheet at path, JSON or property list, as a JSON sheet's document."""
    with open_regular(path) as f:
        size = os.fstat(f.fileno()).st_size
        if size > _json.MAX_BYTES:
            raise BuildError(f"not a sheet: {size} bytes, more than the {_json.MAX_BYTES} read")
        data = f.read(_json.MAX_BYTES + 1)
    if data.lstrip()[:1] == b"<" or data.startswith(b"bplist"):
        import plistlib  # here, as every import that a command may not need
        try:
            listed = plistlib.loads(data)
        except (plistlib.InvalidFileException, ValueError, OverflowError) as e:
            raise BuildError(f"not a sheet: neither JSON nor a property list ({e})") from None
        return _from_plist(listed)
    try:
        document = _json.loads(data)
    except _json.JSONError as e:
        raise BuildError(f"not a sheet: {e}") from None
    if not isinstance(document, dict) or not isinstance(document.get("meta", {}), dict):
        raise BuildError("not a sheet: no 'frames' and 'meta' objects")
    return document


def read_sheet(path: PathLike, anchor: Optional[Tuple[int, int]] = None, root: Optional[PathLike] = None,
               as_opened: bool = False) -> Frames:
    """The frames of the sprite sheet whose JSON or property list (formats 2 and 3) is
    at path (its image beside it, as meta.image or metadata.textureFileName names it).
    Our own sheets (meta["zaviv"]) give every frame exactly; those of other tools give
    each cell placed in its source by spriteSourceSize, the anchor from the frame's
    anchor or pivot (fractions of sourceSize), else the given anchor, else the middle of
    the source's bottom edge. The files a sheet names are read only
    below its folder or root. Raises OSError when a file cannot be read, BuildError for a
    sheet without what it needs, and Pillow's errors for an image it cannot decode.
    as_opened: our own sheet's cells keep the mode of the image as opened (indexed,
    for a build that reads their indices), not RGBA."""
    document = _document(path)
    meta = document.get("meta", {})
    image_name = meta.get("image")
    if not isinstance(image_name, str) or not image_name:
        raise BuildError("meta.image does not name the sheet's image")
    folder = os.path.dirname(os.fsdecode(path))
    within = [folder or os.curdir, None if root is None else os.fsdecode(root)]
    entries, warnings = _entries(document)
    ours = meta.get("zaviv")
    _charge_cells(entries, ours.get("background") if isinstance(ours, dict) else None)
    sheet = _Cells(open_image(inside(image_name, within, "meta.image")), as_opened and isinstance(ours, dict))
    if isinstance(ours, dict):
        frames = _our_sheet(sheet, entries, ours, [None if f is None else os.path.abspath(f) for f in within])
    else:
        frames = _other_sheet(sheet, entries, anchor)
    frames.outside = sheet.outside()
    frames.warnings += warnings + _edits_dropped(sheet, meta.get("size"), frames.outside)
    return frames


def _charge_cells(entries: Entries, background: Any) -> None:
    # Every cell as large as its declared rectangle, charged before the sheet image is
    # read or any cell cut: cells that each cover the whole sheet add up.
    for key, entry in entries:
        rect = _rect(entry, "frame", f"frame {excerpt(key)}")
        _budget.charge(rect["w"], rect["h"], 1, f"frame {excerpt(key)}")
    if isinstance(background, dict):
        rect = _rect(background, "frame", "meta.zaviv.background")
        _budget.charge(rect["w"], rect["h"], 1, "meta.zaviv.background")


def _edits_dropped(sheet: _Cells, size: Any, outside: int) -> List[str]:
    """Warnings for what an edit of the sheet image did that no frame takes: pixels
    drawn outside every cell, an image resized from the size that meta.size gives."""
    warnings = []
    if isinstance(size, dict) and (size.get("w"), size.get("h")) != sheet.image.size:
        warnings.append(f"the sheet image is {sheet.image.width} x {sheet.image.height}, not the "
                        f"{excerpt(size.get('w'))} x {excerpt(size.get('h'))} of meta.size")
    if outside:
        told = "1 visible pixel lies" if outside == 1 else f"{outside} visible pixels lie"
        warnings.append(f"{told} outside every frame's cell in the sheet image: not built")
    return warnings


def _our_sheet(sheet: _Cells, entries: Entries, ours: Dict[str, Any], within: List[Optional[str]]) -> Frames:
    where = "meta.zaviv"
    anchor = _rect(ours, "anchor", where, "xy")
    shadow = ours.get("shadow", [])
    if not isinstance(shadow, list):
        raise BuildError(f"{where}.shadow is not a list")
    cells = []
    for key, entry in entries:
        at = f"frame {excerpt(key)}"
        rect = _rect(entry, "frame", at)
        _size_checked(rect, at)
        source = _rect(entry, "spriteSourceSize", at, "xy")
        cells.append(Frame(sheet.cut(rect, bool(entry.get("rotated")), at), source["x"] - anchor["x"],
                           source["y"] - anchor["y"], key in shadow))
    background = None
    back = ours.get("background")
    if back is not None:
        if not isinstance(back, dict):
            raise BuildError(f"{where}.background is not an object")
        rect = _rect(back, "frame", f"{where}.background")
        _size_checked(rect, f"{where}.background")
        background = Frame(sheet.cut(rect, False, f"{where}.background"),
                           _number(back.get("x_offset"), f"{where}.background.x_offset"),
                           _number(back.get("y_offset"), f"{where}.background.y_offset"), bool(back.get("shadow")))
    palette = ours.get("palette") or {}
    if not isinstance(palette, dict):
        raise BuildError(f"{where}.palette is not an object")
    reference = palette.get("reference")
    recorded = palette.get("file")
    parsed = recorded_colors(palette, where)
    model = palette.get("model")
    # The palette file is a hint: read only where the sheet may name files.
    hint = inside(recorded, within, "") if isinstance(recorded, str) and allowed(recorded, within) else None
    render = ours.get("render")
    return Frames(cells, background, _number(ours.get("speed"), f"{where}.speed", SPEED),
                  reference if isinstance(reference, str) else None, hint, parsed, (anchor["x"], anchor["y"]),
                  None if model is None else _number(model, f"{where}.palette.model", (0, 0xFFFF)),
                  render=render if isinstance(render, dict) else None,
                  palette_named=os.path.normpath(os.path.join(within[0] or os.curdir, recorded))
                  if isinstance(recorded, str) else None)


def recorded_colors(palette: Dict[str, Any], where: str = "meta.zaviv") -> Optional[List[Color]]:
    """The palette file's colours that our sheet's meta.zaviv.palette records (as many
    as the file holds, when that is known); None when it records none. Raises
    BuildError for a record that is not as render writes it (where: its place)."""
    colors = palette.get("colors")
    if not isinstance(colors, list) or not colors:
        return None
    if not all(isinstance(c, str) and re.fullmatch(r"[0-9a-fA-F]{8}", c) for c in colors):
        raise BuildError(f"{where}.palette.colors holds a colour that is not 'rrggbbaa'")
    parsed = [(int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16), int(c[6:8], 16)) for c in colors]
    count = palette.get("count")
    return parsed if count is None else parsed[:_number(count, f"{where}.palette.count", (1, len(parsed)))]


def _fraction_anchor(entry: Dict[str, Any], size: Dict[str, int], at: str) -> Optional[Tuple[int, int]]:
    for key in ("anchor", "pivot"):
        if isinstance(entry.get(key), dict):
            point = entry[key]
            fx, fy = point.get("x"), point.get("y")
            if not isinstance(fx, (int, float)) or not isinstance(fy, (int, float)) or isinstance(fx, bool):
                raise BuildError(f"{at}: {key} is not {{x, y}} of numbers")
            # In pixels, range-checked as a coordinate: a fraction may be any number.
            x, y = fx * size["w"], fy * size["h"]
            return (_number(round(x) if math.isfinite(x) else x, f"{at}: {key}.x in pixels"),
                    _number(round(y) if math.isfinite(y) else y, f"{at}: {key}.y in pixels"))
    return None


def _other_sheet(sheet: _Cells, entries: Entries, anchor: Optional[Tuple[int, int]]) -> Frames:
    cells = []
    speed = None
    first: Optional[Tuple[int, int]] = None
    for key, entry in entries:
        at = f"frame {excerpt(key)}"
        rect = _rect(entry, "frame", at)
        _size_checked(rect, at)
        cell = sheet.cut(rect, bool(entry.get("rotated")), at)
        if "spriteSourceSize" in entry:
            place = _rect(entry, "spriteSourceSize", at, "xy")
        else:
            place = {"x": 0, "y": 0}
        if "sourceSize" in entry:
            size = _rect(entry, "sourceSize", at, "wh")
        else:
            size = {"w": cell.width, "h": cell.height}
        point = anchor or _fraction_anchor(entry, size, at) or bottom_middle(size["w"], size["h"])
        # The cell, trimmed to what it shows, on its source: offsets from the anchor.
        cells.append(trimmed(cell, place["x"] - point[0], place["y"] - point[1]))
        first = first or point
        if speed is None and "duration" in entry:
            speed = _number(entry["duration"], f"{at}: duration", SPEED)
    return Frames(cells, speed=speed, anchor=first)


__all__ = ["GAP", "pack", "read_sheet", "recorded_colors", "sheet_document", "sheet_files", "write_sheet"]
