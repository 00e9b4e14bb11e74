"""zaviv gallery: a static site that shows every animation of a project."""
import argparse
import os
from dataclasses import dataclass
from typing import Any, List, Mapping, Optional, Sequence, Set

from .. import batch
from .._files import write_file
from ..animation import Animation, LoadError, frame_ms, load, load_native
from ..errors import ZavivError
from ..gallery import ANIMATIONS, DETAIL, STATIC, Tile, detail_page, index_page, plural, static_file
from ..info import describe
from ..palettes import PaletteError, read_palette
from .common import NONE_FOUND, add_glob, add_jobs, add_palette, add_parser, check_palette, fail, reason

DESCRIPTION = """\
Renders each animation as `zaviv render` does (frames, animated PNG, sprite sheet) and
writes a static site around them: DIR/index.html, which opens from disk in any current
browser, with no server and nothing fetched from the network.

The index has one tile per animation, grouped by folder with a table of contents: the
animation playing, its path below the deepest folder common to the inputs, its frame
count, canvas size and speed, marks for shadow frames and a background frame, the
palette reference and whether it was found, and its warnings or the reason it failed. A
filter box narrows the tiles by name and by flag. Each tile links to a page with every
frame (at its own size and enlarged, the anchor point marked), the palette with the
indices in use picked out, the facts of `zaviv info`, and links to the rendered files
and to the animation file.

The animations' outputs go to DIR/anim/<path>/. Progress, error lines, the summary and
the exit status are those of `zaviv render`; the site is written even when some
animations failed, and shows them as failed."""

EPILOG = """\
examples:
  zaviv gallery project/ -o site            then open site/index.html
  zaviv gallery anims/ -o site --jobs 2 --palette pal/main.pal"""

# What the pages show: the frames, the animation playing, the sheet they link to.
OUTPUTS = ("frames", "apng", "sheet")


@dataclass(frozen=True)
class GalleryJob:
    name: str  # the path as found
    shown: str  # the path below the common root, as the site shows it
    out: str  # the animation's folder in the site
    root: str  # the site's folder: no link below it is followed
    palette: Optional[str]


@dataclass(frozen=True)
class GalleryOutcome(batch.Outcome):
    tile: Optional[Tile] = None


def used_indices(job: GalleryJob) -> Set[int]:
    """The palette indices that the animation's ordinary frames paint with (shadow
    frames store none)."""
    return set(load_native(job.name, job.palette).used_indices)


def outside_palette(animation: Animation, used: Set[int]) -> List[str]:
    """A warning when the animation paints with indices past the colours its palette
    file holds: the module fills a short palette up with black, and says nothing."""
    if animation.palette_path is None or not used:
        return []
    try:
        held = len(read_palette(animation.palette_path))
    except (OSError, PaletteError):
        return []
    outside = sorted(i for i in used if i >= held)
    if not outside:
        return []
    more = f" (and {len(outside) - 1} more)" if len(outside) > 1 else ""
    return [f"index {outside[0]}{more} is outside the palette, which holds {plural(held, 'colour')}"]


def tile_of(job: GalleryJob, info: Mapping[str, Any], animation: Optional[Animation], warnings: Sequence[str],
            error: Optional[str]) -> Tile:
    canvas = animation.canvas() if animation is not None else None
    return Tile(name=job.shown, frames=info["frame_count"], width=canvas.width if canvas else 0,
                height=canvas.height if canvas else 0, speed=info["speed"], frame_ms=frame_ms(info["speed"]),
                shadow_frames=sum(f["shadow"] for f in info["frames"]), background=info["has_background"],
                palette_reference=info["palette"]["reference"], palette_found=info["palette"]["found"] is not None,
                warnings=tuple(warnings), error=error,
                rendered=animation is not None, page=True)


def gallery_one(job: GalleryJob) -> batch.Outcome:
    """Renders one animation into its folder of the site and writes its detail page
    there; sends back the tile, not the images."""
    try:
        info = describe(job.name, job.palette)
    except (OSError, ZavivError) as e:
        return GalleryOutcome(job.name, reason(e), tile=Tile(job.shown, error=reason(e)))
    animation: Optional[Animation] = None
    error = None
    try:
        animation = load(job.name, job.palette)
        animation.write(job.out, OUTPUTS, root=job.root)
    except (LoadError, OSError, PaletteError) as e:
        animation, error = None, reason(e)
    used = used_indices(job) if animation is not None else set()
    warnings = animation.warnings + outside_palette(animation, used) if animation is not None else []
    tile = tile_of(job, info, animation, warnings, error)
    source = os.path.relpath(os.path.abspath(job.name), os.path.abspath(job.out))
    page = detail_page(tile, info, source, animation.palette if animation else None, used)
    try:
        write_file(os.path.join(job.out, DETAIL), page.encode("utf-8"), job.root)
    except OSError as e:
        return GalleryOutcome(job.name, reason(e), tile=Tile(job.shown, error=reason(e)))
    return GalleryOutcome(job.name, error, list(tile.warnings), tile=tile)


def run(args: argparse.Namespace) -> int:
    check_palette(args)
    base, files = batch.find_inputs(args.paths, args.glob)
    jobs = []
    for path in files:
        shown = batch.relative_to(base, path).replace(os.sep, "/")
        jobs.append(GalleryJob(path, shown, os.path.join(args.out, ANIMATIONS, shown), args.out, args.palette))
    outcomes: List[batch.Outcome] = []
    status = batch.run(jobs, gallery_one, args.jobs, "rendered", "animations", outcomes.append, NONE_FOUND)
    if not jobs:
        return status
    # A job that broke outside what the worker catches comes back without its tile.
    tiles = [o.tile if isinstance(o, GalleryOutcome) and o.tile else Tile(job.shown, error=o.error)
             for job, o in zip(jobs, outcomes)]
    try:
        for name in STATIC:
            write_file(os.path.join(args.out, name), static_file(name), args.out)
        index = os.path.join(args.out, "index.html")
        title = f"{os.path.basename(base) or base}: zaviv gallery"
        write_file(index, index_page(tiles, title).encode("utf-8"), args.out)
    except OSError as e:
        return fail(reason(e))
    batch.say(f"gallery: {index}")
    return status


def register(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_parser(subparsers, "gallery", "write a static site that shows every animation",
                        DESCRIPTION, run, EPILOG)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="animation file or folder of animations")
    parser.add_argument("-o", "--out", required=True, metavar="DIR", help="folder of the site")
    add_palette(parser)
    add_jobs(parser)
    add_glob(parser)
    parser.set_defaults(parser=parser)


__all__: Sequence[str] = ["gallery_one", "GalleryJob", "register"]
