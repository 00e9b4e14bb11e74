"""Times the edit loop's build on the benchmark's sprites: `zaviv build` of render
folders left as rendered against the same folders with one frame edited in each, and
checks that render -> build untouched -> render writes no animation or palette file.

    .venv/bin/python bench/edit_loop.py                    # 200 sprites
    .venv/bin/python bench/edit_loop.py --sprites 50 --jobs 1,2

Steps: the corpus (bench/corpus.py) copied into a project folder; `zaviv render` of it
(timed, for scale); `zaviv build` of the render folders back onto the project, unedited
(every file of the project checked untouched: inode, time, bytes); frame_000.png of
every folder repainted in one pixel with a colour of its palette; `zaviv build` again,
onto a fresh copy of the project (each animation must be written, no palette); then
render, build and render again
with nothing edited, which must write no file of the project. Times are the wall time
and the CPU time of the command's processes.
"""
import argparse
import json
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fixtures"))
sys.path.insert(0, str(ROOT / "bench"))

import corpus  # noqa: E402
from run import output_parent  # noqa: E402

ZAVIV = str(Path(sys.executable).parent / "zaviv")


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(*args: str) -> tuple:
    """Runs zaviv ARGS; gives wall and CPU seconds and its standard output."""
    cpu, wall = children_cpu(), time.perf_counter()
    done = subprocess.run([ZAVIV, *args], check=True, capture_output=True, text=True)
    return time.perf_counter() - wall, children_cpu() - cpu, done.stdout


def snapshot(folder: Path) -> dict:
    """What tells a rewrite of each file below folder: inode, time and bytes."""
    return {p: (p.stat().st_ino, p.stat().st_mtime_ns, p.read_bytes()) for p in folder.rglob("*") if p.is_file()}


def changed(before: dict, after: dict) -> list:
    return sorted(str(p) for p in set(before) | set(after) if before.get(p) != after.get(p))


def edit_one_frame(folder: Path) -> None:
    """Repaints one visible pixel of frame 0 with another colour of the palette."""
    colors = json.loads((folder / "sheet.json").read_text())["meta"]["zaviv"]["palette"]["colors"]
    path = folder / "frames" / "frame_000.png"
    image = Image.open(path).convert("RGBA")
    alpha = image.getchannel("A")
    x, y = next((x, y) for y in range(image.height) for x in range(image.width) if alpha.getpixel((x, y)) == 255)
    old = image.getpixel((x, y))
    new = next(c for c in (tuple(bytes.fromhex(h)) for h in colors) if c[3] == 255 and c != old)
    image.putpixel((x, y), new)
    image.save(path)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sprites", type=int, default=200, help="sprite animations (200)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (1)")
    ap.add_argument("--jobs", default="1", help="comma-separated numbers of processes for zaviv build (1)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="corpus folder (build/bench)")
    args = ap.parse_args()

    source = corpus.build(Path(args.cache), args.sprites, 0, 0, args.seed) / "sprites"
    work = Path(tempfile.mkdtemp(prefix="zaviv-edit-loop-", dir=output_parent(Path(args.cache), 1 << 30)))
    try:
        project, rendered = work / "project", work / "rendered"
        shutil.copytree(source, project)
        print(f"{args.sprites} sprites; load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
        wall, cpu, _ = timed("render", str(project), "-o", str(rendered), "--jobs", "1")
        print(f"  zaviv render --jobs 1        wall {wall:6.2f} s, cpu {cpu:6.2f} s (for scale)")
        for jobs in args.jobs.split(","):
            before = snapshot(project)
            wall, cpu, out = timed("build", str(rendered), "-o", str(project), "--jobs", jobs)
            print(f"  build, unedited, --jobs {jobs:<4} wall {wall:6.2f} s, cpu {cpu:6.2f} s; "
                  f"{len(changed(before, snapshot(project)))} files of the project written")
        folders = sorted(p.parent for p in rendered.rglob("sheet.json"))
        for folder in folders:
            edit_one_frame(folder)
        for jobs in args.jobs.split(","):
            # Each timing from the project as rendered, so that every edit is new to it.
            shutil.rmtree(project)
            shutil.copytree(source, project)
            before = snapshot(project)
            wall, cpu, out = timed("build", str(rendered), "-o", str(project), "--jobs", jobs)
            written = changed(before, snapshot(project))
            palettes = [p for p in written if "/pal/" in p]
            print(f"  build, one frame edited in each, --jobs {jobs:<4} wall {wall:6.2f} s, cpu {cpu:6.2f} s; "
                  f"{len(written) - len(palettes)} animations and {len(palettes)} palettes written, "
                  f"{out.count(': took frame 0 from ')} of {len(folders)} edits reported")
        # The loop with nothing edited: render, build, render again.
        before = snapshot(project)
        timed("render", str(project), "-o", str(rendered), "--jobs", "2")
        timed("build", str(rendered), "-o", str(project), "--jobs", "2")
        timed("render", str(project), "-o", str(rendered), "--jobs", "2")
        print(f"  render, build untouched, render again: {len(changed(before, snapshot(project)))} animation or "
              "palette files written")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
