"""Times `zaviv render` on the benchmark's sprite folder: the whole command, with each
choice of outputs and number of processes, next to loading and rendering alone.

    .venv/bin/python bench/render.py                          # 2000 sprites; all, then each output
    .venv/bin/python bench/render.py --jobs 1,2 --only all    # one process against two

Wall time, CPU time (of the command's processes) and the size of what it wrote, one line
per run. The sprite corpus is made by bench/corpus.py, as bench/run.py makes it.
"""
import argparse
import glob
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(ROOT / "bench"))

import corpus  # noqa: E402
from run import output_parent  # noqa: E402

ZAVIV = str(Path(sys.executable).parent / "zaviv")
CHOICES = {"all": None, "frames": "frames", "apng": "apng", "gif": "gif", "sheet": "sheet",
           "frames+sheet": "frames,sheet"}


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def size_of(folder: str) -> int:
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, names in os.walk(folder) for f in names)


def time_load(sprites: Path) -> None:
    """zaviv_tools.load of every file in this process: the part that is not encoding."""
    import zaviv_tools
    files = sorted(glob.glob(str(sprites / "g*" / "s*")))
    wall, cpu = time.perf_counter(), time.process_time()
    for f in files:
        zaviv_tools.load(f)
    print(f"{'load only, in one process':<28} {time.perf_counter() - wall:8.1f} {time.process_time() - cpu:8.1f}")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sprites", type=int, default=2000, help="sprite animations in the corpus (2000)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (1)")
    ap.add_argument("--jobs", default="1", help="comma-separated numbers of processes (1)")
    ap.add_argument("--only", default="all,frames,apng,gif,sheet,frames+sheet",
                    help=f"comma-separated choices of outputs, from {','.join(CHOICES)}")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="corpus folder (build/bench)")
    args = ap.parse_args()
    only = [o for o in args.only.split(",") if o]
    if set(only) - set(CHOICES):
        ap.error(f"unknown outputs: {', '.join(sorted(set(only) - set(CHOICES)))}")

    sprites = corpus.build(Path(args.cache), args.sprites, 0, 0, args.seed) / "sprites"
    print(f"corpus {sprites.parent.name}; load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print(f"{'run':<28} {'wall s':>8} {'cpu s':>8} {'out MB':>8}")
    time_load(sprites)
    parent = output_parent(Path(args.cache), 2 << 30)
    for jobs in [int(j) for j in args.jobs.split(",")]:
        for choice in only:
            out = tempfile.mkdtemp(prefix="zaviv-render-", dir=parent)
            command = [ZAVIV, "render", str(sprites), "--out", out, "--jobs", str(jobs)]
            if CHOICES[choice]:
                command += ["--only", CHOICES[choice]]
            cpu, wall = children_cpu(), time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            wall, cpu = time.perf_counter() - wall, children_cpu() - cpu
            print(f"{choice + f', --jobs {jobs}':<28} {wall:8.1f} {cpu:8.1f} {size_of(out) / 1e6:8.0f}", flush=True)
            shutil.rmtree(out)


if __name__ == "__main__":
    main()
