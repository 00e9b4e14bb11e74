"""zaviv gallery: a static site that shows every animation of a project."""
import argparse
import contextlib
import errno
import json
import os
import stat
from dataclasses import dataclass, replace
from typing import Any, Dict, List, Mapping, Optional, Sequence, Set, Tuple

from .. import _json, batch, stamp
from .._files import open_regular, write_file
from ..animation import Animation, LoadError, frame_ms, load
from ..edits import BACKGROUND_NAME, frame_name, is_frame_name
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
them), and removes the pages of animations that are gone: only the files that its
records say it wrote in this very folder, and nothing through a symbolic link (a link
where it would remove is left, in a warning line). DIR must be new, empty or a site
that zaviv gallery wrote: a user's own files in it are kept.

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


def write_page(job: GalleryJob, facts: Facts, files: Sequence[str]) -> None:
    """The animation's detail page, then its stamp (last: see stamp.py), which records
    the files written in its folder (files, the page and the stamp) and the site's
    identity: what a later run may remove when the animation is gone."""
    write_file(os.path.join(job.out, DETAIL), detail_page(facts, job.nav, _sources(job)).encode("utf-8"), job.root)
    written = sorted({*files, DETAIL, stamp.NAME})
    ok = facts["error"] is None
    stamp.write(job.out, {**stamp.record(job.digest if ok else None, job.seen if ok else None), "facts": facts,
                          "nav": job.nav.key(), "files": written, "site": site_id(job.root)}, job.root)


def site_id(out: str) -> List[int]:
    """The site folder's identity (device and inode): a record that names another was
    not written in this folder (a site copied, unpacked or forged), and nothing it names
    is removed."""
    found = os.stat(out)
    return [found.st_dev, found.st_ino]


def own_name(name: Any) -> bool:
    """Whether name (relative to an animation's folder) is one that the gallery writes
    there: a name of OWN, or frames/ and a name that render gives a frame file."""
    if not isinstance(name, str):
        return False
    folder, _, file = name.partition("/")
    return name in OWN or (folder == "frames" and is_frame_name(file))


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
    return [f"frames/{name}" for name in frames] + ["animation.png", "sheet.png", "sheet.json"]


def gallery_one(job: GalleryJob) -> batch.Outcome:
    """Renders one animation into its folder of the site and writes its detail page
    there; sends back the facts, not the images."""
    animation: Optional[Animation] = None
    error = None
    # What this folder holds of the gallery's: what its stamp recorded, and what is written now.
    files = recorded(stamp.read(job.out), job.root)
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
        write_page(job, facts, files)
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


_FOLDER = os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC | os.O_NOFOLLOW


def _link_left(path: str) -> str:
    return f"{path}: a symbolic link, left as it is: the gallery removes nothing through a link"


def _remove(folder: int, name: str, path: str, left: List[str]) -> None:
    """Removes the regular file name (relative to the open folder, "/" between its
    parts) without following a link on the way; a link there is left and said in left."""
    *parts, last = name.split("/")
    opened: List[int] = []
    try:
        at = folder
        for i, part in enumerate(parts):
            try:
                at = os.open(part, _FOLDER, dir_fd=at)
            except OSError as e:
                if e.errno in (errno.ELOOP, errno.ENOTDIR) and stat.S_ISLNK(os.lstat(part, dir_fd=at).st_mode):
                    left.append(_link_left(os.path.join(path, *parts[:i + 1])))
                return
            opened.append(at)
        try:
            mode = os.lstat(last, dir_fd=at).st_mode
        except FileNotFoundError:
            return
        if stat.S_ISLNK(mode):
            left.append(_link_left(os.path.join(path, name)))
        elif stat.S_ISREG(mode):
            os.unlink(last, dir_fd=at)
    finally:
        for fd in opened:
            os.close(fd)


def _stamp_at(folder: int) -> Any:
    # The stamp in the open folder, read without following a link; None when there is
    # none, it is no regular file or it is damaged.
    try:
        fd = os.open(stamp.NAME, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=folder)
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
        if stamp.NAME not in files or name in names:
            continue
        gone.add(name)
        own = recorded(_stamp_at(fd), out)
        for file in sorted(own, key=lambda n: n == stamp.NAME):
            _remove(fd, file, folder, left)
    # Then the folders left empty: of those gone, their frames/ and the folders above them.
    emptied = {f"{g}/frames" for g in gone} | {"/".join(g.split("/")[:i]) for g in gone
                                               for i in range(1, g.count("/") + 2)}
    for folder, dirs, _, fd in os.fwalk(top, topdown=False, follow_symlinks=False):
        for d in dirs:
            if os.path.relpath(os.path.join(folder, d), top).replace(os.sep, "/") in emptied:
                with contextlib.suppress(OSError):  # not empty, or a link: left
                    os.rmdir(d, dir_fd=fd)
    return left


def write_palettes(out: str, facts: Sequence[Facts], before: Sequence[str]) -> List[str]:
    """A page per palette file in use, and none for one that is not: the pages that the
    site's mark recorded (before) and that are no longer in use are removed, never
    through a link (lines for the links left, as remove_gone gives them)."""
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
    before: List[str] = []
    if jobs:
        try:
            os.makedirs(args.out, exist_ok=True)
            before = mark_record(args.out)
            write_mark(args.out, before)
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
                write_page(job, found["facts"], recorded(found, args.out))
            facts.append(found["facts"])
        left = remove_gone(args.out, set(shown)) + write_palettes(args.out, facts, before)
        for name in STATIC:
            write_changed(os.path.join(args.out, name), static_file(name), args.out)
        index = os.path.join(args.out, INDEX)
        title = f"{os.path.basename(base) or base}: zaviv gallery"
        write_changed(index, index_page(facts, title).encode("utf-8"), args.out)
    except OSError as e:
        return fail(reason(e))
    for told in dict.fromkeys(left):  # each link once, however many names lie below it
        batch.say(f"warning: {told}", err=True)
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
