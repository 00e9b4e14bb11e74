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
import re
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from PIL import Image

from . import _json
from ._files import open_regular
from ._paths import allowed
from ._stamps import file_digest, pixels_digest, stamp_of
from ._types import Frame, Frames, PathLike
from .errors import BuildError
from .images import open_image, rgba
from .sheet import SHEET_IMAGE, SHEET_JSON, read_sheet

FRAMES = "frames"
# The names that render gives the files in frames/, and the only ones it removes.
FRAME_NAME = re.compile(r"frame_(\d{3,})\.png")
BACKGROUND_NAME = "background.png"
ANIMATED = ("animation.png", "animation.gif")
# What render writes into an animation's folder.
RENDERED = {SHEET_JSON, SHEET_IMAGE, FRAMES, *ANIMATED}


def frame_name(index: int) -> str:
    """The file name of the counted frame index in frames/."""
    return f"frame_{index:03d}.png"


def is_frame_name(name: str) -> bool:
    """Whether name is one that write_frames gives (a user's frame_003 (copy).png is not)."""
    match = FRAME_NAME.fullmatch(name)
    return name == BACKGROUND_NAME or (match is not None and frame_name(int(match.group(1))) == name)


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


def read_render(folder: str, root: Optional[PathLike] = None) -> Frames:
    """The frames of the folder that zaviv render wrote, each from the file where it was
    edited (see the module's notes); edits lists what was taken from where, empty when
    nothing was edited, and warnings name the files of the folder that look like edits
    and are not read. Raises BuildError for a frame edited differently in its file and in
    the sheet, and for files of two renders."""
    sheet_json = os.path.join(folder, SHEET_JSON)
    if _out_links(folder, [SHEET_JSON]):
        raise BuildError(f"{sheet_json} {LEADS_OUT} {folder}: not read")
    frames = read_sheet(sheet_json, None, root)
    record = frames.render
    # What leads out of the folder is not read: a folder received from elsewhere may hold
    # links to any file of the machine, which a build would take in as a frame.
    frames_out = _out_links(folder, [FRAMES])
    frames.warnings += _not_read_lines(folder, frames_out)
    if record is None:
        if os.path.isdir(os.path.join(folder, FRAMES)):
            frames.warnings.append(f"{os.path.join(folder, FRAMES)} is not read: {sheet_json} records no digests of "
                                   "its frames (render the animation again to edit frame files)")
        return frames
    id = str(record.get("id"))
    sheet_png = os.path.join(folder, SHEET_IMAGE)
    entries = record.get("frames")
    cells: List[Frame] = frames.cells + ([frames.background] if frames.background is not None else [])
    if not isinstance(entries, list) or len(entries) != len(cells) or not all(isinstance(e, dict) for e in entries):
        raise BuildError(f"{sheet_json}: meta.zaviv.render.frames does not record each of its {len(cells)} frames")
    sheet_edited = file_digest(_read(sheet_png)) != record.get("sheet")
    names = [frame_name(i) for i in range(len(frames.cells))] + [BACKGROUND_NAME] * (frames.background is not None)
    taken = []
    linked = set() if frames_out else set(_out_links(folder, [f"{FRAMES}/{name}" for name in names]))
    frames.warnings += _not_read_lines(folder, [f"{FRAMES}/{name}" for name in names if f"{FRAMES}/{name}" in linked])
    for i, (cell, name, entry) in enumerate(zip(cells, names, entries)):
        file = os.path.join(folder, FRAMES, name)
        label = "the background frame" if name == BACKGROUND_NAME else f"frame {i}"
        in_sheet = sheet_edited and pixels_digest(cell.image) != entry.get("pixels")
        if in_sheet:
            _stale(sheet_png, id, sheet_json)
        unread = frames_out or f"{FRAMES}/{name}" in linked
        edited = None if unread else _edited_file(file, entry, id, sheet_json)
        if edited is not None and in_sheet and pixels_digest(edited) != pixels_digest(cell.image):
            raise BuildError(f"{label} was edited differently in {file} and in {sheet_png}: keep one of the two edits")
        if edited is not None:
            resized = edited.size != cell.image.size
            taken.append(f"{label} from {file}" + (f" (now {edited.width} x {edited.height}, placed by its "
                                                   "top-left corner)" if resized else ""))
            cells[i] = Frame(edited, cell.x_offset, cell.y_offset, cell.shadow)
        elif in_sheet:
            taken.append(f"{label} from {sheet_png}")
    frames.cells = cells[:len(frames.cells)]
    if frames.background is not None:
        frames.background = cells[-1]
    frames.edits = taken
    if not taken and isinstance(record.get("animation"), str):
        frames.source_digest = record["animation"]
    frames.warnings += _not_read(folder, names, cells, record)
    return frames


def _edited_file(file: str, entry: Dict[str, Any], id: str, sheet_json: str) -> Optional[Image.Image]:
    """The image of the frame file when it shows other pixels than render wrote; None
    when it is missing or shows the same."""
    if not os.path.isfile(file):
        return None
    if file_digest(_read(file)) == entry.get("file"):
        return None
    image = rgba(open_image(file))
    if pixels_digest(image) == entry.get("pixels"):
        return None
    _stale(file, id, sheet_json)
    return image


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


def unbuilt(folder: str, animation: str, now: Callable[[], Dict[str, str]], frames: bool,
            sheet: bool) -> List[str]:
    """The files of the render folder that a new render of the animation would write
    over (frames/ when frames, sheet.png when sheet) and that hold an edit that no build
    took: a frame that shows neither what was rendered nor what the animation shows now
    (now: gives each frame's pixel digest by its file name in frames/; called only
    when a file changed, since the render writes the digests anyway), in a file changed
    since the animation was. A folder without a record of its render holds none."""
    try:
        document = _json.read(os.path.join(folder, SHEET_JSON))
        ours = document["meta"]["zaviv"]
        recorded = ours["render"]["frames"]
        since = os.stat(animation).st_mtime_ns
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

    def newer(path: str) -> bool:
        return os.path.isfile(path) and _within(folder, os.path.relpath(path, folder)) and \
            os.stat(path).st_mtime_ns > since

    found = []
    for name in names if frames else []:
        path = os.path.join(folder, FRAMES, name)
        if not newer(path) or file_digest(_read(path)) == before.get(name, {}).get("file"):
            continue
        if lost(name, pixels_digest(rgba(open_image(path)))):
            found.append(path)
    png = os.path.join(folder, SHEET_IMAGE)
    if sheet and newer(png) and file_digest(_read(png)) != ours["render"].get("sheet"):
        read = read_sheet(os.path.join(folder, SHEET_JSON))
        cells = read.cells + ([read.background] if read.background is not None else [])
        if any(lost(name, pixels_digest(cell.image)) for name, cell in zip(names, cells)):
            found.append(png)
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


__all__ = ["BACKGROUND_NAME", "described", "frame_name", "is_frame_name", "one_render_folder", "read_render",
           "render_folder", "unbuilt"]
