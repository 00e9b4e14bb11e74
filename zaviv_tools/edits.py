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
from __future__ import annotations

import json
import os
from typing import Any, Callable, Dict, List, Optional, Sequence, Set, Tuple

from PIL import Image

from . import _json, _native
from ._digests import file_digest, indices_digest, pixels_digest, stamp_of
from ._files import open_regular
from ._outputs import (
    ANIMATED,
    BACKGROUND_NAME,
    FRAMES,
    JOURNAL,
    RENDERED,
    SHEET_IMAGE,
    SHEET_JSON,
    STAMP,
    TAKEN,
    frame_name,
    is_frame_name,
)
from ._paths import allowed
from ._types import Color, Frame, Frames, PathLike
from .errors import BuildError
from .images import open_image, rgba
from .indices import Base, base_of, direct, gaps_zeroed, resolve, table_of, three_way
from .sheet import read_sheet, recorded_colors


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


def _stale(path: str, ids: Set[str], sheet: str) -> None:
    # A PNG of another render beside this sheet (not the render cut short, whose files
    # the journal names).
    stamp = stamp_of(path)
    if stamp is not None and stamp not in ids:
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
    pending = _cut_short(folder)
    described_by = _describing_sheet(folder, pending)
    frames = read_sheet(described_by, None, root, as_opened=True)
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
    # A render cut short: the files of both renders are render's own, and the one cut
    # short is the base, since it started from a folder without an unbuilt edit.
    other = (_record_of(_json_or_none(sheet_json)) if described_by != sheet_json else pending) or {}
    base_record = pending if pending is not None else record
    ids = {str(record.get("id")), str(other.get("id", record.get("id")))}
    sheet_png = os.path.join(folder, SHEET_IMAGE)
    entries = record.get("frames")
    if not isinstance(entries, list) or len(entries) != len(cells) or not all(isinstance(e, dict) for e in entries):
        raise BuildError(f"{sheet_json}: meta.zaviv.render.frames does not record each of its {len(cells)} frames")
    alike = _entries_alike(other.get("frames"), len(entries))
    sheet_digest = file_digest(_read(sheet_png))
    sheet_edited = sheet_digest not in (record.get("sheet"), other.get("sheet"))
    taken_files: List[str] = []
    names = [frame_name(i) for i in range(len(frames.cells))] + [BACKGROUND_NAME] * (frames.background is not None)
    colors = list(frames.palette_colors or [])
    now = _source_now(_rendered_from(folder, record, source), colors)
    # The animation file as rendered gives the base of every frame.
    rendered = now.bases if now is not None and now.digest == record.get("animation") and \
        len(now.bases) == len(cells) else None
    taken = []
    linked = set() if frames_out else set(_out_links(folder, [f"{FRAMES}/{name}" for name in names]))
    frames.warnings += _not_read_lines(folder, [f"{FRAMES}/{name}" for name in names if f"{FRAMES}/{name}" in linked])
    recoloured = _recoloured(cells, colors, sheet_png, record) if sheet_edited else None
    if recoloured is not None:
        frames.palette_edit = (sheet_png, recoloured)
        changed = [i for i, (a, b) in enumerate(zip(colors, recoloured)) if a != b]
        taken.append(f"the colours of palette {_entries(changed)} from {sheet_png}")
        taken_files.append(sheet_digest)
    built = []
    edited_in: List[Optional[str]] = []
    bases: List[Optional[Base]] = []
    for i, (cell, name, entry, also) in enumerate(zip(cells, names, entries, alike)):
        file = os.path.join(folder, FRAMES, name)
        label = "the background frame" if name == BACKGROUND_NAME else f"frame {i}"
        if recoloured is not None:
            # The sheet shows the new colours: a frame of it is edited where its indices are.
            in_sheet = _shown(cell.image, recoloured)[1] not in (None, entry.get("indices"))
        else:
            in_sheet = sheet_edited and not _as_rendered(cell.image, entry, colors)
        if in_sheet:
            _stale(sheet_png, ids, sheet_json)
        unread = frames_out or f"{FRAMES}/{name}" in linked
        opened, edited = (None, None) if unread else _frame_file(file, (entry, also), ids, sheet_json, colors)
        if edited is not None and in_sheet and _shown(edited, colors) != _shown(cell.image, colors):
            raise BuildError(f"{label} was edited differently in {file} and in {sheet_png}: keep one of the two edits")
        # The edited copy, and the other as its base: what render wrote for the frame.
        chosen, base, where = cell.image, None, sheet_png
        if edited is not None:
            resized = edited.size != cell.image.size
            taken.append(f"{label} from {file}" + (f" (now {edited.width} x {edited.height}, placed by its "
                                                   "top-left corner)" if resized else ""))
            chosen, base, where = edited, None if in_sheet else cell.image, file
            taken_files.append(file_digest(_read(file)))
        elif in_sheet:
            taken.append(f"{label} from {sheet_png}")
            taken_files.append(sheet_digest)
            base = opened if opened is not None or unread else _opened_if_file(file)
        known = rendered[i] if rendered is not None and i < len(rendered) else base_of(base, colors)
        shown_with = recoloured if recoloured is not None and chosen is cell.image else colors
        built.append(_resolved(cell, chosen, known, shown_with, nearest, where, frames.warnings))
        edited_in.append(where if edited is not None or in_sheet else None)
        bases.append(known)
    # sheet.json is the render's before, whose values are no base for the one cut short.
    values = _values_edited(frames, built, record, sheet_json) if described_by == sheet_json else []
    if values:
        taken_files.append(file_digest(_read(sheet_json)))
    if now is not None and not now.digest == record.get("animation") == base_record.get("animation"):
        _onto(now, frames, built, edited_in, bases, values, base_record, sheet_json)
    _place(frames, built)
    added = _added(folder, frames, colors, nearest)
    frames.edits = taken + [said for said, _ in added] + [said for said, _ in values]
    taken = frames.edits
    names = names + [name for _, name in added]
    cells = cells + frames.cells[len(frames.cells) - len(added):]
    if not taken:
        # Nothing edited here: the animation stays as it is, whatever changed it since.
        frames.source_digest = now.digest if now is not None else record.get("animation")
    elif taken_files:
        id = str(base_record.get("id"))
        frames.taken = (os.path.join(folder, TAKEN), json.dumps(
            {"id": id, "taken": sorted(set(taken_files) | _taken(folder, {id}))}).encode())
    frames.warnings += _not_read(folder, names, cells, record, other)
    return frames


def _taken(folder: str, ids: Set[Any]) -> Set[str]:
    """The digests of the files that builds took from the folder (TAKEN), for a render
    whose id is one of ids; none for another render's."""
    found = _mapped(_json_or_none(os.path.join(folder, TAKEN))) if _within(folder, TAKEN) else {}
    listed = _listed(found.get("taken")) if found.get("id") in ids else []
    return {d for d in listed if isinstance(d, str)}


def _json_or_none(path: str) -> Any:
    try:
        return _json.read(path)
    except (OSError, ValueError):
        return None


def _record_of(document: Any) -> Optional[Dict[str, Any]]:
    # A sheet document's meta.zaviv.render, when it has one.
    try:
        found = document["meta"]["zaviv"]["render"]
    except (KeyError, TypeError):
        return None
    return found if isinstance(found, dict) else None


def _cut_short(folder: str) -> Optional[Dict[str, Any]]:
    """The record of a render cut short in folder (its journal, when it names another
    render than sheet.json does); None when there is none."""
    if not _within(folder, JOURNAL):
        return None
    pending = _record_of(_json_or_none(os.path.join(folder, JOURNAL)))
    if pending is None or pending.get("id") == (_record_of(_json_or_none(os.path.join(folder, SHEET_JSON))) or
                                                {}).get("id"):
        return None
    return pending


def _describing_sheet(folder: str, pending: Optional[Dict[str, Any]]) -> str:
    """The document that places the cells of sheet.png: the journal of a render cut
    short when the sheet is the one it wrote (by its bytes or its render id), else
    sheet.json."""
    png = os.path.join(folder, SHEET_IMAGE)
    if pending is not None and os.path.isfile(png) and \
            (file_digest(_read(png)) == pending.get("sheet") or stamp_of(png) == pending.get("id")):
        return os.path.join(folder, JOURNAL)
    return os.path.join(folder, SHEET_JSON)


def _entries_alike(entries: Any, count: int) -> List[Dict[str, Any]]:
    # The other render's entry of each frame (empty where it records none).
    listed = entries if isinstance(entries, list) and len(entries) == count else []
    return [e if isinstance(e, dict) else {} for e in listed] + [{}] * (count - len(listed))


class _Now:
    """The animation file that a build writes, as it is now: its digest, its load with
    the colours recorded, and each frame as a base (the background last)."""

    def __init__(self, path: str, digest: str, loaded: Any) -> None:
        self.path, self.digest, self.loaded = path, digest, loaded
        self.bases = [Base((f.width, f.height), plane, bytes(f.pixels) if f.pixels is not None else b"")
                      for f, plane in zip(loaded.frames, loaded.indices())]
        self._shown: List[Tuple[str, Optional[str]]] = []

    def shown(self, i: int) -> Tuple[str, Optional[str]]:
        """Frame i's digests of pixels and of indices (None for a shadow frame), as a
        render records them."""
        if not self._shown:
            self._shown = [(d, None if f.shadow else indices_digest(f.width, f.height, base.indices))
                           for f, d, base in zip(self.loaded.frames, self.loaded.pixel_digests(), self.bases)]
        return self._shown[i]

    def frame(self, i: int) -> Frame:
        f, base = self.loaded.frames[i], self.bases[i]
        image = Image.frombytes("RGBA", base.size, base.pixels) if base.pixels else Image.new("RGBA", base.size)
        return Frame(image, f.x_offset, f.y_offset, f.shadow, indices=None if f.shadow else base.indices)


def _rendered_from(folder: str, record: Dict[str, Any], target: Optional[str]) -> Optional[str]:
    """target when it is the animation file that the folder was rendered from (the
    record names it from the folder), which a build goes onto as it is now; None for any
    other file, which takes the folder's animation whole, as a new file would. A record
    that names none (a render of an earlier version) takes target for its own."""
    recorded = record.get("source")
    if target is None or not isinstance(recorded, str):
        return target
    try:
        return target if os.path.samefile(os.path.join(folder, recorded), target) else None
    except OSError:
        return None


def _source_now(source: Optional[str], colors: Sequence[Color]) -> Optional[_Now]:
    """The animation file that the build writes as it is now, loaded with the recorded
    colours; None when there is none, or it cannot be loaded (a new file)."""
    if source is None or not colors or not os.path.isfile(source):
        return None
    data = _read(source)
    loaded = _native.load(os.fsencode(source), None, list(colors))
    if loaded.cause != _native.Error.NONE:
        return None
    return _Now(source, file_digest(data), loaded)


def _onto(now: _Now, frames: Frames, built: List[Frame], edited_in: Sequence[Optional[str]],
          bases: Sequence[Optional[Base]], values: Sequence[Tuple[str, str]], base: Dict[str, Any],
          sheet_json: str) -> None:
    """What the folder changed against its render, made onto the animation as it is now
    (base: the record of the render the folder is told against; bases: each frame as
    that render wrote it, where its unedited copy gives it): each frame not edited here
    is the animation's own, so that a change made to it since the render (another
    folder's build, a save from Python) stays, and so are its speed and offsets where
    sheet.json left them; a frame edited here and changed in the animation too is
    merged pixel by pixel. Raises BuildError naming both files for a pixel, the speed or
    an offset changed on both sides to different values."""
    entries = _listed(base.get("frames"))
    recorded = _mapped(base.get("values"))
    if len(now.bases) != len(built) or len(entries) != len(built):
        if any(edited_in) or values:
            raise BuildError(f"{now.path} has {len(now.bases)} frames now and had {len(entries)} when rendered: "
                             "the edits cannot be placed on it (render it to another -o and carry them over)")
        return
    offsets = _listed(recorded.get("offsets"))
    moved = {i for said, what in values if what == "offsets" for i in range(len(built))
             if i < len(offsets) and [built[i].x_offset, built[i].y_offset] != offsets[i]}
    for i, (where, entry) in enumerate(zip(edited_in, entries)):
        f = now.loaded.frames[i]
        label = "the background frame" if i == len(built) - 1 and frames.background is not None else f"frame {i}"
        at = (f.x_offset, f.y_offset)
        if i < len(offsets) and list(at) != offsets[i]:
            if i in moved and at != (built[i].x_offset, built[i].y_offset):
                raise BuildError(f"the offsets of {label} were changed both in {sheet_json} and in {now.path} since "
                                 "the render: keep one of the two")
        elif i in moved:
            at = (built[i].x_offset, built[i].y_offset)
        both = f"{label} was changed both in {where} and in {now.path} since the render"
        if where is None:
            kept = now.frame(i)
        elif bases[i] is None and _alike(now.shown(i), (_mapped(entry).get("pixels"), _mapped(entry).get("indices"))):
            kept = built[i]  # the animation's frame is as rendered: the edit goes on it
        else:
            # Against the copy that the edit was made on (of a render cut short, maybe the
            # render before it).
            kept = three_way(bases[i], built[i], now.bases[i], both)
        built[i] = Frame(kept.image, at[0], at[1], kept.shadow, indices=kept.indices)
    if now.loaded.speed != recorded.get("speed"):
        if any(what == "speed" for _, what in values) and frames.speed != now.loaded.speed:
            raise BuildError(f"the speed was changed both in {sheet_json} and in {now.path} since the render: keep "
                             "one of the two")
        frames.speed = now.loaded.speed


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


def _values_edited(frames: Frames, cells: Sequence[Frame], record: Dict[str, Any],
                   sheet_json: str) -> List[Tuple[str, str]]:
    """What sheet.json changed beside the pixels, against the values that render
    recorded (meta.zaviv.render.values): the speed (meta.zaviv.speed, or the frames'
    duration when every frame has the same new one, which frames.speed takes) and the
    offsets (the anchor, or a frame's spriteSourceSize): what the build says of each,
    and which ("speed", "offsets"). Raises BuildError for new durations that are not one
    speed."""
    values = record.get("values")
    if not isinstance(values, dict):
        return []
    said: List[Tuple[str, str]] = []
    entries = _json.read(sheet_json).get("frames")
    durations = {e.get("duration") for e in entries.values() if isinstance(e, dict)} if isinstance(entries, dict) \
        else set()
    if frames.speed != values.get("speed"):
        said.append((f"speed {frames.speed} from {sheet_json}", "speed"))
    elif durations and durations != {values.get("duration")}:
        if len(durations) > 1 or not all(isinstance(d, int) and 0 <= d <= 0xFFFFFFFF for d in durations):
            shown = ", ".join(sorted({str(d) if isinstance(d, int) else "not a number" for d in durations}))
            raise BuildError(f"{sheet_json}: the frames' durations ({shown}) are not one speed: an animation has "
                             "one, so give every frame the same duration, or set meta.zaviv.speed")
        frames.speed = durations.pop()
        said.append((f"speed {frames.speed} from the frames' duration in {sheet_json}", "speed"))
    recorded = values.get("offsets")
    if isinstance(recorded, list) and len(recorded) == len(cells):
        moved = [i for i, (c, r) in enumerate(zip(cells, recorded)) if [c.x_offset, c.y_offset] != r]
        if moved:
            which = ", ".join(map(str, moved[:NAMED])) + (f" and {len(moved) - NAMED} more" if len(moved) > NAMED
                                                          else "")
            said.append((f"the offsets of frame{'s' if len(moved) > 1 else ''} {which} from {sheet_json}", "offsets"))
    return said


# A line names this many frames, then how many more.
NAMED = 8


def _place(frames: Frames, cells: List[Frame]) -> None:
    # The counted frames, then the background, back into frames.
    frames.cells = cells[:len(frames.cells)]
    if frames.background is not None:
        frames.background = cells[-1]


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


def _frame_file(file: str, entries: Tuple[Dict[str, Any], Dict[str, Any]], ids: Set[str], sheet_json: str,
                colors: Sequence[Color]) -> Tuple[Optional[Image.Image], Optional[Image.Image]]:
    """The frame file's image when it shows what render wrote (entries: the frame's
    record, and that of a render cut short), or else as the edited one; both None when
    it is missing or holds the bytes a render wrote (not decoded)."""
    if not os.path.isfile(file) or file_digest(_read(file)) in {e.get("file") for e in entries} - {None}:
        return None, None
    image = open_image(file)
    if any(_as_rendered(image, e, colors) for e in entries if e):
        return image, None
    _stale(file, ids, sheet_json)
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


def _not_read(folder: str, names: Sequence[str], cells: Sequence[Frame], record: Dict[str, Any],
              other: Dict[str, Any]) -> List[str]:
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
    also = _mapped(other.get("files"))
    for name in ANIMATED:
        path = os.path.join(folder, name)
        if name in files and os.path.isfile(path) and _within(folder, name) and \
                file_digest(_read(path)) not in (files[name], also.get(name)):
            warnings.append(f"{path} was edited and is not read: zaviv build reads {FRAMES}/ and {SHEET_IMAGE}")
    return warnings


def _by_name(document: Any) -> Optional[Dict[str, Dict[str, Any]]]:
    """The render record of each frame of a sheet document by its file name in frames/
    (the background's last); None for a document without a whole record."""
    try:
        recorded = document["meta"]["zaviv"]["render"]["frames"]
        names = [frame_name(i) for i in range(len(document["frames"]))] + \
            [BACKGROUND_NAME] * bool(document["meta"]["zaviv"]["background"])
    except (KeyError, TypeError):
        return None
    if not isinstance(recorded, list) or len(recorded) != len(names):
        return None
    return {name: entry for name, entry in zip(names, recorded) if isinstance(entry, dict)}


def unbuilt(folder: str, now: Callable[[], Dict[str, Tuple[str, Optional[str]]]], frames: bool,
            sheet: bool, animated: Sequence[str] = ()) -> List[str]:
    """The files of the render folder that a new render would write over or remove
    (frames/ when frames, sheet.png when sheet, the animated images named in animated)
    and that hold what no build took, told by their content against the render's record
    (and that of a render cut short, whose files are render's own too): a frame file or
    sheet cell that shows neither what was rendered nor what the animation shows now
    (now: each frame's digests of pixels and indices by its file name in frames/, asked
    only when a file changed; indices compared where both sides have them), a frame
    file that render did not write (an added frame) and that the animation does not
    show, pixels drawn outside the sheet's cells, an animated image that is not one
    render wrote. A file whose edit a build took (TAKEN) holds none. A folder without a
    record of its render holds none."""
    document = _json_or_none(os.path.join(folder, SHEET_JSON))
    pending = _cut_short(folder)
    if document is None and pending is not None:
        document = _json_or_none(os.path.join(folder, JOURNAL))
    before = _by_name(document)
    if before is None:
        return []
    ours = _record_of(document) or {}
    also = _by_name(_json_or_none(os.path.join(folder, JOURNAL))) if pending is not None else None
    records = [before] + ([also] if also is not None else [])
    taken = _taken(folder, {ours.get("id"), (pending or {}).get("id")} - {None})
    shown_now: List[Dict[str, Tuple[str, Optional[str]]]] = []

    def recorded(name: str, key: str) -> Set[Any]:
        return {r.get(name, {}).get(key) for r in records} - {None}

    def lost(name: str, shown: Tuple[str, Optional[str]]) -> bool:
        if any(_alike(shown, (r[name].get("pixels"), r[name].get("indices"))) for r in records if name in r):
            return False
        if not shown_now:
            shown_now.append(now())
        return not _alike(shown, shown_now[0].get(name, (None, None)))

    found = []
    frames_folder = os.path.join(folder, FRAMES)
    on_disk = sorted(n for n in os.listdir(frames_folder) if is_frame_name(n)) if frames and \
        os.path.isdir(frames_folder) and _within(folder, FRAMES) else []
    colors = _colors_of(document)
    for name in on_disk:
        path = os.path.join(frames_folder, name)
        if not os.path.isfile(path) or not _within(folder, f"{FRAMES}/{name}") or \
                file_digest(_read(path)) in recorded(name, "file") | taken:
            continue
        if lost(name, _shown(open_image(path), colors)):
            found.append(path)
    png = os.path.join(folder, SHEET_IMAGE)
    sheets = {ours.get("sheet"), (pending or {}).get("sheet")} - {None} | taken
    if sheet and os.path.isfile(png) and _within(folder, SHEET_IMAGE) and file_digest(_read(png)) not in sheets:
        described_by = _describing_sheet(folder, pending)
        read = read_sheet(described_by, as_opened=True)
        cells = read.cells + ([read.background] if read.background is not None else [])
        names = list(_by_name(_json_or_none(described_by)) or {})
        if read.outside or any(lost(name, _shown(cell.image, colors)) for name, cell in zip(names, cells)):
            found.append(png)
    json_path = os.path.join(folder, SHEET_JSON)
    stamp = _json_or_none(os.path.join(folder, STAMP))
    as_written = {stamp.get("sheet_json")} if isinstance(stamp, dict) else set()
    if sheet and pending is None and _within(folder, SHEET_JSON) and \
            file_digest(_read(json_path)) not in taken | as_written and _values_changed(json_path, ours):
        found.append(json_path)
    files = [_mapped(r.get("files")) for r in (ours, pending or {}) if isinstance(r.get("files"), dict)]
    for name in animated:
        path = os.path.join(folder, name)
        if files and os.path.isfile(path) and _within(folder, name) and \
                file_digest(_read(path)) not in {f.get(name) for f in files}:
            found.append(path)
    return found


def _values_changed(sheet_json: str, record: Dict[str, Any]) -> bool:
    """Whether sheet.json holds a speed, durations or offsets other than those its render
    recorded: edits a build takes, which a new render would write over."""
    try:
        read = read_sheet(sheet_json, as_opened=True)
        cells = read.cells + ([read.background] if read.background is not None else [])
        return bool(_values_edited(read, cells, record, sheet_json))
    except BuildError:
        return True  # durations that are not one speed: an edit too, and one to keep
    except OSError:
        return False  # the sheet's image is gone: no build could take the values either


def _listed(value: Any) -> List[Any]:
    # A recorded value that should be a list, or an empty one.
    return value if isinstance(value, list) else []


def _mapped(value: Any) -> Dict[str, Any]:
    # A recorded value that should be an object, or an empty one.
    return value if isinstance(value, dict) else {}


def _alike(shown: Tuple[str, Optional[str]], other: Tuple[Optional[str], Optional[str]]) -> bool:
    # Whether a copy of a frame shows other's pixels and, where both are known, indices.
    return shown[0] == other[0] and (shown[1] is None or other[1] is None or shown[1] == other[1])


def _colors_of(document: Any) -> List[Color]:
    # The palette's colours that a sheet document records (none when it records none).
    try:
        return recorded_colors(document["meta"]["zaviv"]["palette"]) or []
    except (KeyError, TypeError, BuildError):
        return []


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
