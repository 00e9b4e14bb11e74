"""`zaviv gallery` without a browser: the command's lines and files, the pages as valid
HTML that keeps every name as text, and the index read back into the tiles it was made
from. The browser's view: test_tools_gallery_browser.py."""
import filecmp
from html.parser import HTMLParser
from pathlib import Path

import pytest

from zaviv_tools.gallery import FLAGS, Tile, index_page
from projects import write_gallery_project, zaviv

VOID = {"meta", "link", "img", "input", "br"}
KNOWN = VOID | {"html", "head", "title", "body", "header", "main", "nav", "section", "h1", "h2", "h3", "p", "a",
                "ul", "ol", "li", "form", "label", "fieldset", "legend", "span", "strong", "code", "figure",
                "figcaption", "div", "table", "tr", "th", "td", "script"}


class Checked(HTMLParser):
    """A page parsed strictly: a doctype first, known elements only, every element
    closed in order (void ones never), no attribute twice, unique ids, alt on every
    image. Collects the text, the scripts and each tile's name and flags."""

    def __init__(self, text: str) -> None:
        super().__init__(convert_charrefs=True)
        self.problems, self.open, self.ids, self.scripts, self.data = [], [], set(), [], []
        self.tiles, self.doctype = [], False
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
        if tag == "img" and not a.get("alt"):
            self.problems.append(f"img without alt: {a}")
        if tag == "script":
            self.scripts.append(a.get("src"))
        if tag == "li" and a.get("class") == "tile":
            self.tiles.append(["", a["data-f"].split()])
        if tag not in VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.problems.append(f"self-closing <{tag}/>")

    def handle_endtag(self, tag):
        if not self.open or self.open.pop() != tag:
            self.problems.append(f"</{tag}> closes nothing open")

    def handle_data(self, data):
        self.data.append(data)
        if self.open[-2:] in (["h3", "a"], ["li", "h3"]) and self.tiles:
            self.tiles[-1][0] += data


def checked(path: Path) -> Checked:
    page = Checked(path.read_text(encoding="utf-8"))
    assert page.problems == []
    return page


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    return write_gallery_project(tmp_path_factory.mktemp("gallery") / "project")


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
        assert page.scripts == []
        assert name in page.data  # the h1, as text
    assert sorted(p.name for p in site.iterdir()) == ["anim", "gallery.css", "gallery.js", "index.html"]


def test_the_site_holds_what_render_writes(project, tmp_path):
    zaviv("gallery", project / "anims", "-o", tmp_path / "site", "--jobs", "1")
    # At the same depth, so that the sheet's palette path relative to it is the same too.
    r = zaviv("render", project / "anims", "--out", tmp_path / "out/anim", "--only", "frames,apng,sheet")
    assert r.returncode == 0, r.stderr
    for name in ["mixed", "run", "walk"]:
        ours, theirs = tmp_path / "site/anim" / name, tmp_path / "out/anim" / name
        compared = filecmp.dircmp(ours, theirs)
        assert (compared.left_only, compared.right_only, compared.diff_files) == (["detail.html"], [], [])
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


TILES = [
    Tile("a/<b>&\"c'", frames=1, width=1, height=1, rendered=True, page=True, palette_found=True),
    Tile("a/shadowed", frames=3, shadow_frames=1, background=True, rendered=True, page=True, palette_found=True),
    Tile("top", error="no palette: '<x>' was not found beside the animation or above it (--palette PAL names one)"),
    Tile("b/c/warned", frames=2, warnings=("ERROR: Out-of-bounds color index! (300)", "<i>"), palette_found=True,
         rendered=True, page=True),
    Tile("b/c/\udcff", frames=1, palette_found=True, rendered=True, page=True),
]


def test_index_reads_back_as_the_tiles_it_was_made_from():
    page = Checked(index_page(TILES, "<title> & more"))
    assert page.problems == []
    # Grouped by folder (the top folder first), in the given order within each.
    assert page.tiles == [[TILES[2].name, ["fail", "nopal"]], [TILES[0].name, []], [TILES[1].name, ["shadow", "bg"]],
                          [TILES[3].name, ["warn"]], ["b/c/\ufffd", []]]
    text = "".join(page.data)
    for shown in ["<title> & more", "failed: no palette: '<x>' was not found",
                  "ERROR: Out-of-bounds color index! (300)", "<i>",
                  "5 animations in 3 folders: 1 failed, 1 with warnings, 1 with the palette missing, 1 with "
                  "shadow frames, 1 with a background frame"]:
        assert shown in text
    assert [token for token, _ in FLAGS] == ["warn", "fail", "shadow", "bg", "nopal"]
