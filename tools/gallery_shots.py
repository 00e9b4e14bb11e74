"""The README's pictures of `zaviv gallery`: a small project of figures drawn by code
(objects with actions and eight directions, a few props, one animation whose palette is
missing), its site, and screenshots of the index at 1280x800 in the light and the dark
theme and 400 pixels wide, and of a detail page with the pointer on a pixel (the
inspector's line and the palette entry outlined), taken in Debian's Chromium through
Playwright.

    .venv/bin/python tools/gallery_shots.py            # writes docs/gallery-*.png
"""
import argparse
import math
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import make_sample
from kivbytes import anim_bytes, palette_bytes

ROOT = Path(__file__).resolve().parents[1]
ZAVIV = str(Path(sys.executable).parent / "zaviv")
DIRECTIONS = ("N", "NE", "E", "SE", "S", "SW", "W", "NW")
# Transparent, outline, skin, then a body colour per object, metal, wood, flame.
COLOURS = [(0, 0, 0, 0), (28, 24, 32, 255), (236, 188, 150, 255), (170, 40, 40, 255), (40, 120, 60, 255),
           (60, 70, 160, 255), (180, 180, 190, 255), (130, 82, 40, 255), (250, 170, 30, 255), (250, 230, 90, 255),
           (90, 60, 30, 255), (200, 200, 200, 255)]
BODY = {"knight": 6, "archer": 4, "mage": 5}


def figure(body: int, direction: int, phase: float, walking: bool):
    """A figure 12 wide and 20 high: head, body, legs that swing when walking; the face
    turned by direction (0 to 7)."""
    w, h = 12, 20
    rows = [[None] * w for _ in range(h)]
    facing = round(2 * math.sin(direction * math.pi / 4))
    for y in range(2, 7):
        for x in range(3, 9):
            rows[y][x] = 2 if (x - 5.5) ** 2 + (y - 4) ** 2 < 7 else None
    if direction not in (0, 1, 7):
        rows[4][5 + facing // 2] = 1
    for y in range(7, 14):
        for x in range(2, 10):
            rows[y][x] = 1 if x in (2, 9) else body
    swing = round(2 * math.sin(phase * 2 * math.pi)) if walking else 0
    for y in range(14, 20):
        rows[y][4 + (swing if y > 16 else 0)] = 1
        rows[y][7 - (swing if y > 16 else 0)] = 1
    return rows


def prop(kind: str, phase: float):
    if kind == "barrel":
        return [[None if (x in (0, 9) and y in (0, 11)) else (10 if y in (2, 9) else 7) for x in range(10)]
                for y in range(12)]
    flame = 2 + round(2 * abs(math.sin(phase * math.pi)))
    rows = [[None] * 6 for _ in range(16)]
    for y in range(6, 16):
        rows[y][2] = rows[y][3] = 10
    for y in range(6 - flame, 6):
        rows[y][2] = 8
        rows[y][3] = 9 if y % 2 else 8
    return rows


def write_project(root: Path) -> None:
    (root / "pal").mkdir(parents=True)
    (root / "pal/figures.pal").write_bytes(palette_bytes(COLOURS))

    def put(rel: str, frames, speed: int, reference: bytes = b"pal/figures.pal") -> None:
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        drawn = [make_sample.frame(p, -len(p[0]) // 2, -len(p)) for p in frames]
        path.write_bytes(anim_bytes(drawn, speed=speed, reference=reference))

    for name, body in BODY.items():
        for action, count in (("idle", 2), ("walk", 6)):
            for d, direction in enumerate(DIRECTIONS):
                put(f"units/{name}/{action}/{direction}",
                    [figure(body, d, i / count, action == "walk") for i in range(count)], 120 if action == "walk"
                    else 400)
    put("props/barrel", [prop("barrel", 0)], 100)
    put("props/torch", [prop("torch", i / 6) for i in range(6)], 90)
    put("props/lost", [prop("barrel", 0)], 100, reference=b"pal/old.pal")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=str(ROOT / "docs"), help="folder of the pictures (docs)")
    args = ap.parse_args()
    from playwright.sync_api import sync_playwright
    chromium = shutil.which("chromium")
    if chromium is None:
        sys.exit("chromium is missing: run scripts/bootstrap")
    with tempfile.TemporaryDirectory() as tmp:
        project, site = Path(tmp) / "project", Path(tmp) / "site"
        write_project(project)
        subprocess.run([ZAVIV, "gallery", str(project), "-o", str(site), "--jobs", "1"], stdout=subprocess.DEVNULL)
        out = Path(args.out)
        with sync_playwright() as p:
            browser = p.chromium.launch(executable_path=chromium, args=["--no-sandbox"])
            for name, size, page_name, scheme in (
                    ("gallery-index.png", (1280, 800), "index.html", "light"),
                    ("gallery-index-dark.png", (1280, 800), "index.html", "dark"),
                    ("gallery-index-narrow.png", (400, 800), "index.html", "light"),
                    ("gallery-detail.png", (1280, 800), "anim/units/knight/walk/SE/detail.html", "light")):
                page = browser.new_page(viewport={"width": size[0], "height": size[1]},
                                        reduced_motion="reduce", color_scheme=scheme)
                page.goto((site / page_name).as_uri())
                page.wait_for_load_state("load")
                if page_name.endswith("detail.html"):
                    # The pointer on the knight's body: the inspector tells its entry.
                    scale = int(page.get_attribute("#player", "data-scale"))
                    page.hover("#player img.pf[data-i='0']", position={"x": 5.5 * scale, "y": 10.5 * scale})
                    page.wait_for_function("document.getElementById('inspect').textContent.includes('index')")
                page.screenshot(path=str(out / name))
                print(f"wrote {out / name}")
                page.close()
            browser.close()


if __name__ == "__main__":
    main()
