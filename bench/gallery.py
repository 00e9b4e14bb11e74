"""Times `zaviv gallery` on the benchmark's sprite folder, sizes the site, and asks
Chromium how soon it draws the first tiles of the index.

    .venv/bin/python bench/gallery.py                  # 2000 sprites, --jobs 1
    .venv/bin/python bench/gallery.py --sprites 200 --jobs 2
    .venv/bin/python bench/gallery.py --zaviv OTHER/.venv/bin/zaviv --zaviv .venv/bin/zaviv --rounds 3

For each --zaviv command (default: this environment's), each round: the first build of
a new site (wall time, CPU time of the command's processes, bytes of index.html and of
the whole site), then on that site a re-run with nothing changed and one with one
animation changed (its speed field), each with the same figures. Commands take turns
in an order that rotates from round to round; each has its own copy of the sprites, so
that all change alike. Then, on each command's last site, the first-contentful-paint of
index.html opened from disk in headless Chromium (Debian's, through Playwright), as the
browser's own performance timing gives it: the median of --loads fresh pages; and the
index's weight: its HTML, stylesheet and script, and the thumbnails drawn by the load
event in a 1280x800 window. Last, the bytes that a detail page loads (its HTML and
every file it asks for, as the browser's resource timing lists them) once loaded, and
once the pointer has been on a frame (what the pixel inspector asks for, where the page
has one). The sprites are copied first, so that the cached corpus stays as it was.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Set, Tuple
from urllib.parse import unquote, urlparse

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fixtures"))
sys.path.insert(0, str(ROOT / "bench"))

from timing import add_zaviv_option, rotated, zaviv_commands  # noqa: E402

import corpus  # noqa: E402
from render import children_cpu, size_of  # noqa: E402
from run import output_parent  # noqa: E402

CHROMIUM = shutil.which("chromium")  # Debian's, which scripts/bootstrap installs

PAINT = "performance.getEntriesByName('first-contentful-paint').map(e => e.startTime)"


def first_paint(index: Path, loads: int) -> None:
    from playwright.sync_api import sync_playwright
    if CHROMIUM is None:
        sys.exit("chromium is missing: run scripts/bootstrap")
    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        paints, loaded, images = [], [], 0
        for _ in range(loads):
            page = browser.new_page(viewport={"width": 1280, "height": 800})
            page.goto(index.as_uri(), wait_until="load")
            page.wait_for_function(f"{PAINT}.length > 0")
            paints.append(page.evaluate(PAINT)[0])
            loaded.append(page.evaluate("performance.getEntriesByType('navigation')[0].loadEventEnd"))
            images = page.evaluate("[...document.images].filter(i => i.complete && i.naturalWidth > 0)"
                                   ".map(i => decodeURIComponent(new URL(i.src).pathname))")
            page.close()
        browser.close()
    print(f"first-contentful-paint ms, median of {loads}: {statistics.median(paints):.0f} "
          f"(each: {', '.join(f'{p:.0f}' for p in paints)}); load event {statistics.median(loaded):.0f} ms")
    page_bytes = sum(os.path.getsize(index.parent / name) for name in ("index.html", "gallery.css", "gallery.js"))
    thumbs = sum(os.path.getsize(path) for path in images)
    print(f"index weight: HTML + CSS + JS {page_bytes / 1e3:.0f} kB; {len(images)} thumbnails drawn at load, "
          f"{thumbs / 1e3:.0f} kB")


def detail_weight(page_path: Path) -> None:
    """The bytes of the files that a detail page asks for: at load, and with the
    pointer on a frame."""
    from playwright.sync_api import sync_playwright
    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        page = browser.new_page(viewport={"width": 1280, "height": 800})
        asked: List[str] = []
        page.on("request", lambda r: asked.append(unquote(urlparse(r.url).path)) if r.url.startswith("file:") else None)
        page.goto(page_path.as_uri(), wait_until="networkidle")
        at_load = set(asked)
        page.hover(".frames img")
        page.wait_for_load_state("networkidle")
        page.wait_for_timeout(500)
        hovered = set(asked)
        browser.close()

    def kb(files: Set[str]) -> str:
        return f"{sum(os.path.getsize(f) for f in files) / 1e3:.1f} kB in {len(files)} files"
    print(f"detail page {page_path.parent.name}: {kb(at_load)} at load; {kb(hovered)} with the pointer on a frame")


def timed(command: List[str]) -> Tuple[float, float, str]:
    """Runs command: wall and CPU seconds (its processes and theirs), its first line."""
    cpu, wall = children_cpu(), time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, text=True)
    if done.returncode not in (0, 1):
        sys.exit(f"{' '.join(command)}: exit status {done.returncode}")
    return time.perf_counter() - wall, children_cpu() - cpu, done.stdout.splitlines()[0]


def changed(path: Path) -> None:
    """The animation at path with one bit of its speed field flipped: still valid."""
    data = bytearray(path.read_bytes())
    data[9 if data[:4] == b"FATZ" else 0] ^= 1
    path.write_bytes(bytes(data))


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_zaviv_option(ap)
    ap.add_argument("--sprites", type=int, default=2000, help="sprite animations in the corpus (2000)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (1)")
    ap.add_argument("--jobs", type=int, default=1, help="processes (1)")
    ap.add_argument("--rounds", type=int, default=1, help="rounds (1)")
    ap.add_argument("--loads", type=int, default=5, help="page loads for the paint timing (5)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="corpus folder (build/bench)")
    args = ap.parse_args()
    zavivs = zaviv_commands(args.zaviv)

    corpus_sprites = corpus.build(Path(args.cache), args.sprites, 0, 0, args.seed) / "sprites"
    print(f"corpus {corpus_sprites.parent.name}; --jobs {args.jobs}; load average "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])}")
    parent = output_parent(Path(args.cache), (2 << 30) * len(zavivs))
    work = Path(tempfile.mkdtemp(prefix="zaviv-gallery-", dir=parent))
    steps = ("first build", "nothing changed", "one animation changed")
    cpu: Dict[Tuple[str, str], List[float]] = {(z, step): [] for z in zavivs for step in steps}
    try:
        folders = {}
        for i, z in enumerate(zavivs):
            folders[z] = (work / f"sprites{i}", str(work / f"site{i}"))
            shutil.copytree(corpus_sprites, folders[z][0])
        print(f"{'command and run':<70} {'wall s':>7} {'cpu s':>7} {'index kB':>9} {'site MB':>8}  summary")
        for r in range(args.rounds):
            for z in rotated(list(zavivs), r):
                sprites, site = folders[z]
                shutil.rmtree(site, ignore_errors=True)
                for step in steps:
                    if step == "one animation changed":
                        changed(next(p for p in sorted(sprites.rglob("s*")) if p.is_file()))
                    wall, used, line = timed(zavivs[z] + ["gallery", str(sprites), "-o", site, "--jobs",
                                                               str(args.jobs)])
                    cpu[(z, step)].append(used)
                    index = os.path.getsize(os.path.join(site, "index.html"))
                    print(f"{z + ': ' + step:<70} {wall:7.1f} {used:7.2f} {index / 1e3:9.0f} "
                          f"{size_of(site) / 1e6:8.0f}  {line}", flush=True)
        print(f"CPU s, medians of {args.rounds} rounds")
        for (z, step), figures in cpu.items():
            print(f"  {z + ': ' + step:<70} {statistics.median(figures):7.2f}")
        for z in zavivs:
            sprites, site = folders[z]
            print(z)
            first_paint(Path(site) / "index.html", args.loads)
            detail_weight(sorted(Path(site, "anim").rglob("detail.html"))[0])
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
