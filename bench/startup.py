"""What the `zaviv` command costs before it works: CPU seconds of `zaviv --help` and of
`zaviv render` of one file, over those of the interpreter's own start (`python -c pass`):

    .venv/bin/python bench/startup.py
    .venv/bin/python bench/startup.py --zaviv OTHER/.venv/bin/zaviv --zaviv .venv/bin/zaviv

Each round runs every command --runs times, in an order that rotates from round to round;
a figure is the median over the rounds of a command's CPU per run, less the interpreter's
in the same round. The render is of the first file of bench/gen_corpus.py's drawn corpus,
into a fresh folder each time (in /dev/shm when it has room).
"""
import argparse
import shutil
import statistics
import sys
import tempfile
from pathlib import Path
from typing import Dict, List

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))

import gen_corpus  # noqa: E402
from timing import add_zaviv_option, rotated, timed, zaviv_commands  # noqa: E402

from run import output_parent  # noqa: E402

INTERPRETER = "python -c pass"


def cpu_of(command: List[str], runs: int, fresh: bool, parent: Path) -> float:
    """CPU seconds of one run of command, the mean of runs; fresh: each run gets a new
    output folder as its last argument."""
    total = 0.0
    for _ in range(runs):
        out = tempfile.mkdtemp(prefix="zaviv-start-", dir=parent) if fresh else None
        total += timed(command + ([out] if out else []))
        if out:
            shutil.rmtree(out)
    return total / runs


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_zaviv_option(ap)
    ap.add_argument("--rounds", type=int, default=7, help="rounds (7)")
    ap.add_argument("--runs", type=int, default=10, help="runs of each command a round (10)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="where corpora are kept (build/bench)")
    args = ap.parse_args()
    zavivs = zaviv_commands(args.zaviv)
    source = gen_corpus.animations(gen_corpus.build(Path(args.cache), "drawn", 300, 1))
    one = str(sorted(source.glob("g00/s*"))[0])
    parent = output_parent(Path(args.cache), 1 << 30)
    commands: Dict[str, List[str]] = {INTERPRETER: [sys.executable, "-c", "pass"]}
    for z, split in zavivs.items():
        commands[f"{z} --help"] = split + ["--help"]
        commands[f"{z} render ONE"] = split + ["render", one, "--jobs", "1", "--out"]
    names = list(commands)
    cpu: Dict[str, List[float]] = {n: [] for n in names}
    for r in range(args.rounds):
        for name in rotated(names, r):
            cpu[name].append(cpu_of(commands[name], args.runs, name.endswith("render ONE"), parent))
    print(f"{args.rounds} rounds of {args.runs} runs; CPU ms a run, medians; over: less `{INTERPRETER}` in its round")
    for name in names:
        over = "" if name == INTERPRETER else \
            f"   over {1000 * statistics.median(c - p for c, p in zip(cpu[name], cpu[INTERPRETER])):6.1f}"
        print(f"  {name:<60} {1000 * statistics.median(cpu[name]):6.1f}{over}")


if __name__ == "__main__":
    main()
