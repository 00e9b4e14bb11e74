"""What the bounds before the work cost, and save: peak resident memory (the child's
ru_maxrss) and wall time of the zaviv command on small files that ask for much work (a
hash sheet in an order of its own, a million frames of no pixels, a palette file of
40 MB, a stamp of deeply nested JSON) and on an ordinary render folder, where the bounds
only cost. Each case runs once per round with each command given, the commands taking
turns, so that two installs (the commit before a change and after it) are compared in
one run. The files are made by fixtures/hostile.py in a temporary folder.

    .venv/bin/python bench/bounds.py [--zaviv PATH ...] [--rounds N] [--cap-gb N] [--only NAME]

--zaviv names a zaviv command (default: this environment's); give two to compare.
--cap-gb limits each command's address space (RLIMIT_AS)."""
import argparse
import shutil
import statistics
import sys
import tempfile
from pathlib import Path
from typing import Dict, List, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))

import hostile  # noqa: E402

import kivbytes  # noqa: E402

ZAVIV = str(Path(sys.executable).parent / "zaviv")


def cases(folder: Path, zaviv: str) -> List[Tuple[str, List[str]]]:
    """The files of every case in folder, and each case's command line."""
    (folder / "pal").mkdir()
    (folder / "pal/a.pal").write_bytes(kivbytes.palette_bytes(kivbytes.solid_palette(8)))
    for count in (10_000, 20_000):
        hostile.ordered_sheet(folder / f"order{count}", count)
    (folder / "many").mkdir()
    (folder / "many/zero").write_bytes(hostile.empty_frames())
    (folder / "big/pal").mkdir(parents=True)
    (folder / "big/pal/a.pal").write_bytes(hostile.long_palette())
    one = kivbytes.anim_bytes([kivbytes.Frame(width=1, rows=[[(0, 1, [1])]])], speed=100, reference=b"pal/a.pal")
    for i in range(4):
        (folder / f"big/a{i}").write_bytes(one)
    # An ordinary animation of 2,000 frames, rendered once: its stamp and sheet are what
    # a re-run and a build read.
    frames = [kivbytes.Frame(width=8, rows=[[(0, 8, [i % 7 + 1] * 8)] for _ in range(8)], x_offset=i % 5)
              for i in range(2000)]
    (folder / "long").mkdir()
    (folder / "long/walk").write_bytes(kivbytes.anim_bytes(frames, speed=100, reference=b"pal/a.pal"))
    hostile.measured([zaviv, "render", "long", "--out", "longout", "-j", "1"], folder)
    # A gallery of 200 small animations, written once: a re-run reads every stamp.
    (folder / "many200").mkdir()
    for i in range(200):
        (folder / f"many200/a{i:03d}").write_bytes(kivbytes.anim_bytes(
            [kivbytes.Frame(width=4, rows=[[(0, 4, [i % 7 + 1] * 4)]] * 4, x_offset=j) for j in range(8)],
            speed=100, reference=b"pal/a.pal"))
    hostile.measured([zaviv, "gallery", "many200", "-o", "site", "-j", "1"], folder)
    (folder / "nested/out/walk").mkdir(parents=True)
    (folder / "nested/walk").write_bytes(one)
    (folder / "nested/out/walk/.zaviv-stamp").write_bytes(hostile.nested_json())
    return [
        ("hash sheet, 10,000 frames", ["build", "order10000/sheet.json", "-o", "out/o1"]),
        ("hash sheet, 20,000 frames", ["build", "order20000/sheet.json", "-o", "out/o2"]),
        ("1,200,000 frames of 0 x 0", ["render", "many", "--out", "out/m", "-j", "1"]),
        ("40 MB palette, 4 animations", ["gallery", "big", "-o", "out/g", "-j", "1"]),
        ("nested stamp (200 KB)", ["render", "nested/walk", "--out", "nested/out", "-j", "1"]),
        ("re-run, 2,000 frames current", ["render", "long", "--out", "longout", "-j", "1"]),
        ("build of 2,000-frame folder", ["build", "longout/walk", "-o", "out/l"]),
        ("gallery re-run, 200 current", ["gallery", "many200", "-o", "site", "-j", "1"]),
    ]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zaviv", action="append", help="a zaviv command to measure (repeat to compare)")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of every case (default 1)")
    parser.add_argument("--cap-gb", type=float, help="address space limit of each command, in GB")
    parser.add_argument("--only", help="only the cases whose name holds this text")
    args = parser.parse_args()
    commands = args.zaviv or [ZAVIV]
    cap = int(args.cap_gb * (1 << 30)) if args.cap_gb else None
    folder = Path(tempfile.mkdtemp(prefix="zaviv-bounds-"))
    try:
        named = cases(folder, commands[-1])
        if args.only:
            named = [c for c in named if args.only in c[0]]
        seen: Dict[Tuple[str, str], List[Tuple[int, float, int, str]]] = {}
        for _ in range(args.rounds):
            for name, line in named:
                for zaviv in commands:
                    status, err, peak, seconds = hostile.measured([zaviv, *line], folder, cap)
                    last = (err.decode(errors="backslashreplace").strip().splitlines() or [""])[-1]
                    seen.setdefault((name, zaviv), []).append((status, seconds, peak, last))
                    shutil.rmtree(folder / "out", ignore_errors=True)
        print(f"{'case':<30} {'command':<40} {'exit':>4} {'peak MB':>8} {'seconds':>8}  last line")
        for (name, zaviv), runs in seen.items():
            status, _, _, last = runs[-1]
            seconds = statistics.median(r[1] for r in runs)
            peak = max(r[2] for r in runs)
            print(f"{name:<30} {zaviv[-40:]:<40} {status:>4} {peak / (1 << 20):>8.0f} {seconds:>8.2f}  {last[:100]}")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
