"""The pages of `zaviv gallery`: facts in, HTML text out.

The facts of an animation are a plain dict (what `facts_of` gives): a worker sends them
back instead of any image, and the stamp beside the animation's outputs keeps them, so
that a re-run writes the pages of animations it did not render again. The pages are
Jinja2 templates (templates/, shipped with the package) with autoescape on: every text
that comes from a file goes into a page escaped. They link one stylesheet and one script
(gallery.css, gallery.js, beside this module), and every link is relative, so that the
site works from any folder and from any static web server.
"""
import hashlib
import json
import os
import re
from dataclasses import dataclass
from functools import lru_cache
from importlib import resources
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Set, Tuple
from urllib.parse import quote

import jinja2
from markupsafe import Markup, escape

from ._outputs import APNG, BACKGROUND_NAME, FRAMES, SHEET_IMAGE, SHEET_JSON, frame_name, is_frame_name

Color = Tuple[int, int, int, int]
Facts = Dict[str, Any]

# The site's own files; the animations' folders go below ANIMATIONS and the palettes'
# pages below PALETTES, so that no name of an animation can meet one of these.
STYLESHEET = "gallery.css"
SCRIPT = "gallery.js"
STATIC = (STYLESHEET, SCRIPT)
INDEX = "index.html"
ANIMATIONS = "anim"
PALETTES = "palettes"
DETAIL = "detail.html"
# Beside each detail page, its animation's palette indices (see gallery.write_pixels);
# at the top, every palette's colours: scripts that a page loads when it needs them.
PIXELS = "pixels.js"
# Beside each detail page, the frames of the animation's render folder where they differ
# from the animation's (see gallery.compare_render).
RENDER = "render"
PALETTE_SCRIPT = "palettes.js"
# A palette page's name: a readable part of the palette's file name and a digest of
# its path, so that two palettes of one name in two folders get two pages.
PALETTE_PAGE = re.compile(r"[A-Za-z0-9_.-]{0,40}-[0-9a-f]{10}\.html")

# The flags a tile can carry: (token in data-f, label of its filter toggle).
FLAGS = (("warn", "warnings"), ("fail", "failed"), ("shadow", "shadow frames"), ("bg", "background frame"),
         ("nopal", "palette missing"))

# Room, in pixels, for a thumbnail on the index and for a frame on a detail page.
THUMB = 96
FRAME_ROOM = 192
MAX_SCALE = 16


def static_file(name: str) -> bytes:
    """The bytes of one of STATIC, as shipped in the package."""
    return resources.read_binary(__package__ or "zaviv_tools", name)


def plural(n: int, word: str) -> str:
    return f"{n} {word}{'' if n == 1 else 's'}"


def page_text(value: object) -> str:
    """value as text for a page: a name that is not UTF-8 (kept by the file system's
    decoding as surrogates) shows its undecodable bytes as U+FFFD."""
    return str(value).encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def breakable(text: str) -> Markup:
    """text escaped, with a chance to break the line after each '/': a long path wraps
    between its folders, not inside a word."""
    return Markup("/<wbr>").join(escape(part) for part in str(text).split("/"))


def json_data(text: str) -> Markup:
    """JSON text as it may stand in a script element of a page: no '<', so that nothing
    in it can close the element."""
    return Markup(text.replace("<", "\\u003c"))


def href(path: str) -> str:
    """A relative path as a URL: every byte that means something in a URL (%, #, ?,
    spaces, non-ASCII) percent-encoded, '/' kept."""
    return quote(os.fsencode(path))


def colours_hex(colours: Iterable[Color]) -> str:
    return "".join(f"{r:02x}{g:02x}{b:02x}{a:02x}" for r, g, b, a in colours)


def colours_of(text: str) -> List[Color]:
    return [(int(text[i:i + 2], 16), int(text[i + 2:i + 4], 16), int(text[i + 4:i + 6], 16),
             int(text[i + 6:i + 8], 16)) for i in range(0, len(text), 8)]


def palette_page(name: str) -> str:
    """The file name, in PALETTES, of the page of the palette called name."""
    readable = re.sub(r"[^A-Za-z0-9_.-]", "_", os.path.basename(name))[:40]
    return f"{readable}-{hashlib.sha256(os.fsencode(name)).hexdigest()[:10]}.html"


def flags(facts: Mapping[str, Any]) -> List[str]:
    has = {"warn": bool(facts["warnings"]), "fail": facts["error"] is not None,
           "shadow": facts["shadow_frames"] > 0, "bg": facts["background"], "nopal": facts["palette"] is None}
    return [token for token, _ in FLAGS if has[token]]


def failed_facts(name: str, error: str) -> Facts:
    """The facts of an animation whose file could not even be read."""
    return {"name": name, "frames": 0, "canvas": [0, 0, 0, 0], "speed": 0, "frame_ms": 0, "shadow_frames": 0,
            "background": False, "reference": "", "palette": None, "colours": "", "held": 0, "used": [], "counts": [],
            "render": None, "warnings": [], "error": error, "rendered": False, "info": None}


# The shape of an animation's facts, as `fits` checks it: a type, [shape] for a list of
# that shape, {key: shape} for a dict with those keys, (shape, ...) for any one of them.
_FRAME = {"w": int, "h": int, "x": int, "y": int, "runs": int, "shadow": bool}
FACTS_SHAPE: Any = {
    "name": str, "frames": int, "canvas": [int], "speed": int, "frame_ms": int, "shadow_frames": int,
    "background": bool, "reference": str, "palette": (str, None), "colours": str, "held": int, "used": [int],
    "counts": [int],
    "render": (None, {"folder": str, "cells": int,
                      "frames": [{"w": int, "h": int, "x": int, "y": int, "shadow": bool, "src": (str, None)}]}),
    "warnings": [str], "error": (str, None), "rendered": bool,
    "info": (None, {"frames": [_FRAME], "background": (None, _FRAME), "magic": bool, "stored_count": int,
                    "reference_size": int, "given": bool, "messages": [str]})}


def fits(value: Any, shape: Any) -> bool:
    """Whether value has the shape (see FACTS_SHAPE): facts read back from a stamp are
    used only when they do, so that a damaged or forged stamp costs a render, never a
    failure of the pages."""
    if shape is None:
        return value is None
    if isinstance(shape, tuple):
        return any(fits(value, s) for s in shape)
    if isinstance(shape, list):
        if not isinstance(value, list):
            return False
        if isinstance(shape[0], type):  # the long lists (indices, messages): no call per item
            return all(type(v) is shape[0] for v in value)
        return all(fits(v, shape[0]) for v in value)
    if isinstance(shape, dict):
        return isinstance(value, dict) and all(k in value and fits(value[k], s) for k, s in shape.items())
    # The exact type, as JSON gives it: a bool is no int here, nor an int a bool.
    return type(value) is shape


def usable(facts: Any, name: str) -> bool:
    """Whether facts read back from a stamp can make the pages of the animation called name."""
    return (fits(facts, FACTS_SHAPE) and facts["name"] == name and len(facts["canvas"]) == 4
            and len(facts["counts"]) == len(facts["used"])
            and all(f["src"] is None or (f["src"].startswith(f"{RENDER}/")
                                         and is_frame_name(f["src"][len(RENDER) + 1:]))
                    for f in (facts["render"] or {"frames": []})["frames"])
            and re.fullmatch(r"(?:[0-9a-f]{8})*", facts["colours"]) is not None)


# Directions named by the compass come in its order, clockwise from north.
COMPASS = {d: i for i, d in enumerate(("n", "ne", "e", "se", "s", "sw", "w", "nw"))}


def display_key(name: str) -> Tuple[Any, ...]:
    """The order of animations on the index and between detail pages, as the index groups
    them: by object, then action, then direction (see _parts), case aside; within an
    action, the compass's directions first, in its order."""
    obj, action, direction = (part.lower() for part in _parts(name))
    return obj, action, COMPASS.get(direction, len(COMPASS)), direction


@dataclass(frozen=True)
class Nav:
    """The links of a detail page to other animations: the one before and after it on
    the index, and its siblings (the animations of its folder: an action's directions)."""

    previous: Optional[str]
    next: Optional[str]
    siblings: Tuple[str, ...]

    def key(self) -> List[Any]:
        return [self.previous, self.next, list(self.siblings)]


def navs(names: Sequence[str]) -> Dict[str, Nav]:
    ordered = sorted(names, key=display_key)
    folders: Dict[str, List[str]] = {}
    for name in ordered:
        folders.setdefault(os.path.dirname(name), []).append(name)
    return {name: Nav(ordered[i - 1] if i else None, ordered[i + 1] if i + 1 < len(ordered) else None,
                      tuple(folders[os.path.dirname(name)]))
            for i, name in enumerate(ordered)}


def _scale(width: int, height: int, room: int) -> int:
    """The whole-number scale (1 to MAX_SCALE) that fits width x height into room."""
    return max(1, min(MAX_SCALE, room // max(width, height, 1)))


def _thumb(width: int, height: int) -> Tuple[int, int]:
    """A thumbnail's size: enlarged by a whole number up to THUMB, or made smaller to fit."""
    if max(width, height) > THUMB:
        k = THUMB / max(width, height)
        return max(1, round(width * k)), max(1, round(height * k))
    s = _scale(width, height, THUMB)
    return width * s, height * s


def _parts(name: str) -> Tuple[str, str, str]:
    """An animation's object, action and direction: its folder's folder, its folder's
    name and its own name (a project laid out as object/action/direction)."""
    folder, direction = os.path.split(name)
    obj, action = os.path.split(folder)
    return obj, action, direction


def _stage(frames: Sequence[Mapping[str, Any]]) -> Tuple[int, int, int, int]:
    """left, top, width, height of the box that holds every frame with pixels and the
    anchor point (0, 0)."""
    boxes = [(f["x"], f["y"], f["x"] + f["w"], f["y"] + f["h"]) for f in frames if f["w"] and f["h"]]
    left = min([0] + [b[0] for b in boxes])
    top = min([0] + [b[1] for b in boxes])
    right = max([1] + [b[2] for b in boxes])
    bottom = max([1] + [b[3] for b in boxes])
    return left, top, right - left, bottom - top


@lru_cache(maxsize=None)
def _environment() -> jinja2.Environment:
    env = jinja2.Environment(loader=jinja2.PackageLoader(__package__ or "zaviv_tools", "templates"),
                             autoescape=True, trim_blocks=True, lstrip_blocks=True,
                             undefined=jinja2.StrictUndefined)
    env.filters.update(breakable=breakable, href=href, json_data=json_data, plural=plural, page_text=page_text,
                       palette_href=palette_page)
    # The names that the templates link to, from the one place that gives each.
    env.globals.update(APNG=APNG, DETAIL=DETAIL, FRAMES=FRAMES, INDEX=INDEX, PALETTES=PALETTES, SCRIPT=SCRIPT,
                       STYLESHEET=STYLESHEET)
    return env


def _render(template: str, **values: Any) -> str:
    return page_text(_environment().get_template(template).render(**values))


def _tile(facts: Mapping[str, Any], palettes: Mapping[Optional[str], str]) -> Dict[str, Any]:
    name = facts["name"]
    _, _, width, height = facts["canvas"]
    obj, action, direction = _parts(name)
    thumb = _thumb(width, height) if facts["rendered"] else None
    return {"name": name, "prefix": name[:len(name) - len(direction)], "direction": direction,
            "flags": flags(facts), "frames": facts["frames"], "width": width, "height": height,
            "frame_ms": facts["frame_ms"], "error": facts["error"], "warnings": facts["warnings"],
            "palette": facts["palette"] or "", "thumb": thumb, "dir": f"{ANIMATIONS}/{name}/",
            "page": palettes.get(facts["palette"])}


@dataclass
class _Folder:
    """A node of the index's folder tree."""

    name: str
    path: str
    anchor: Optional[str] = None
    count: int = 0
    children: Optional[Dict[str, "_Folder"]] = None

    def child(self, name: str) -> "_Folder":
        if self.children is None:
            self.children = {}
        return self.children.setdefault(name, _Folder(name, f"{self.path}{name}/"))

    @property
    def first(self) -> Optional[str]:
        """The anchor of the first action at or below this folder."""
        return self.anchor or next((f.first for f in self.sub if f.first), None)

    @property
    def sub(self) -> List["_Folder"]:
        return sorted((self.children or {}).values(), key=lambda f: f.name.lower())


def index_page(all_facts: Sequence[Mapping[str, Any]], title: str, sources: str = "") -> str:
    """The index: counts, the folder tree, search, filters and sort, and a tile per
    animation, grouped: objects (folders of actions), each with its actions side by side,
    each action with its directions side by side. sources names the folder of the
    animations' files, as a copied path starts."""
    ordered = sorted(all_facts, key=lambda f: display_key(f["name"]))
    palettes = {f["palette"]: f"{PALETTES}/{palette_page(f['palette'])}" for f in ordered if f["palette"]}
    objects: Dict[str, Dict[str, List[Dict[str, Any]]]] = {}
    for facts in ordered:
        obj, action, _ = _parts(facts["name"])
        objects.setdefault(obj, {}).setdefault(action, []).append(_tile(facts, palettes))
    root = _Folder("", "")
    groups = []
    for i, (obj, actions) in enumerate(objects.items()):
        acts = []
        for j, (action, tiles) in enumerate(actions.items()):
            folder = f"{obj}/{action}" if obj else action
            node = root
            for part in folder.split("/") if folder else []:
                node = node.child(part)
                node.count += len(tiles)
            node.anchor = f"a{i}-{j}"
            acts.append({"name": action, "id": node.anchor, "tiles": tiles})
        groups.append({"name": obj, "id": f"o{i}", "actions": acts, "count": sum(len(a["tiles"]) for a in acts)})
    root.count = len(ordered)
    count = {token: sum(token in flags(f) for f in ordered) for token, _ in FLAGS}
    folders = len({os.path.dirname(f["name"]) for f in ordered})
    return _render("index.html", title=title, root="", groups=groups, tree=root, count=count, flags=FLAGS,
                   total=len(ordered), folders=folders, palettes=sorted(p for p in palettes if p), sources=sources)


def _light(r: int, g: int, b: int, a: int) -> bool:
    """Whether black text reads better than white on the colour, laid over the page's
    near-white (the contrast of each, as WCAG measures it)."""
    def channel(c: int) -> float:
        v = (c * a + 250 * (255 - a)) / 255 / 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    lum = 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
    return (lum + 0.05) / 0.05 >= 1.05 / (lum + 0.05)


def _swatch(colours: Sequence[Color], used: Set[int]) -> List[Dict[str, Any]]:
    return [{"i": i, "r": r, "g": g, "b": b, "a": a, "used": i in used, "light": _light(r, g, b, a)}
            for i, (r, g, b, a) in enumerate(colours)]


def _figure(label: str, frame: Mapping[str, Any], src: Optional[str], stage: Tuple[int, int, int, int],
            scale: int) -> Dict[str, Any]:
    left, top, _, _ = stage
    caption = (f"{label}: {frame['w']}×{frame['h']} at x {frame['x']}, y {frame['y']}; "
               f"{plural(frame['runs'], 'run')}" + ("; shadow frame" if frame["shadow"] else ""))
    return {"label": label, "caption": caption, "src": src, "shadow": frame["shadow"], "w": frame["w"],
            "h": frame["h"], "left": (frame["x"] - left) * scale, "top": (frame["y"] - top) * scale}


def _compare(render: Mapping[str, Any], frames: Sequence[Mapping[str, Any]],
             background: Optional[Mapping[str, Any]]) -> Dict[str, Any]:
    """The render folder's frames beside the animation's, pair by pair (a frame that
    one of them lacks is None there), on one box that holds both at one scale."""
    then = render["frames"]
    now = [dict(f, src=f"{FRAMES}/{frame_name(i)}") for i, f in enumerate(frames)]
    if background is not None:
        now.append(dict(background, src=f"{FRAMES}/{BACKGROUND_NAME}"))
    stage = _stage(list(then) + now)
    scale = _scale(stage[2], stage[3], FRAME_ROOM)
    left, top = stage[0], stage[1]

    def placed(f: Optional[Mapping[str, Any]]) -> Optional[Dict[str, Any]]:
        if f is None or not (f["w"] and f["h"]) or f["src"] is None:
            return None
        return {"src": f["src"], "w": f["w"] * scale, "h": f["h"] * scale, "left": (f["x"] - left) * scale,
                "top": (f["y"] - top) * scale}

    cells = max(render["cells"], len(frames))
    pairs = [{"label": f"frame {i}", "then": placed(then[i] if i < render["cells"] else None),
              "now": placed(now[i] if i < len(frames) else None)} for i in range(cells)]
    then_bg = then[render["cells"]] if len(then) > render["cells"] else None
    now_bg = now[len(frames)] if background is not None else None
    if then_bg is not None or now_bg is not None:
        pairs.append({"label": "background frame", "then": placed(then_bg), "now": placed(now_bg)})
    return {"folder": render["folder"], "pairs": pairs, "width": stage[2] * scale, "height": stage[3] * scale,
            "anchor": (-left * scale, -top * scale)}


def detail_page(facts: Mapping[str, Any], nav: Nav, sources: str) -> str:
    """The detail page of one animation, written into its folder (ANIMATIONS/name/): a
    player over its frames (play, pause, step, speed, zoom, background, onion skin),
    every frame at one scale with the anchor point, links to its siblings and to the
    animations before and after it, the palette's entries with those in use marked, the
    rendered outputs, and what `zaviv info` tells of the file. sources names the folder
    of the animations' files, as the page shows it."""
    name = facts["name"]
    root = "../" * (name.count("/") + 2)
    info = facts["info"] or {"frames": [], "background": None}
    frames = info["frames"]
    everything = frames + ([info["background"]] if info["background"] else [])
    stage = _stage(everything)
    scale = _scale(stage[2], stage[3], FRAME_ROOM)
    rendered = facts["rendered"]

    def src(frame: Mapping[str, Any], file: str) -> Optional[str]:
        return f"{FRAMES}/{file}" if rendered and frame["w"] and frame["h"] else None

    figures = [_figure(f"frame {i}", f, src(f, frame_name(i)), stage, scale) for i, f in enumerate(frames)]
    background = info["background"]
    if background is not None:
        figures.append(_figure("background frame", background, src(background, BACKGROUND_NAME), stage, scale))
    used = set(facts["used"])
    colours = _swatch(colours_of(facts["colours"])[:facts["held"]], used)
    obj, action, direction = _parts(name)
    pal = facts["palette"]

    def page_of(other: Optional[str]) -> Optional[Dict[str, str]]:
        return None if other is None else {"name": other, "href": href(f"{root}{ANIMATIONS}/{other}/{DETAIL}"),
                                           "direction": _parts(other)[2]}

    compare = _compare(facts["render"], frames, info["background"]) if facts["render"] else None
    downloads = [(APNG, "animated PNG"), (SHEET_IMAGE, "sprite sheet"), (SHEET_JSON, "sheet's JSON")]
    return _render("detail.html", title=name, root=root, facts=facts, info=facts["info"], obj=obj, action=action,
                   direction=direction, figures=figures, stage=stage, scale=scale, colours=colours,
                   used=len(used), flags=flags(facts), sources=sources,
                   palette_href=None if pal is None else f"{root}{PALETTES}/{palette_page(pal)}",
                   previous=page_of(nav.previous), next=page_of(nav.next),
                   siblings=[page_of(s) for s in nav.siblings],
                   frame_files=[f["src"] for f in figures[:len(frames)]],
                   downloads=downloads if rendered else [], compare=compare)


def palette_page_text(name: str, colours: Sequence[Color], users: Sequence[Mapping[str, Any]],
                      sources: str = "") -> str:
    """The page of one palette file (name: its path as the pages show it): every colour
    it holds; for each entry in use, the animations that paint with it and with how many
    pixels; and every animation that uses the palette."""
    ordered = sorted(users, key=lambda f: display_key(f["name"]))
    # For each entry, its painters as pairs (the painter's place among the tiles, its
    # pixels), flat: the page lists them from the tiles' links when an entry opens, so
    # that a palette of a thousand animations is not a page of a hundred thousand links.
    painting: Dict[int, List[int]] = {}
    for place, facts in enumerate(ordered):
        for i, pixels in zip(facts["used"], facts["counts"]):
            painting.setdefault(i, []).extend((place, pixels))
    cells = _swatch(colours, set(painting))
    entries = [{"i": i, "cell": cells[i] if i < len(cells) else None, "users": len(pairs) // 2,
                "pixels": sum(pairs[1::2])} for i, pairs in sorted(painting.items())]
    painters = json.dumps({str(i): pairs for i, pairs in painting.items()}, separators=(",", ":"))
    tiles = [_tile(f, {}) for f in ordered]
    return _render("palette.html", title=name, root="../", name=name, colours=cells, tiles=tiles,
                   used=len(painting), entries=entries, sources=sources, painters=painters)


__all__ = ["ANIMATIONS", "DETAIL", "FLAGS", "INDEX", "PALETTES", "PALETTE_PAGE", "PALETTE_SCRIPT", "PIXELS", "RENDER",
           "SCRIPT", "STATIC", "STYLESHEET", "Facts", "Nav", "breakable", "colours_hex", "colours_of", "detail_page",
           "display_key", "failed_facts", "fits", "flags", "href", "index_page", "navs", "page_text", "palette_page",
           "palette_page_text", "plural", "static_file", "usable"]
