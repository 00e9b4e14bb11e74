"""From images back to animations: frames read from a sprite sheet, a folder of PNG
files, animated images or PIL images, mapped onto a palette and written by the
module's own writer (zaviv_tools._native builds, KivF.save writes).

Where the frames come from:

    our own sheet       (sheet.json with meta["zaviv"], from `zaviv render`): exact;
                        every frame at its size and offset, shadow flags, background,
                        the stored speed and the palette recorded there
    another tool's sheet  hash or array form: frame, rotated, trimmed,
                        spriteSourceSize, sourceSize, duration, anchor / pivot
    images              each one a canvas (an animated GIF, APNG or WebP gives all its
                        frames), trimmed to its visible pixels and placed by the anchor

Which palette the frames are mapped onto:

    palette=...         the colours given (a file in any format read_palette reads, or
                        (r, g, b, a) tuples): exact matches, else the nearest colour
    colors=N            a new palette: the visible colours themselves when there are at
                        most N, else Pillow's quantizer over all frames together
    neither             for our own sheet, the palette file it records (its colours as
                        the loader renders them); otherwise a new palette of up to 256
"""
import contextlib
import json
import math
import os
import re
import struct
import zlib
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from PIL import Image, ImageSequence, UnidentifiedImageError

from . import _native
from ._files import open_regular
from .animation import DEFAULT_FRAME_MS
from .palettes import MAX_COLORS, read_palette
from .sheet import SHEET_IMAGE, SHEET_JSON

Color = Tuple[int, int, int, int]
PathLike = Union[str, "os.PathLike[str]"]
Source = Union[PathLike, Image.Image]

MAX_SPEED = 0xFFFFFFFF
# What the loader renders for an index past the end of a palette file: the file's colours
# are followed by opaque black up to 256.
PADDING = (0, 0, 0, 255)
PALETTE_SUFFIX = ".pal"
IMAGE_SUFFIXES = (".png", ".gif", ".webp", ".apng")


class BuildError(ValueError):
    """Frames that cannot be read as asked: a sheet that lacks a field, a folder
    without images, options that contradict each other."""


@dataclass
class Cell:
    """One frame to build: its RGBA image (any size, 0 included), its offsets from the
    anchor point and its shadow flag."""

    image: Image.Image
    x_offset: int
    y_offset: int
    shadow: bool = False


@dataclass
class Frames:
    """What an input gives: the counted frames, the background frame, the speed it
    carries (None when it says none) and, for our own sheets, the palette it records."""

    cells: List[Cell]
    background: Optional[Cell] = None
    speed: Optional[int] = None
    reference: Optional[str] = None  # the palette reference that the animation stored
    palette_file: Optional[str] = None  # the palette file it was rendered with
    palette_colors: Optional[List[Color]] = None  # the colours it was rendered with
    anchor: Optional[Tuple[int, int]] = None  # on the canvas, where the offsets count from


@dataclass
class BuildResult:
    """What a build wrote: the animation file, the palette file and the reference that
    the animation stores for it, the bytes of each frame as written, and warnings."""

    animation: str
    palette: str
    reference: str
    frame_sizes: List[int]
    colors: List[Color]
    warnings: List[str] = field(default_factory=list)


# --- reading sheets ---------------------------------------------------------------------


def _number(value: Any, where: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise BuildError(f"{where} is {value!r}, not a number")
    return int(value)


def _rect(entry: Dict[str, Any], key: str, where: str, fields: str = "xywh") -> Dict[str, int]:
    value = entry.get(key)
    if not isinstance(value, dict):
        raise BuildError(f"{where}: {key!r} is missing or not an object")
    return {f: _number(value.get(f), f"{where}: {key}.{f}") for f in fields}


def _size_checked(rect: Dict[str, int], where: str) -> None:
    if rect["w"] < 0 or rect["h"] < 0:
        raise BuildError(f"{where}: a negative size")


@contextlib.contextmanager
def _opened(path: PathLike) -> Iterator[Image.Image]:
    """The image file at path, open, with the errors of a damaged file said as such.
    Pillow's decompression-bomb limit stays as Pillow sets it."""
    name = os.fspath(path)
    with open_regular(name) as f:
        try:
            with Image.open(f) as image:
                yield image
        except UnidentifiedImageError:
            raise UnidentifiedImageError(f"cannot identify image file {name!r}") from None
        except (SyntaxError, EOFError, struct.error, zlib.error) as e:
            # What Pillow's decoders raise for a damaged file, beside OSError.
            raise BuildError(f"{name}: a damaged image: {e}") from None


def _open_image(path: PathLike) -> Image.Image:
    with _opened(path) as image:
        image.load()
        copy: Image.Image = image.copy()
        return copy


def _crop(sheet: Image.Image, rect: Dict[str, int], rotated: bool, where: str) -> Image.Image:
    w, h = (rect["h"], rect["w"]) if rotated else (rect["w"], rect["h"])
    box = (rect["x"], rect["y"], rect["x"] + w, rect["y"] + h)
    if box[0] < 0 or box[1] < 0 or box[2] > sheet.width or box[3] > sheet.height:
        raise BuildError(f"{where}: the cell {box} lies outside the sheet image of {sheet.width} x {sheet.height}")
    if w == 0 or h == 0:
        return Image.new("RGBA", (rect["w"], rect["h"]))
    cell = sheet.crop(box)
    # A rotated cell was turned clockwise into the sheet: turned back here.
    return cell.transpose(Image.Transpose.ROTATE_90) if rotated else cell


def _entries(document: Dict[str, Any]) -> List[Tuple[str, Dict[str, Any]]]:
    frames = document.get("frames")
    if isinstance(frames, dict):
        items = list(frames.items())
    elif isinstance(frames, list):
        items = [(str(f.get("filename", i)) if isinstance(f, dict) else str(i), f) for i, f in enumerate(frames)]
    else:
        raise BuildError("'frames' is missing or neither an object nor a list")
    for key, entry in items:
        if not isinstance(entry, dict):
            raise BuildError(f"frame {key!r} is not an object")
    return items


def read_sheet(path: PathLike, anchor: Optional[Tuple[int, int]] = None) -> Frames:
    """The frames of the sprite sheet whose JSON is at path (its image beside it, as
    meta.image names it). Our own sheets (meta["zaviv"]) give every frame exactly; those
    of other tools give each cell placed in its source by spriteSourceSize, the anchor
    from the frame's anchor or pivot (fractions of sourceSize), else the given anchor,
    else the middle of the source's bottom edge. Raises OSError when a file cannot be
    read, BuildError for a sheet without what it needs, and Pillow's errors for an image
    it cannot decode."""
    name = os.fspath(path)
    with open_regular(name) as f:
        try:
            document = json.loads(f.read().decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            raise BuildError(f"not a sheet: {e}") from None
    if not isinstance(document, dict) or not isinstance(document.get("meta", {}), dict):
        raise BuildError("not a sheet: no 'frames' and 'meta' objects")
    meta = document.get("meta", {})
    image_name = meta.get("image")
    if not isinstance(image_name, str) or not image_name:
        raise BuildError("meta.image does not name the sheet's image")
    folder = os.path.dirname(name)
    sheet = _open_image(os.path.join(folder, image_name)).convert("RGBA")
    entries = _entries(document)
    ours = meta.get("zaviv")
    if isinstance(ours, dict):
        return _our_sheet(sheet, entries, ours, os.path.abspath(folder))
    return _other_sheet(sheet, entries, anchor)


def _our_sheet(sheet: Image.Image, entries: List[Tuple[str, Dict[str, Any]]], ours: Dict[str, Any],
               folder: str) -> Frames:
    where = "meta.zaviv"
    anchor = _rect(ours, "anchor", where, "xy")
    shadow = ours.get("shadow", [])
    if not isinstance(shadow, list):
        raise BuildError(f"{where}.shadow is not a list")
    cells = []
    for key, entry in entries:
        at = f"frame {key!r}"
        rect = _rect(entry, "frame", at)
        _size_checked(rect, at)
        source = _rect(entry, "spriteSourceSize", at, "xy")
        cells.append(Cell(_crop(sheet, rect, bool(entry.get("rotated")), at), source["x"] - anchor["x"],
                          source["y"] - anchor["y"], key in shadow))
    background = None
    back = ours.get("background")
    if back is not None:
        if not isinstance(back, dict):
            raise BuildError(f"{where}.background is not an object")
        rect = _rect(back, "frame", f"{where}.background")
        _size_checked(rect, f"{where}.background")
        background = Cell(_crop(sheet, rect, False, f"{where}.background"),
                          _number(back.get("x_offset"), f"{where}.background.x_offset"),
                          _number(back.get("y_offset"), f"{where}.background.y_offset"), bool(back.get("shadow")))
    palette = ours.get("palette") or {}
    if not isinstance(palette, dict):
        raise BuildError(f"{where}.palette is not an object")
    reference = palette.get("reference")
    recorded = palette.get("file")
    colors = palette.get("colors")
    parsed = None
    if isinstance(colors, list) and colors:
        if not all(isinstance(c, str) and re.fullmatch(r"[0-9a-fA-F]{8}", c) for c in colors):
            raise BuildError(f"{where}.palette.colors holds a colour that is not 'rrggbbaa'")
        parsed = [(int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16), int(c[6:8], 16)) for c in colors]
    return Frames(cells, background, _number(ours.get("speed"), f"{where}.speed"),
                  reference if isinstance(reference, str) else None,
                  os.path.normpath(os.path.join(folder, recorded)) if isinstance(recorded, str) else None, parsed,
                  (anchor["x"], anchor["y"]))


def _fraction_anchor(entry: Dict[str, Any], size: Dict[str, int], at: str) -> Optional[Tuple[int, int]]:
    for key in ("anchor", "pivot"):
        if isinstance(entry.get(key), dict):
            point = entry[key]
            fx, fy = point.get("x"), point.get("y")
            if not isinstance(fx, (int, float)) or not isinstance(fy, (int, float)) or isinstance(fx, bool):
                raise BuildError(f"{at}: {key} is not {{x, y}} of numbers")
            return round(fx * size["w"]), round(fy * size["h"])
    return None


def _other_sheet(sheet: Image.Image, entries: List[Tuple[str, Dict[str, Any]]],
                 anchor: Optional[Tuple[int, int]]) -> Frames:
    cells = []
    speed = None
    first: Optional[Tuple[int, int]] = None
    for key, entry in entries:
        at = f"frame {key!r}"
        rect = _rect(entry, "frame", at)
        _size_checked(rect, at)
        cell = _crop(sheet, rect, bool(entry.get("rotated")), at)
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
        cells.append(_trimmed(cell, place["x"] - point[0], place["y"] - point[1]))
        first = first or point
        if speed is None and "duration" in entry:
            speed = _number(entry["duration"], f"{at}: duration")
    return Frames(cells, speed=speed, anchor=first)


# --- reading images ---------------------------------------------------------------------


def bottom_middle(width: int, height: int) -> Tuple[int, int]:
    """The default anchor of a canvas: the middle of its bottom edge."""
    return width // 2, height


def _trimmed(image: Image.Image, left: int, top: int, shadow: bool = False) -> Cell:
    """image, whose top-left corner lies at (left, top) from the anchor, cut to the
    pixels that are not fully transparent; a frame of no such pixel is 0 x 0."""
    rgba = image.convert("RGBA")
    box = rgba.getbbox(alpha_only=True)
    if box is None:
        return Cell(Image.new("RGBA", (0, 0)), left, top, shadow)
    return Cell(rgba.crop(box), left + box[0], top + box[1], shadow)


def natural_key(name: str) -> List[Union[int, str]]:
    """Sorts frame_2.png before frame_10.png."""
    return [int(part) if part.isdigit() else part.lower() for part in re.split(r"(\d+)", name)]


def _frames_of(image: Image.Image) -> Tuple[List[Image.Image], Optional[int]]:
    # Every frame of an animated image (composited, as Pillow gives them), each copied:
    # the iterator reuses one object. The duration is the first frame's; the image is
    # left at the frame where it was.
    start = image.tell()
    frames, durations = [], []
    for frame in ImageSequence.Iterator(image):
        frames.append(frame.convert("RGBA"))
        durations.append(frame.info.get("duration"))
    image.seek(start)
    duration = durations[0]
    ms = int(round(duration)) if isinstance(duration, (int, float)) and duration > 0 else None
    return frames, ms


def image_files(folder: PathLike) -> List[str]:
    """The image files directly in folder, in natural order of their names; hidden
    files left out."""
    names = [n for n in os.listdir(folder) if not n.startswith(".") and n.lower().endswith(IMAGE_SUFFIXES)
             and os.path.isfile(os.path.join(folder, n))]
    return [os.path.join(folder, n) for n in sorted(names, key=natural_key)]


def read_images(sources: Sequence[Source], anchor: Optional[Tuple[int, int]] = None) -> Frames:
    """The frames of images given in order: PIL images, image files (an animated one
    gives all its frames) and folders of them. Each image is a canvas: its frame is the
    image trimmed to its visible pixels, with offsets from the anchor (default: the
    middle of the first canvas's bottom edge). The speed is the first duration that an
    image carries."""
    canvases: List[Image.Image] = []
    speed = None
    for source in sources:
        if not isinstance(source, Image.Image):
            _refuse_render_output(os.fspath(source))
        if isinstance(source, Image.Image):
            frames, ms = _frames_of(source)
        elif os.path.isdir(source):
            files = image_files(source)
            if not files:
                raise BuildError(f"{os.fspath(source)}: no image files (.png, .gif, .webp) in the folder")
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
    return Frames([_trimmed(c, -point[0], -point[1]) for c in canvases], speed=speed, anchor=point)


def _refuse_render_output(path: str) -> None:
    """Raises BuildError for what zaviv render wrote beside a sheet, given among images:
    read as canvases they would build a different animation without a word (a sheet
    folder taken as a folder of images, the sheet image as one frame, the frames at
    their own sizes as canvases). The sheet is what rebuilds the animation."""
    def holds_sheet(folder: str) -> bool:
        return os.path.isfile(os.path.join(folder, SHEET_JSON))

    folder = path if os.path.isdir(path) else os.path.dirname(path)
    if path.lower().endswith(".json"):
        reason = "a sheet builds one animation on its own"
    elif os.path.isdir(path) and holds_sheet(path):
        reason = "a folder of zaviv render builds one animation on its own, from its sheet"
    elif os.path.isfile(path) and holds_sheet(folder) and os.path.basename(path) == SHEET_IMAGE:
        reason = f"this is the image of the sheet {os.path.join(folder, SHEET_JSON)}: build from that sheet"
    elif os.path.basename(folder) == "frames" and holds_sheet(os.path.dirname(folder)):
        reason = ("the frames of zaviv render are each at their own size, not canvases: build from the sheet "
                  f"{os.path.join(os.path.dirname(folder), SHEET_JSON)}")
    else:
        return
    raise BuildError(f"{path}: {reason} (zaviv build SHEET -o OUT; a folder of sheets builds them all)")


def _file_frames(path: PathLike) -> Tuple[List[Image.Image], Optional[int]]:
    # Kept open while the frames are read: Pillow decodes later frames on seek.
    with _opened(path) as image:
        return _frames_of(image)


def read_sources(sources: Union[Frames, Source, Sequence[Source]],
                 anchor: Optional[Tuple[int, int]] = None) -> Frames:
    """The frames of sources: Frames as they are, a sheet (its JSON file, or a folder
    with sheet.json in it), else images in order (read_images)."""
    if isinstance(sources, Frames):
        return sources
    listed = [sources] if isinstance(sources, (str, os.PathLike, Image.Image)) else list(sources)
    if len(listed) == 1 and not isinstance(listed[0], Image.Image):
        path = os.fspath(listed[0])
        if os.path.isdir(path) and os.path.isfile(os.path.join(path, SHEET_JSON)):
            return read_sheet(os.path.join(path, SHEET_JSON), anchor)
        if path.lower().endswith(".json"):
            return read_sheet(path, anchor)
    return read_images(listed, anchor)


# --- palettes ---------------------------------------------------------------------------


def _painted(frames: Frames) -> List[Cell]:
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
            cell.image = picture
    return palette  # type: ignore[return-value]


def recorded_palette(frames: Frames) -> Optional[List[Color]]:
    """The palette that our own sheet records, as the loader rendered with it: the
    colours of its palette file, followed by opaque black when the frames show that
    colour and the file holds neither it nor all 256 colours (an index past the end of
    the file renders opaque black); the sheet's list of colours when the file is gone.
    None for other inputs."""
    if frames.palette_file is not None and os.path.isfile(frames.palette_file):
        colors = read_palette(frames.palette_file)
        shown = visible_colors([c.image for c in _painted(frames)])
        if len(colors) < MAX_COLORS and PADDING not in colors and PADDING in shown:
            colors.append(PADDING)
        return colors
    return frames.palette_colors


# --- building ---------------------------------------------------------------------------


def native_image(cell: Cell) -> Tuple[int, int, int, int, bool, bytes]:
    """The cell as _native.build takes a frame: width, height, offsets, shadow, RGBA."""
    image = cell.image if cell.image.mode == "RGBA" else cell.image.convert("RGBA")
    return image.width, image.height, cell.x_offset, cell.y_offset, cell.shadow, image.tobytes()


def approximation_warning(pixels: int, distance: int) -> str:
    told = "1 pixel is" if pixels == 1 else f"{pixels} pixels are"
    return f"{told} not in the palette and took the nearest colour (largest squared RGBA distance {distance})"


def build(sources: Union[Frames, Source, Sequence[Source]], out: PathLike, *,
          palette: Optional[Union[PathLike, Sequence[Color]]] = None, colors: Optional[int] = None,
          palette_out: Optional[PathLike] = None, root: Optional[PathLike] = None, speed: Optional[int] = None,
          anchor: Optional[Tuple[int, int]] = None, shadow: bool = False, background: Optional[Source] = None,
          exact: bool = False, dither: bool = False) -> BuildResult:
    """Builds the animation file out from sources (a sheet, image files, folders of them,
    PIL images, or Frames placed exactly; see read_sources) and writes its palette.

    palette: the colours to map onto (a file in any format read_palette reads, or
    (r, g, b, a) tuples); colors: make a new palette of at most that many instead (the
    two exclude each other); neither: our own sheet's recorded palette, else a new one
    of up to 256. exact: refuse a colour that the palette lacks instead of taking the
    nearest. dither: dither onto a new palette that has fewer colours than the frames.

    palette_out: where the palette file goes (default: where our own sheet's reference,
    taken from root, finds it; else out + ".pal"); root: the folder that the animation
    names its palette from (default: out's folder). speed: the stored value (default:
    the input's duration in ms, else 100). anchor: the anchor point (x, y) on each
    canvas, for images and other tools' sheets (default: the middle of the bottom
    edge). shadow: mark every counted frame a shadow frame. background: an image whose
    visible pixels become the background frame, placed from the same anchor as the
    frames (for a sheet: the anchor of its first frame).

    Raises BuildError for contradicting options and inputs that lack what they need,
    ValueError naming frame, row or pixel for what the format cannot hold (and with
    exact, a colour not in the palette), MemoryError for images beyond the renderer's
    budget, OSError for a file that cannot be read or written, PaletteError for a
    palette file of no known format."""
    if palette is not None and colors is not None:
        raise BuildError("give either a palette or a number of colours, not both")
    if colors is not None and not 1 <= colors <= MAX_COLORS:
        raise BuildError(f"colors must be from 1 to {MAX_COLORS}, not {colors}")
    if speed is not None and not 0 <= speed <= MAX_SPEED:
        raise BuildError(f"speed must be from 0 to {MAX_SPEED}, not {speed}")
    frames = read_sources(sources, anchor)
    if shadow:
        for cell in frames.cells:
            cell.shadow = True
    if background is not None:
        back = read_images([background], anchor or frames.anchor)
        if len(back.cells) != 1:
            raise BuildError(f"the background is one image, not {len(back.cells)} frames")
        frames.background = back.cells[0]
    chosen: Optional[List[Color]] = None
    if isinstance(palette, (str, os.PathLike)):
        chosen = read_palette(palette)
    elif palette is not None:
        chosen = [(r, g, b, a) for r, g, b, a in palette]
    elif colors is None:
        chosen = recorded_palette(frames)
    if chosen is None:
        chosen = new_palette(frames, colors or MAX_COLORS, dither)

    if speed is None:
        speed = DEFAULT_FRAME_MS if frames.speed is None else frames.speed
    built = _native.build([native_image(c) for c in frames.cells],
                          None if frames.background is None else native_image(frames.background), chosen, speed,
                          exact)

    target = os.path.abspath(os.fspath(out))
    base = os.path.abspath(os.fspath(root)) if root is not None else os.path.dirname(target)
    if palette_out is not None:
        palette_target = os.path.abspath(os.fspath(palette_out))
    elif palette is None and colors is None and frames.reference and not os.path.isabs(frames.reference):
        palette_target = os.path.normpath(os.path.join(base, frames.reference))
    else:
        palette_target = target + PALETTE_SUFFIX
    for folder in {os.path.dirname(target), os.path.dirname(palette_target)}:
        os.makedirs(folder, exist_ok=True)
    errors = [line[len("ERROR: "):] for line in built.save(target, base, palette_target)]
    if errors:
        raise OSError(errors[0])
    warnings = [approximation_warning(built.approximated, built.max_distance)] if built.approximated else []
    with open_regular(target) as written:
        reference = os.fsdecode(_native.header(written.read()).reference)
    return BuildResult(target, palette_target, reference, list(built.frame_sizes),
                       list(chosen), warnings)


__all__ = ["BuildError", "BuildResult", "Cell", "Frames", "build", "new_palette", "read_images", "read_sheet",
           "read_sources", "recorded_palette", "visible_colors"]
