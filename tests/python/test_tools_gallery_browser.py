"""`zaviv gallery` in a real browser: Debian's Chromium, driven by Playwright without any
browser download. Chromium comes from scripts/bootstrap; without it these tests fail.
Screenshots of the index and a detail page go to build/gallery/ for a person to look at;
axe-core (as axe-playwright-python bundles it) checks the pages' accessibility."""
import shutil
from pathlib import Path
from urllib.parse import unquote, urlparse

import pytest
from axe_playwright_python.sync_playwright import Axe
from playwright.sync_api import sync_playwright

from conftest import ROOT
from projects import Drawing, Drawn, write_gallery_project, write_project, zaviv

pytestmark = pytest.mark.browser

CHROMIUM = shutil.which("chromium")  # Debian's, which bootstrap installs
SHOTS = ROOT / "build" / "gallery"

# Every image in the page has loaded with pixels; lazy ones are first scrolled to.
ALL_LOADED = """async () => {
  for (const img of document.images) {
    img.scrollIntoView();
    if (!img.complete) await new Promise(r => { img.onload = img.onerror = r; });
  }
  return [...document.images].filter(i => !(i.naturalWidth > 0)).map(i => i.getAttribute('src'));
}"""

VISIBLE_NAMES = "() => [...document.querySelectorAll('.tile:not([hidden]) .n')].map(n => n.textContent)"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    root = tmp_path_factory.mktemp("gallery")
    project = write_gallery_project(root / "project")
    r = zaviv("gallery", project / "anims", project / "odd", "-o", root / "site", "--jobs", "2")
    assert r.returncode == 1, r.stderr  # two animations fail, and the site is still written
    return root / "site"


@pytest.fixture(scope="module")
def browser():
    assert CHROMIUM is not None, "chromium is missing: run scripts/bootstrap"
    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        yield browser
        browser.close()


@pytest.fixture
def page(browser):
    page = browser.new_page(viewport={"width": 1100, "height": 800})
    errors = []
    page.on("pageerror", lambda e: errors.append(str(e)))
    yield page
    page.close()
    assert errors == []


def test_index_shows_every_animation_with_its_flags_and_every_image_loads(site, page):
    page.goto((site / "index.html").as_uri())
    names = page.evaluate(VISIBLE_NAMES)
    assert names == ["anims/mixed", "anims/run", "anims/walk", "odd/<script>", "odd/a#b%c d&e", "odd/damaged",
                     "odd/lost", "odd/outside"]
    # The name with HTML in it is text: no script element beyond the gallery's own.
    assert page.evaluate("[...document.scripts].map(s => s.getAttribute('src'))") == ["gallery.js"]
    assert page.evaluate(ALL_LOADED) == []
    assert page.evaluate("document.images.length") == 6  # the two that failed have no image
    flagged = page.evaluate("""() => Object.fromEntries([...document.querySelectorAll('.tile')].map(t =>
        [t.querySelector('.n').textContent, [t.dataset.f, (t.querySelector('.fail, .warn') || {}).textContent]]))""")
    assert flagged["odd/damaged"] == ["fail", "failed: frame_count 100000 is more than the file holds: at least 99998 "
                                              "frames would lie past its end, and at most 65536 may"]
    assert flagged["odd/lost"] == ["fail nopal", "failed: no palette: 'pal/none.pal' was not found beside the "
                                                 "animation or above it (--palette PAL names one)"]
    assert flagged["odd/outside"] == ["warn", "index 9 is outside the palette, which holds 4 colours"]
    assert flagged["anims/mixed"] == ["shadow bg", None]
    assert page.inner_text("#counts") == ("8 animations in 2 folders: 2 failed, 1 with warnings, 1 with the palette "
                                          "missing, 1 with shadow frames, 1 with a background frame")
    SHOTS.mkdir(parents=True, exist_ok=True)
    page.screenshot(path=str(SHOTS / "index.png"), full_page=True)


@pytest.mark.parametrize("text, flags, shown", [
    ("", [], 8),
    ("ODD/", [], 5),
    ("<scr", [], 1),
    ("", ["fail"], 2),
    ("", ["fail", "nopal"], 1),
    ("walk", ["fail"], 0),
    ("", ["warn"], 1),
    ("", ["shadow", "bg"], 1),
])
def test_filter_narrows_by_name_and_flags_from_the_keyboard(site, page, text, flags, shown):
    page.goto((site / "index.html").as_uri())
    page.keyboard.press("Tab")
    assert page.evaluate("document.activeElement.id") == "q"
    page.keyboard.type(text)
    for flag in flags:
        page.focus(f"input[value={flag}]")
        page.keyboard.press("Space")
    names = page.evaluate(VISIBLE_NAMES)
    assert len(names) == shown
    assert all(text.lower() in n.lower() for n in names)
    assert page.inner_text("#shown") == f"{shown} of 8 animations shown"
    # A folder with no tile left is hidden with its heading.
    assert page.evaluate("[...document.querySelectorAll('section.act:not([hidden])')].length") == \
        len({n.split("/")[0] for n in names})


def test_detail_page_shows_every_frame_at_one_scale_the_swatch_and_the_downloads(site, page):
    page.goto((site / "index.html").as_uri())
    page.click("text=mixed")
    assert page.url.endswith("/anim/anims/mixed/detail.html")
    assert page.evaluate(ALL_LOADED) == []
    captions = page.evaluate("[...document.querySelectorAll('figcaption')].map(c => c.textContent)")
    assert captions == ["frame 0: 3×2 at x -3, y -2; 2 runs", "frame 1: 0×0 at x 100, y 100; 0 runs (no pixels)",
                        "frame 2: 1×2 at x 5, y 4; 2 runs", "frame 3: 2×1 at x 0, y 0; 1 run; shadow frame",
                        "background frame: 2×1 at x 7, y -9; 1 run"]
    # Every frame with pixels at one whole-number scale, the background frame too, so
    # that a frame's size on the page is its size in the file.
    scales = page.evaluate("[...document.querySelectorAll('.frames img')].map(i => i.width / i.naturalWidth)")
    assert len(scales) == 4 and len(set(scales)) == 1 and scales[0] == int(scales[0]) >= 1
    used = page.evaluate("[...document.querySelectorAll('.swatch li.u')].map(l => +l.textContent)")
    assert used == [1, 2, 3, 4, 5, 6, 7, 8]  # the ordinary frames and the background; not the shadow frame
    assert page.evaluate("document.querySelectorAll('.swatch li').length") == 256
    targets = [Path(unquote(urlparse(href).path)) for href in page.evaluate(
        "[...document.querySelectorAll('.links a')].map(a => a.href)")]
    assert [t.name for t in targets] == ["animation.png", "sheet.png", "sheet.json", "frames"]
    assert all(t.exists() for t in targets)
    page.screenshot(path=str(SHOTS / "detail.png"), full_page=True)


def test_the_player_plays_pauses_and_steps_from_the_keyboard(site, page):
    page.goto((site / "anim/anims/walk/detail.html").as_uri())
    at = "() => document.getElementById('at').textContent"
    shown = "[...document.querySelectorAll('#player img.pf:not(.off)')].map(i => +i.dataset.i)"
    assert page.get_attribute("#play", "aria-pressed") == "true"
    page.wait_for_function(f"({at})() !== 'frame 0 of 3'")  # it plays
    page.focus("#play")
    page.keyboard.press("Space")  # pauses
    assert page.get_attribute("#play", "aria-pressed") == "false"
    paused = page.evaluate(at)
    page.wait_for_timeout(300)  # three frames' time at 1x
    assert page.evaluate(at) == paused
    page.keyboard.press("ArrowRight")
    page.keyboard.press("ArrowRight")
    frame = (int(paused.split()[1]) + 2) % 3
    assert (page.evaluate(at), page.evaluate(shown)) == (f"frame {frame} of 3", [frame])
    page.keyboard.press("ArrowLeft")
    assert page.evaluate(shown) == [(frame + 2) % 3]
    page.check("#onion")
    assert page.evaluate("[...document.querySelectorAll('#player img.onion')].map(i => +i.dataset.i)") == \
        [(frame + 1) % 3]
    page.select_option("#zoom", "2")
    assert page.evaluate("[...document.querySelectorAll('#player img.pf')].map(i => i.width / i.naturalWidth)") \
        == [2, 2, 2]
    page.check("input[name=bg][value=black]")
    assert page.evaluate("getComputedStyle(document.querySelector('#player .view')).backgroundColor") == \
        "rgb(0, 0, 0)"


def test_detail_page_links_to_its_neighbours_and_its_palette_page(site, page):
    page.goto((site / "anim/odd/outside/detail.html").as_uri())
    assert page.inner_text("#prev-anim") == "← odd/lost"
    assert page.evaluate("document.getElementById('next-anim')") is None  # the last one
    assert page.evaluate("[...document.querySelectorAll('.siblings a')].map(a => a.textContent)") == [
        "<script>", "a#b%c d&e", "damaged", "lost", "outside"]
    page.click("text=pal/small.pal")
    # The palette holds 4 colours: the page shows 4, and the animation that uses it.
    assert page.inner_text("h1") == "pal/small.pal"
    assert page.evaluate("document.querySelectorAll('.swatch li').length") == 4
    assert page.evaluate(VISIBLE_NAMES) == ["odd/outside"]
    assert page.evaluate(ALL_LOADED) == []


def test_detail_page_of_a_name_with_html_and_url_characters(site, page):
    page.goto((site / "index.html").as_uri())
    for name in ["odd/<script>", "odd/a#b%c d&e"]:
        page.goto((site / "index.html").as_uri())
        page.get_by_role("link", name=name, exact=True).click()
        assert page.inner_text("h1") == name
        assert page.evaluate("[...document.scripts].map(s => s.getAttribute('src'))") == ["../../../gallery.js"]
        assert page.evaluate(ALL_LOADED) == []


def test_narrow_window_needs_no_sideways_scrolling(site, browser):
    page = browser.new_page(viewport={"width": 360, "height": 700})
    for url in [site / "index.html", site / "anim/anims/mixed/detail.html"]:
        page.goto(url.as_uri())
        assert page.evaluate("document.documentElement.scrollWidth") <= 360, url
    page.close()


# The contrast ratio of the text colour against the colour behind it (WCAG's formula),
# for the page's text: names, facts, flags, links.
CONTRAST = """() => {
  const lum = c => { const [r, g, b] = c.match(/\\d+(\\.\\d+)?/g).slice(0, 3).map(v => {
      v = v / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  const behind = e => { for (; e; e = e.parentElement) { const b = getComputedStyle(e).backgroundColor;
    if (b !== 'rgba(0, 0, 0, 0)' && b !== 'transparent') return b; } return 'rgb(255, 255, 255)'; };
  return [...document.querySelectorAll('h1, h2, .n a, .tile p, .warn li, .mark, label, #counts span')].map(e => {
    const [a, b] = [lum(getComputedStyle(e).color), lum(behind(e))];
    return [e.textContent.slice(0, 30), (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)]; });
}"""


def test_text_is_legible(site, page):
    page.goto((site / "index.html").as_uri())
    low = [(text, round(ratio, 2)) for text, ratio in page.evaluate(CONTRAST) if ratio < 4.5]
    assert low == []


def sprite(frames: int, size: int) -> Drawing:
    return Drawing(frames=[Drawn([[1 + i % 5] * size] * size, -size // 2, -size) for i in range(frames)], speed=80)


# object/action/direction, with frame counts and sizes that sort differently than names.
UNITS = {"units/knight/walk/NE": sprite(4, 3), "units/knight/walk/SW": sprite(2, 5),
         "units/knight/idle/NE": sprite(1, 2), "units/archer/walk/NE": sprite(6, 1), "props/barrel": sprite(3, 4)}


@pytest.fixture(scope="module")
def units(tmp_path_factory):
    root = tmp_path_factory.mktemp("units")
    project = write_project(root / "project", UNITS)
    r = zaviv("gallery", project, "-o", root / "site", "--jobs", "1")
    assert r.returncode == 0, r.stderr
    return root / "site"


def test_index_groups_objects_actions_and_directions(units, page):
    page.goto((units / "index.html").as_uri())
    groups = page.evaluate("""[...document.querySelectorAll('section.obj')].map(o => [o.querySelector('h2')
        .firstChild.textContent.trim(), [...o.querySelectorAll('section.act')].map(a => [a.querySelector('h3')
        .textContent, [...a.querySelectorAll('.tile .n')].map(n => n.lastChild.textContent)])])""")
    assert groups == [["(top folder)", [["props", ["barrel"]]]],
                      ["units/archer/", [["walk", ["NE"]]]],
                      ["units/knight/", [["idle", ["NE"]], ["walk", ["NE", "SW"]]]]]
    # The directions of an action side by side, on one row.
    tops = page.evaluate("[...document.querySelectorAll('#a2-1 .tile')].map(t => t.getBoundingClientRect().top)")
    assert len(tops) == 2 and tops[0] == tops[1]
    # The folder tree folds, and leads to a folder's tiles.
    assert page.evaluate("document.getElementById('tree').open")  # a wide window: open
    page.click(".tree summary >> text=units/")
    assert page.evaluate("document.querySelector('.tree li details').open") is False
    page.click(".tree summary >> text=units/")
    page.click(".tree summary >> text=knight/")
    page.click(".tree a[href='#a2-1']")
    assert page.url.endswith("#a2-1")


SORTS = {"name": ["props/barrel", "units/archer/walk/NE", "units/knight/idle/NE", "units/knight/walk/NE",
                  "units/knight/walk/SW"],
         "n": ["units/archer/walk/NE", "units/knight/walk/NE", "props/barrel", "units/knight/walk/SW",
               "units/knight/idle/NE"],
         "s": ["units/knight/walk/SW", "props/barrel", "units/knight/walk/NE", "units/knight/idle/NE",
               "units/archer/walk/NE"]}
IN_ORDER = """() => [...document.querySelectorAll('.tile:not([hidden])')].sort((a, b) => (+a.style.order || 0) -
    (+b.style.order || 0)).map(t => t.querySelector('.n').textContent)"""


@pytest.mark.parametrize("by", SORTS)
def test_sort_by_name_frames_and_size(units, page, by):
    page.goto((units / "index.html").as_uri())
    page.select_option("#sort", by)
    assert page.evaluate(IN_ORDER) == SORTS[by]
    # As the page draws them: left to right, top to bottom.
    drawn = page.evaluate("""[...document.querySelectorAll('.tile')].map(t => [t.getBoundingClientRect().top,
        t.getBoundingClientRect().left, t.querySelector('.n').textContent]).sort((a, b) => a[0] - b[0] || a[1] - b[1])
        .map(t => t[2])""")
    assert drawn == SORTS[by]


def test_search_by_words_slash_and_the_address_across_back(units, page):
    page.goto((units / "index.html").as_uri())
    page.keyboard.press("/")
    assert page.evaluate("document.activeElement.id") == "q"
    page.keyboard.type("knight walk")
    assert page.evaluate(VISIBLE_NAMES) == ["units/knight/walk/NE", "units/knight/walk/SW"]
    assert page.input_value("#q") == "knight walk"  # the "/" itself was not typed
    page.select_option("#sort", "n")
    assert "q=knight+walk" in page.url and "sort=n" in page.url
    page.click("text=SW")
    assert page.url.endswith("/anim/units/knight/walk/SW/detail.html")
    page.go_back()
    assert (page.input_value("#q"), page.input_value("#sort")) == ("knight walk", "n")
    assert page.evaluate(IN_ORDER) == ["units/knight/walk/NE", "units/knight/walk/SW"]
    page.go_back()  # the sort chosen is a step of its own
    assert (page.input_value("#q"), page.input_value("#sort")) == ("knight walk", "name")
    # A shared link opens as it was shared.
    fresh = page.context.browser.new_page()
    fresh.goto((units / "index.html").as_uri() + "?q=NE+units&f=shadow")
    assert fresh.evaluate(VISIBLE_NAMES) == []
    fresh.goto((units / "index.html").as_uri() + "?q=NE+units")
    assert fresh.evaluate(VISIBLE_NAMES) == ["units/archer/walk/NE", "units/knight/idle/NE", "units/knight/walk/NE"]
    assert fresh.inner_text("#shown") == "3 of 5 animations shown"
    fresh.close()


@pytest.mark.parametrize("where", ["index.html", "anim/anims/mixed/detail.html", "anim/odd/lost/detail.html",
                                   "palettes"])
def test_pages_pass_axe_without_serious_violations(site, page, where):
    path = site / where
    page.goto((next(path.iterdir()) if path.is_dir() else path).as_uri())
    results = Axe().run(page)
    serious = [(v["id"], [n["target"] for n in v["nodes"]][:3]) for v in results.response["violations"]
               if v["impact"] in ("serious", "critical")]
    assert serious == []
