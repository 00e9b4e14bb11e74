"""Renders one corpus folder with two builds of zaviv side by side, in alternating
rounds: the CPU seconds of each `zaviv render --jobs 1` and the bytes it wrote by kind
of output (frames/, sheet.png, animation.png, animation.gif, sheet.json).

    PYTHONPATH=fixtures .venv/bin/python bench/render_pair.py --before OTHER/.venv/bin/zaviv \\
        --folder "$(.venv/bin/python bench/gen_corpus.py --kind drawn --seed 1 --files 300)"

Made to state what a change to the render's outputs costs: each round renders with one
build, then the other, into fresh folders.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict

sys.path.insert(0, str(Path(__file__).resolve().parent))

from timing import ZAVIV, children_cpu  # noqa: E402

KINDS = ("frames", "sheet.png", "animation.png", "animation.gif", "sheet.json")


def sizes(out: str) -> Dict[str, int]:
    """Bytes below out by kind of output (a file in frames/ counts as frames)."""
    total = dict.fromkeys(KINDS, 0)
    for folder, _, names in os.walk(out):
        for name in names:
            kind = "frames" if os.path.basename(folder) == "frames" else name
            if kind in total:
                total[kind] += os.path.getsize(os.path.join(folder, name))
    return total


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--before", required=True, help="the zaviv command of the build before the change")
    ap.add_argument("--after", default=ZAVIV, help="the zaviv command of the build after it (this environment's)")
    ap.add_argument("--folder", required=True, help="the folder of animations to render")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    print(f"{args.folder}; load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print(f"{'build':<8} {'round':>5} {'cpu s':>7} {'wall s':>7} " + " ".join(f"{k:>14}" for k in KINDS))
    for round_ in range(args.rounds):
        for label, command in (("before", args.before), ("after", args.after)):
            out = tempfile.mkdtemp(prefix="zaviv-pair-")
            cpu, wall = children_cpu(), time.perf_counter()
            subprocess.run([command, "render", args.folder, "-o", out, "--jobs", "1"], check=True,
                           stdout=subprocess.DEVNULL)
            cpu, wall = children_cpu() - cpu, time.perf_counter() - wall
            counted = sizes(out)
            print(f"{label:<8} {round_:>5} {cpu:7.2f} {wall:7.2f} " + " ".join(f"{counted[k]:>14,}" for k in KINDS),
                  flush=True)
            shutil.rmtree(out)


if __name__ == "__main__":
    main()
