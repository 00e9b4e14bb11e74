"""The page of `zaviv diff --html`: each changed frame of each animation that differs,
before, after and the two in turn, at one integer scale, in one HTML file (the images
inside it as data, the gallery's stylesheet inline) from the package's templates."""
import base64
import io
import os
from functools import lru_cache
from typing import Any, Dict, List, Optional, Sequence, Tuple

import jinja2
from markupsafe import Markup
from PIL import Image

from . import _budget
from ._files import write_file
from ._types import Frame, PathLike
from .animation import LoadError, load
from .diff import compare_animations, compare_frames, diff, kind, read_indices
from .errors import ZavivError, line
from .gallery_pages import STYLESHEET, page_text, plural, static_file

# The largest frame shown is scaled up to about this many pixels, by a whole factor of at
# most MAX_SCALE.
SHOWN_PIXELS, MAX_SCALE = 192, 8


@lru_cache(maxsize=None)
def _environment() -> jinja2.Environment:
    env = jinja2.Environment(loader=jinja2.PackageLoader(__package__ or "zaviv_tools", "templates"),
                             autoescape=True, trim_blocks=True, lstrip_blocks=True, undefined=jinja2.StrictUndefined)
    env.filters["plural"] = plural
    return env


def _changed(a: str, b: str) -> List[Tuple[str, int]]:
    # The frames that differ between animations a and b: (name, index; -1 the background).
    old, new = read_indices(a), read_indices(b)
    changed = [(f"frame {i}", i) for i in range(min(len(old.frames), len(new.frames)))
               if compare_frames("", old.frames[i], new.frames[i])]
    if old.background is not None and new.background is not None and \
            compare_frames("", old.background, new.background):
        changed.append(("background", -1))
    return changed


def _picture(frame: Optional[Frame], size: Tuple[int, int], scale: int) -> str:
    # The frame at the top left of an image of size, scaled, as a data address.
    width, height = size[0] * scale, size[1] * scale
    _budget.check(width, height, 1, "a frame of the diff page")
    canvas = Image.new("RGBA", size, (0, 0, 0, 0))
    if frame is not None and not frame.empty:
        canvas.paste(frame.image, (0, 0))
    buffer = io.BytesIO()
    canvas.resize((width, height), Image.Resampling.NEAREST).save(buffer, format="PNG")
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")


def _pairs(a: str, b: str) -> List[Tuple[str, str, str]]:
    # The animations that differ, each (name shown, old path, new path).
    if not os.path.isdir(a):
        return [(f"{a} -> {b}", a, b)] if kind(a) == "animation" and compare_animations(
            read_indices(a), read_indices(b)) else []
    names = sorted({text.split(": ", 1)[0] for text in diff(a, b)})
    return [(name, os.path.join(a, name), os.path.join(b, name)) for name in names
            if os.path.isfile(os.path.join(a, name)) and os.path.isfile(os.path.join(b, name))
            and kind(os.path.join(a, name), False) == kind(os.path.join(b, name), False) == "animation"]


def page(a: PathLike, b: PathLike) -> str:
    """The page for two animations or two folders (see the module): the lines of
    zaviv_tools.diff for each animation that differs, then its changed frames, drawn
    with the palettes that each side's animation finds (a side that does not load
    shows its reason instead)."""
    return _page(a, b)[0]


def _page(a: PathLike, b: PathLike) -> Tuple[str, int]:
    # The page and how many animations it shows.
    first, second = os.fsdecode(a), os.fsdecode(b)
    files: List[Dict[str, Any]] = []
    drawn: List[Tuple[Dict[str, Any], Optional[Frame], Optional[Frame], Tuple[int, int]]] = []
    for name, old, new in _pairs(first, second):
        lines = compare_animations(read_indices(old), read_indices(new))
        entry: Dict[str, Any] = {"name": name, "lines": lines, "frames": []}
        files.append(entry)
        try:
            loaded = load(old), load(new)
        except (LoadError, OSError) as e:
            lines.append(f"frames not drawn: {line(e)}")
            continue
        for frame_name, i in _changed(old, new):
            before, after = ((x.background if i < 0 else x.frames[i]) for x in loaded)
            size = (max(f.width for f in (before, after) if f), max(f.height for f in (before, after) if f))
            picture: Dict[str, Any] = {"name": frame_name}
            entry["frames"].append(picture)
            drawn.append((picture, before, after, size))
    largest = max([1] + [max(size) for *_, size in drawn])
    scale = max(1, min(MAX_SCALE, SHOWN_PIXELS // largest))
    for picture, before, after, size in drawn:
        picture.update(before=_picture(before, size, scale), after=_picture(after, size, scale),
                       width=size[0] * scale, height=size[1] * scale)
    css = Markup(static_file(STYLESHEET).decode("utf-8"))  # the package's own stylesheet
    text = _environment().get_template("diff.html").render(title=f"zaviv diff {first} {second}", files=files,
                                                           scale=scale, css=css)
    return page_text(text), len(files)


def write_page(a: PathLike, b: PathLike, out: PathLike) -> int:
    """Writes page(a, b) to the file out (through the one writer); gives how many
    animations it shows. Raises ZavivError for two files that are not animations."""
    first, second = os.fsdecode(a), os.fsdecode(b)
    if not os.path.isdir(first) and kind(first) != "animation":
        raise ZavivError(f"--html shows animations: {first} is not one")
    text, shown = _page(first, second)
    write_file(out, text.encode("utf-8"))
    return shown


__all__: Sequence[str] = ["page", "write_page"]
