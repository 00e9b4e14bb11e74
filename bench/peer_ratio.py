"""`zaviv render` against a user's own script (bench/peer.py: the module and Pillow at
their defaults), on the corpora of bench/gen_corpus.py, in alternating rounds:

    .venv/bin/python bench/peer_ratio.py                       # drawn (300) and typical (1000), 5 rounds
    .venv/bin/python bench/peer_ratio.py --kinds drawn --rounds 3
    .venv/bin/python bench/peer_ratio.py --zaviv "OTHER/.venv/bin/zaviv" --zaviv .venv/bin/zaviv
    .venv/bin/python bench/peer_ratio.py --again               # and a re-run over current outputs

Each round runs the peer and every --zaviv command once over the whole corpus (--jobs 1
unless --jobs says otherwise), each into a fresh folder (in /dev/shm when it has room),
in an order that rotates from round to round. The figures are CPU seconds of the
command's processes, interpreter start and imports included, as medians over the
rounds; the ratio is the peer's CPU over the command's, taken within each round, then
the median. --again also times the command run a second time into the same folder,
where every output is current (the peer has no such run).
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

PEER = "peer"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_zaviv_option(ap)
    ap.add_argument("--kinds", default="drawn,typical", help="corpora, comma-separated (drawn,typical)")
    ap.add_argument("--drawn-files", type=int, default=300, help="files of the drawn corpus (300)")
    ap.add_argument("--typical-files", type=int, default=1000, help="files of the typical corpus (1000)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (1)")
    ap.add_argument("--rounds", type=int, default=5, help="rounds (5)")
    ap.add_argument("--jobs", type=int, default=1, help="zaviv's --jobs (1)")
    ap.add_argument("--again", action="store_true", help="also time a re-run over current outputs")
    ap.add_argument("--no-peer", action="store_true", help="leave the peer out (compare builds only)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="where corpora are kept (build/bench)")
    args = ap.parse_args()
    commands = zaviv_commands(args.zaviv)
    peer = [sys.executable, str(ROOT / "bench" / "peer.py")]
    parent = output_parent(Path(args.cache), 2 << 30)
    print(f"load average {' '.join(open('/proc/loadavg').read().split()[:3])}; {args.rounds} rounds, CPU s, medians")

    for kind in args.kinds.split(","):
        files = args.drawn_files if kind == "drawn" else args.typical_files
        source = gen_corpus.animations(gen_corpus.build(Path(args.cache), kind, files, args.seed))
        names = ([] if args.no_peer else [PEER]) + list(commands)
        cpu: Dict[str, List[float]] = {n: [] for n in names}
        again: Dict[str, List[float]] = {n: [] for n in commands}
        for r in range(args.rounds):
            for name in rotated(names, r):
                out = tempfile.mkdtemp(prefix="zaviv-peer-", dir=parent)
                try:
                    if name == PEER:
                        cpu[name].append(timed(peer + [str(source), out]))
                        continue
                    command = commands[name] + ["render", str(source), "--out", out, "--jobs", str(args.jobs)]
                    cpu[name].append(timed(command))
                    if args.again:
                        again[name].append(timed(command))
                finally:
                    shutil.rmtree(out)
        print(f"\n{kind}: {source.parent.name}, --jobs {args.jobs}")
        for name in names:
            line = f"  {name:<60} {statistics.median(cpu[name]):7.2f} s"
            if name != PEER and not args.no_peer:
                ratio = statistics.median(p / c for p, c in zip(cpu[PEER], cpu[name]))
                line += f"   peer / this {ratio:5.2f}x"
            if name in again and again[name]:
                line += f"   re-run {statistics.median(again[name]):6.2f} s"
            print(line + f"   [{', '.join(f'{c:.2f}' for c in cpu[name])}]", flush=True)


if __name__ == "__main__":
    main()
