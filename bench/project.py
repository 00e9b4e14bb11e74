"""Times the whole-project commands on the benchmark's corpus: `zaviv diff` of two folders
of animations of which a few differ, next to `diff -rq` of the same folders (which only
tells which files differ), `zaviv palette reorder` over a palette that many
animations use, next to `cp -r` of the same files (reading and writing them alone), and
`zaviv watch`'s delay from a frame file saved to its animation built, next to the time of
`zaviv build` of the same folder run by hand.

    .venv/bin/python bench/project.py                         # 2000 sprites, 10 changed; 500 users
    .venv/bin/python bench/project.py --sprites 300 --changed 5 --users 100 --rounds 1

The corpus is bench/corpus.py's, as bench/run.py makes it; the users of one palette are
made by the same generator into a folder of their own. Every figure is the median of
the rounds, the two commands of a pair run one after the other in each round.
"""
import argparse
import queue
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from PIL import Image

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fixtures"))
sys.path.insert(0, str(ROOT / "bench"))

from zaviv_tools import _native  # noqa: E402
import corpus  # noqa: E402
import make_sample  # noqa: E402

ZAVIV = str(Path(sys.executable).parent / "zaviv")


def timed(command, **run) -> tuple:
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, **run)
    return time.perf_counter() - start, done


def bench_diff(sprites: Path, changed: int, rounds: int, work: Path) -> None:
    a, b = work / "a", work / "b"
    shutil.copytree(sprites, a)
    shutil.copytree(sprites, b)
    files = sorted(p for p in b.rglob("s*") if p.is_file())
    table = bytes([1, 0, *range(2, 256)])  # entries 0 and 1 exchanged in the pixels
    for path in random.Random(1).sample(files, changed):
        path.write_bytes(_native.remap(path.read_bytes(), table))
    ours, theirs, lines = [], [], 0
    for _ in range(rounds):
        seconds, done = timed([ZAVIV, "diff", str(a), str(b)])
        assert done.returncode == 1, done.stderr
        ours.append(seconds)
        lines = len(done.stdout.splitlines())
        seconds, done = timed(["diff", "-rq", str(a), str(b)])
        theirs.append(seconds)
    print(f"zaviv diff, {len(files)} animations in each folder, {changed} changed: "
          f"{statistics.median(ours):.2f} s ({lines} lines); diff -rq: {statistics.median(theirs):.2f} s")


def bench_reorder(users: int, rounds: int, work: Path) -> None:
    ours, copies, written = [], [], ""
    for r in range(rounds):
        project = work / f"users{r}"
        rng = random.Random(7)
        corpus.write_set(project, "anims", users, 1, corpus.sprite_animation, rng, rng.randbytes(1 << 16))
        order = ",".join(str(i) for i in reversed(range(256)))
        seconds, done = timed([ZAVIV, "palette", "reorder", "anims/pal/g00.pal", "anims", "--order", order],
                              cwd=project)
        assert done.returncode == 0, done.stderr
        ours.append(seconds)
        written = done.stdout.splitlines()[-1]
        seconds, _ = timed(["cp", "-r", str(project / "anims"), str(project / "copy")])
        copies.append(seconds)
    print(f"zaviv palette reorder (all 256 entries reversed), {users} users: {statistics.median(ours):.2f} s "
          f"({written}); cp -r of the same files: {statistics.median(copies):.2f} s")


def bench_watch(rounds: int, quiet_ms: int, work: Path) -> None:
    """The sample project watched; each round paints one pixel of a frame file with
    another colour of the palette and waits for the animation file to change."""
    project = work / "watched"
    make_sample.write_sample(project)
    anim, frame = project / "anims" / "bounce", project / "work" / "anims" / "bounce" / "frames" / "frame_000.png"
    watch = subprocess.Popen([ZAVIV, "watch", str(project), "-o", str(project / "work"), "--quiet-ms", str(quiet_ms)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines: "queue.Queue[str]" = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in watch.stdout], daemon=True).start()

    def wait_for(start: str) -> None:
        while not lines.get(timeout=120).startswith(start):
            pass

    delays, by_hand = [], []
    try:
        wait_for("zaviv watch: watching")
        colors = [tuple(c) for c in make_sample.PALETTE if c[3]]
        for r in range(rounds):
            with Image.open(frame) as im:
                image = im.convert("RGBA")
            # Another colour of the palette each round, so that every save is an edit.
            image.putpixel((12, 8), next(c for c in colors[r % len(colors):] + colors if c != image.getpixel((12, 8))))
            before = anim.read_bytes()
            image.save(frame)
            saved = time.perf_counter()
            while anim.read_bytes() == before:
                time.sleep(0.005)
            delays.append(time.perf_counter() - saved)
            wait_for("zaviv watch: done in")
            seconds, done = timed([ZAVIV, "build", str(frame.parent.parent), "-o", str(work / "by-hand")])
            assert done.returncode == 0, done.stdout + done.stderr
            by_hand.append(seconds)
    finally:
        watch.send_signal(2)
        watch.wait(timeout=60)
    print(f"zaviv watch, --quiet-ms {quiet_ms}: {statistics.median(delays):.2f} s from a frame saved to its "
          f"animation built (min {min(delays):.2f}, max {max(delays):.2f}, {rounds} saves); zaviv build of the "
          f"same folder by hand: {statistics.median(by_hand):.2f} s")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sprites", type=int, default=2000)
    parser.add_argument("--changed", type=int, default=10)
    parser.add_argument("--users", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--quiet-ms", type=int, default=300)
    parser.add_argument("--only", default="diff,reorder,watch", help="which of diff, reorder, watch to run")
    args = parser.parse_args()
    only = args.only.split(",")
    with tempfile.TemporaryDirectory(dir=ROOT / "build") as work:
        if "diff" in only:
            root = corpus.build(ROOT / "build" / "bench", args.sprites, 0, 0, args.seed)
            bench_diff(root / "sprites", args.changed, args.rounds, Path(work))
        if "reorder" in only:
            bench_reorder(args.users, args.rounds, Path(work))
        if "watch" in only:
            bench_watch(max(args.rounds, 5), args.quiet_ms, Path(work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
