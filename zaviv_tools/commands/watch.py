"""zaviv watch: render animations when they or their palettes are saved, and build a render
folder back when its frames or sheet are saved."""
import argparse
import time
from typing import List

from ..console import Status, fail, say
from ..errors import line
from . import SUMMARIES, build, render
from .common import Parser, add_glob, add_parser, whole

DESCRIPTION = """\
Renders the animations of PATH... into --out as `zaviv render` does, then watches:

  an animation or a palette saved   the animations whose file, palette file or
                                    options changed are rendered again
  a frame file or sheet.png saved   that render folder is built back to its
  in a render folder                animation as `zaviv build FOLDER -o ANIMATION`
                                    does (with build's refusals: a frame edited
                                    differently in both places is a line, and the
                                    animation stays as it was), then rendered again

Saves that come within --quiet-ms of each other are one batch: a paint program's save
of a few files is one build. What zaviv writes itself is not taken for a save. Each
step prints the lines that render and build print. Ctrl-C ends the watch; a step under
way is finished or undone first, as in render and build."""

EPILOG = """\
examples:
  zaviv watch anims -o work        then edit work/walk/frames/frame_003.png in a paint program
  zaviv watch project/anims project/pal -o work --quiet-ms 500"""


def _step(words: List[str]) -> int:
    # One `zaviv render` or `zaviv build` command line, run here through the command's own
    # parser and function; a failure is a line, and the watch goes on.
    parser: argparse.ArgumentParser = Parser(prog="zaviv")
    commands = parser.add_subparsers(dest="command", required=True)
    render.register(commands)
    build.register(commands)
    args = parser.parse_args(words)
    try:
        return int(args.run(args))
    except Exception as e:  # noqa: BLE001
        return fail(line(e))


def run(args: argparse.Namespace) -> int:
    from ..watching import Project, Work, check, watch
    project = Project(tuple(args.paths), args.out, args.glob)
    check(project)
    glob = [] if args.glob is None else ["--glob", args.glob]
    render_words = ["render", *args.paths, "-o", args.out, "-j", "1", *glob]

    def act(work: Work) -> None:
        start = time.monotonic()
        built = [_step(["build", folder, "-o", animation, "-j", "1"]) == 0 for folder, animation in work.builds]
        # A build that failed changed nothing: rendering its folder again would only
        # refuse, as the edit is still there.
        if work.sources or any(built):
            _step(render_words)
        say(f"zaviv watch: done in {time.monotonic() - start:.2f} s; watching")

    _step(render_words)
    try:
        watch(project, act, args.quiet_ms, ready=lambda: say(f"zaviv watch: watching {' '.join(args.paths)} and "
                                                             f"{args.out}; Ctrl-C ends"))
    except KeyboardInterrupt:
        say("zaviv watch: stopped")
    return Status.OK


def register(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_parser(subparsers, "watch", SUMMARIES["watch"], DESCRIPTION, run, EPILOG)
    parser.add_argument("paths", nargs="+", metavar="PATH",
                        help="animation files and folders of them, and the folders of their palettes")
    parser.add_argument("-o", "--out", default="out", metavar="DIR", help="where the render folders go (default: out)")
    add_glob(parser)
    parser.add_argument("--quiet-ms", type=whole(10, 60000, " ms"), default=300, metavar="MS",
                        help="a batch of saves ends when the files have been quiet this long (default: 300)")
