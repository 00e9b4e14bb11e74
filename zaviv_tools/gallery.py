"""zaviv gallery: a static site that shows every animation of a project, callable from
Python as the command runs it.

    import zaviv_tools.gallery
    zaviv_tools.gallery.gallery(["project/anims"], "site")   # then open site/index.html

Each animation is rendered as `zaviv render` renders it (frames, animated PNG, sprite
sheet) into its folder of the site, with a detail page; then come the index and a page
per palette (gallery_pages.py makes the pages' text). A re-run renders only what changed.
"""
import base64
import contextlib
import io
import json
import os
import stat
import zlib
from dataclasses import dataclass, replace
from typing import Any, Dict, List, Mapping, Optional, Sequence, Set, Tuple

from PIL import Image

from . import _json, _native, batch, current
from ._digests import pixels_digest
from ._files import open_regular, remove_below, write_file
from ._outputs import APNG, BACKGROUND_NAME, FRAMES, SHEET_IMAGE, SHEET_JSON, STAMP, frame_name, is_frame_name
from ._types import Frame, Frames, PathLike
from .animation import Animation, LoadError, frame_ms, load
from .console import warning
from .edits import read_render, render_folder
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
OWN = (DETAIL, PIXELS, STAMP, APNG, SHEET_IMAGE, SHEET_JSON)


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
    seen: Optional[Dict[str, Any]] = None  # what the files were when the digest was taken (current.made)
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


def compare_render(job: GalleryJob, animation: Animation, had: Sequence[str], written: List[str],
                   left: List[str]) -> Optional[Dict[str, Any]]:
    """Where the animation's render folder (below job.renders) shows other frames than
    the animation does now (an edit not built yet, or the animation changed since the
    render): those frames, written into RENDER of its site folder, as the detail page
    shows them beside the animation's; None when there is no such folder or it shows
    the same. Adds the files it writes to written; the files of an earlier comparison
    (in had, the folder's record) that this one does not write go, as remove_gone
    removes (a link left is said in left)."""
    folder = _render_folder_of(job)
    then: Optional[Frames] = None
    if job.renders is not None and render_folder(folder) == os.path.normpath(folder):
        then = read_render(folder)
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
                    written.append(f"{RENDER}/{name}")
                    src = f"{RENDER}/{name}"
                frames.append({"w": f.width, "h": f.height, "x": f.x_offset, "y": f.y_offset, "shadow": f.shadow,
                               "src": src})
            compared = {"folder": os.path.basename(os.path.normpath(job.renders or "")) + "/" + job.shown,
                        "cells": len(then.cells), "frames": frames}
    stale = [name for name in had if name.startswith(RENDER + "/") and name not in written]
    if stale:
        site = os.open(job.root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            below = os.path.relpath(job.out, job.root).replace(os.sep, "/")
            for name in stale:
                _remove(site, f"{below}/{name}", job.root, left)
            with contextlib.suppress(OSError):  # not empty, or not there: left
                os.rmdir(f"{below}/{RENDER}", dir_fd=site)
        finally:
            os.close(site)
    return compared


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


def write_page(job: GalleryJob, facts: Facts, files: Sequence[str]) -> None:
    """The animation's detail page, then its stamp (last: see current.py), which records
    the files written in its folder (files, the page and the stamp) and the site's
    identity: what a later run may remove when the animation is gone."""
    write_file(os.path.join(job.out, DETAIL), detail_page(facts, job.nav, _sources(job.base)).encode("utf-8"), job.root)
    written = sorted({*files, DETAIL, STAMP})
    ok = facts["error"] is None
    current.write(job.out, {**current.record(job.digest if ok else None, job.seen if ok else None), "facts": facts,
                          "nav": job.nav.key(), "files": written, "site": site_id(job.root)}, job.root)


def site_id(out: str) -> List[int]:
    """The site folder's identity (device and inode): a record that names another was
    not written in this folder (a site copied, unpacked or forged), and nothing it names
    is removed."""
    found = os.stat(out)
    return [found.st_dev, found.st_ino]


def own_name(name: Any) -> bool:
    """Whether name (relative to an animation's folder) is one that the gallery writes
    there: a name of OWN, or frames/ or RENDER/ and a name that render gives a frame file."""
    if not isinstance(name, str):
        return False
    folder, _, file = name.partition("/")
    return name in OWN or (folder in (FRAMES, RENDER) and is_frame_name(file))


def recorded(found: Any, out: str) -> List[str]:
    """The files that a stamp records as written in its folder, when it was written in
    this site; only names of the gallery's own form (own_name)."""
    if not isinstance(found, dict) or found.get("site") != site_id(out) or not isinstance(found.get("files"), list):
        return []
    return [name for name in found["files"] if own_name(name)]


def rendered_files(animation: Animation) -> List[str]:
    """The files that Animation.write wrote for OUTPUTS into an animation's folder."""
    frames = [frame_name(i) for i, f in enumerate(animation.frames) if not f.empty]
    if animation.background is not None and not animation.background.empty:
        frames.append(BACKGROUND_NAME)
    return [f"{FRAMES}/{name}" for name in frames] + [APNG, SHEET_IMAGE, SHEET_JSON]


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
    # What this folder holds of the gallery's: what its stamp recorded, and what is written now.
    before = recorded(current.read(job.out), job.root)
    files = list(before)
    left: List[str] = []
    try:
        animation = load(job.name, job.palette)
        files += rendered_files(animation)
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
                then: List[str] = []
                facts = {**facts, "render": compare_render(job, animation, before, then, left)}
                files = [name for name in files if not name.startswith(RENDER + "/")] + then
            except (ValueError, OSError, MemoryError, Image.DecompressionBombError) as e:
                # What reading a damaged or hostile render folder raises (see read_render)
                # costs the comparison, not the page.
                said = f"its render folder {_render_folder_of(job)} is not compared: {reason(e)}"
                facts = {**facts, "warnings": facts["warnings"] + [said]}
            palette_file = animation.palette_path
            animation = None  # its images go before those of the index render come
            if palette_file is not None:
                files.append(PIXELS)
                counts = write_pixels(job, palette_file)
                facts = {**facts, "counts": [counts[i] for i in facts["used"]]}
        write_page(job, facts, files)
    except (OSError, LoadError) as e:
        return GalleryOutcome(job.name, reason(e), facts=failed_facts(job.shown, reason(e)))
    return GalleryOutcome(job.name, facts["error"], list(facts["warnings"]) + left, facts=facts)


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


def _listed(folder: str) -> List[str]:
    try:
        return os.listdir(folder)
    except OSError:
        return []


def _link_left(path: str) -> str:
    return f"{path}: a symbolic link, left as it is: the gallery removes nothing through a link"


def _remove(folder: int, name: str, path: str, left: List[str]) -> None:
    # The file name below the open folder (path names it for a line), through no link; a
    # link met is left and said in left.
    link = remove_below(folder, name, path)
    if link is not None:
        left.append(_link_left(os.path.join(path, *link.split("/"))))


def _stamp_at(folder: int) -> Any:
    # The stamp in the open folder, read without following a link; None when there is
    # none, it is no regular file or it is damaged.
    try:
        fd = os.open(STAMP, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=folder)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode) or os.fstat(fd).st_size > _json.MAX_BYTES:
            return None
        try:
            return _json.loads(f.read())
        except ValueError:
            return None


def remove_gone(out: str, names: Set[str]) -> List[str]:
    """Removes the files that the gallery wrote for the animations not among names, as
    each one's stamp records them (written in this site: site_id), the stamp last, and
    the folders that this leaves empty. Below out nothing is followed through a link,
    and no link is removed: gives a line for each link that was left."""
    left: List[str] = []
    top = os.path.join(out, ANIMATIONS)
    if os.path.islink(top):
        return [_link_left(top)]
    if not os.path.isdir(top):  # no animation rendered yet
        return left
    gone: Set[str] = set()
    # fwalk opens each folder below top without following a link, and hands it over open.
    for folder, dirs, files, fd in os.fwalk(top, follow_symlinks=False):
        for d in dirs:
            if os.path.islink(os.path.join(folder, d)):
                left.append(_link_left(os.path.join(folder, d)))
        name = os.path.relpath(folder, top).replace(os.sep, "/")
        if STAMP not in files or name in names:
            continue
        gone.add(name)
        own = recorded(_stamp_at(fd), out)
        for file in sorted(own, key=lambda n: n == STAMP):
            _remove(fd, file, folder, left)
    # Then the folders left empty: of those gone, their frames/ and RENDER/ and the folders above them.
    emptied = {f"{g}/{sub}" for g in gone for sub in (FRAMES, RENDER)} | {
        "/".join(g.split("/")[:i]) for g in gone for i in range(1, g.count("/") + 2)}
    for folder, dirs, _, fd in os.fwalk(top, topdown=False, follow_symlinks=False):
        for d in dirs:
            if os.path.relpath(os.path.join(folder, d), top).replace(os.sep, "/") in emptied:
                with contextlib.suppress(OSError):  # not empty, or a link: left
                    os.rmdir(d, dir_fd=fd)
    return left


def write_palettes(out: str, facts: Sequence[Facts], sources: str, before: Sequence[str]) -> List[str]:
    """A page per palette file in use, and none for one that is not: the pages that the
    site's mark recorded (before) and that are no longer in use are removed, never
    through a link (lines for the links left, as remove_gone gives them); and
    PALETTE_SCRIPT, every palette's colours as rendered, for a detail page to preview an
    animation with another palette of the project."""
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
    write_mark(out, sorted(pages))
    left = [_link_left(folder)] if os.path.islink(folder) else []
    stale = [page for page in before if page not in pages]
    if stale:
        site = os.open(out, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            for page in stale:
                _remove(site, f"{PALETTES}/{page}", out, left)
        finally:
            os.close(site)
    text = f"zavivPalettes({json.dumps(dict(sorted(rendered.items())), separators=(',', ':'))});\n"
    write_changed(os.path.join(out, PALETTE_SCRIPT), text.encode("utf-8"), out)
    return left


def mark_record(out: str) -> List[str]:
    """The palette pages that the site's mark records, when the mark was written in this
    site (site_id); none for a mark of any other making."""
    try:
        found = _json.read(os.path.join(out, MARK))
    except (OSError, ValueError):
        return []
    if not isinstance(found, dict) or found.get("site") != site_id(out) or not isinstance(found.get("palettes"), list):
        return []
    return [page for page in found["palettes"] if isinstance(page, str) and PALETTE_PAGE.fullmatch(page)]


def write_mark(out: str, pages: Sequence[str]) -> None:
    """The site's mark: what makes the folder one that the gallery writes into, and the
    record of its palette pages."""
    record = {"zaviv": "A site that zaviv gallery wrote.", "site": site_id(out), "palettes": list(pages)}
    write_changed(os.path.join(out, MARK), (json.dumps(record) + "\n").encode(), out)


def plan(jobs: Sequence[GalleryJob], force: bool) -> Tuple[List[GalleryJob], List[Tuple[GalleryJob, Dict[str, Any]]]]:
    """The jobs to render, each with its digest, and the jobs whose outputs are current,
    each with its stamp."""
    todo, kept = [], []
    for job, digest, seen, found in current.plan(jobs, options_of, force):
        if found is not None and usable(found.get("facts"), job.shown):
            kept.append((replace(job, digest=digest, seen=seen), found))
        else:
            todo.append(replace(job, digest=digest, seen=seen))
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
    before: List[str] = []
    if all_jobs:
        os.makedirs(out, exist_ok=True)
        before = mark_record(out)
        write_mark(out, before)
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
            write_page(job, found["facts"], recorded(found, out))
        facts.append(found["facts"])
    sources = _sources(base)
    left = remove_gone(out, set(shown)) + write_palettes(out, facts, sources, before)
    for name in STATIC:
        write_changed(os.path.join(out, name), static_file(name), out)
    index = os.path.join(out, INDEX)
    title = f"{os.path.basename(base) or base}: zaviv gallery"
    write_changed(index, index_page(facts, title, sources).encode("utf-8"), out)
    for told in dict.fromkeys(left):  # each link once, however many names lie below it
        warning(told)
    return Site(index, failed)


__all__: Sequence[str] = ["GalleryJob", "Site", "gallery", "gallery_one"]
