"""zaviv gallery: a static site that shows every animation of a project."""
import argparse
import os
from dataclasses import dataclass, replace
from typing import Any, Dict, List, Mapping, Optional, Sequence, Set, Tuple

from .. import batch, stamp
from .._files import open_regular, write_file
from ..animation import Animation, LoadError, frame_ms, load
from ..edits import is_frame_name
from ..gallery import (
    ANIMATIONS,
    DETAIL,
    INDEX,
    PALETTE_PAGE,
    PALETTES,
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
from ..info import describe
from ..palettes import PaletteError, read_palette
from . import SUMMARIES
from .common import NONE_FOUND, add_glob, add_jobs, add_palette, add_parser, check_palette, fail, reason

DESCRIPTION = """\
Renders each animation as `zaviv render` does (frames, animated PNG, sprite sheet) and
writes a static site around them: DIR/index.html, which opens from disk in any current
browser or from any static web server, with nothing fetched from the network and every
link relative.

The index groups the animations by object (a folder of actions), action (a folder) and
direction (a file), each tile playing; a folder tree that folds; a search by several
words of the path (`/` reaches it); a sort by name, frames, size or palette; filters by
flag. The search, sort and filters are kept in the page's address, so that Back and a
shared link restore them. Each animation has a page with a player (play, pause, step
with the arrow keys, speed, zoom, background, onion skin), every frame at one scale
with the anchor point, links to its sibling directions and to the animations before and
after it, its palette with the entries in use, and the rendered files to download. Each
palette has a page with its colours and every animation that uses it.

A re-run renders only the animations whose file, palette file or options changed
(a stamp beside each one's outputs records a digest of them; --force renders all of
them), and removes the pages of animations that are gone. DIR must be new, empty or a
site that zaviv gallery wrote: a user's own files in it are kept.

The animations' outputs go to DIR/anim/<path>/. Progress, error lines, the summary and
the exit status are those of `zaviv render`; the site is written even when some
animations failed, and shows them as failed."""

EPILOG = """\
examples:
  zaviv gallery project/ -o site            then open site/index.html
  zaviv gallery anims/ -o site --jobs 2 --palette pal/main.pal"""

# What the pages show: the frames, the animation playing, the sheet they link to.
OUTPUTS = ("frames", "apng", "sheet")
# The file that marks a folder as a site of zaviv gallery's.
MARK = ".zaviv-gallery"
# The files that the gallery writes in an animation's folder (frames/ aside).
OWN = (DETAIL, stamp.NAME, "animation.png", "sheet.png", "sheet.json")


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
    seen: Optional[Dict[str, Any]] = None  # what the files were when the digest was taken (stamp.made)


@dataclass(frozen=True)
class GalleryOutcome(batch.Outcome):
    facts: Optional[Facts] = None


def options_of(job: GalleryJob) -> Dict[str, Any]:
    return {"outputs": list(OUTPUTS), "gallery": job.shown}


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
    if animation is not None:
        colours = animation.palette[:len(held)] if held is not None else animation.palette
    else:
        colours = held or []
    canvas = list(animation.canvas()) if animation is not None else [0, 0, 0, 0]
    warnings = (animation.warnings + outside_palette(len(held) if held is not None else None, used)
                if animation is not None else [])
    return {"name": job.shown, "frames": info["frame_count"], "canvas": canvas, "speed": info["speed"],
            "frame_ms": frame_ms(info["speed"]), "shadow_frames": sum(f["shadow"] for f in info["frames"]),
            "background": info["has_background"], "reference": p["reference"],
            "palette": None if palette_file is None
            else os.path.relpath(os.path.abspath(palette_file), job.base).replace(os.sep, "/"),
            "colours": colours_hex(colours), "used": sorted(used), "warnings": warnings, "error": error,
            "rendered": animation is not None,
            "info": {"frames": [_frame(f) for f in info["frames"]],
                     "background": _frame(info["background"]) if info["background"] else None,
                     "magic": info["magic"], "stored_count": info["stored_count"],
                     "reference_size": p["reference_size"], "given": p["given"] is not None,
                     "messages": info["warnings"]}}


def _sources(job: GalleryJob) -> str:
    return os.path.basename(job.base) + "/"


def write_page(job: GalleryJob, facts: Facts) -> None:
    """The animation's detail page, then its stamp (last: see stamp.py)."""
    write_file(os.path.join(job.out, DETAIL), detail_page(facts, job.nav, _sources(job)).encode("utf-8"), job.root)
    ok = facts["error"] is None
    stamp.write(job.out, {**stamp.record(job.digest if ok else None, job.seen if ok else None), "facts": facts,
                          "nav": job.nav.key()}, job.root)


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
        write_page(job, facts)
    except OSError as e:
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
    frames = os.path.join(folder, "frames")
    for names, where in ((OWN, folder), ([n for n in _listed(frames) if is_frame_name(n)], frames)):
        for name in names:
            path = os.path.join(where, name)
            if os.path.isfile(path) and not os.path.islink(path):
                os.unlink(path)
    try:
        os.rmdir(frames)
    except OSError:
        pass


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


def write_palettes(out: str, facts: Sequence[Facts]) -> None:
    """A page per palette file in use, and none for one that is not."""
    users: Dict[str, List[Facts]] = {}
    for f in facts:
        if f["palette"] is not None:
            users.setdefault(f["palette"], []).append(f)
    folder = os.path.join(out, PALETTES)
    pages = set()
    for name, using in users.items():
        page = palette_page(name)
        pages.add(page)
        # The colours as an animation that rendered saw them; any user's, else the first.
        seen = next((f for f in using if f["rendered"]), using[0])
        write_changed(os.path.join(folder, page),
                      palette_page_text(name, colours_of(seen["colours"]), using).encode("utf-8"), out)
    for name in _listed(folder):
        if PALETTE_PAGE.fullmatch(name) and name not in pages and os.path.isfile(os.path.join(folder, name)):
            os.unlink(os.path.join(folder, name))


def plan(jobs: Sequence[GalleryJob], force: bool) -> Tuple[List[GalleryJob], List[Tuple[GalleryJob, Dict[str, Any]]]]:
    """The jobs to render, each with its digest, and the jobs whose outputs are current,
    each with its stamp."""
    todo, kept = [], []
    for job, digest, seen, found in stamp.plan(jobs, options_of, force):
        if found is not None and usable(found.get("facts"), job.shown):
            kept.append((replace(job, digest=digest, seen=seen), found))
        else:
            todo.append(replace(job, digest=digest, seen=seen))
    return todo, kept


def run(args: argparse.Namespace) -> int:
    check_palette(args)
    refused = foreign(args.out)
    if refused is not None:
        return fail(refused)
    base, files = batch.find_inputs(args.paths, args.glob)
    shown = [batch.relative_to(base, path).replace(os.sep, "/") for path in files]
    nav = navs(shown)
    jobs = [GalleryJob(path, name, os.path.join(args.out, ANIMATIONS, name), args.out, args.palette, base, nav[name])
            for path, name in zip(files, shown)]
    if jobs:
        try:
            write_changed(os.path.join(args.out, MARK), b"A site that zaviv gallery wrote.\n", args.out)
        except OSError as e:
            return fail(reason(e))
    todo, kept = plan(jobs, args.force)
    outcomes: List[batch.Outcome] = []
    status = batch.run(todo, gallery_one, args.jobs, "rendered", "animations", outcomes.append, NONE_FOUND,
                       current=len(kept))
    if not jobs:
        return status
    # A job that broke outside what the worker catches comes back without its facts.
    facts = [o.facts if isinstance(o, GalleryOutcome) and o.facts else failed_facts(job.shown, o.error or "")
             for job, o in zip(todo, outcomes)]
    try:
        for job, found in kept:
            if found.get("nav") != job.nav.key():  # an animation came or went beside it
                write_page(job, found["facts"])
            facts.append(found["facts"])
        remove_gone(args.out, set(shown))
        write_palettes(args.out, facts)
        for name in STATIC:
            write_changed(os.path.join(args.out, name), static_file(name), args.out)
        index = os.path.join(args.out, INDEX)
        title = f"{os.path.basename(base) or base}: zaviv gallery"
        write_changed(index, index_page(facts, title).encode("utf-8"), args.out)
    except OSError as e:
        return fail(reason(e))
    batch.say(f"gallery: {index}")
    return status


def register(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_parser(subparsers, "gallery", SUMMARIES["gallery"],
                        DESCRIPTION, run, EPILOG)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="animation file or folder of animations")
    parser.add_argument("-o", "--out", required=True, metavar="DIR", help="folder of the site")
    add_palette(parser)
    add_jobs(parser)
    add_glob(parser)
    parser.add_argument("--force", action="store_true",
                        help="render every animation, also those whose outputs are current")
    parser.set_defaults(parser=parser)


__all__: Sequence[str] = ["gallery_one", "GalleryJob", "register"]
