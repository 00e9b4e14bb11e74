"""zaviv render: animations to PNG frames, animated PNG and GIF, and a sprite sheet."""
import argparse
import os
from dataclasses import dataclass, replace
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .. import batch, current
from .._digests import file_digest
from .._files import keeping, open_regular
from .._native import LONGEST_DELAY_MS
from .._outputs import APNG, GIF, SHEET_JSON
from ..animation import OUTPUTS, load
from ..console import fail, warning
from ..edits import unbuilt
from ..errors import ZavivError
from ..kinds import PREFIX, kind_of
from . import SUMMARIES
from .common import NONE_FOUND, add_glob, add_jobs, add_palette, add_parser, check_palette, whole

# Frames a row of the sprite sheet holds at most: a frame count is 16 bits.
MAX_COLUMNS = 0xFFFF

DESCRIPTION = """\
Renders each animation into a folder of its own below --out, which mirrors the
animation's path relative to the deepest folder common to the inputs:

  frames/frame_000.png ...  each frame exactly as rendered, at its own size
  frames/background.png     the background frame, when there is one
  animation.png             animated PNG: exact colours and alpha
  animation.gif             animated GIF: a pixel is clear or opaque; a frame's
                            colours exact up to 255 of them; delays in hundredths,
                            the rounding carried
  sheet.png, sheet.json     sprite sheet and its JSON (hash form: Phaser, PixiJS)

A PATH may be a folder: it is walked, and every file without an extension is taken
for an animation (--glob chooses others). Frames are placed on a shared canvas by
their offsets from the anchor point. Each frame is shown for --frame-ms
milliseconds; by default the speed value is taken as that number (100 when it is 0
or above 60000).

A re-run renders only the animations whose file, palette file or options changed
since the outputs in --out were written (a stamp beside them, .zaviv-stamp, records a
digest of all three), or an output of which is gone; --force renders every one. A
render never writes over an edit that no build took.

A file that fails prints `error: <path>: <reason>` and the others go on; the exit
status is 1 when any failed, 2 for a usage error."""

EPILOG = """\
examples:
  zaviv render anims/walk                      -> out/walk/...
  zaviv render anims/walk -o work              -> work/walk/...
  zaviv render project/ --out rendered -j 2    every animation below project/
  zaviv render anims/ --only frames,sheet      skip the animated PNG and GIF"""


@dataclass(frozen=True)
class RenderJob:
    name: str  # the path as found
    out: str
    root: str  # the output tree (--out): no link below it is followed
    animation: str  # its name in the sheet: the path below the inputs' common folder, with "/"
    palette: Optional[str]
    outputs: Tuple[str, ...]
    columns: int
    frame_ms: Optional[int]
    digest: Optional[str] = None  # of what the outputs are made from; None: not known
    seen: Optional[Dict[str, Any]] = None  # what the files were when it was taken (current.made)


def render_one(job: RenderJob) -> batch.Outcome:
    # The animation's output folders are opened once for all its files.
    with keeping():
        return _render(job)


def _render(job: RenderJob) -> batch.Outcome:
    animation = load(job.name, job.palette)
    # A render over a folder whose edits were not built would lose them.
    animated = [name for output, name in (("apng", APNG), ("gif", GIF))
                if output in job.outputs]
    lost = unbuilt(job.out, animation.shown_digests, "frames" in job.outputs, "sheet" in job.outputs, animated)
    if lost:
        more = f" (and {len(lost) - 1} more)" if len(lost) > 1 else ""
        raise ZavivError(f"{lost[0]}{more} holds an edit that no build took: build it back first (zaviv build "
                         f"{job.out} -o {job.name}), or render to another -o")
    written = animation.write(job.out, job.outputs, job.columns, job.frame_ms, job.animation, job.root)
    if job.digest is not None:
        # With the outputs it stands for: one gone is rendered again; and what sheet.json
        # was as written, by which a later render tells it unedited without reading its sheet.
        stamp = {**current.record(job.digest, job.seen), "outputs": written}
        if SHEET_JSON in written:
            with open_regular(os.path.join(job.out, SHEET_JSON)) as f:
                stamp["sheet_json"] = file_digest(f.read())
        current.write(job.out, stamp, job.root)
    return batch.Outcome(job.name, warnings=animation.warnings)


def options_of(job: RenderJob) -> Dict[str, Any]:
    """What, beside the files, shapes the outputs of job."""
    return {"outputs": sorted(job.outputs), "columns": job.columns, "frame_ms": job.frame_ms,
            "name": job.animation}


def stale(jobs: Sequence[RenderJob], force: bool) -> Tuple[List[RenderJob], int]:
    """The jobs whose outputs are not current, each with its digest, and how many are."""
    todo = [replace(job, digest=digest, seen=seen) for job, digest, seen, found in current.plan(jobs, options_of, force)
            if found is None]
    return todo, len(jobs) - len(todo)


def outputs(text: str) -> Tuple[str, ...]:
    """An argparse type: a comma-separated choice of outputs."""
    chosen = tuple(o.strip() for o in text.split(",") if o.strip())
    unknown = [o for o in chosen if o not in OUTPUTS]
    if unknown:
        raise argparse.ArgumentTypeError(f"{unknown[0]!r} is not an output: choose from {','.join(OUTPUTS)}")
    if not chosen:
        raise argparse.ArgumentTypeError(f"no output named: choose from {','.join(OUTPUTS)}")
    return chosen


def _text(path: str) -> bool:
    """Whether the file at path starts as text does (a README): bytes, none of them a
    control byte but tabs and line ends. An animation's header holds zero bytes."""
    with open_regular(path) as f:
        head = f.read(PREFIX)
    return bool(head) and all(b >= 0x20 or b in b"\t\n\r" for b in head)


def _animations(files: List[str], named: Sequence[str]) -> List[str]:
    """files without those found in a folder that are text and no animation of any kind
    (a README beside the animations): each left out with a warning. A file named, and a
    damaged animation (an empty file), are kept, to fail with their reason."""
    given = {os.path.normpath(p) for p in named}
    kept = []
    for path in files:
        try:
            left_out = path not in given and _text(path) and kind_of(path) is None
        except OSError:
            left_out = False  # the render says why it cannot be read
        if left_out:
            warning(f"{path}: not an animation file, left out")
        else:
            kept.append(path)
    return kept


def run(args: argparse.Namespace) -> int:
    check_palette(args)
    if os.path.exists(args.out) and not os.path.isdir(args.out):
        return fail(f"{args.out}: is not a folder; give a folder for the render folders (--out)")
    base, files = batch.find_inputs(args.paths, args.glob)
    jobs = []
    for path in _animations(files, args.paths):
        below = batch.relative_to(base, path)
        # Named by its path, as engines that load several sheets tell walk/NW from run/NW.
        jobs.append(RenderJob(path, os.path.join(args.out, below), args.out, below.replace(os.sep, "/"), args.palette,
                              args.only, args.columns, args.frame_ms))
    todo, current = stale(jobs, args.force)
    return batch.run(todo, render_one, args.jobs, "rendered", "animations", none_found=NONE_FOUND, current=current)


def register(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_parser(subparsers, "render", SUMMARIES["render"],
                        DESCRIPTION, run, EPILOG)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="animation file or folder of animations")
    parser.add_argument("-o", "--out", default="out", metavar="DIR", help="output folder (default: out)")
    add_palette(parser)
    add_jobs(parser)
    parser.add_argument("--columns", type=whole(1, MAX_COLUMNS), default=8, metavar="N",
                        help=f"frames per row of the sprite sheet, 1 to {MAX_COLUMNS} (default: 8)")
    parser.add_argument("--frame-ms", type=whole(1, LONGEST_DELAY_MS, " ms"), metavar="MS",
                        help=f"milliseconds per frame, 1 to {LONGEST_DELAY_MS} (default: from the speed value)")
    add_glob(parser)
    parser.add_argument("--only", type=outputs, default=OUTPUTS, metavar="LIST",
                        help=f"outputs to write, comma-separated from {','.join(OUTPUTS)} (default: all)")
    parser.add_argument("--force", action="store_true",
                        help="render every animation, also those whose outputs are current")
    parser.set_defaults(parser=parser)


__all__: Sequence[str] = ["register", "render_one", "RenderJob"]
