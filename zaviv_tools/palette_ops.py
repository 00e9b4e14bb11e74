"""Palette operations across a project: which animations use a palette file and how
many pixels of each entry, and the changes that rewrite a palette and every animation
that uses it together, so that each looks exactly as before (`reorder`, `swap`,
`move`) or that map entries onto others in the animations (`remap`, `merge_equal`).

An index is a colour's identity: an operation rewrites only the indices it is asked
to move, only in animations whose palette reference finds that very palette file, and
writes every file of its plan or none (`apply`, through _files.write_all). A plan is
made first and can be shown without writing (a dry run).

    >>> from zaviv_tools import palette_ops
    >>> plan = palette_ops.swap("pal/walk.pal", 1, 2, ["anims"])     # doctest: +SKIP
    >>> print("\\n".join(plan.lines())); palette_ops.apply(plan)      # doctest: +SKIP
"""
import os
from dataclasses import dataclass
from typing import Dict, List, Mapping, Optional, Sequence, Tuple

from . import _native
from ._files import open_regular, write_all
from ._types import Color, PathLike
from .batch import find_inputs
from .errors import ZavivError
from .kinds import ANIMATION, kind_of
from .palettes import MAX_COLORS, color_model, detect_format, read_palette, zaviv_palette

# A line names this many index changes, then how many more.
NAMED_CHANGES = 8


@dataclass(frozen=True)
class Use:
    """One animation's use of a palette: pixels of each entry it paints with."""

    path: str
    pixels: Mapping[int, int]


@dataclass(frozen=True)
class Change:
    """One file of a plan: its new bytes, the bytes it was made from, what changes."""

    path: str
    data: bytes
    was: bytes
    what: str


@dataclass(frozen=True)
class Plan:
    """The files an operation writes, all or none; found: the animations that use the
    palette, each looked at."""

    changes: Tuple[Change, ...]
    found: int

    def lines(self) -> List[str]:
        """Each file to write and what changes in it, one line each."""
        return [f"{c.path}: {c.what}" for c in self.changes]


def _read(path: str) -> bytes:
    with open_regular(path) as f:
        return f.read()


def _palette(palette: PathLike) -> Tuple[str, List[Color], bytes]:
    # The palette file as animations name it: zaviv's own format, the only one a load reads.
    path = os.fsdecode(palette)
    data = _read(path)
    if detect_format(path, data) != "zaviv":
        raise ZavivError(f"{path}: not a zaviv palette (.pal), the only kind that animations name")
    return path, read_palette(path, "zaviv"), data


def _users(palette: str, paths: Sequence[PathLike], pattern: Optional[str]) -> List[Tuple[str, bytes]]:
    # The animations below paths whose reference finds palette, with their bytes.
    target = os.path.realpath(palette)
    users = []
    for path in find_inputs([os.fsdecode(p) for p in paths], pattern)[1]:
        if kind_of(path) != ANIMATION:
            continue
        data = _read(path)
        found = _native.find_palette(path, _native.header(data).reference)
        if found is not None and os.path.realpath(found) == target:
            users.append((path, data))
    return users


def _pixels(path: str, data: bytes) -> Dict[int, int]:
    # How many times each index is stored in the ordinary frames of the animation, for
    # those it stores: the pixels that a change of that index rewrites.
    try:
        counts = _native.counts(data)
    except ValueError as e:
        raise ZavivError(f"{path}: {e}") from None
    return {i: n for i, n in enumerate(counts) if n}


def usage(palette: PathLike, paths: Sequence[PathLike], pattern: Optional[str] = None) -> List[Use]:
    """Every animation below paths (folders walked as `zaviv render` walks them,
    pattern as its --glob) whose reference finds the palette file, with the pixels of
    each entry it paints with, in the order found."""
    path, _, _ = _palette(palette)
    return [Use(anim, _pixels(anim, data)) for anim, data in _users(path, paths, pattern)]


def _named(changes: Sequence[str]) -> str:
    more = f" and {len(changes) - NAMED_CHANGES} more" if len(changes) > NAMED_CHANGES else ""
    return ", ".join(changes[:NAMED_CHANGES]) + more


def _hex(c: Color) -> str:
    return "#" + "".join(f"{v:02x}" for v in c)


def _plan(palette: str, table: Sequence[int], colors: Optional[List[Color]], old: bytes,
          paths: Sequence[PathLike], pattern: Optional[str]) -> Plan:
    # Every user of palette that paints with an index that table moves, rewritten
    # through table; the palette file too when colors (its new colours) is given.
    changes = []
    if colors is not None:
        before = read_palette(palette, "zaviv")
        moved = [f"entry {i} {_hex(a)} -> {_hex(b)}" for i, (a, b) in enumerate(zip(before, colors)) if a != b]
        if moved:
            data = zaviv_palette(colors, color_model(palette) or 0)
            changes.append(Change(palette, data, old, _named(moved)))
    mapping = bytes(table)
    users = _users(palette, paths, pattern)
    for path, data in users:
        pixels = _pixels(path, data)
        moved = [f"{i} -> {table[i]} ({pixels[i]})" for i in sorted(pixels) if i < len(table) and table[i] != i]
        if moved:
            try:
                new = _native.remap(data, mapping)
            except ValueError as e:
                raise ZavivError(f"{path}: {e}") from None
            changes.append(Change(path, new, data, f"{sum(pixels[i] for i in pixels if table[i] != i)} pixels: "
                                                   + _named(moved)))
    return Plan(tuple(changes), len(users))


def _entry(i: int, count: int) -> int:
    if not 0 <= i < count:
        raise ZavivError(f"entry {i} is not in the palette, which holds entries 0 to {count - 1}")
    return i


def reorder(palette: PathLike, order: Sequence[int], paths: Sequence[PathLike],
            pattern: Optional[str] = None) -> Plan:
    """The plan that reorders the palette file's entries (new entry j is old entry
    order[j]; order holds every entry once) and rewrites every animation below paths
    that uses it, so that each pixel keeps its colour. Raises ZavivError for an order
    that is not a reordering of the entries."""
    path, colors, old = _palette(palette)
    if sorted(order) != list(range(len(colors))):
        raise ZavivError(f"the order must hold every entry from 0 to {len(colors) - 1} once")
    table = list(range(MAX_COLORS))
    for new, was in enumerate(order):
        table[was] = new
    return _plan(path, table, [colors[i] for i in order], old, paths, pattern)


def swap(palette: PathLike, a: int, b: int, paths: Sequence[PathLike], pattern: Optional[str] = None) -> Plan:
    """reorder's plan that exchanges entries a and b."""
    count = len(_palette(palette)[1])
    order = list(range(count))
    order[_entry(a, count)], order[_entry(b, count)] = b, a
    return reorder(palette, order, paths, pattern)


def move(palette: PathLike, entry: int, to: int, paths: Sequence[PathLike], pattern: Optional[str] = None) -> Plan:
    """reorder's plan that moves entry to position to, the entries between shifting by one."""
    count = len(_palette(palette)[1])
    order = list(range(count))
    order.insert(_entry(to, count), order.pop(_entry(entry, count)))
    return reorder(palette, order, paths, pattern)


def remap(palette: PathLike, mapping: Mapping[int, int], paths: Sequence[PathLike],
          pattern: Optional[str] = None) -> Plan:
    """The plan that paints, in every animation below paths that uses the palette, each
    pixel of entry i with entry mapping[i] instead; the palette file stays as it is."""
    path, colors, old = _palette(palette)
    table = list(range(MAX_COLORS))
    for i, j in mapping.items():
        table[_entry(i, len(colors))] = _entry(j, len(colors))
    return _plan(path, table, None, old, paths, pattern)


def equal_entries(colors: Sequence[Color]) -> Dict[int, int]:
    """Each entry that repeats an earlier entry's colour, mapped to the first such entry."""
    first: Dict[Color, int] = {}
    merged = {}
    for i, c in enumerate(colors):
        earlier = first.setdefault(c, i)
        if earlier != i:
            merged[i] = earlier
    return merged


def merge_equal(palette: PathLike, paths: Sequence[PathLike], pattern: Optional[str] = None) -> Plan:
    """remap's plan that paints every pixel of an entry whose colour an earlier entry
    holds too with that earlier entry; nothing changes in how any animation looks."""
    return remap(palette, equal_entries(_palette(palette)[1]), paths, pattern)


def apply(plan: Plan) -> None:
    """Writes every file of the plan or none (see _files.write_all): a file changed
    since the plan read it is not written over, and then none is."""
    write_all([(c.path, c.data, c.was) for c in plan.changes])


__all__ = ["Change", "Plan", "Use", "apply", "equal_entries", "merge_equal", "move", "remap", "reorder", "swap",
           "usage"]
