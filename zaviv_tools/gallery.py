"""The pages of `zaviv gallery`: facts in, HTML text out.

Pure functions, so that what a page shows can be tested without a browser. Every text
that comes from a file (names, palette references, messages) goes through `_text` or
`_href`, never into the page as it is. The pages link their style and script
(gallery.css, gallery.js, shipped beside this module) and every image, which the
browser fetches when it needs them: the index stays small however many tiles it has.
"""
import html
import os
from dataclasses import dataclass
from importlib import resources
from typing import Any, Collection, Dict, List, Mapping, Optional, Sequence, Tuple
from urllib.parse import quote

Color = Tuple[int, int, int, int]

# The site's own files; the animations' folders go below ANIMATIONS, so that no name
# of an animation can meet one of these.
STATIC = ("gallery.css", "gallery.js")
ANIMATIONS = "anim"
DETAIL = "detail.html"

# The flags a tile can carry: (token in data-f, label of its filter toggle).
FLAGS = (("warn", "warnings"), ("fail", "failed"), ("shadow", "shadow frames"), ("bg", "background frame"),
         ("nopal", "palette missing"))


@dataclass(frozen=True)
class Tile:
    """What the index shows of one animation. Small and picklable: a worker process
    sends it back instead of any image. name is the path below the common root, with
    '/' between folders; rendered says that animation.png and the frames exist, page
    that the detail page does."""

    name: str
    frames: int = 0
    width: int = 0
    height: int = 0
    speed: int = 0
    frame_ms: int = 0
    shadow_frames: int = 0
    background: bool = False
    palette_reference: str = ""
    palette_found: bool = False
    warnings: Tuple[str, ...] = ()
    error: Optional[str] = None
    rendered: bool = False
    page: bool = False

    @property
    def folder(self) -> str:
        return os.path.dirname(self.name)

    @property
    def flags(self) -> List[str]:
        has = {"warn": bool(self.warnings), "fail": self.error is not None, "shadow": self.shadow_frames > 0,
               "bg": self.background, "nopal": not self.palette_found}
        return [token for token, _ in FLAGS if has[token]]


def static_file(name: str) -> bytes:
    """The bytes of one of STATIC, as shipped in the package."""
    return resources.read_binary(__package__ or "zaviv_tools", name)


def _text(value: object) -> str:
    """value as HTML text or attribute value. A name that is not UTF-8 (kept by the file
    system's decoding as surrogates) shows its undecodable bytes as U+FFFD."""
    shown = str(value).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return html.escape(shown, quote=True)


def _href(path: str) -> str:
    """A relative path as a URL in an attribute: every byte that means something in a
    URL (%, #, ?, spaces, non-ASCII) percent-encoded, '/' kept."""
    return html.escape(quote(os.fsencode(path)), quote=True)


def plural(n: int, word: str) -> str:
    return f"{n} {word}{'' if n == 1 else 's'}"


def _scaled(width: int, height: int, room: int) -> Tuple[int, int, int]:
    """The whole-number scale (1 to 16) that fits width x height into room pixels
    without smoothing, and the scaled size."""
    scale = max(1, min(16, room // max(width, height, 1)))
    return scale, width * scale, height * scale


def _head(title: str, root: str) -> List[str]:
    return ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
            '<meta name="viewport" content="width=device-width, initial-scale=1">',
            f"<title>{_text(title)}</title>", f'<link rel="stylesheet" href="{root}gallery.css">', "</head>"]


def _facts_line(tile: Tile) -> str:
    size = f" · {tile.width}×{tile.height}" if tile.rendered else ""
    return (f"{plural(tile.frames, 'frame')}{size} · {tile.frame_ms} ms"
            + ("" if tile.speed == tile.frame_ms else f" (speed {tile.speed})"))


def _marks(tile: Tile) -> List[str]:
    marks = []
    if tile.shadow_frames:
        marks.append(f'<span class="mark">{plural(tile.shadow_frames, "shadow frame")}</span>')
    if tile.background:
        marks.append('<span class="mark">background frame</span>')
    return marks


def _palette_line(tile: Tile) -> str:
    state = "found" if tile.palette_found else '<strong class="bad">missing</strong>'
    return f'<p>palette <code>{_text(tile.palette_reference)}</code>: {state}</p>'


def _problems(tile: Tile) -> List[str]:
    lines = [f'<p class="fail">failed: {_text(tile.error)}</p>'] if tile.error is not None else []
    if tile.warnings:
        lines.append('<ul class="warn">' + "".join(f"<li>{_text(w)}</li>" for w in tile.warnings) + "</ul>")
    return lines


def _tile(tile: Tile) -> str:
    base = f"{ANIMATIONS}/{tile.name}/"
    parts = [f'<li class="tile" data-f="{" ".join(tile.flags)}">']
    if tile.rendered:
        _, w, h = _scaled(tile.width, tile.height, 128)
        parts.append(f'<img src="{_href(base + "animation.png")}" width="{w}" height="{h}" loading="lazy" '
                     f'alt="{_text(tile.name)}, playing">')
    name = _text(tile.name)
    parts.append(f'<h3 class="n"><a href="{_href(base + DETAIL)}">{name}</a></h3>' if tile.page
                 else f'<h3 class="n">{name}</h3>')
    if tile.error is None or tile.frames:
        parts.append(f"<p>{_facts_line(tile)}</p>")
    marks = _marks(tile)
    if marks:
        parts.append("<p>" + " ".join(marks) + "</p>")
    if tile.page:
        parts.append(_palette_line(tile))
    parts += _problems(tile)
    parts.append("</li>")
    return "".join(parts)


def _groups(tiles: Sequence[Tile]) -> List[Tuple[str, List[Tile]]]:
    groups: Dict[str, List[Tile]] = {}
    for tile in tiles:
        groups.setdefault(tile.folder, []).append(tile)
    return sorted(groups.items())


def _folder_label(folder: str) -> str:
    return _text(folder + "/") if folder else "(top folder)"


def _filter(tiles: Sequence[Tile], counts: Mapping[str, int]) -> List[str]:
    # Hidden until the script shows it: without the script it would do nothing.
    toggles = "".join(f'<label><input type="checkbox" name="f" value="{token}"> {label} ({counts[token]})</label>'
                      for token, label in FLAGS)
    return ['<form id="filter" role="search" hidden>',
            '<label for="q">Filter by name</label> <input id="q" name="q" type="search" autocomplete="off">',
            f'<fieldset><legend>Only animations with</legend>{toggles}</fieldset>',
            f'<p id="shown" aria-live="polite">{len(tiles)} of {plural(len(tiles), "animation")} shown</p>', "</form>"]


def index_page(tiles: Sequence[Tile], title: str) -> str:
    """The index: counts, a table of contents of the folders, the filter, and one tile
    per animation grouped by folder, in the order given within each folder."""
    groups = _groups(tiles)
    count = {token: sum(token in t.flags for t in tiles) for token, _ in FLAGS}
    summary = (f"{plural(len(tiles), 'animation')} in {plural(len(groups), 'folder')}: "
               f'<span class="fail">{count["fail"]} failed</span>, '
               f'<span class="warn">{count["warn"]} with warnings</span>, '
               f'{count["nopal"]} with the palette missing, {count["shadow"]} with shadow frames, '
               f'{count["bg"]} with a background frame')
    out = _head(title, "") + ["<body>", "<header>", f"<h1>{_text(title)}</h1>", f'<p id="counts">{summary}</p>',
                              *_filter(tiles, count), "</header>",
                              '<nav aria-label="Folders"><h2>Folders</h2><ol>']
    out += [f'<li><a href="#f{i}">{_folder_label(folder)}</a> ({len(group)})</li>'
            for i, (folder, group) in enumerate(groups)]
    out.append("</ol></nav>")
    out.append("<main>")
    for i, (folder, group) in enumerate(groups):
        out.append(f'<section class="folder" id="f{i}" aria-labelledby="h{i}">'
                   f'<h2 id="h{i}">{_folder_label(folder)}</h2><ul class="tiles">')
        out += [_tile(t) for t in group]
        out.append("</ul></section>")
    out += ["</main>", '<script src="gallery.js"></script>', "</body>", "</html>", ""]
    return "\n".join(out)


def _frame_figure(label: str, frame: Mapping[str, Any], src: Optional[str]) -> str:
    """A frame at its own size and enlarged on a stage that also holds the anchor point
    (0, 0), marked with a cross, so that the offsets can be seen."""
    w, h, x, y = frame["width"], frame["height"], frame["x_offset"], frame["y_offset"]
    caption = (f"{label}: {w}×{h} at x {x}, y {y}; {plural(frame['runs'], 'run')}"
               + ("; shadow frame" if frame["shadow"] else ""))
    cls = "frame shadow" if frame["shadow"] else "frame"
    if src is None:
        return f'<figure class="{cls}"><p>no pixels</p><figcaption>{caption}</figcaption></figure>'
    left, top = min(x, 0), min(y, 0)
    stage_w, stage_h = max(x + w, 1) - left, max(y + h, 1) - top
    scale, stage_w, stage_h = _scaled(stage_w, stage_h, 192)
    alt = _text(f"{label}, {w}×{h}")
    return (f'<figure class="{cls}"><img src="{src}" width="{w}" height="{h}" alt="{alt}">'
            f'<div class="stage" style="width:{stage_w}px;height:{stage_h}px">'
            f'<img src="{src}" style="left:{(x - left) * scale}px;top:{(y - top) * scale}px" '
            f'width="{w * scale}" height="{h * scale}" alt="{alt}, enlarged {scale} times">'
            f'<span class="anchor" style="left:{-left * scale}px;top:{-top * scale}px" '
            f'title="anchor point"></span></div><figcaption>{caption}</figcaption></figure>')


def _swatch(palette: Sequence[Color], used: Collection[int]) -> List[str]:
    cells = []
    for i, (r, g, b, a) in enumerate(palette):
        # Dark numbers on light colours; a colour mostly transparent shows the light
        # checkerboard behind it.
        light = a < 128 or 0.2126 * r + 0.7152 * g + 0.0722 * b > 140
        cls = ("u " if i in used else "") + ("d" if light else "l")
        cells.append(f'<li class="{cls}" style="background:rgba({r},{g},{b},{a / 255:.3g})" '
                     f'title="{i}: #{r:02x}{g:02x}{b:02x}, alpha {a}{", used" if i in used else ""}">{i}</li>')
    uses = f"{len(used)} {'index' if len(used) == 1 else 'indices'}"
    return [f"<h2>Palette</h2><p>{len(palette)} colours; the animation uses {uses}, outlined.</p>",
            '<ol class="swatch" start="0">', *cells, "</ol>"]


def _info_table(info: Mapping[str, Any]) -> List[str]:
    p = info["palette"]
    rows = [("magic header", "yes" if info["magic"] else "no"), ("speed", info["speed"]),
            ("frames", f"{info['frame_count']} (stored count {info['stored_count']})"),
            ("background frame", "yes" if info["has_background"] else "no"),
            ("palette reference", f"{p['reference']} ({p['reference_size']} bytes)"),
            ("palette found at", p["found"] or "not found beside the animation or above it")]
    if p["given"]:
        rows.append(("palette used instead", p["given"]))
    rows += [("message", m) for m in info["warnings"]]
    if info["error"]:
        rows.append(("error", info["error"]))
    return ['<table class="facts">'] + [f"<tr><th>{_text(k)}</th><td>{_text(v)}</td></tr>" for k, v in rows] \
        + ["</table>"]


def detail_page(tile: Tile, info: Mapping[str, Any], source: str, palette: Optional[Sequence[Color]],
                used: Collection[int]) -> str:
    """The detail page of one animation, written into its folder (ANIMATIONS/name/):
    the animation, every frame with its offsets and the anchor point, the background
    frame, the palette swatch (when the animation rendered) with the indices it uses
    picked out, the facts of `zaviv info` (info, as describe gives them) and links to
    what render wrote and to the animation file (source, relative to the page)."""
    root = "../" * (tile.name.count("/") + 2)
    out = _head(f"{tile.name}: zaviv gallery", root) + ["<body>", "<header>",
                                                        f'<p><a href="{root}index.html">Index</a></p>',
                                                        f"<h1>{_text(tile.name)}</h1>", *_problems(tile), "</header>",
                                                        "<main>"]
    links = [(source, "animation file")]
    if tile.rendered:
        _, w, h = _scaled(tile.width, tile.height, 256)
        out.append(f'<img class="anim" src="animation.png" width="{w}" height="{h}" alt="{_text(tile.name)}, playing">')
        out.append(f"<p>{_facts_line(tile)}</p>")
        links = [("frames/", "frames/"), ("sheet.png", "sheet.png"), ("sheet.json", "sheet.json"),
                 ("animation.png", "animation.png")] + links
    out.append("<ul class=\"links\">" + "".join(f'<li><a href="{_href(h)}">{_text(t)}</a></li>' for h, t in links)
               + "</ul>")
    out.append(f"<h2>Frames</h2><p>{plural(info['frame_count'], 'frame')}; the cross marks the anchor point.</p>")
    out.append('<div class="frames">')
    for i, frame in enumerate(info["frames"]):
        shown = tile.rendered and frame["width"] > 0 and frame["height"] > 0
        out.append(_frame_figure(f"frame {i}", frame, f"frames/frame_{i:03d}.png" if shown else None))
    background = info["background"]
    if background is not None:
        shown = tile.rendered and background["width"] > 0 and background["height"] > 0
        out.append(_frame_figure("background frame", background, "frames/background.png" if shown else None))
    out.append("</div>")
    if palette is not None:
        out += _swatch(palette, used)
    out += ["<h2>What the file holds</h2>", *_info_table(info), "</main>", "</body>", "</html>", ""]
    return "\n".join(out)


__all__ = ["ANIMATIONS", "DETAIL", "FLAGS", "STATIC", "Tile", "detail_page", "index_page", "plural", "static_file"]
