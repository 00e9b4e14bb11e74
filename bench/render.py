"""Times `zaviv render` on the benchmark's sprite folder (or its large-frame folder): the
whole command, with each choice of outputs and number of processes, next to what no
render can go below.

    .venv/bin/python bench/render.py                          # 2000 sprites; all, then each output
    .venv/bin/python bench/render.py --jobs 1,2 --only all    # one process against two
    .venv/bin/python bench/render.py --set large --large 20   # 1024x768 frames
    .venv/bin/python bench/render.py --zaviv OTHER/.venv/bin/zaviv   # another build's command

Wall time, CPU time (of the command's processes) and the size of what it wrote, one line
per run, and the CPU time as a multiple of two measures taken in this process:
- module: the module's own load + get_frame_buffer() + every image's pixels of the same
  files;
- floor: module plus writing files of the same number, folders and sizes as the run
  wrote, through the package's one writer, with no encoding.
The corpus is made by bench/corpus.py, as bench/run.py makes it.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fixtures"))
sys.path.insert(0, str(ROOT / "bench"))

from timing import ZAVIV, children_cpu, module_cpu  # noqa: E402

import corpus  # noqa: E402
from run import output_parent  # noqa: E402

CHOICES = {"all": None, "frames": "frames", "apng": "apng", "gif": "gif", "sheet": "sheet",
           "frames+sheet": "frames,sheet"}


def size_of(folder: str) -> int:
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, names in os.walk(folder) for f in names)


def time_load(files: List[str]) -> None:
    """zaviv_tools.load of every file in this process: the part that is not encoding."""
    import zaviv_tools
    wall, cpu = time.perf_counter(), time.process_time()
    for f in files:
        zaviv_tools.load(f)
    print(f"{'load only, in one process':<28} {time.perf_counter() - wall:8.1f} {time.process_time() - cpu:8.1f}")


def time_module(files: List[str]) -> float:
    """CPU seconds of the module's own load + get_frame_buffer() + pixels of every file."""
    cpu = module_cpu(files)
    print(f"{'module load+gfb+pixels':<28} {'':>8} {cpu:8.2f}")
    return cpu


def time_writes(written: str, parent: str) -> float:
    """CPU seconds of writing files of the same relative paths and sizes as those below
    written, through the package's one writer, into a fresh folder."""
    from zaviv_tools._files import write_file
    files = [(os.path.relpath(os.path.join(d, f), written), os.path.getsize(os.path.join(d, f)))
             for d, _, names in os.walk(written) for f in names]
    target = tempfile.mkdtemp(prefix="zaviv-floor-", dir=parent)
    try:
        cpu = time.process_time()
        for name, size in files:
            path = os.path.join(target, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write_file(path, bytes(size))
        return time.process_time() - cpu
    finally:
        shutil.rmtree(target)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sprites", type=int, default=2000, help="sprite animations in the corpus (2000)")
    ap.add_argument("--large", type=int, default=0, help="large-frame animations in the corpus (0)")
    ap.add_argument("--set", choices=("sprites", "large"), default="sprites", help="which files to render")
    ap.add_argument("--zaviv", default=ZAVIV, help="the zaviv command to time (this environment's)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (1)")
    ap.add_argument("--jobs", default="1", help="comma-separated numbers of processes (1)")
    ap.add_argument("--only", default="all,frames,apng,gif,sheet,frames+sheet",
                    help=f"comma-separated choices of outputs, from {','.join(CHOICES)}")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="corpus folder (build/bench)")
    args = ap.parse_args()
    only = [o for o in args.only.split(",") if o]
    if set(only) - set(CHOICES):
        ap.error(f"unknown outputs: {', '.join(sorted(set(only) - set(CHOICES)))}")

    folder = corpus.build(Path(args.cache), args.sprites, args.large, 0, args.seed) / args.set
    files = sorted(glob.glob(str(folder / "g*" / ("s*" if args.set == "sprites" else "l*"))))
    print(f"corpus {folder.parent.name}/{args.set}, {len(files)} files; command {args.zaviv}; "
          f"load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print(f"{'run':<28} {'wall s':>8} {'cpu s':>8} {'out MB':>8} {'x module':>9} {'x floor':>8}")
    time_load(files)
    module = time_module(files)
    parent = output_parent(Path(args.cache), 2 << 30)
    for jobs in [int(j) for j in args.jobs.split(",")]:
        for choice in only:
            out = tempfile.mkdtemp(prefix="zaviv-render-", dir=parent)
            command = [args.zaviv, "render", str(folder), "--out", out, "--jobs", str(jobs)]
            if CHOICES[choice]:
                command += ["--only", CHOICES[choice]]
            cpu, wall = children_cpu(), time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            wall, cpu = time.perf_counter() - wall, children_cpu() - cpu
            floor = module + time_writes(out, parent)
            print(f"{choice + f', --jobs {jobs}':<28} {wall:8.1f} {cpu:8.1f} {size_of(out) / 1e6:8.1f} "
                  f"{cpu / module:9.1f} {cpu / floor:8.1f}", flush=True)
            shutil.rmtree(out)


if __name__ == "__main__":
    main()
