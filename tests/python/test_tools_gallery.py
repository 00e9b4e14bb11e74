"""`zaviv gallery` without a browser: the command's lines and files, the pages as valid
HTML that keeps every name as text and holds no path of the machine, the index read back
into the animations it was made from, a re-run that renders only what changed (render's
too), and a site that keeps the user's own files. The browser's view:
test_tools_gallery_browser.py."""
import base64
import filecmp
import json
import os
import shutil
import zlib
from html.parser import HTMLParser
from pathlib import Path

import pytest

import zaviv_tools.gallery
from zaviv import KivF
from zaviv_tools.gallery import ENTRY, SHADOW, gallery
from zaviv_tools.gallery_pages import FLAGS, failed_facts, index_page
from kivbytes import Frame, anim_bytes, palette_bytes
from projects import PALETTE, walker, write_gallery_project, write_project, zaviv

VOID = {"meta", "link", "img", "input", "br", "wbr"}
KNOWN = VOID | {"html", "head", "title", "body", "header", "main", "nav", "section", "h1", "h2", "h3", "p", "a",
                "ul", "ol", "li", "form", "label", "fieldset", "legend", "span", "strong", "code", "figure",
                "figcaption", "div", "table", "tr", "th", "td", "script", "kbd", "select", "option", "details",
                "summary", "button", "output", "thead", "tbody"}


class Checked(HTMLParser):
    """A page parsed strictly: a doctype first, known elements only, every element
    closed in order (void ones never), no attribute twice, unique ids, alt on every
    image (empty where the name is beside it). Collects the text, the scripts and each
    tile's name and flags."""

    def __init__(self, text: str) -> None:
        super().__init__(convert_charrefs=True)
        self.problems, self.open, self.ids, self.scripts, self.data = [], [], set(), [], []
        self.tiles, self.doctype, self.naming = [], False, 0
        self.feed(text)
        self.close()
        if self.open:
            self.problems.append(f"never closed: {self.open}")

    def handle_decl(self, decl):
        self.doctype = decl == "DOCTYPE html" and not self.open

    def handle_starttag(self, tag, attrs):
        names = [k for k, _ in attrs]
        a = dict(attrs)
        if not self.doctype or tag not in KNOWN or len(set(names)) != len(names):
            self.problems.append(f"<{tag} {attrs}>")
        if "id" in a:
            self.problems += [f"id twice: {a['id']}"] if a["id"] in self.ids else []
            self.ids.add(a["id"])
        if tag == "img" and "alt" not in a:  # empty for an image beside its name
            self.problems.append(f"img without alt: {a}")
        if tag == "script":
            self.scripts.append(a.get("src"))
        if tag == "li" and a.get("class") == "tile":
            self.tiles.append(["", a["data-flags"].split()])
        if tag == "a" and a.get("class") == "name":
            self.naming = len(self.open) + 1
        if tag not in VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.problems.append(f"self-closing <{tag}/>")

    def handle_endtag(self, tag):
        if len(self.open) == self.naming:
            self.naming = 0
        if not self.open or self.open.pop() != tag:
            self.problems.append(f"</{tag}> closes nothing open")

    def handle_data(self, data):
        self.data.append(data)
        if self.naming and self.tiles:  # a tile's name: its folders, hidden, then its own
            self.tiles[-1][0] += data


def checked(path: Path) -> Checked:
    page = Checked(path.read_text(encoding="utf-8"))
    assert page.problems == []
    return page


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    return write_gallery_project(tmp_path_factory.mktemp("gallery") / "project")


def site_files(site: Path):
    return sorted(p for p in site.rglob("*") if p.is_file())


def test_gallery_of_a_project_reports_as_render_and_writes_valid_pages(project, tmp_path):
    site = tmp_path / "site"
    r = zaviv("gallery", project / "anims", project / "odd", "-o", site, "--jobs", "2")
    odd = project / "odd"
    assert (r.returncode, r.stdout) == (1, f"rendered 6 of 8 animations, 2 failed\ngallery: {site}/index.html\n")
    assert r.stderr.splitlines() == [
        f"error: {odd}/damaged: frame_count 100000 is more than the file holds: at least 99998 frames would lie "
        "past its end, and at most 65536 may",
        f"error: {odd}/lost: no palette: 'pal/none.pal' was not found beside the animation or above it (--palette "
        "PAL names one)",
        f"warning: {odd}/outside: index 9 is outside the palette, which holds 4 colours"]
    index = checked(site / "index.html")
    assert index.scripts == ["gallery.js"]
    assert [name for name, _ in index.tiles] == ["anims/mixed", "anims/run", "anims/walk", "odd/<script>",
                                                 "odd/a#b%c d&e", "odd/damaged", "odd/lost", "odd/outside"]
    # Every animation has its detail page, a failed one too (what info tells of it).
    for name, _ in index.tiles:
        page = checked(site / "anim" / name / "detail.html")
        assert page.scripts == ["../" * (name.count("/") + 2) + "gallery.js"]
        assert name in page.data  # the h1, as text
    # A file that failed: its frames as the file gives them, and its palette as missing.
    lost = "".join(checked(site / "anim/odd/lost/detail.html").data)
    assert "frame 0: 1×1 at x 0, y 0; 1 run (not rendered)" in lost and "pal/none.pal was not found." in lost
    palettes = sorted((site / "palettes").iterdir())
    assert len(palettes) == 2  # pal/p.pal and pal/small.pal
    for page in palettes:
        checked(page)
    assert sorted(p.name for p in site.iterdir()) == [".zaviv-gallery", "anim", "gallery.css", "gallery.js",
                                                      "index.html", "palettes", "palettes.js"]
    # Nothing of the machine that built it: no absolute path in any file of the site.
    machine = [str(tmp_path), str(project), os.getcwd(), os.path.expanduser("~")]
    leaks = [(str(f.relative_to(site)), m) for f in site_files(site) for m in machine
             if m.encode() in f.read_bytes()]
    assert leaks == []


def test_the_site_holds_what_render_writes(project, tmp_path):
    zaviv("gallery", project / "anims", "-o", tmp_path / "site", "--jobs", "1")
    # At the same depth, so that the sheet's palette path relative to it is the same too.
    r = zaviv("render", project / "anims", "--out", tmp_path / "out/anim", "--only", "frames,apng,sheet")
    assert r.returncode == 0, r.stderr
    for name in ["mixed", "run", "walk"]:
        ours, theirs = tmp_path / "site/anim" / name, tmp_path / "out/anim" / name
        compared = filecmp.dircmp(ours, theirs)
        # The stamps differ: each records what its own command made.
        assert (compared.left_only, compared.right_only, compared.diff_files) == (["detail.html", "pixels.js"], [],
                                                                                  [".zaviv-stamp"])
        frames = sorted(p.name for p in (theirs / "frames").iterdir())
        assert filecmp.cmpfiles(ours / "frames", theirs / "frames", frames, shallow=False)[0] == frames


def test_usage_errors_and_nothing_found(tmp_path):
    r = zaviv("gallery", tmp_path)
    assert (r.returncode, r.stderr.splitlines()[-1]) == (2, "zaviv gallery: error: the following arguments are "
                                                            "required: -o/--out")
    r = zaviv("gallery", tmp_path, "-o", tmp_path / "site")
    assert (r.returncode, r.stdout, r.stderr) == (1, "rendered 0 of 0 animations, 0 failed\n",
                                                  "zaviv: error: no animations found in what was given: in a "
                                                  "folder, the files without an extension are animations (--glob "
                                                  "PATTERN takes others)\n")
    assert not (tmp_path / "site").exists()


def times(folder: Path):
    """Every file below folder by its path, with its modification time; the records of
    what a run made (stamps, the site's mark) aside: a re-run rewrites a stamp to note
    the files' times once they have settled, which depends on how long the first run
    took, not on what it wrote."""
    return {str(p.relative_to(folder)): p.stat().st_mtime_ns for p in folder.rglob("*")
            if p.is_file() and p.name not in (".zaviv-stamp", ".zaviv-gallery")}


@pytest.mark.parametrize("command, out", [("render", "--out"), ("gallery", "-o")])
def test_a_re_run_renders_only_what_changed(tmp_path, command, out):
    project = write_project(tmp_path / "project", {"a/walk": walker(1), "a/run": walker(2), "b/idle": walker(3)})
    where = tmp_path / "out"

    def run(*more):
        r = zaviv(command, project, out, where, "--jobs", "1", *more)
        assert r.returncode == 0, r.stderr
        return r.stdout.splitlines()[0]

    assert run() == "rendered 3 of 3 animations, 0 failed"
    before = times(where)
    assert run() == "rendered 0 of 3 animations (3 current), 0 failed"
    assert times(where) == before  # nothing written, not even the same bytes again
    # One file changed: that one alone; its palette changed: every animation that uses it.
    (project / "a/run").write_bytes(walker(7).bytes())
    assert run() == "rendered 1 of 3 animations (2 current), 0 failed"
    changed = {name for name, t in times(where).items() if before.get(name) != t}
    assert [name for name in changed if "walk" in name or "idle" in name] == []
    assert any("run" in name and name.endswith("animation.png") for name in changed)
    (project / "pal/p.pal").write_bytes(palette_bytes(PALETTE[::-1]))
    assert run() == "rendered 3 of 3 animations, 0 failed"
    assert run("--force") == "rendered 3 of 3 animations, 0 failed"


def site_bytes(site: Path):
    """Every file of a site by its path, with its bytes; the records of what a run made
    (stamps, the site's mark) aside, as they name the files' times and the site's folder."""
    return {str(p.relative_to(site)): p.read_bytes() for p in site.rglob("*")
            if p.is_file() and p.name not in (".zaviv-stamp", ".zaviv-gallery")}


@pytest.mark.parametrize("change", ["an animation changed", "an animation removed", "an animation added",
                                    "the palette changed"])
def test_a_re_run_after_a_change_writes_the_site_a_fresh_build_writes(tmp_path, change):
    project = write_project(tmp_path / "project", {"a/walk": walker(1), "a/run": walker(2), "b/idle": walker(3)})
    r = zaviv("gallery", project, "-o", tmp_path / "site", "--jobs", "1")
    assert r.returncode == 0, r.stderr
    if change == "an animation changed":
        (project / "a/run").write_bytes(walker(7).bytes())
    elif change == "an animation removed":
        (project / "b/idle").unlink()
    elif change == "an animation added":
        (project / "b/jump").write_bytes(walker(9).bytes())
    else:
        (project / "pal/p.pal").write_bytes(palette_bytes(PALETTE[::-1]))
    for site in ("site", "fresh"):
        r = zaviv("gallery", project, "-o", tmp_path / site, "--jobs", "1")
        assert r.returncode == 0, r.stderr
    again, fresh = site_bytes(tmp_path / "site"), site_bytes(tmp_path / "fresh")
    assert sorted(again) == sorted(fresh)
    assert [name for name in again if again[name] != fresh[name]] == []


def test_a_re_run_makes_a_page_of_many_animations_only_when_its_inputs_or_its_file_changed(tmp_path, monkeypatch):
    project = write_project(tmp_path / "project", {"a/walk": walker(1), "a/run": walker(2)})
    site = tmp_path / "site"
    gallery([project], site, jobs=1)
    pages = [site / "index.html", next((site / "palettes").glob("*.html"))]
    made = {page: page.read_bytes() for page in pages}

    def refused(*args, **kwargs):
        raise AssertionError("a page made again")
    for name in ("index_page", "palette_page_text"):
        monkeypatch.setattr(zaviv_tools.gallery, name, refused)
    gallery([project], site, jobs=1)  # nothing changed: no page made
    monkeypatch.undo()
    # A page edited or removed by hand is made again, though its inputs are the same.
    pages[0].write_bytes(b"edited")
    pages[1].unlink()
    gallery([project], site, jobs=1)
    assert {page: page.read_bytes() for page in pages} == made


def test_pixels_js_holds_each_frames_indices_where_the_modules_render_paints(tmp_path):
    # Entry 4 is clear, yet its pixels are told apart from none; the second run of the
    # first row reaches past the width and is cut there; a shadow frame; a frame of no pixels.
    frames = [Frame(width=3, rows=[[(0, 2, [4, 1]), (0, 3, [2, 3, 5])], [(1, 1, [0])]], x_offset=-1),
              Frame(width=2, rows=[[(0, 2, [])], [(1, 1, [])]], shadow=True), Frame(width=0, rows=[])]
    project = write_project(tmp_path / "project", {"walk": anim_bytes(frames, reference=b"pal/p.pal")})
    gallery([project / "walk"], tmp_path / "site", jobs=1)
    text = (tmp_path / "site/anim/walk/pixels.js").read_text()
    written = json.loads(text[len("zavivPixels("):-len(");\n")])
    # The module's own render with a palette whose entry i is (i, 0, 0, ENTRY): red is the
    # index, alpha what painted the pixel (shadow pixels are opaque black).
    (tmp_path / "index.pal").write_bytes(palette_bytes([(i, 0, 0, ENTRY) for i in range(256)]))
    k = KivF()
    k.load(str(project / "walk"), io_pal=str(tmp_path / "index.pal"))
    expected = []
    for image in k.get_frame_buffer():
        rgba = bytes(image.pixels)
        expected.append([image.width, image.height, rgba[0::4] + rgba[3::4].replace(b"\xff", bytes([SHADOW]))])
    assert [[w, h, zlib.decompress(base64.b64decode(planes))] for w, h, planes in written["frames"]] == expected
    assert (written["entry"], written["shadow"]) == (ENTRY, SHADOW)
    assert expected[0][2][:3] == bytes([4, 1, 2])  # the cut run paints one pixel


def test_gallery_writes_only_its_own_files(tmp_path):
    project = write_project(tmp_path / "project", {"a/walk": walker(1), "a/run": walker(2)})
    mine = tmp_path / "mine"
    mine.mkdir()
    (mine / "index.html").write_text("my page")
    r = zaviv("gallery", project, "-o", mine)
    assert (r.returncode, r.stdout, r.stderr) == (
        1, "", f"zaviv: error: {mine}: is not a site that zaviv gallery wrote; give a new or empty folder\n")
    assert [p.name for p in mine.iterdir()] == ["index.html"] and (mine / "index.html").read_text() == "my page"
    r = zaviv("gallery", project, "-o", mine / "index.html")
    assert (r.returncode, r.stderr) == (1, f"zaviv: error: {mine}/index.html: is not a folder; give a new folder, "
                                           "or a site that zaviv gallery wrote\n")
    # In its own site, the user's files stay, also in the folder of an animation that is gone.
    site = tmp_path / "site"
    site.mkdir()  # empty: taken
    assert zaviv("gallery", project, "-o", site).returncode == 0
    (site / "notes.txt").write_text("mine")
    (site / "anim/a/run/notes.txt").write_text("mine too")
    os.remove(project / "a/run")
    r = zaviv("gallery", project, "-o", site)
    assert (r.returncode, r.stdout.splitlines()[0]) == (0, "rendered 0 of 1 animations (1 current), 0 failed")
    assert sorted(str(p.relative_to(site)) for p in site_files(site) if "walk" not in str(p)) == [
        ".zaviv-gallery", "anim/a/run/notes.txt", "gallery.css", "gallery.js", "index.html", "notes.txt",
        "palettes.js", f"palettes/{next((site / 'palettes').iterdir()).name}"]
    assert [name for name, _ in checked(site / "index.html").tiles] == ["a/walk"]
    # The page of the one left no longer links to the one that is gone.
    assert "/run/detail.html" not in (site / "anim/a/walk/detail.html").read_text()
    shutil.rmtree(site / "anim")
    assert zaviv("gallery", project, "-o", site).stdout.startswith("rendered 1 of 1 animations, 0 failed")


def facts(name, **given):
    made = failed_facts(name, "")
    made.update(error=None, frames=1, canvas=[0, 0, 1, 1], rendered=True, palette="pal/p.pal",
                info={"frames": [], "background": None})
    made.update(given)
    return made


FACTS = [
    facts("a/<b>&\"c'"),
    facts("a/shadowed", frames=3, shadow_frames=1, background=True),
    facts("top", error="no palette: '<x>' was not found beside the animation or above it", palette=None,
          rendered=False, frames=0),
    facts("b/c/warned", frames=2, warnings=["ERROR: Out-of-bounds color index! (300)", "<i>"]),
    facts("b/c/\udcff"),
]


def test_index_reads_back_as_the_animations_it_was_made_from():
    page = Checked(index_page(FACTS, "<title> & more"))
    assert page.problems == []
    # Grouped by object (the folder above the folder), then action (the folder), the top
    # folder first.
    assert page.tiles == [[FACTS[2]["name"], ["fail", "nopal"]], [FACTS[0]["name"], []],
                          [FACTS[1]["name"], ["shadow", "bg"]], [FACTS[3]["name"], ["warn"]], ["b/c/\ufffd", []]]
    text = "".join(page.data)
    for shown in ["<title> & more", "failed: no palette: '<x>' was not found",
                  "ERROR: Out-of-bounds color index! (300)", "<i>",
                  "5 animations in 3 folders: 1 failed, 1 with warnings, 1 with the palette missing, 1 with "
                  "shadow frames, 1 with a background frame"]:
        assert shown in text
    assert [token for token, _ in FLAGS] == ["warn", "fail", "shadow", "bg", "nopal"]


@pytest.mark.parametrize("damage", [
    lambda facts: facts.update(frames="3"),
    lambda facts: facts.update(colours="zz"),
    lambda facts: facts["info"]["frames"][0].update(w=None),
    lambda facts: facts.update(name="elsewhere"),
    lambda facts: facts.pop("used"),
])
def test_a_damaged_stamp_costs_a_render_not_the_pages(tmp_path, damage):
    project = write_project(tmp_path / "project", {"a/walk": walker(1), "a/run": walker(2)})
    site = tmp_path / "site"
    assert zaviv("gallery", project, "-o", site).returncode == 0
    stamp = site / "anim/a/walk/.zaviv-stamp"
    found = json.loads(stamp.read_text())
    damage(found["facts"])  # the digest still matches the files
    stamp.write_text(json.dumps(found))
    r = zaviv("gallery", project, "-o", site)
    assert (r.returncode, r.stdout.splitlines()[0], r.stderr) == (
        0, "rendered 1 of 2 animations (1 current), 0 failed", "")
    assert [name for name, _ in checked(site / "index.html").tiles] == ["a/run", "a/walk"]


def test_directions_come_in_the_compass_order_then_by_name():
    names = ["u/walk/W", "u/walk/back", "u/walk/n", "u/walk/SE", "u/walk/NE", "u/idle/S", "top"]
    page = Checked(index_page([facts(n) for n in names], "t"))
    assert [name for name, _ in page.tiles] == ["top", "u/idle/S", "u/walk/n", "u/walk/NE", "u/walk/SE", "u/walk/W",
                                               "u/walk/back"]


def pixels(path: Path) -> bytes:
    from PIL import Image
    with Image.open(path) as image:
        return image.convert("RGBA").tobytes()


def test_a_page_shows_the_render_folder_where_it_differs_from_the_animation(tmp_path):
    project = write_project(tmp_path / "project", {"a/walk": walker(1), "a/run": walker(2)})
    assert zaviv("render", project, "-o", tmp_path / "renders").returncode == 0
    write_project(project, {"a/walk": walker(5)})  # built anew since the render
    site, renders = tmp_path / "site", tmp_path / "renders"
    r = zaviv("gallery", project, "-o", site, "--renders", renders)
    assert r.returncode == 0, r.stderr
    shown = site / "anim/a/walk/render"
    assert sorted(p.name for p in shown.iterdir()) == ["frame_000.png", "frame_001.png", "frame_002.png"]
    assert all(pixels(p) == pixels(renders / "a/walk/frames" / p.name) for p in shown.iterdir())
    assert "renders/a/walk" in "".join(checked(site / "anim/a/walk/detail.html").data)
    assert not (site / "anim/a/run/render").exists()  # the same as its render: nothing to show
    # An edit in a render folder: that page is made again, with the edit.
    edited = renders / "a/run/frames/frame_001.png"
    from PIL import Image
    with Image.open(edited) as image:
        image = image.convert("RGBA")
    image.putpixel((0, 0), PALETTE[7])  # painted with an entry of the palette
    image.save(edited)
    r = zaviv("gallery", project, "-o", site, "--renders", renders)
    assert r.stdout.splitlines()[0] == "rendered 1 of 2 animations (1 current), 0 failed"
    assert pixels(site / "anim/a/run/render/frame_001.png") == image.tobytes()
    # The animation built back as its render folder shows it: its comparison goes.
    write_project(project, {"a/walk": walker(1)})
    zaviv("gallery", project, "-o", site, "--renders", renders)
    assert not (site / "anim/a/walk/render").exists()
    assert "render folder" not in "".join(checked(site / "anim/a/walk/detail.html").data)
    # A render folder that cannot be read costs the comparison, not the page.
    (renders / "a/walk/sheet.json").write_text("{not json")
    r = zaviv("gallery", project, "-o", site, "--renders", renders)
    assert (r.returncode, r.stderr) == (0, f"warning: {project}/a/walk: its render folder {renders}/a/walk is not "
                                           "compared: not a sheet: Expecting property name enclosed in double quotes: "
                                           "line 1 column 2 (char 1)\n")
    assert checked(site / "anim/a/walk/detail.html").data
