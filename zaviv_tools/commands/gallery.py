"""zaviv gallery: a static site that shows every animation of a project (the work is
zaviv_tools.gallery's)."""
import argparse
from typing import Sequence

from ..console import Status, fail, say
from ..errors import ZavivError
from ..gallery import gallery
from . import SUMMARIES
from .common import NONE_FOUND, add_glob, add_jobs, add_palette, add_parser, check_palette, reason

DESCRIPTION = """\
Renders each animation as `zaviv render` does (frames, animated PNG, sprite sheet) and
writes a static site around them: DIR/index.html, which opens from disk in any current
browser or from any static web server, with nothing fetched from the network and every
link relative.

The index groups the animations by object (a folder of actions), action (a folder) and
direction (a file), each tile playing; a folder tree that folds and narrows the search
to a folder; a search by several words of the path (`/` reaches it); a sort by name,
frames, size or palette; filters by flag; thumbnails fitted or at true size. These are
kept in the page's address, so that Back and a shared link restore them. Each
animation has a page with a player (play, pause, step; ←, → and Space wherever the
focus is; speed, zoom by whole screen pixels, background, onion skin, and a preview
with any other palette of the project), every frame at one scale with the anchor
point, the palette index and colour of the pixel under the pointer, links to its
sibling directions and to the animations before and after it, its palette with the
entries in use, and the rendered files to download. Each palette has a page with its
colours, who paints with each entry and how many pixels, and every animation that
uses it. With --renders, the folder that `zaviv render` wrote the animations into: where
an animation's frames there differ from the animation's, its page shows both, side by
side and as a flip.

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

def run(args: argparse.Namespace) -> int:
    check_palette(args)
    try:
        site = gallery(args.paths, args.out, args.palette, args.jobs, args.glob, args.force, NONE_FOUND,
                       args.renders)
    except (ZavivError, OSError) as e:
        return fail(reason(e))
    if site.index is None:
        return Status.FAILED
    say(f"gallery: {site.index}")
    return Status.FAILED if site.failed else Status.OK


def register(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_parser(subparsers, "gallery", SUMMARIES["gallery"],
                        DESCRIPTION, run, EPILOG)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="animation file or folder of animations")
    parser.add_argument("-o", "--out", required=True, metavar="DIR", help="folder of the site")
    add_palette(parser)
    add_jobs(parser)
    add_glob(parser)
    parser.add_argument("--renders", metavar="DIR",
                        help="the folder that zaviv render wrote these animations into (its --out): where an "
                             "animation's frames there differ from the animation's, its page shows both")
    parser.add_argument("--force", action="store_true",
                        help="render every animation, also those whose outputs are current")
    parser.set_defaults(parser=parser)


__all__: Sequence[str] = ["register"]
