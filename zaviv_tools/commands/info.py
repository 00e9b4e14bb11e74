"""zaviv info: what animation files hold."""
import argparse
import json
import os
from typing import Any, Dict, List

from .. import batch
from ..console import Status, error, fail, say, warning
from ..errors import ZavivError
from ..info import describe
from . import SUMMARIES
from .common import NONE_FOUND, add_glob, add_palette, add_parser, check_palette, reason

DESCRIPTION = """\
Shows, per animation: the header values, the frame count and background frame, per
frame its size, offsets, shadow flag and number of runs, the palette reference and the
palette file that the search finds (or that none is found), the module's messages, and
why the animation does not render when it does not. On standard error: `warning:
<path>: ...` for a file that ends before what it holds, `error: <path>: <reason>` for
one that cannot be read or does not render (which --json also gives as "error"). A PATH may be a folder, walked as
`zaviv render` walks it. --json prints one JSON document: {"animations": [...]}.

The exit status is 1 when an animation cannot be read or does not render."""

EPILOG = """\
examples:
  zaviv info anims/walk
  zaviv info project/ --json > project.json"""


def _frame_rows(frames: List[Dict[str, Any]], first: Any) -> List[str]:
    return [f"  {i!s:>5} {f['width']:>6} {f['height']:>6} {f['x_offset']:>8} {f['y_offset']:>8} "
            f"{'yes' if f['shadow'] else 'no':>6} {f['runs']:>6}" for i, f in zip(first, frames)]


def as_text(d: Dict[str, Any]) -> List[str]:
    p = d["palette"]
    background = "a background frame" if d["has_background"] else "no background frame"
    lines = [d["path"],
             f"  speed {d['speed']}, {d['frame_count']} frame{'' if d['frame_count'] == 1 else 's'}, {background}"
             f"{', magic header' if d['magic'] else ''}",
             f"  palette reference '{p['reference']}' ({p['reference_size']} bytes): "
             + (f"found at {p['found']}{' (a folder, not a palette file)' if os.path.isdir(p['found']) else ''}"
                if p["found"] else "not found beside the animation or above it")]
    if p["given"]:
        lines.append(f"  palette used instead: {p['given']}")
    if d["frames"] or d["background"]:
        lines.append(f"  {'frame':>5} {'width':>6} {'height':>6} {'x_offset':>8} {'y_offset':>8} {'shadow':>6} "
                     f"{'runs':>6}")
        lines += _frame_rows(d["frames"], range(len(d["frames"])))
        if d["background"]:
            lines += _frame_rows([d["background"]], ["bg"])
    lines += [f"  message: {m}" for m in d["warnings"]]
    return lines


def run(args: argparse.Namespace) -> int:
    check_palette(args)
    _, files = batch.find_inputs(args.paths, args.glob)
    if not files:
        return fail(NONE_FOUND)
    described = []
    for path in files:
        try:
            described.append(describe(path, args.palette))
        except (OSError, ZavivError) as e:
            described.append({"path": path, "error": batch.once(path, reason(e))})
            continue
        if described[-1]["truncated"]:
            warning(f"{path}: {described[-1]['truncated']}")
    for d in described:
        if d["error"]:
            error(f"{d['path']}: {d['error']}")
    # Each line escaped as every line is; the JSON document has its own escapes.
    lines = json.dumps({"animations": described}, indent=1).splitlines() if args.json else \
        [text for d in described if "frames" in d for text in as_text(d)]
    for text in lines:
        say(text)
    return Status.FAILED if any(d["error"] for d in described) else Status.OK


def register(subparsers: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_parser(subparsers, "info", SUMMARIES["info"], DESCRIPTION, run, EPILOG)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="animation file or folder of animations")
    parser.add_argument("--json", action="store_true", help="print one JSON document")
    add_palette(parser, "palette file to use instead of the one each names")
    add_glob(parser)
    parser.set_defaults(parser=parser)
