"""zaviv build: sprite sheets and images back to animations and their palettes."""
import argparse
import os
from dataclasses import dataclass, replace
from typing import List, Sequence, Tuple

from .. import batch
from .._outputs import FRAMES, SHEET_JSON
from ..builder import MAX_SPEED, BuildOptions, build, shared_or_refused
from ..edits import described
from ..errors import BuildError
from ..palettes import MAX_COLORS
from . import SUMMARIES
from .common import add_jobs, add_palette, add_parser, check_palette, point, whole

DESCRIPTION = """\
Builds an animation file and its palette file from
  a folder that `zaviv render` wrote (the folder, its sheet.json or sheet.png, its
      frames/ folder or frame files in it): each frame is taken from where it was
      edited since the render, frames/frame_NNN.png or its cell in sheet.png; the
      rest (sizes, offsets, shadow frames, background, speed, palette) as rendered.
      A frame file of a new size keeps its top-left corner; one added after the last
      (the next frame_NNN.png) is a new frame, placed where the last frame is by its
      top-left corner. The same frame edited differently in both places, or files of
      two renders, is an error. What changed in the folder since the render goes onto
      the animation at OUT as it is now: frames not edited here, its speed and offsets
      stay as they are there (another folder's build kept); a frame changed on both
      sides is merged pixel by pixel, a pixel changed both ways an error. (OUT
      another file than the one rendered: the folder's animation is written whole.)
      Indices: frames/ and sheet.png are indexed with the animation's palette, every
      entry in order; an indexed save gives its indices as painted (duplicate colours
      told apart). Any other save (RGBA, RGB): a pixel whose colour did not change
      keeps its index, a changed one takes the entry of its colour (the lowest of
      equal entries); a colour that no entry holds (--nearest: the nearest entry) or
      a clear pixel made opaque by a save without alpha is an error, nothing written
  a sprite sheet of another tool (hash or array JSON, property list)
  images in order: PNG files, folders of them (natural order of names), animated
      GIF, APNG or WebP files (all their frames). Each image is a canvas; its frame is
      the image cut to its visible pixels, placed from the anchor point.

Per animation it says what it took (`took frame 3 from .../frames/frame_003.png,
...`) and what it wrote; files in the folder that look like edits and are not read
are warned about; then the summary. Only what changed is written: an unedited render
comes back byte for byte and writes nothing (-v says so per animation).

A SOURCE folder that holds sheet.json files below it (not directly) is a batch: each
render folder is built to the same relative path below -o, which is then a folder
(--root defaults to it), over --jobs processes.

Palette: --palette PAL maps every colour onto PAL (exactly, else the nearest
colour, with a warning; --exact refuses instead); a zaviv palette file below
--root is shared: the animation names it from there and no copy is made (one
outside is copied to OUT.pal); a palette of another format needs --palette-out,
where its colours go as a zaviv palette for the animation to name; --colors N makes a new palette
(the colours themselves when there are at most N, else Pillow's quantizer). Without
either, a render's own palette is used and written back to the file that the
module's search finds from -o (the very file the animation used, when -o is that
animation), only when its colours changed; a new palette file that would come
before another in the search of other animations is refused unless named with
--palette-out. Other sources get a new palette, OUT.pal. --root is the folder a new
palette is named from (default: the animation's own folder).

A file that fails prints `error: <source>: <reason>` and the others go on; the exit
status is 1 when any failed, 2 for a usage error."""

EPILOG = """\
examples:
  zaviv render project/anims/walk -o work    then edit work/walk/frames/ or sheet.png
  zaviv build work/walk -o project/anims/walk    back, to the palette it came from
  zaviv render project/anims -o work -j 2    a whole project, and back:
  zaviv build work -o project/anims -j 2
  zaviv build frames/ -o anims/run --palette pal/ball.gpl --palette-out pal/ball.pal --root .
                                             the colours of ball.gpl, shared as pal/ball.pal
  zaviv build run.gif -o anims/run --colors 32 --anchor 16,30"""


@dataclass(frozen=True)
class BuildJob:
    name: str  # the source as given, shown in the lines
    sources: Tuple[str, ...]
    out: str
    options: BuildOptions
    verbose: bool = False  # also say what was left unchanged


def build_one(job: BuildJob) -> batch.Outcome:
    result = build(list(job.sources), job.out, job.options)
    notes = [] if result.edits is None or not (result.edits or job.verbose) else [described(result.edits)]
    if not result.written and job.verbose:
        notes.append(f"nothing written: {result.animation} and {result.palette} hold what was built")
    return batch.Outcome(job.name, warnings=result.warnings, wrote=result.written, notes=notes)


def _holds_sheets(path: str) -> bool:
    # A folder of sheets, not a sheet's own folder nor a folder of frames.
    if not os.path.isdir(path) or os.path.isfile(os.path.join(path, SHEET_JSON)):
        return False
    return any(SHEET_JSON in names for _, _, names in os.walk(path))


def _sheet_jobs(args: argparse.Namespace, template: BuildJob) -> List[BuildJob]:
    base, sheets = batch.find_inputs(args.sources, SHEET_JSON)
    jobs = []
    for sheet in sheets:
        rel = batch.relative_to(base, os.path.dirname(sheet))
        # A sheet directly in the folder named becomes the animation of that folder's name.
        rel = os.path.basename(base) if rel == os.curdir else rel
        jobs.append(replace(template, name=sheet, sources=(sheet,), out=os.path.join(args.out, rel)))
    return jobs


def run(args: argparse.Namespace) -> int:
    check_palette(args)
    batched = all(_holds_sheets(s) for s in args.sources)
    name = args.sources[0] if len(args.sources) == 1 else args.out
    options = BuildOptions.from_args(args)
    try:
        shared_or_refused(options)
    except BuildError as e:
        args.parser.error(str(e))
    if batched:
        options = replace(options, tree=args.out, root=args.out if options.root is None else options.root)
    template = BuildJob(name, tuple(args.sources), args.out, options, args.verbose)
    jobs = _sheet_jobs(args, template) if batched else [template]
    return batch.run(jobs, build_one, args.jobs, "built", "animations")


def register(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_parser(subparsers, "build", SUMMARIES["build"], DESCRIPTION, run,
                        EPILOG)
    parser.add_argument("sources", nargs="+", metavar="SOURCE",
                        help=f"a folder of zaviv render (or its {SHEET_JSON}, {FRAMES}/ or frame files), another "
                             "sheet, images, folders of images, or a folder of render folders")
    parser.add_argument("-o", "--out", required=True, metavar="OUT",
                        help="the animation file to write (a folder for a folder of sheets)")
    choice = parser.add_mutually_exclusive_group()
    add_palette(choice, "map onto this palette (any format that `zaviv palette` reads)")
    choice.add_argument("--colors", type=whole(1, MAX_COLORS, " colours"), metavar="N",
                        help=f"make a new palette of at most N colours (1 to {MAX_COLORS})")
    parser.add_argument("--palette-out", metavar="PAL",
                        help="where the palette file goes, even where it comes before another in the search "
                             "(default: the file a render's reference finds from OUT, else OUT.pal); below --root, "
                             "which the animation names it from")
    parser.add_argument("--root", metavar="DIR",
                        help="the folder that a new palette is named from (default: the animation's folder; "
                             "for a folder of render folders, -o)")
    parser.add_argument("--anchor", type=point, metavar="X,Y",
                        help="the anchor point on the images' canvas (default: the middle of the first image's bottom "
                             "edge)")
    parser.add_argument("--speed", type=whole(0, MAX_SPEED), metavar="N",
                        help="the speed value (default: the frame duration in ms, else the sheet's, else 100)")
    parser.add_argument("--shadow", action="store_true", help="make every counted frame a shadow frame")
    parser.add_argument("--background", metavar="IMAGE", help="add IMAGE as the background frame")
    parser.add_argument("--exact", action="store_true",
                        help="fail on a colour that the palette does not hold instead of taking the nearest")
    parser.add_argument("--nearest", action="store_true",
                        help="in a render folder, give a pixel of a colour that no palette entry holds the nearest "
                             "entry instead of failing")
    parser.add_argument("--dither", action="store_true",
                        help="dither onto a new palette that has fewer colours than the images")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="also say, per animation, that nothing was edited or needed writing")
    add_jobs(parser, "processes for a folder of sheets (default: the number of CPUs)")
    parser.set_defaults(parser=parser)


__all__: Sequence[str] = ["BuildJob", "build_one", "register"]
