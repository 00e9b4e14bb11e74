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

import zaviv
import zaviv_tools
from conftest import ROOT
from kivbytes import palette_bytes
from projects import PALETTE, Drawing, Drawn, walker, write_gallery_project, write_project
from projects import zaviv as zaviv_command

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

VISIBLE_NAMES = "() => [...document.querySelectorAll('.tile:not([hidden]) .name')].map(n => n.textContent)"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    root = tmp_path_factory.mktemp("gallery")
    project = write_gallery_project(root / "project")
    r = zaviv_command("gallery", project / "anims", project / "odd", "-o", root / "site", "--jobs", "2")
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
        [t.querySelector('.name').textContent,
         [t.dataset.flags, (t.querySelector('.fail, .warn') || {}).textContent]]))""")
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
    used = page.evaluate("[...document.querySelectorAll('.swatch li.used')].map(l => +l.textContent)")
    assert used == [1, 2, 3, 4, 5, 6, 7, 8]  # the ordinary frames and the background; not the shadow frame
    assert page.evaluate("document.querySelectorAll('.swatch li').length") == 256
    targets = [Path(unquote(urlparse(href).path)) for href in page.evaluate(
        "[...document.querySelectorAll('.links a')].map(a => a.href)")]
    assert [t.name for t in targets] == ["animation.png", "sheet.png", "sheet.json", "frames"]
    assert all(t.exists() for t in targets)
    page.screenshot(path=str(SHOTS / "detail.png"), full_page=True)


AT = "() => document.getElementById('at').textContent"
SHOWN = "[...document.querySelectorAll('#player img.pf:not(.off)')].map(i => +i.dataset.i)"


def test_the_player_plays_pauses_and_steps_from_the_keyboard(site, page):
    page.goto((site / "anim/anims/walk/detail.html").as_uri())
    assert page.inner_text("#play") == "Pause"  # it plays: the button says what it will do
    page.wait_for_function(f"({AT})() !== 'frame 0 of 3'")
    page.keyboard.press("Space")  # pauses
    assert page.inner_text("#play") == "Play"
    paused = page.evaluate(AT)
    page.wait_for_timeout(300)  # three frames' time at 1x
    assert page.evaluate(AT) == paused
    page.keyboard.press("ArrowRight")
    page.keyboard.press("ArrowRight")
    frame = (int(paused.split()[1]) + 2) % 3
    assert (page.evaluate(AT), page.evaluate(SHOWN)) == (f"frame {frame} of 3", [frame])
    page.keyboard.press("ArrowLeft")
    assert page.evaluate(SHOWN) == [(frame + 2) % 3]
    page.click("#onion")
    assert page.get_attribute("#onion", "aria-pressed") == "true"
    assert page.evaluate("[...document.querySelectorAll('#player img.onion')].map(i => +i.dataset.i)") == \
        [(frame + 1) % 3]
    page.select_option("#zoom", "2")
    assert page.evaluate("[...document.querySelectorAll('#player img.pf')].map(i => i.width / i.naturalWidth)") \
        == [2, 2, 2]
    page.select_option("#bg", "black")
    assert page.evaluate("getComputedStyle(document.querySelector('#player .view')).backgroundColor") == \
        "rgb(0, 0, 0)"


@pytest.mark.parametrize("control", ["#back", "#fwd", "#play", "#onion", "#zoom", "#copy"])
def test_the_keys_work_after_a_click_on_any_control(site, page, control):
    # The focus stays on what was clicked: a button must not take Space or the arrows.
    page.goto((site / "anim/anims/walk/detail.html").as_uri())
    page.keyboard.press("Space")  # pauses
    page.click(control)
    if control == "#zoom":
        page.keyboard.press("Escape")  # its list closes; the focus stays on it
    assert page.evaluate("document.activeElement.id") == control[1:]
    if page.inner_text("#play") == "Pause":  # #play itself started it again
        page.keyboard.press("Space")
    assert page.inner_text("#play") == "Play"
    start = int(page.evaluate(AT).split()[1])
    page.keyboard.press("ArrowRight")
    assert page.evaluate(SHOWN) == [(start + 1) % 3]
    page.keyboard.press("ArrowLeft")
    page.keyboard.press("ArrowLeft")
    assert page.evaluate(SHOWN) == [(start + 2) % 3]
    page.keyboard.press("Space")
    assert page.inner_text("#play") == "Pause"
    assert page.input_value("#zoom") == "fit"  # the arrows did not change the select either


def test_the_player_keeps_its_settings_across_pages_and_in_the_address(site, page):
    page.goto((site / "anim/anims/walk/detail.html").as_uri())
    page.select_option("#zoom", "4")
    page.select_option("#bg", "white")
    page.select_option("#speed", "2")
    page.click("#onion")
    assert "zoom=4" in page.url and "bg=white" in page.url
    page.click("#next-anim")  # another page: the same settings
    assert page.url.endswith("/anim/odd/%3Cscript%3E/detail.html")
    assert [page.input_value(s) for s in ("#zoom", "#bg", "#speed")] == ["4", "white", "2"]
    assert page.get_attribute("#onion", "aria-pressed") == "true"
    assert page.evaluate("[...document.querySelectorAll('#player img.pf')].map(i => i.width / i.naturalWidth)") \
        == [4, 4, 4]
    # A link with settings opens with them, whatever is kept.
    page.goto((site / "anim/anims/run/detail.html").as_uri() + "?zoom=1&bg=black")
    assert [page.input_value(s) for s in ("#zoom", "#bg", "#speed")] == ["1", "black", "2"]
    # The controls stay where they are whatever the zoom.
    top = page.evaluate("document.getElementById('play').getBoundingClientRect().top")
    page.select_option("#zoom", "16")
    assert page.evaluate("document.getElementById('play').getBoundingClientRect().top") == top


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
  const text = 'h1, h2, .tile .name, .tile p, .warn li, label, #counts span, .count, button, select';
  return [...document.querySelectorAll(text)].map(e => {
    const [a, b] = [lum(getComputedStyle(e).color), lum(behind(e))];
    return [e.textContent.slice(0, 30), (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)]; });
}"""


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_text_is_legible(site, page, scheme):
    page.emulate_media(color_scheme=scheme)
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
    r = zaviv_command("gallery", project, "-o", root / "site", "--jobs", "1")
    assert r.returncode == 0, r.stderr
    return root / "site"


def test_index_groups_objects_actions_and_directions(units, page):
    page.goto((units / "index.html").as_uri())
    groups = page.evaluate("""[...document.querySelectorAll('section.obj')].map(o => [
        [...o.querySelector('h2').childNodes].filter(n => n.nodeType === 3).map(n => n.textContent).join('').trim(),
        [...o.querySelectorAll('section.act')].map(a => [a.querySelector('h3')
        .textContent, [...a.querySelectorAll('.tile .name')].map(n => n.lastChild.textContent)])])""")
    assert groups == [["(top folder)", [["props", ["barrel"]]]],
                      ["units/archer/", [["walk", ["NE"]]]],
                      ["units/knight/", [["idle", ["NE"]], ["walk", ["NE", "SW"]]]]]
    # The directions of an action side by side, on one row.
    tops = page.evaluate("[...document.querySelectorAll('#a2-1 .tile')].map(t => t.getBoundingClientRect().top)")
    assert len(tops) == 2 and tops[0] == tops[1]
    # The folder tree folds (at its marker), and a folder's name shows that folder's tiles.
    assert page.evaluate("document.getElementById('tree').open")  # a wide window: open
    page.click(".tree li summary", position={"x": 3, "y": 8})
    assert page.evaluate("document.querySelector('.tree li details').open") is False
    page.click(".tree li summary", position={"x": 3, "y": 8})
    page.click(".tree summary:has(a[data-dir='units/knight/'])", position={"x": 3, "y": 8})
    page.click(".tree a[data-dir='units/knight/walk/']")
    assert page.evaluate(VISIBLE_NAMES) == ["units/knight/walk/NE", "units/knight/walk/SW"]


SORTS = {"name": ["props/barrel", "units/archer/walk/NE", "units/knight/idle/NE", "units/knight/walk/NE",
                  "units/knight/walk/SW"],
         "frames": ["units/archer/walk/NE", "units/knight/walk/NE", "props/barrel", "units/knight/walk/SW",
               "units/knight/idle/NE"],
         "size": ["units/knight/walk/SW", "props/barrel", "units/knight/walk/NE", "units/knight/idle/NE",
               "units/archer/walk/NE"]}
IN_ORDER = """() => [...document.querySelectorAll('.tile:not([hidden])')].sort((a, b) => (+a.style.order || 0) -
    (+b.style.order || 0)).map(t => t.querySelector('.name').textContent)"""


@pytest.mark.parametrize("by", SORTS)
def test_sort_by_name_frames_and_size(units, page, by):
    page.goto((units / "index.html").as_uri())
    page.select_option("#sort", by)
    assert page.evaluate(IN_ORDER) == SORTS[by]
    # As the page draws them: left to right, top to bottom.
    drawn = page.evaluate("""[...document.querySelectorAll('.tile')].map(t => [t.getBoundingClientRect().top,
        t.getBoundingClientRect().left, t.querySelector('.name').textContent])
        .sort((a, b) => a[0] - b[0] || a[1] - b[1]).map(t => t[2])""")
    assert drawn == SORTS[by]


def test_search_by_words_slash_and_the_address_across_back(units, page):
    page.goto((units / "index.html").as_uri())
    page.keyboard.press("/")
    assert page.evaluate("document.activeElement.id") == "q"
    page.keyboard.type("knight walk")
    assert page.evaluate(VISIBLE_NAMES) == ["units/knight/walk/NE", "units/knight/walk/SW"]
    assert page.input_value("#q") == "knight walk"  # the "/" itself was not typed
    page.select_option("#sort", "frames")
    assert "q=knight+walk" in page.url and "sort=frames" in page.url
    page.click("text=SW")
    assert page.url.endswith("/anim/units/knight/walk/SW/detail.html")
    page.go_back()
    assert (page.input_value("#q"), page.input_value("#sort")) == ("knight walk", "frames")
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


@pytest.mark.parametrize("scheme", ["light", "dark"])
@pytest.mark.parametrize("where", ["index.html", "anim/anims/mixed/detail.html", "anim/odd/lost/detail.html",
                                   "palettes"])
def test_pages_pass_axe_without_serious_violations(site, page, where, scheme):
    page.emulate_media(color_scheme=scheme)
    path = site / where
    page.goto((next(path.iterdir()) if path.is_dir() else path).as_uri())
    results = Axe().run(page)
    serious = [(v["id"], [n["target"] for n in v["nodes"]][:3]) for v in results.response["violations"]
               if v["impact"] in ("serious", "critical")]
    assert serious == []


COUNTS = ("() => Object.fromEntries([...document.querySelectorAll('.tree .count')]"
          ".map(c => [c.dataset.dir, +c.textContent]))")


def test_a_folder_clicked_under_a_search_narrows_it_and_the_counts_follow_the_search(units, page):
    page.goto((units / "index.html").as_uri())
    page.fill("#q", "walk")
    assert page.evaluate(COUNTS) == {"": 3, "props/": 0, "units/": 3, "units/archer/": 1, "units/archer/walk/": 1,
                                     "units/knight/": 2, "units/knight/idle/": 0, "units/knight/walk/": 2}
    page.click(".tree a[data-dir='units/knight/']")
    assert page.evaluate(VISIBLE_NAMES) == ["units/knight/walk/NE", "units/knight/walk/SW"]
    assert page.inner_text("#shown") == "2 of 5 animations shown"
    assert "in=units%2Fknight%2F" in page.url and "q=walk" in page.url
    page.fill("#q", "barrel")  # the folder holds none of what is searched: nothing, and it says so
    assert page.evaluate(VISIBLE_NAMES) == []
    assert page.evaluate(COUNTS)["units/knight/"] == 0
    page.click("#all-folders")
    assert page.evaluate(VISIBLE_NAMES) == ["props/barrel"]
    page.go_back()  # the folder was a step of its own
    assert page.evaluate(VISIBLE_NAMES) == []


def test_true_size_draws_every_thumbnail_at_one_scale_and_a_path_copies(units, page):
    page.goto((units / "index.html").as_uri())
    page.select_option("#thumbs", "2")
    scales = page.evaluate("[...document.querySelectorAll('.tile img')].map(i => [i.width / i.dataset.w, "
                           "i.height / i.dataset.h])")
    assert scales == [[2, 2]] * 5
    page.reload()  # kept, in the address
    assert page.input_value("#thumbs") == "2"
    page.click(".tile:has(a[aria-label='props/barrel']) button.copy")
    page.wait_for_function("document.getElementById('copied').textContent !== ''")
    assert page.inner_text("#copied") == "Copied project/props/barrel"


# Two palettes: the preview paints an animation of one with the other. The other holds
# 8 opaque colours, so that index 10 paints what the module fills a palette up with.
TEAM = [(30 * i, 200 - 20 * i, 40 + 9 * i, 255) for i in range(8)]
PREVIEWED = Drawing(frames=[Drawn([[1, 2, None], [None, 3, 10]], -3, -2), Drawn([[5], [6]], 2, 1),
                            Drawn([[1, 1]], 0, 0, shadow=True)], speed=100)


@pytest.fixture(scope="module")
def teams(tmp_path_factory):
    root = tmp_path_factory.mktemp("teams")
    project = write_project(root / "project", {"blue/walk": PREVIEWED,
                                               "red/walk": Drawing(frames=[Drawn([[1]], 0, 0)],
                                                                   reference=b"pal/team.pal")})
    (project / "pal/team.pal").write_bytes(palette_bytes(TEAM))
    r = zaviv_command("gallery", project, "-o", root / "site", "--jobs", "1")
    assert r.returncode == 0, r.stderr
    return project, root / "site"


def module_index(path, frame, x, y):
    """The palette index at x, y of a frame as the module decodes the file: None where no
    run paints, "shadow" in a shadow frame."""
    k = zaviv.KivF()  # held: the frames are emptied with it
    f = k.load(str(path)).frames[frame]
    at = 0
    for run in f.pixel_sets[y].blocks:
        at += run.offset
        if at <= x < at + run.color_count:
            return "shadow" if f.is_shadow else run.colors[x - at]
        at += run.color_count
    return None


def test_the_inspector_tells_the_palette_index_under_the_cursor(teams, page):
    project, site = teams
    page.goto((site / "anim/blue/walk/detail.html").as_uri())
    scale = int(page.get_attribute("#player", "data-scale"))
    for frame, x, y in [(0, 0, 0), (0, 1, 0), (0, 2, 0), (0, 2, 1), (1, 0, 1), (2, 1, 0)]:
        page.hover(f".frames img[data-i='{frame}']", position={"x": (x + 0.5) * scale, "y": (y + 0.5) * scale})
        said = f"frame {frame}, x {x}, y {y}: "
        page.wait_for_function(f"document.getElementById('inspect').textContent.startsWith({said!r})")
        index = module_index(project / "blue/walk", frame, x, y)
        if index is None:
            expected = said + "no pixel"
        elif index == "shadow":
            expected = said + "shadow (opaque black)"
        else:
            r, g, b, a = PALETTE[index]
            expected = f"{said}index {index}, #{r:02x}{g:02x}{b:02x} alpha {a}"
            assert page.evaluate("[...document.querySelectorAll('.swatch li.at')].map(l => +l.dataset.i)") == [index]
        assert page.inner_text("#inspect") == expected


# Each frame image of the player as the page paints it, as RGBA bytes.
PAINTED = """async () => Promise.all([...document.querySelectorAll('#player img.pf')].map(async img => {
  if (!img.complete) await new Promise(r => { img.onload = r; });
  const c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  return Array.from(g.getImageData(0, 0, c.width, c.height).data);
}))"""


def test_a_preview_with_another_palette_is_the_modules_rendering_with_it(teams, page):
    project, site = teams
    page.goto((site / "anim/blue/walk/detail.html").as_uri())
    page.focus("#pal")  # the project's palettes come when the control is reached
    page.wait_for_function("document.querySelectorAll('#pal option').length > 1")
    assert page.evaluate("[...document.querySelectorAll('#pal option')].map(o => o.value)") == ["", "pal/team.pal"]
    page.select_option("#pal", "pal/team.pal")
    page.wait_for_function("document.querySelector('#player img.pf').src.startsWith('data:')")
    rendered = zaviv_tools.load(project / "blue/walk", project / "pal/team.pal")
    expected = [list(f.image.tobytes()) for f in rendered.frames]
    assert page.evaluate(PAINTED) == expected
    # Kept for the next page, and back to its own colours.
    page.reload()
    page.wait_for_function("document.querySelector('#player img.pf').src.startsWith('data:')")
    page.select_option("#pal", "")
    assert page.evaluate("document.querySelector('#player img.pf').getAttribute('src')") == "frames/frame_000.png"


VISIBLE_IN_FLIP = "[...document.querySelectorAll('#compare .flip img')].filter(i => getComputedStyle(i).visibility " \
                  "=== 'visible').map(i => i.className)"


def test_the_render_folder_beside_the_animation_and_as_a_flip(tmp_path, page):
    project = write_project(tmp_path / "project", {"a/walk": walker(1)})
    assert zaviv_command("render", project, "-o", tmp_path / "renders").returncode == 0
    write_project(project, {"a/walk": walker(5)})
    r = zaviv_command("gallery", project, "-o", tmp_path / "site", "--renders", tmp_path / "renders")
    assert r.returncode == 0, r.stderr
    page.goto((tmp_path / "site/anim/a/walk/detail.html").as_uri())
    assert page.evaluate(ALL_LOADED) == []
    assert page.evaluate("[...document.querySelectorAll('#compare figcaption')].map(c => c.textContent)") == [
        "frame 0", "frame 1", "frame 2"]
    assert page.evaluate(VISIBLE_IN_FLIP) == ["now"] * 3
    page.click("#flip")
    assert (page.inner_text("#flip"), page.evaluate(VISIBLE_IN_FLIP)) == ("Flip to the animation now", ["then"] * 3)
    page.click("#flip")
    assert (page.inner_text("#flip"), page.evaluate(VISIBLE_IN_FLIP)) == ("Flip to the render folder", ["now"] * 3)


def test_a_palette_page_lists_who_paints_with_each_entry_and_how_many_pixels(units, page):
    page.goto((next((units / "palettes").iterdir())).as_uri())
    row = "() => [...document.querySelectorAll('#entry-1 > *')].map(c => c.textContent.trim())"
    assert page.evaluate(row) == ["1", "5 animations", "56"]
    page.click("#entry-1 summary")
    assert page.evaluate("[...document.querySelectorAll('#entry-1 li')].map(l => l.textContent)") == [
        "props/barrel (16)", "units/archer/walk/NE (2)", "units/knight/idle/NE (4)", "units/knight/walk/NE (9)",
        "units/knight/walk/SW (25)"]
    page.click("#entry-1 li a >> text=units/knight/walk/SW")
    assert page.url.endswith("/anim/units/knight/walk/SW/detail.html")
