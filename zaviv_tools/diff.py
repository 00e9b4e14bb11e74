"""What differs between two animations, two palettes or two folders of them, in lines a
person reads; and the text form of one file (`textconv`) that git's own diff shows.

An animation is compared by its palette indices, which are the colours' identities:
a pixel whose index changed is a change even when both entries hold one colour, and
two palettes are compared entry by entry. Frames are compared in their own
coordinates (x to the right, y down from the frame's top left corner), by position
in the file.

    >>> from zaviv_tools import diff
    >>> diff.diff("old/anims/walk", "new/anims/walk")          # doctest: +SKIP
    ['speed 80 -> 100', 'frame 3: 14 pixels changed in x 3 to 8, y 2 to 6: 2 -> 5 (14)']
"""
import array
import os
from collections import Counter
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional, Sequence, Tuple

from . import _native
from ._files import open_regular
from ._types import Color, PathLike
from .batch import find_inputs
from .errors import ZavivError
from .kinds import ANIMATION, kind_of
from .palettes import PaletteError, read_palette

# What a pixel holds besides an index: a shadow frame's pixel, or no pixel at all.
SHADOW = _native.SHADOW_PIXEL
NOTHING = _native.NO_PIXEL
# A frame's changes name which index became which when there are at most this many pairs.
FEW_CHANGES = 4


@dataclass(frozen=True)
class Drawn:
    """One frame as its pixels' indices: values row by row, each an index 0 to 255,
    SHADOW or NOTHING."""

    width: int
    height: int
    x_offset: int
    y_offset: int
    shadow: bool
    values: Sequence[int]

    def at(self, x: int, y: int) -> int:
        return self.values[y * self.width + x] if x < self.width and y < self.height else NOTHING


@dataclass(frozen=True)
class Indexed:
    """An animation as its indices: what its file holds, without a palette."""

    speed: int
    reference: str
    frames: Tuple[Drawn, ...]  # the counted frames
    background: Optional[Drawn]


def read_indices(path: PathLike) -> Indexed:
    """The animation file at path as its indices. Raises the OSError of a file that
    cannot be read and ZavivError for one that does not decode (a damaged frame count,
    frames beyond the image budget)."""
    with open_regular(path) as f:
        data = f.read()
    try:
        speed, reference, has_background, frames = _native.indices(data)
    except ValueError as e:
        raise ZavivError(f"{os.fsdecode(path)}: {e}") from None
    drawn = [Drawn(w, h, x, y, shadow, array.array("H", values)) for w, h, x, y, shadow, values in frames]
    background = drawn.pop() if has_background and drawn else None
    return Indexed(speed, os.fsdecode(reference), tuple(drawn), background)


def _value(v: int) -> str:
    return "none" if v == NOTHING else "shadow" if v == SHADOW else str(v)


def _plural(count: int, noun: str) -> str:
    return f"{count} {noun}{'' if count == 1 else 's'}"


def compare_frames(name: str, a: Drawn, b: Drawn) -> List[str]:
    """How frame b differs from frame a, each line starting with name: size, offsets,
    shadow, and the pixels whose value changed (how many, the box around them, and
    which index became which when there are few such pairs)."""
    lines = []
    if (a.width, a.height) != (b.width, b.height):
        lines.append(f"{name}: size {a.width} x {a.height} -> {b.width} x {b.height}")
    if (a.x_offset, a.y_offset) != (b.x_offset, b.y_offset):
        lines.append(f"{name}: offset ({a.x_offset}, {a.y_offset}) -> ({b.x_offset}, {b.y_offset})")
    if a.shadow != b.shadow:
        kinds = ("ordinary", "shadow")
        lines.append(f"{name}: {kinds[a.shadow]} frame -> {kinds[b.shadow]} frame")
    pairs: "Counter[Tuple[int, int]]" = Counter()
    xs: List[int] = []
    ys: List[int] = []
    # Rows that a frame of one size holds alike are passed over whole.
    width = a.width if (a.width, a.height) == (b.width, b.height) else None
    for y in range(max(a.height, b.height)):
        if width is not None and a.values[y * width:(y + 1) * width] == b.values[y * width:(y + 1) * width]:
            continue
        for x in range(max(a.width, b.width)):
            before, after = a.at(x, y), b.at(x, y)
            if before != after:
                pairs[(before, after)] += 1
                xs.append(x)
                ys.append(y)
    if pairs:
        text = f"{name}: {_plural(len(xs), 'pixel')} changed in x {min(xs)} to {max(xs)}, y {min(ys)} to {max(ys)}"
        if len(pairs) <= FEW_CHANGES:
            text += ": " + ", ".join(f"{_value(old)} -> {_value(new)} ({n})"
                                     for (old, new), n in sorted(pairs.items(), key=lambda p: (-p[1], p[0])))
        else:
            text += f" ({len(pairs)} different changes)"
        lines.append(text)
    return lines


def _span(first: int, last: int) -> str:
    return f"frame {first}" if first == last else f"frames {first} to {last}"


def compare_animations(a: Indexed, b: Indexed) -> List[str]:
    """How animation b differs from animation a; no lines when they hold the same."""
    lines = []
    if a.speed != b.speed:
        lines.append(f"speed {a.speed} -> {b.speed}")
    if a.reference != b.reference:
        lines.append(f"palette reference {a.reference!r} -> {b.reference!r}")
    common = min(len(a.frames), len(b.frames))
    if len(b.frames) > common:
        lines.append(f"{_span(common, len(b.frames) - 1)} added ({len(a.frames)} -> {len(b.frames)} frames)")
    if len(a.frames) > common:
        lines.append(f"{_span(common, len(a.frames) - 1)} removed ({len(a.frames)} -> {len(b.frames)} frames)")
    for i in range(common):
        lines += compare_frames(f"frame {i}", a.frames[i], b.frames[i])
    if a.background is None and b.background is not None:
        lines.append("background frame added")
    elif a.background is not None and b.background is None:
        lines.append("background frame removed")
    elif a.background is not None and b.background is not None:
        lines += compare_frames("background", a.background, b.background)
    return lines


def _hex(c: Color) -> str:
    return "#" + "".join(f"{v:02x}" for v in c)


def compare_palettes(a: Sequence[Color], b: Sequence[Color]) -> List[str]:
    """How palette b differs from palette a, entry by entry."""
    lines = []
    if len(a) != len(b):
        lines.append(f"{len(a)} -> {len(b)} colours")
    for i in range(max(len(a), len(b))):
        if i >= len(a):
            lines.append(f"entry {i} added: {_hex(b[i])}")
        elif i >= len(b):
            lines.append(f"entry {i} removed: {_hex(a[i])}")
        elif a[i] != b[i]:
            lines.append(f"entry {i}: {_hex(a[i])} -> {_hex(b[i])}")
    return lines


def kind(path: PathLike, any_palette: bool = True) -> Optional[str]:
    """"animation", "palette" or None (another kind of file) for the file at path. A
    palette is zaviv's own, or with any_palette any file that read_palette reads."""
    found = kind_of(path)
    if found in (ANIMATION, "palette"):
        return "animation" if found == ANIMATION else "palette"
    if any_palette and found in (None, "png"):
        try:
            read_palette(path)
            return "palette"
        except PaletteError:
            return None
    return None


def _compare_files(a: str, b: str, found: Optional[str]) -> List[str]:
    # Files of equal bytes are the same without a further look; found: what both are,
    # None to tell by each one's first bytes (a palette only in zaviv's own format).
    if _bytes(a) == _bytes(b):
        return []
    if found is None:
        kinds = {kind(a, False), kind(b, False)}
        found = kinds.pop() if len(kinds) == 1 else None
    if found == "animation":
        return compare_animations(read_indices(a), read_indices(b)) or \
            ["the same frames in other bytes (frame sizes as stored, fields that nothing reads)"]
    if found == "palette":
        return compare_palettes(read_palette(a), read_palette(b)) or \
            ["the same colours in other bytes (another format, or the colour model field)"]
    return ["the files differ"]


def _bytes(path: str) -> bytes:
    with open_regular(path) as f:
        return f.read()


def _walk(folder: str) -> Dict[str, str]:
    # Every file below folder (hidden ones left out), by its path relative to it.
    return {os.path.relpath(f, folder): f for f in find_inputs([folder], "*")[1]}


def compare_folders(a: str, b: str) -> Iterator[str]:
    """How folder b differs from folder a, file by file, in the order of their paths:
    each line starts with the file's path below the folders. Files of equal bytes are
    the same without a further look; an animation that differs is compared by its
    indices and a zaviv palette entry by entry, any other file only as bytes. An
    animation's palette is compared where it is a file of the folders."""
    left, right = _walk(a), _walk(b)
    for name in sorted(set(left) | set(right)):
        if name not in right:
            yield f"{name}: only in {a}"
        elif name not in left:
            yield f"{name}: only in {b}"
        else:
            yield from (f"{name}: {line}" for line in _compare_files(left[name], right[name], None))


def diff(a: PathLike, b: PathLike) -> List[str]:
    """How b differs from a: two animations, two palettes (any formats that
    read_palette reads) or two folders; no lines when they are the same. Two
    animations are compared without their palettes (their references are), two folders
    as compare_folders has it.

    Raises FileNotFoundError for a path that is not there, ZavivError for two files of
    different or unknown kinds, and what the reads raise."""
    first, second = os.fsdecode(a), os.fsdecode(b)
    for path in (first, second):
        os.stat(path)  # one that is not there fails naming it, before it is told from a folder
    if os.path.isdir(first) and os.path.isdir(second):
        return list(compare_folders(first, second))
    if os.path.isdir(first) or os.path.isdir(second):
        raise ZavivError(f"{first if os.path.isdir(first) else second} is a folder and the other a file: "
                         "compare two files or two folders")
    kinds = kind(first), kind(second)
    if kinds[0] != kinds[1] or kinds[0] is None:
        raise ZavivError(f"{first} and {second} are not two animations nor two palettes")
    return _compare_files(first, second, kinds[0])


def _row(values: Sequence[int]) -> str:
    return " ".join("--" if v == NOTHING else "ss" if v == SHADOW else f"{v:02x}" for v in values)


def _frame_text(name: str, f: Drawn) -> Iterator[str]:
    kinds = ("", ", shadow")
    yield f"{name}: {f.width} x {f.height} at offset ({f.x_offset}, {f.y_offset}){kinds[f.shadow]}"
    for y in range(f.height):
        yield f"{name} row {y}: {_row(f.values[y * f.width:(y + 1) * f.width])}"


def textconv(path: PathLike) -> str:
    """The file at path as text that a line diff shows well: an animation's header
    values, then each frame's size, offsets and shadow flag and its rows of indices in
    hexadecimal (`--` no pixel, `ss` a shadow pixel), one line a row; a palette's
    entries one a line; any other file, its size. Raises what the reads raise."""
    found = kind(path)
    name = os.fsdecode(path)
    if found == "palette":
        colors = read_palette(name)
        return f"palette, {_plural(len(colors), 'colour')}\n" + \
            "".join(f"entry {i}: {_hex(c)}\n" for i, c in enumerate(colors))
    if found is None:
        return f"not an animation or a palette: {_plural(len(_bytes(name)), 'byte')}\n"
    animation = read_indices(name)
    lines = [f"speed {animation.speed}", f"palette reference {animation.reference!r}",
             f"{_plural(len(animation.frames), 'frame')}, {'a' if animation.background else 'no'} background frame"]
    for i, frame in enumerate(animation.frames):
        lines += _frame_text(f"frame {i}", frame)
    if animation.background is not None:
        lines += _frame_text("background", animation.background)
    return "\n".join(lines) + "\n"


__all__ = ["Drawn", "Indexed", "NOTHING", "SHADOW", "compare_animations", "compare_folders", "compare_frames",
           "compare_palettes", "diff", "kind", "read_indices", "textconv"]
