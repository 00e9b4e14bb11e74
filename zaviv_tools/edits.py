"""The way back from a folder that `zaviv render` wrote: its frames read from frames/ and
from sheet.png, each frame taken from the file in which it was edited since the render.

What render wrote is told from an edit by the digests that sheet.json records
(meta.zaviv.render, see sheet.py): a frame whose file in frames/ and whose cell in
sheet.png both show the pixels recorded is unchanged; one changed in one place comes
from there; one changed differently in both is an error. A frame file of another size
than the frame keeps the frame's top-left corner: its offsets stay as they were, and
what it gained lies to the right and below. A file of another render (its PNG chunk
names another render id) that shows other pixels is an error, not an edit: a render cut
short leaves such files."""
import os
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from PIL import Image

from . import _json, _native
from ._digests import file_digest, indices_digest, pixels_digest, stamp_of
from ._files import open_regular
from ._outputs import ANIMATED, BACKGROUND_NAME, FRAMES, RENDERED, SHEET_IMAGE, SHEET_JSON, frame_name, is_frame_name
from ._paths import allowed
from ._types import Color, Frame, Frames, PathLike
from .errors import BuildError
from .images import open_image, rgba
from .indices import Base, base_of, direct, gaps_zeroed, resolve, table_of
from .sheet import read_sheet


def _holds_sheet(folder: str) -> bool:
    return os.path.isfile(os.path.join(folder, SHEET_JSON))


def render_folder(path: PathLike) -> Optional[str]:
    """The folder of zaviv render that path names: the folder itself, its sheet.json or
    sheet.png, its frames/ folder or a file in that; None for anything else."""
    name = os.path.normpath(os.fsdecode(path))
    parent = os.path.dirname(name) or os.curdir
    if os.path.isdir(name):
        if _holds_sheet(name):
            return name
        if os.path.basename(name) == FRAMES and _holds_sheet(parent):
            return parent
        return None
    if os.path.basename(name) == SHEET_JSON or (os.path.basename(name) == SHEET_IMAGE and _holds_sheet(parent)):
        return parent
    grandparent = os.path.dirname(parent) or os.curdir
    if os.path.basename(parent) == FRAMES and _holds_sheet(grandparent):
        return grandparent
    return None


def _read(path: str) -> bytes:
    with open_regular(path) as f:
        return f.read()


def _stale(path: str, id: str, sheet: str) -> None:
    # A PNG of another render beside this sheet: the pair that a render cut short leaves.
    stamp = stamp_of(path)
    if stamp is not None and stamp != id:
        raise BuildError(f"{path} and {sheet} come from different renders (as a render cut short leaves them): "
                         "render the animation again")


LEADS_OUT = "is a link that leads out of"


def _out_links(folder: str, names: Sequence[str]) -> List[str]:
    """Those of names (below folder, "/" between their parts, each in a folder that
    stays in it) that are links leading out of folder, every link on the way followed.
    Only a link can: a name that is none costs one lstat."""
    return [name for name in names if os.path.islink(os.path.join(folder, name)) and not allowed(name, [folder])]


def _within(folder: str, name: str) -> bool:
    # Whether name, frames/ and a file in it or a file of folder, lies in folder.
    return not _out_links(folder, [n for n in (os.path.dirname(name), name) if n])


def _not_read_lines(folder: str, names: Sequence[str]) -> List[str]:
    return [f"{os.path.join(folder, name)} {LEADS_OUT} {folder}: not read" for name in names]


def read_render(folder: str, root: Optional[PathLike] = None, nearest: bool = False,
                source: Optional[str] = None) -> Frames:
    """The frames of the folder that zaviv render wrote, each from the file where it was
    edited (see the module's notes) with the palette indices it paints (indices.py:
    what an indexed editor painted, else each pixel's index kept where its colour is
    the one render wrote, else the entry of its colour; nearest: the nearest colour
    for one that no entry holds); edits lists what was taken from where, empty when
    nothing was edited, and warnings name the files of the folder that look like edits
    and are not read. Raises BuildError for a frame edited differently in its file and
    in the sheet, for files of two renders and for a colour that no entry holds.
    source: the animation file that the build writes, whose frames, when it is the very
    file rendered, are what render wrote (the base that an edit is told against)."""
    sheet_json = os.path.join(folder, SHEET_JSON)
    if _out_links(folder, [SHEET_JSON]):
        raise BuildError(f"{sheet_json} {LEADS_OUT} {folder}: not read")
    frames = read_sheet(sheet_json, None, root, as_opened=True)
    record = frames.render
    cells: List[Frame] = frames.cells + ([frames.background] if frames.background is not None else [])
    # What leads out of the folder is not read: a folder received from elsewhere may hold
    # links to any file of the machine, which a build would take in as a frame.
    frames_out = _out_links(folder, [FRAMES])
    frames.warnings += _not_read_lines(folder, frames_out)
    if record is None:
        _place(frames, [Frame(rgba(c.image), c.x_offset, c.y_offset, c.shadow) for c in cells])
        if os.path.isdir(os.path.join(folder, FRAMES)):
            frames.warnings.append(f"{os.path.join(folder, FRAMES)} is not read: {sheet_json} records no digests of "
                                   "its frames (render the animation again to edit frame files)")
        return frames
    id = str(record.get("id"))
    sheet_png = os.path.join(folder, SHEET_IMAGE)
    entries = record.get("frames")
    if not isinstance(entries, list) or len(entries) != len(cells) or not all(isinstance(e, dict) for e in entries):
        raise BuildError(f"{sheet_json}: meta.zaviv.render.frames does not record each of its {len(cells)} frames")
    sheet_edited = file_digest(_read(sheet_png)) != record.get("sheet")
    names = [frame_name(i) for i in range(len(frames.cells))] + [BACKGROUND_NAME] * (frames.background is not None)
    colors = list(frames.palette_colors or [])
    rendered = _as_rendered_from(source, record, colors)
    taken = []
    linked = set() if frames_out else set(_out_links(folder, [f"{FRAMES}/{name}" for name in names]))
    frames.warnings += _not_read_lines(folder, [f"{FRAMES}/{name}" for name in names if f"{FRAMES}/{name}" in linked])
    recoloured = _recoloured(cells, colors, sheet_png, record) if sheet_edited else None
    if recoloured is not None:
        frames.palette_edit = (sheet_png, recoloured)
        changed = [i for i, (a, b) in enumerate(zip(colors, recoloured)) if a != b]
        taken.append(f"the colours of palette {_entries(changed)} from {sheet_png}")
    built = []
    for i, (cell, name, entry) in enumerate(zip(cells, names, entries)):
        file = os.path.join(folder, FRAMES, name)
        label = "the background frame" if name == BACKGROUND_NAME else f"frame {i}"
        if recoloured is not None:
            # The sheet shows the new colours: a frame of it is edited where its indices are.
            in_sheet = _shown(cell.image, recoloured)[1] not in (None, entry.get("indices"))
        else:
            in_sheet = sheet_edited and not _as_rendered(cell.image, entry, colors)
        if in_sheet:
            _stale(sheet_png, id, sheet_json)
        unread = frames_out or f"{FRAMES}/{name}" in linked
        opened, edited = (None, None) if unread else _frame_file(file, entry, id, sheet_json, colors)
        if edited is not None and in_sheet and _shown(edited, colors) != _shown(cell.image, colors):
            raise BuildError(f"{label} was edited differently in {file} and in {sheet_png}: keep one of the two edits")
        # The edited copy, and the other as its base: what render wrote for the frame.
        chosen, base, where = cell.image, None, sheet_png
        if edited is not None:
            resized = edited.size != cell.image.size
            taken.append(f"{label} from {file}" + (f" (now {edited.width} x {edited.height}, placed by its "
                                                   "top-left corner)" if resized else ""))
            chosen, base, where = edited, None if in_sheet else cell.image, file
        elif in_sheet:
            taken.append(f"{label} from {sheet_png}")
            base = opened if opened is not None or unread else _opened_if_file(file)
        known = rendered[i] if rendered is not None and i < len(rendered) else base_of(base, colors)
        shown_with = recoloured if recoloured is not None and chosen is cell.image else colors
        built.append(_resolved(cell, chosen, known, shown_with, nearest, where, frames.warnings))
    _place(frames, built)
    added = _added(folder, frames, colors, nearest)
    frames.edits = taken + [said for said, _ in added] + _values_edited(frames, built, record, sheet_json)
    taken = frames.edits
    names = names + [name for _, name in added]
    cells = cells + frames.cells[len(frames.cells) - len(added):]
    if not taken and isinstance(record.get("animation"), str):
        frames.source_digest = record["animation"]
    frames.warnings += _not_read(folder, names, cells, record)
    return frames


def _recoloured(cells: Sequence[Frame], colors: Sequence[Color], sheet_png: str,
                record: Dict[str, Any]) -> Optional[List[Color]]:
    """The palette's colours as the edited sheet's table gives them (a paint program's
    colour map edited: the same entries, other colours), when they differ from those
    rendered; an entry whose red, green and blue stayed keeps its alpha (an editor may
    drop it). None when the sheet is not indexed with the palette's entries or shows
    them unchanged. Raises BuildError for a render made with another palette than the
    animation's own (a preview), whose colours are not the project's to write."""
    table = next((table_of(c.image) for c in cells if c.image.mode == "P"), None)
    if not colors or table is None or len(table) < len(colors):
        return None
    now = [c if t[:3] == c[:3] else t for c, t in zip(colors, table)]
    if now == list(colors):
        return None
    if record.get("preview"):
        raise BuildError(f"{sheet_png}: the palette's colours were edited in a render made with --palette (a "
                         "preview): the project's palette is not written from it (render without --palette to "
                         "edit it)")
    return now


def _entries(indices: Sequence[int]) -> str:
    named = ", ".join(str(i) for i in indices[:NAMED])
    return f"entr{'y' if len(indices) == 1 else 'ies'} {named}" + (f" and {len(indices) - NAMED} more"
                                                                   if len(indices) > NAMED else "")


def _added(folder: str, frames: Frames, colors: Sequence[Color], nearest: bool) -> List[Tuple[str, str]]:
    """Frame files added after the last frame (frame_NNN.png of the next numbers, in
    order), each appended to frames as a new counted frame placed by its top-left corner
    where the last frame is: what the build says of each, with its file name."""
    added: List[Tuple[str, str]] = []
    while True:
        name = frame_name(len(frames.cells))
        file = os.path.join(folder, FRAMES, name)
        if not os.path.isfile(file) or not _within(folder, f"{FRAMES}/{name}"):
            if os.path.isfile(file):
                frames.warnings += _not_read_lines(folder, [f"{FRAMES}/{name}"])
            return added
        last = frames.cells[-1] if frames.cells else Frame(Image.new("RGBA", (0, 0)), 0, 0)
        cell = Frame(Image.new("RGBA", (0, 0)), last.x_offset, last.y_offset)
        frames.cells.append(_resolved(cell, open_image(file), None, colors, nearest, file, frames.warnings))
        where = f"placed where frame {len(frames.cells) - 2} is, by its top-left corner" if len(frames.cells) > 1 \
            else "placed with its top-left corner at the anchor"
        added.append((f"frame {len(frames.cells) - 1} added from {file} ({where})", name))


def _values_edited(frames: Frames, cells: Sequence[Frame], record: Dict[str, Any], sheet_json: str) -> List[str]:
    """What sheet.json changed beside the pixels, against the values that render
    recorded (meta.zaviv.render.values): the speed (meta.zaviv.speed, or the frames'
    duration when every frame has the same new one, which frames.speed takes) and the
    offsets (the anchor, or a frame's spriteSourceSize). Raises BuildError for new
    durations that are not one speed."""
    values = record.get("values")
    if not isinstance(values, dict):
        return []
    said = []
    entries = _json.read(sheet_json).get("frames")
    durations = {e.get("duration") for e in entries.values() if isinstance(e, dict)} if isinstance(entries, dict) \
        else set()
    if frames.speed != values.get("speed"):
        said.append(f"speed {frames.speed} from {sheet_json}")
    elif durations and durations != {values.get("duration")}:
        if len(durations) > 1 or not all(isinstance(d, int) and 0 <= d <= 0xFFFFFFFF for d in durations):
            shown = ", ".join(sorted({str(d) if isinstance(d, int) else "not a number" for d in durations}))
            raise BuildError(f"{sheet_json}: the frames' durations ({shown}) are not one speed: an animation has "
                             "one, so give every frame the same duration, or set meta.zaviv.speed")
        frames.speed = durations.pop()
        said.append(f"speed {frames.speed} from the frames' duration in {sheet_json}")
    recorded = values.get("offsets")
    if isinstance(recorded, list) and len(recorded) == len(cells):
        moved = [i for i, (c, r) in enumerate(zip(cells, recorded)) if [c.x_offset, c.y_offset] != r]
        if moved:
            which = ", ".join(map(str, moved[:NAMED])) + (f" and {len(moved) - NAMED} more" if len(moved) > NAMED
                                                          else "")
            said.append(f"the offsets of frame{'s' if len(moved) > 1 else ''} {which} from {sheet_json}")
    return said


# A line names this many frames, then how many more.
NAMED = 8


def _place(frames: Frames, cells: List[Frame]) -> None:
    # The counted frames, then the background, back into frames.
    frames.cells = cells[:len(frames.cells)]
    if frames.background is not None:
        frames.background = cells[-1]


def _as_rendered_from(source: Optional[str], record: Dict[str, Any],
                      colors: Sequence[Color]) -> Optional[List[Base]]:
    """Each frame as render wrote it (the background last), from source when it is the
    very file rendered, shown with the recorded colours; None otherwise."""
    if source is None or not colors or not os.path.isfile(source):
        return None
    if file_digest(_read(source)) != record.get("animation"):
        return None
    loaded = _native.load(os.fsencode(source), None, list(colors))
    if loaded.cause != _native.Error.NONE:
        return None
    return [Base((f.width, f.height), plane, bytes(f.pixels) if f.pixels is not None else b"")
            for f, plane in zip(loaded.frames, loaded.indices())]


def _resolved(cell: Frame, chosen: Image.Image, base: Optional[Base], colors: Sequence[Color],
              nearest: bool, where: str, notes: List[str]) -> Frame:
    """The frame as built from chosen: its RGBA image and, unless it is a shadow frame
    (which paints no entry) or no palette was recorded, its indices."""
    if cell.shadow or not colors:
        return Frame(rgba(chosen), cell.x_offset, cell.y_offset, cell.shadow)
    done = resolve(chosen, colors, base, nearest, where)
    notes += done.notes
    return Frame(done.image, cell.x_offset, cell.y_offset, cell.shadow, indices=done.indices)


def _opened_if_file(file: str) -> Optional[Image.Image]:
    return open_image(file) if os.path.isfile(file) else None


def _frame_file(file: str, entry: Dict[str, Any], id: str, sheet_json: str,
                colors: Sequence[Color]) -> Tuple[Optional[Image.Image], Optional[Image.Image]]:
    """The frame file's image when it shows what render wrote, or else as the edited
    one; both None when it is missing or holds the bytes render wrote (not decoded)."""
    if not os.path.isfile(file) or file_digest(_read(file)) == entry.get("file"):
        return None, None
    image = open_image(file)
    if _as_rendered(image, entry, colors):
        return image, None
    _stale(file, id, sheet_json)
    return None, image


def _shown(image: Image.Image, colors: Sequence[Color]) -> Tuple[str, Optional[str]]:
    """What a copy of a frame shows: the digest of its pixels and, when it is indexed
    with the palette, of its indices (None otherwise: an RGBA save keeps every index
    whose colour it keeps)."""
    shown = rgba(image)
    plane = direct(image, colors, shown.tobytes()) if colors else None
    if plane is None:
        return pixels_digest(shown), None
    return pixels_digest(shown), indices_digest(image.width, image.height, gaps_zeroed(shown, plane))


def _as_rendered(image: Image.Image, entry: Dict[str, Any], colors: Sequence[Color]) -> bool:
    """Whether a copy of a frame shows what render recorded for it: its pixels and,
    where both the copy and the record have them, its indices."""
    pixels, indices = _shown(image, colors)
    recorded = entry.get("indices")
    return pixels == entry.get("pixels") and (indices is None or recorded is None or indices == recorded)


def _not_read(folder: str, names: Sequence[str], cells: Sequence[Frame], record: Dict[str, Any]) -> List[str]:
    """Warnings for what in the folder looks like an edit and is not read: files beside
    the frames that are no frame of this render, other files beside the sheet, an
    animated image that differs from the one render wrote, a frame file gone."""
    warnings = []
    frames_folder = os.path.join(folder, FRAMES)
    expected = {name for name, cell in zip(names, cells)}
    if os.path.isdir(frames_folder) and _within(folder, FRAMES):
        for name in sorted(os.listdir(frames_folder)):
            if not name.startswith(".") and name not in expected:
                warnings.append(f"{os.path.join(frames_folder, name)} is not read: this render has no frame of that "
                                "name")
        written = [name for name, entry in zip(names, record["frames"]) if entry.get("file")]
        for name in written:
            if not os.path.exists(os.path.join(frames_folder, name)):
                warnings.append(f"{os.path.join(frames_folder, name)} is gone: that frame is taken from the sheet")
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.startswith(".") or name in RENDERED or not os.path.isfile(path):
            continue
        warnings.append(f"{path} is not read: zaviv build reads {FRAMES}/ and {SHEET_IMAGE}")
    files = record.get("files")
    files = files if isinstance(files, dict) else {}
    for name in ANIMATED:
        path = os.path.join(folder, name)
        if name in files and os.path.isfile(path) and _within(folder, name) and file_digest(_read(path)) != files[name]:
            warnings.append(f"{path} was edited and is not read: zaviv build reads {FRAMES}/ and {SHEET_IMAGE}")
    return warnings


def unbuilt(folder: str, now: Callable[[], Dict[str, str]], frames: bool, sheet: bool,
            animated: Sequence[str] = ()) -> List[str]:
    """The files of the render folder that a new render would write over or remove
    (frames/ when frames, sheet.png when sheet, the animated images named in animated)
    and that hold what no build took, told by their content against the render's record:
    a frame file or sheet cell that shows neither what was rendered nor what the
    animation shows now (now: each frame's pixel digest by its file name in frames/,
    asked only when a file changed), a frame file that render did not write (an added
    frame) and that the animation does not show, pixels drawn outside the sheet's cells,
    an animated image that is not the one render wrote. A folder without a record of its
    render holds none."""
    try:
        document = _json.read(os.path.join(folder, SHEET_JSON))
        ours = document["meta"]["zaviv"]
        recorded = ours["render"]["frames"]
        names = [frame_name(i) for i in range(len(document["frames"]))] + [BACKGROUND_NAME] * bool(ours["background"])
    except (OSError, ValueError, KeyError, TypeError):
        return []
    if not isinstance(recorded, list) or len(recorded) != len(names):
        return []
    before = {name: entry for name, entry in zip(names, recorded) if isinstance(entry, dict)}
    shown_now: List[Dict[str, str]] = []

    def lost(name: str, shown: str) -> bool:
        if shown == before.get(name, {}).get("pixels"):
            return False
        if not shown_now:
            shown_now.append(now())
        return shown != shown_now[0].get(name)

    found = []
    frames_folder = os.path.join(folder, FRAMES)
    on_disk = sorted(n for n in os.listdir(frames_folder) if is_frame_name(n)) if frames and \
        os.path.isdir(frames_folder) and _within(folder, FRAMES) else []
    for name in on_disk:
        path = os.path.join(frames_folder, name)
        if not os.path.isfile(path) or not _within(folder, f"{FRAMES}/{name}") or \
                file_digest(_read(path)) == before.get(name, {}).get("file"):
            continue
        if lost(name, pixels_digest(rgba(open_image(path)))):
            found.append(path)
    png = os.path.join(folder, SHEET_IMAGE)
    if sheet and os.path.isfile(png) and _within(folder, SHEET_IMAGE) and \
            file_digest(_read(png)) != ours["render"].get("sheet"):
        read = read_sheet(os.path.join(folder, SHEET_JSON))
        cells = read.cells + ([read.background] if read.background is not None else [])
        if read.outside or any(lost(name, pixels_digest(cell.image)) for name, cell in zip(names, cells)):
            found.append(png)
    files = ours["render"].get("files")
    for name in animated:
        path = os.path.join(folder, name)
        if isinstance(files, dict) and os.path.isfile(path) and _within(folder, name) and \
                file_digest(_read(path)) != files.get(name):
            found.append(path)
    return found


def described(edits: List[str]) -> str:
    """What a build took from a folder of zaviv render, in one line."""
    return "took " + ", ".join(edits) if edits else "unchanged: no frame edited"


def one_render_folder(paths: Sequence[PathLike]) -> Tuple[Optional[str], bool]:
    """The render folder that every path names (None when none does) and whether some
    path names one while others do not or name another."""
    folders = {render_folder(p) for p in paths}
    if len(folders) == 1:
        return folders.pop(), False
    return None, any(f is not None for f in folders)


__all__ = ["described", "one_render_folder", "read_render", "render_folder", "unbuilt"]
