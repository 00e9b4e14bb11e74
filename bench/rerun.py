"""A re-run over outputs that are all current, against the module's own load of the
same files, for `zaviv render` and `zaviv gallery`:

    .venv/bin/python bench/rerun.py                                   # typical corpus, 2000 files
    .venv/bin/python bench/rerun.py --zaviv OTHER/.venv/bin/zaviv --zaviv .venv/bin/zaviv

Each --zaviv command first renders (and makes a gallery of) bench/gen_corpus.py's corpus
once into folders of its own (in /dev/shm when it has room); then every round runs each
command's re-run once, in an order that rotates from round to round, next to `module`:
the module's own load + get_frame_buffer() + every image's pixels of the same files, in
this process. Figures are CPU seconds, medians over the rounds, and the re-run's as a
multiple of module's in the same round.
"""
import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, List

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))

import gen_corpus  # noqa: E402
from timing import add_zaviv_option, module_cpu, rotated, timed, zaviv_commands  # noqa: E402

from run import output_parent  # noqa: E402

MODULE = "module"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_zaviv_option(ap)
    ap.add_argument("--kind", choices=gen_corpus.KINDS, default="typical", help="corpus (typical)")
    ap.add_argument("--files", type=int, default=2000, help="files of the corpus (2000)")
    ap.add_argument("--commands", default="render,gallery", help="which re-runs, comma-separated (render,gallery)")
    ap.add_argument("--rounds", type=int, default=5, help="rounds (5)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="where corpora are kept (build/bench)")
    args = ap.parse_args()
    zavivs = zaviv_commands(args.zaviv)
    source = gen_corpus.animations(gen_corpus.build(Path(args.cache), args.kind, args.files, 1))
    files = sorted(str(p) for p in source.glob("g*/s*"))
    parent = output_parent(Path(args.cache), 8 << 30)
    runs: Dict[str, List[str]] = {}
    folders = []
    try:
        for name, command in zavivs.items():
            for sub in args.commands.split(","):
                out = tempfile.mkdtemp(prefix="zaviv-rerun-", dir=parent)
                folders.append(out)
                line = command + [sub, str(source), "-o", out, "--jobs", "1"]
                subprocess.run(line, check=True, stdout=subprocess.DEVNULL)
                runs[f"{name} {sub}"] = line
        names = [MODULE] + list(runs)
        cpu: Dict[str, List[float]] = {n: [] for n in names}
        for r in range(args.rounds):
            for name in rotated(names, r):
                cpu[name].append(module_cpu(files) if name == MODULE else timed(runs[name]))
    finally:
        for out in folders:
            shutil.rmtree(out, ignore_errors=True)
    print(f"{source.parent.name}: {len(files)} files; {args.rounds} rounds; CPU s, medians; x module in its round")
    for name in names:
        over = "" if name == MODULE else \
            f"   x module {statistics.median(c / m for c, m in zip(cpu[name], cpu[MODULE])):5.2f}"
        print(f"  {name:<66} {statistics.median(cpu[name]):7.2f}{over}   [{', '.join(f'{c:.2f}' for c in cpu[name])}]")


if __name__ == "__main__":
    main()
