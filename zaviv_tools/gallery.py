"""zaviv gallery: a static site that shows every animation of a project, callable from
Python as the command runs it.

    import zaviv_tools.gallery
    zaviv_tools.gallery.gallery(["project/anims"], "site")   # then open site/index.html

Each animation is rendered as `zaviv render` renders it (frames, animated PNG, sprite
sheet) into its folder of the site, with a detail page; then come the index and a page
per palette (gallery_pages.py makes the pages' text). A re-run renders only what changed.
"""
import base64
import io
import json
import os
import zlib
from dataclasses import dataclass, replace
from typing import Any, Dict, List, Mapping, Optional, Sequence, Set, Tuple

from PIL import Image

from . import _native, batch, stamp
from ._files import open_regular, write_file
from ._stamps import pixels_digest
from ._types import Frame, Frames, PathLike
from .animation import Animation, LoadError, frame_ms, load
from .edits import BACKGROUND_NAME, FRAMES, frame_name, is_frame_name, read_render, render_folder
from .errors import ZavivError
from .errors import line as reason
from .gallery_pages import (
    ANIMATIONS,
    DETAIL,
    INDEX,
    PALETTE_PAGE,
    PALETTE_SCRIPT,
    PALETTES,
    PIXELS,
    RENDER,
    STATIC,
    Facts,
    Nav,
    colours_hex,
    colours_of,
    detail_page,
    failed_facts,
    index_page,
    navs,
    palette_page,
    palette_page_text,
    plural,
    static_file,
    usable,
)
from .info import describe
from .palettes import PaletteError, read_palette

# What the pages show: the frames, the animation playing, the sheet they link to.
OUTPUTS = ("frames", "apng", "sheet")
# The file that marks a folder as a site of zaviv gallery's.
MARK = ".zaviv-gallery"
# The files that the gallery writes in an animation's folder (frames/ aside).
OWN = (DETAIL, PIXELS, stamp.NAME, "animation.png", "sheet.png", "sheet.json")


@dataclass(frozen=True)
class GalleryJob:
    name: str  # the path as found
    shown: str  # the path below the common root, as the site shows it
    out: str  # the animation's folder in the site
    root: str  # the site's folder: no link below it is followed
    palette: Optional[str]
    base: str  # the common root, absolute
    nav: Nav
    digest: Optional[str] = None
    renders: Optional[str] = None  # the folder that zaviv render wrote these animations into


@dataclass(frozen=True)
class GalleryOutcome(batch.Outcome):
    facts: Optional[Facts] = None


def options_of(job: GalleryJob) -> Dict[str, Any]:
    options: Dict[str, Any] = {"outputs": list(OUTPUTS), "gallery": job.shown}
    if job.renders is not None:  # an edit in the render folder, or a new render, makes the page again
        options["render folder"] = _render_state(_render_folder_of(job))
    return options


def _render_folder_of(job: GalleryJob) -> str:
    return os.path.join(job.renders or "", *job.shown.split("/"))


def _render_state(folder: str) -> List[Any]:
    # The render folder's files as the file system tells them (name, size, time), read
    # without opening one: what changes when the folder is rendered again or edited.
    state = []
    for where in (folder, os.path.join(folder, FRAMES)):
        for name in sorted(_listed(where)):
            try:
                st = os.stat(os.path.join(where, name), follow_symlinks=False)
            except OSError:
                continue
            state.append([name, st.st_size, st.st_mtime_ns])
    return state


def _shown_frames(frames: Sequence[Frame]) -> List[Tuple[int, int, int, int, bool, str]]:
    return [(f.width, f.height, f.x_offset, f.y_offset, f.shadow, pixels_digest(f.image)) for f in frames]


def compare_render(job: GalleryJob, animation: Animation) -> Optional[Dict[str, Any]]:
    """Where the animation's render folder (below job.renders) shows other frames than
    the animation does now (an edit not built yet, or the animation changed since the
    render): those frames, written into RENDER of its site folder, as the detail page
    shows them beside the animation's; None when there is no such folder or it shows
    the same. The files of an earlier comparison that this one does not write go."""
    folder = _render_folder_of(job)
    then: Optional[Frames] = None
    if job.renders is not None and render_folder(folder) == os.path.normpath(folder):
        then = read_render(folder)
    written: List[str] = []
    compared = None
    if then is not None:
        before = then.cells + ([then.background] if then.background is not None else [])
        now = animation.frames + ([animation.background] if animation.background is not None else [])
        if _shown_frames(before) != _shown_frames(now):
            frames = []
            for i, f in enumerate(before):
                name = frame_name(i) if i < len(then.cells) else BACKGROUND_NAME
                src = None
                if f.width and f.height:
                    data = io.BytesIO()
                    f.image.save(data, "PNG")
                    write_file(os.path.join(job.out, RENDER, name), data.getvalue(), job.root)
                    written.append(name)
                    src = f"{RENDER}/{name}"
                frames.append({"w": f.width, "h": f.height, "x": f.x_offset, "y": f.y_offset, "shadow": f.shadow,
                               "src": src})
            compared = {"folder": os.path.basename(os.path.normpath(job.renders or "")) + "/" + job.shown,
                        "cells": len(then.cells), "frames": frames}
    _remove_frames(os.path.join(job.out, RENDER), keep=written)
    return compared


def _remove_frames(folder: str, keep: Sequence[str] = ()) -> None:
    # The frame files (named as render names them) of one of the gallery's folders of
    # frames but those to keep, then the folder when that leaves it empty.
    for name in _listed(folder):
        path = os.path.join(folder, name)
        if is_frame_name(name) and name not in keep and os.path.isfile(path) and not os.path.islink(path):
            os.unlink(path)
    try:
        os.rmdir(folder)
    except OSError:
        pass


def outside_palette(held: Optional[int], used: Set[int]) -> List[str]:
    """A warning when the animation paints with indices past the colours its palette
    file holds (held): the module fills a short palette up with black, and says nothing."""
    outside = sorted(i for i in used if held is not None and i >= held)
    if not outside:
        return []
    more = f" (and {len(outside) - 1} more)" if len(outside) > 1 else ""
    return [f"index {outside[0]}{more} is outside the palette, which holds {plural(held or 0, 'colour')}"]


def _held(path: Optional[str]) -> Optional[List[Tuple[int, int, int, int]]]:
    # The colours that the palette file holds, or None when it cannot be read.
    if path is None:
        return None
    try:
        return read_palette(path)
    except (OSError, PaletteError):
        return None


def _frame(frame: Mapping[str, Any]) -> Dict[str, Any]:
    return {"w": frame["width"], "h": frame["height"], "x": frame["x_offset"], "y": frame["y_offset"],
            "runs": frame["runs"], "shadow": frame["shadow"]}


def facts_of(job: GalleryJob, info: Mapping[str, Any], animation: Optional[Animation], error: Optional[str]) -> Facts:
    """What the pages show of one animation, as plain values (see gallery.py): no
    path of the machine, only paths below the common root or relative to it."""
    p = info["palette"]
    palette_file = animation.palette_path if animation is not None else (p["given"] or p["found"])
    held = _held(palette_file)
    loaded = animation.native if animation is not None else None
    used = set(loaded.used_indices) if loaded is not None else set()
    # The colours as rendered (the module fills a palette up to 256), of which the file
    # holds the first `held`: the swatch shows those, a preview paints with all.
    colours = animation.palette if animation is not None else held or []
    canvas = list(animation.canvas()) if animation is not None else [0, 0, 0, 0]
    warnings = (animation.warnings + outside_palette(len(held) if held is not None else None, used)
                if animation is not None else [])
    return {"name": job.shown, "frames": info["frame_count"], "canvas": canvas, "speed": info["speed"],
            "frame_ms": frame_ms(info["speed"]), "shadow_frames": sum(f["shadow"] for f in info["frames"]),
            "background": info["has_background"], "reference": p["reference"],
            "palette": None if palette_file is None
            else os.path.relpath(os.path.abspath(palette_file), job.base).replace(os.sep, "/"),
            "colours": colours_hex(colours), "held": len(held) if held is not None else len(colours),
            "used": sorted(used), "counts": [0] * len(used), "render": None, "warnings": warnings, "error": error,
            "rendered": animation is not None,
            "info": {"frames": [_frame(f) for f in info["frames"]],
                     "background": _frame(info["background"]) if info["background"] else None,
                     "magic": info["magic"], "stored_count": info["stored_count"],
                     "reference_size": p["reference_size"], "given": p["given"] is not None,
                     "messages": info["warnings"]}}


def _sources(base: str) -> str:
    # The folder of the animations' files, as the pages show it and a copied path starts.
    return os.path.basename(base) + "/"


def write_page(job: GalleryJob, facts: Facts) -> None:
    """The animation's detail page, then its stamp (last: see stamp.py)."""
    write_file(os.path.join(job.out, DETAIL), detail_page(facts, job.nav, _sources(job.base)).encode("utf-8"), job.root)
    stamp.write(job.out, {"digest": job.digest if facts["error"] is None else None, "facts": facts,
                          "nav": job.nav.key()}, job.root)


# Every palette entry i as the index render paints it: red i, alpha ENTRY, so that an
# entry tells apart from a shadow frame's pixel (opaque black) and from no pixel (all 0).
ENTRY, SHADOW = 254, 255
INDEX_COLOURS = [(i, 0, 0, ENTRY) for i in range(256)]
# The alpha of a pixel that an entry paints to 255, any other to 0: a mask for Pillow.
_PAINTED = bytes([255 if a == ENTRY else 0 for a in range(256)])


def write_pixels(job: GalleryJob, palette_file: str) -> List[int]:
    """Writes PIXELS into the animation's folder: every frame (the background last) as
    its palette indices, as the module places them, for the pages to read what entry
    a pixel paints and to paint it with another palette. Gives how many pixels of the
    ordinary frames each entry paints (256 counts).

    The module renders the animation once more with INDEX_COLOURS in place of its
    palette, so that no rule of where runs go is written twice. A frame is two planes
    of width x height bytes, zlib-compressed, in base64: the index render's red (the
    index) and its alpha (ENTRY, SHADOW for a shadow pixel, 0 for none)."""
    loaded = _native.load(os.fsencode(job.name), os.fsencode(palette_file), INDEX_COLOURS)
    if loaded.cause != _native.Error.NONE:
        raise LoadError(loaded.reason or "")
    counts = [0] * 256
    frames = []
    for f in loaded.frames:
        rgba = bytes(f.pixels) if f.pixels is not None and f.width and f.height else b""
        index, alpha = rgba[0::4], rgba[3::4]
        if rgba and not f.shadow:
            size = (f.width, f.height)
            painted = Image.frombytes("L", size, alpha.translate(_PAINTED))
            counts = [a + b for a, b in zip(counts, Image.frombytes("L", size, index).histogram(painted))]
        # Level 1: the planes are mostly runs; a higher level costs several times the
        # time of the rest of the render for a few per cent.
        frames.append([f.width if rgba else 0, f.height if rgba else 0,
                       base64.b64encode(zlib.compress(index + alpha, 1)).decode("ascii")])
    what = {"entry": ENTRY, "shadow": SHADOW, "frames": frames}  # the page reads the meanings from here
    text = f"zavivPixels({json.dumps(what, separators=(',', ':'))});\n"
    write_file(os.path.join(job.out, PIXELS), text.encode("ascii"), job.root)
    return counts


def gallery_one(job: GalleryJob) -> batch.Outcome:
    """Renders one animation into its folder of the site and writes its detail page
    there; sends back the facts, not the images."""
    animation: Optional[Animation] = None
    error = None
    try:
        animation = load(job.name, job.palette)
        animation.write(job.out, OUTPUTS, root=job.root)
    except (LoadError, OSError, PaletteError) as e:
        animation, error = None, reason(e)
    try:
        # What info tells of the file: from the load that rendered it, else a load of its own.
        info = describe(job.name, job.palette, animation.native if animation is not None else None)
    except OSError as e:
        facts = failed_facts(job.shown, reason(e))
    else:
        facts = facts_of(job, info, animation, error)
    try:
        if animation is not None:
            try:
                facts = {**facts, "render": compare_render(job, animation)}
            except (ValueError, OSError, MemoryError, Image.DecompressionBombError) as e:
                # What reading a damaged or hostile render folder raises (see read_render)
                # costs the comparison, not the page.
                said = f"its render folder {_render_folder_of(job)} is not compared: {reason(e)}"
                facts = {**facts, "warnings": facts["warnings"] + [said]}
            palette_file = animation.palette_path
            animation = None  # its images go before those of the index render come
            if palette_file is not None:
                counts = write_pixels(job, palette_file)
                facts = {**facts, "counts": [counts[i] for i in facts["used"]]}
        write_page(job, facts)
    except (OSError, LoadError) as e:
        return GalleryOutcome(job.name, reason(e), facts=failed_facts(job.shown, reason(e)))
    return GalleryOutcome(job.name, facts["error"], list(facts["warnings"]), facts=facts)


def foreign(out: str) -> Optional[str]:
    """Why out cannot be the site: it is there and is not one that the gallery made
    (nor an empty folder); None when it can."""
    try:
        names = os.listdir(out)
    except FileNotFoundError:
        return None
    except NotADirectoryError:
        return f"{out}: is not a folder; give a new folder, or a site that zaviv gallery wrote"
    if names and MARK not in names:
        return f"{out}: is not a site that zaviv gallery wrote; give a new or empty folder"
    return None


def write_changed(path: str, data: bytes, root: str) -> None:
    """Writes data at path unless the file there holds it already; root as the one
    writer takes it."""
    try:
        with open_regular(path) as f:
            if f.read(len(data) + 1) == data:
                return
    except OSError:
        pass
    write_file(path, data, root)


def _remove_own(folder: str) -> None:
    # The gallery's files of an animation that is gone; the user's own files stay, and
    # so does every folder that still holds one.
    for name in OWN:
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            os.unlink(path)
    for frames in (FRAMES, RENDER):
        _remove_frames(os.path.join(folder, frames))


def _listed(folder: str) -> List[str]:
    try:
        return os.listdir(folder)
    except OSError:
        return []


def remove_gone(out: str, names: Set[str]) -> None:
    """Removes the gallery's files of the animations that are not among names, and the
    folders that this leaves empty."""
    top = os.path.join(out, ANIMATIONS)
    gone = [folder for folder, _, files in os.walk(top)
            if stamp.NAME in files and os.path.relpath(folder, top).replace(os.sep, "/") not in names]
    for folder in gone:
        _remove_own(folder)
        while folder != top:
            try:
                os.rmdir(folder)
            except OSError:
                break
            folder = os.path.dirname(folder)


def write_palettes(out: str, facts: Sequence[Facts], sources: str) -> None:
    """A page per palette file in use, and none for one that is not; and PALETTE_SCRIPT,
    every palette's colours as rendered, for a detail page to preview an animation with
    another palette of the project."""
    users: Dict[str, List[Facts]] = {}
    for f in facts:
        if f["palette"] is not None:
            users.setdefault(f["palette"], []).append(f)
    folder = os.path.join(out, PALETTES)
    pages = set()
    rendered: Dict[str, str] = {}
    for name, using in users.items():
        page = palette_page(name)
        pages.add(page)
        # The colours as an animation that rendered saw them; any user's, else the first.
        seen = next((f for f in using if f["rendered"]), using[0])
        if seen["rendered"]:
            rendered[name] = seen["colours"]
        text = palette_page_text(name, colours_of(seen["colours"])[:seen["held"]], using, sources)
        write_changed(os.path.join(folder, page), text.encode("utf-8"), out)
    for name in _listed(folder):
        if PALETTE_PAGE.fullmatch(name) and name not in pages and os.path.isfile(os.path.join(folder, name)):
            os.unlink(os.path.join(folder, name))
    text = f"zavivPalettes({json.dumps(dict(sorted(rendered.items())), separators=(',', ':'))});\n"
    write_changed(os.path.join(out, PALETTE_SCRIPT), text.encode("utf-8"), out)


def plan(jobs: Sequence[GalleryJob], force: bool) -> Tuple[List[GalleryJob], List[Tuple[GalleryJob, Dict[str, Any]]]]:
    """The jobs to render, each with its digest, and the jobs whose outputs are current,
    each with its stamp."""
    todo, kept = [], []
    for job, digest, found in stamp.plan(jobs, options_of, force):
        if found is not None and usable(found.get("facts"), job.shown):
            kept.append((replace(job, digest=digest), found))
        else:
            todo.append(replace(job, digest=digest))
    return todo, kept


@dataclass(frozen=True)
class Site:
    """What a run of the gallery made: the index page (None when the paths held no
    animation and nothing was written) and the animations that failed, by the path as
    found; the site shows those as failed."""

    index: Optional[str]
    failed: Tuple[str, ...]


def gallery(paths: Sequence[PathLike], out: PathLike, palette: Optional[PathLike] = None, jobs: int = 1,
            glob: Optional[str] = None, force: bool = False, none_found: Optional[str] = None,
            renders: Optional[PathLike] = None) -> Site:
    """Writes the site of the animations found in paths (files, or folders walked as
    `zaviv render` walks them; glob chooses which files of a folder are animations) into
    the folder out: index.html, a page per animation and per palette, the rendered
    outputs below anim/. palette names a palette file to use for every animation; jobs
    is the number of processes. renders names the folder that `zaviv render` wrote these
    animations into (its --out, which mirrors their paths): where an animation's render
    folder shows other frames than the animation, its page shows both. Progress and the
    per-file lines go to the terminal as the command prints them (none_found is said when
    paths hold no animation).

    Raises ZavivError when out is there and is not a site that the gallery wrote, and
    OSError when a file of the site cannot be written; an animation that fails is in
    Site.failed and on its page."""
    out = os.fsdecode(out)
    given = None if palette is None else os.fsdecode(palette)
    refused = foreign(out)
    if refused is not None:
        raise ZavivError(refused)
    base, files = batch.find_inputs([os.fsdecode(p) for p in paths], glob)
    shown = [batch.relative_to(base, path).replace(os.sep, "/") for path in files]
    nav = navs(shown)
    folder = None if renders is None else os.fsdecode(renders)
    all_jobs = [GalleryJob(path, name, os.path.join(out, ANIMATIONS, name), out, given, base, nav[name],
                           renders=folder)
                for path, name in zip(files, shown)]
    if all_jobs:
        write_changed(os.path.join(out, MARK), b"A site that zaviv gallery wrote.\n", out)
    todo, kept = plan(all_jobs, force)
    outcomes: List[batch.Outcome] = []
    batch.run(todo, gallery_one, jobs, "rendered", "animations", outcomes.append, none_found, current=len(kept))
    failed = tuple(o.name for o in outcomes if o.error is not None)
    if not all_jobs:
        return Site(None, failed)
    # A job that broke outside what the worker catches comes back without its facts.
    facts = [o.facts if isinstance(o, GalleryOutcome) and o.facts else failed_facts(job.shown, o.error or "")
             for job, o in zip(todo, outcomes)]
    for job, found in kept:
        if found.get("nav") != job.nav.key():  # an animation came or went beside it
            write_page(job, found["facts"])
        facts.append(found["facts"])
    remove_gone(out, set(shown))
    sources = _sources(base)
    write_palettes(out, facts, sources)
    for name in STATIC:
        write_changed(os.path.join(out, name), static_file(name), out)
    index = os.path.join(out, INDEX)
    title = f"{os.path.basename(base) or base}: zaviv gallery"
    write_changed(index, index_page(facts, title, sources).encode("utf-8"), out)
    return Site(index, failed)


__all__: Sequence[str] = ["GalleryJob", "Site", "gallery", "gallery_one"]
