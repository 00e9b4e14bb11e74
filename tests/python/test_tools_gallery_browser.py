"""`zaviv gallery` in a real browser: Debian's Chromium, driven by Playwright without any
browser download. Chromium comes from scripts/bootstrap; without it these tests fail.
Screenshots of the index and a detail page go to build/gallery/ for a person to look at."""
import shutil
from pathlib import Path
from urllib.parse import unquote, urlparse

import pytest
from playwright.sync_api import sync_playwright

from conftest import ROOT
from projects import MIXED, write_gallery_project, zaviv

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
                                                 "animation or above it"]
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
    assert page.evaluate("[...document.querySelectorAll('section.folder:not([hidden])')].length") == \
        len({n.split("/")[0] for n in names})


def test_detail_page_shows_every_frame_the_swatch_and_what_it_links_to(site, page):
    page.goto((site / "index.html").as_uri())
    page.click("text=anims/mixed")
    assert page.url.endswith("/anim/anims/mixed/detail.html")
    assert page.evaluate(ALL_LOADED) == []
    captions = page.evaluate("[...document.querySelectorAll('figcaption')].map(c => c.textContent)")
    assert captions == ["frame 0: 3×2 at x -3, y -2; 2 runs", "frame 1: 0×0 at x 100, y 100; 0 runs",
                        "frame 2: 1×2 at x 5, y 4; 2 runs", "frame 3: 2×1 at x 0, y 0; 1 run; shadow frame",
                        "background frame: 2×1 at x 7, y -9; 1 run"]
    # Each frame with pixels twice (own size, enlarged), and the animation.
    assert page.evaluate("document.images.length") == 1 + 2 * 4
    used = page.evaluate("[...document.querySelectorAll('.swatch li.u')].map(l => +l.textContent)")
    assert used == [1, 2, 3, 4, 5, 6, 7, 8]  # the ordinary frames and the background; not the shadow frame
    assert page.evaluate("document.querySelectorAll('.swatch li').length") == 256
    links = page.evaluate("[...document.querySelectorAll('.links a')].map(a => a.textContent)")
    assert links == ["frames/", "sheet.png", "sheet.json", "animation.png", "animation file"]
    targets = [Path(unquote(urlparse(href).path)) for href in page.evaluate(
        "[...document.querySelectorAll('.links a')].map(a => a.href)")]
    assert [t.is_dir() for t in targets] == [True, False, False, False, False]
    assert all(t.exists() for t in targets)
    assert targets[-1].read_bytes() == MIXED.bytes()
    page.screenshot(path=str(SHOTS / "detail.png"), full_page=True)


def test_detail_page_of_a_name_with_html_and_url_characters(site, page):
    page.goto((site / "index.html").as_uri())
    for name in ["odd/<script>", "odd/a#b%c d&e"]:
        page.goto((site / "index.html").as_uri())
        page.get_by_role("link", name=name, exact=True).click()
        assert page.inner_text("h1") == name
        assert page.evaluate("document.scripts.length") == 0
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
