"""What the zaviv command takes on small files that ask for a lot of memory: peak
resident memory (the child's ru_maxrss) and wall time of each case, with its exit status
and first error line. The files are made by fixtures/hostile.py in a temporary folder.

    .venv/bin/python bench/budget.py [--cap-gb N]

--cap-gb limits each command's address space (RLIMIT_AS), so that a command that would
take far more ends in a MemoryError at the cap instead of taking the machine's memory."""
import argparse
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))

import hostile  # noqa: E402

ZAVIV = str(Path(sys.executable).parent / "zaviv")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cap-gb", type=float, help="address space limit of each command, in GB")
    args = parser.parse_args()
    cap = int(args.cap_gb * (1 << 30)) if args.cap_gb else None
    folder = Path(tempfile.mkdtemp(prefix="zaviv-budget-"))
    try:
        (folder / "growing.gif").write_bytes(hostile.growing_gif())
        hostile.whole_sheet_cells(folder / "sheet")
        hostile.sparse_folder(folder / "sparse")
        cases = [
            (f"GIF of {(folder / 'growing.gif').stat().st_size} bytes", ["build", "growing.gif", "-o", "out/g"]),
            (f"sheet of {(folder / 'sheet/sheet.json').stat().st_size // 1000} KB", ["build", "sheet", "-o", "out/s"]),
            ("12 sparse 8000x8000 PNGs", ["build", "sparse", "-o", "out/f"]),
        ]
        print(f"{'case':<28} {'exit':>4} {'peak MB':>8} {'seconds':>8}  last line")
        for name, command in cases:
            status, err, peak, seconds = hostile.measured([ZAVIV, *command], folder, cap)
            lines = err.decode(errors="backslashreplace").strip().splitlines()
            print(f"{name:<28} {status:>4} {peak / (1 << 20):>8.0f} {seconds:>8.2f}  {(lines or [''])[-1][:110]}")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
