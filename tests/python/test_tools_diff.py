"""zaviv diff and zaviv_tools.diff: what differs between two animations, palettes or
folders, and the text form that git's own diff shows through the textconv driver."""
import base64
import io
import re
import shutil
import subprocess

import pytest
from PIL import Image

from zaviv_tools import diff
from kivbytes import Frame, anim_bytes, palette_bytes, solid_palette
from projects import ZAVIV, zaviv

REFERENCE = b"pal/a.pal"


def animation(rows=None, speed=100, x_offset=0, y_offset=0, frames=2, shadow=False, background=False,
              reference=REFERENCE):
    """Frames of 4 x 3 pixels; rows replaces the first frame's rows."""
    base = [[(0, 4, [1, 1, 2, 2])], [(1, 2, [3, 3])], []]
    made = [Frame(width=4, rows=rows if (rows is not None and i == 0) else base, x_offset=x_offset if i == 0 else 0,
                  y_offset=y_offset if i == 0 else 0) for i in range(frames)]
    if shadow:
        made[1] = Frame(width=4, rows=[[(0, 2, [])]], shadow=True)
    extra = Frame(width=1, rows=[[(0, 1, [7])]]) if background else None
    return anim_bytes(made, speed=speed, reference=reference, background=extra)


CASES = [
    ("identical", {}, []),
    ("one pixel", {"rows": [[(0, 4, [1, 1, 2, 5])], [(1, 2, [3, 3])], []]},
     ["frame 0: 1 pixel changed in x 3 to 3, y 0 to 0: 2 -> 5 (1)"]),
    ("pixels added", {"rows": [[(0, 4, [1, 1, 2, 2])], [(0, 3, [9, 3, 3])], []]},
     ["frame 0: 1 pixel changed in x 0 to 0, y 1 to 1: none -> 9 (1)"]),
    ("offset", {"x_offset": -3, "y_offset": 2}, ["frame 0: offset (0, 0) -> (-3, 2)"]),
    ("speed", {"speed": 80}, ["speed 100 -> 80"]),
    ("reference", {"reference": b"pal/b.pal"}, ["palette reference 'pal/a.pal' -> 'pal/b.pal'"]),
    ("frames added", {"frames": 4}, ["frames 2 to 3 added (2 -> 4 frames)"]),
    ("frame removed", {"frames": 1}, ["frame 1 removed (2 -> 1 frames)"]),
    ("shadow", {"shadow": True},
     ["frame 1: size 4 x 3 -> 4 x 1", "frame 1: ordinary frame -> shadow frame",
      "frame 1: 6 pixels changed in x 0 to 3, y 0 to 1: 1 -> shadow (2), 2 -> none (2), 3 -> none (2)"]),
    ("background", {"background": True}, ["background frame added"]),
]


@pytest.mark.parametrize("name, changed, lines", CASES, ids=[c[0] for c in CASES])
def test_two_animations_differ_as_a_person_reads_it(write, name, changed, lines):
    a = write("a/walk", animation())
    b = write("b/walk", animation(**changed))
    assert diff.diff(a, b) == lines
    run = zaviv("diff", a, b)
    assert (run.returncode, run.stdout, run.stderr) == (1 if lines else 0, "".join(f"{t}\n" for t in lines), "")


def test_many_different_changes_are_counted_not_listed(write):
    a = write("a", animation(rows=[[(0, 4, [1, 2, 3, 4])], [(0, 4, [5, 6, 7, 8])]]))
    b = write("b", animation(rows=[[(0, 4, [9, 10, 11, 12])], [(0, 4, [15, 6, 7, 8])]]))
    assert diff.diff(a, b) == ["frame 0: 5 pixels changed in x 0 to 3, y 0 to 1 (5 different changes)"]


def test_palettes_differ_entry_by_entry_across_formats(write):
    colors = solid_palette(4)
    a = write("a.pal", palette_bytes(colors))
    b = write("b.pal", palette_bytes([colors[0], (9, 9, 9, 255), colors[2], colors[3], (1, 2, 3, 4)]))
    gpl = write("c.gpl", ("GIMP Palette\n" + "".join(f"{r} {g} {bl}\n" for r, g, bl, _ in colors)).encode())
    assert diff.diff(a, b) == ["4 -> 5 colours", "entry 1: #01fe07ff -> #090909ff", "entry 4 added: #01020304"]
    assert diff.diff(a, gpl) == ["the same colours in other bytes (another format, or the colour model field)"]
    run = zaviv("diff", b, a)
    assert (run.returncode, run.stdout.splitlines()[-1]) == (1, "entry 4 removed: #01020304")


def test_folders_differ_file_by_file(write, tmp_path):
    for side in ("old", "new"):
        write(f"{side}/pal/a.pal", palette_bytes(solid_palette(4)))
        write(f"{side}/anims/same", animation())
        write(f"{side}/notes.txt", b"notes")
    write("old/anims/walk", animation())
    write("new/anims/walk", animation(speed=50))
    write("old/anims/gone", animation())
    write("new/anims/new", animation())
    write("new/pal/a.pal", palette_bytes(solid_palette(3)))
    write("new/notes.txt", b"other notes")
    old, new = str(tmp_path / "old"), str(tmp_path / "new")
    assert diff.diff(old, new) == [
        f"anims/gone: only in {old}", f"anims/new: only in {new}", "anims/walk: speed 100 -> 50",
        "notes.txt: the files differ", "pal/a.pal: 4 -> 3 colours", "pal/a.pal: entry 3 removed: #03fc15ff"]
    shutil.rmtree(tmp_path / "new")
    shutil.copytree(tmp_path / "old", tmp_path / "new")
    assert (zaviv("diff", old, new).returncode, diff.diff(old, new)) == (0, [])


@pytest.mark.parametrize("a, b, message", [
    ("a/walk", "missing", "zaviv: error: No such file or directory: {tmp}/missing"),
    ("missing", "a", "zaviv: error: No such file or directory: {tmp}/missing"),  # not taken for a file
    ("a/walk", "a.pal", "zaviv: error: {tmp}/a/walk and {tmp}/a.pal are not two animations nor two palettes"),
    ("a/walk", "a", "zaviv: error: {tmp}/a is a folder and the other a file: compare two files or two folders"),
    ("a/walk", "a/damaged", "zaviv: error: {tmp}/a/damaged: "),
], ids=["missing", "missing-beside-a-folder", "kinds", "folder-and-file", "damaged"])
def test_trouble_is_exit_status_2_and_one_line(write, tmp_path, a, b, message):
    write("a/walk", animation())
    write("a.pal", palette_bytes(solid_palette(4)))
    write("a/damaged", anim_bytes(speed=1, reference=REFERENCE, stored_count=0xFFFFFFFF))
    run = zaviv("diff", tmp_path / a, tmp_path / b)
    assert run.returncode == 2 and run.stdout == ""
    assert run.stderr.startswith(message.format(tmp=tmp_path)) and run.stderr.count("\n") == 1


def test_textconv_shows_rows_of_indices(write):
    path = write("walk", animation(shadow=True, background=True))
    assert diff.textconv(path).splitlines() == [
        "speed 100", "palette reference 'pal/a.pal'", "2 frames, a background frame",
        "frame 0: 4 x 3 at offset (0, 0)", "frame 0 row 0: 01 01 02 02", "frame 0 row 1: -- 03 03 --",
        "frame 0 row 2: -- -- -- --", "frame 1: 4 x 1 at offset (0, 0), shadow", "frame 1 row 0: ss ss -- --",
        "background: 1 x 1 at offset (0, 0)", "background row 0: 07"]
    pal = write("a.pal", palette_bytes(solid_palette(2)))
    assert zaviv("diff", "--textconv", pal).stdout == "palette, 2 colours\nentry 0: #00ff00ff\nentry 1: #01fe07ff\n"


def git(*args, cwd):
    return subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@t", *args], cwd=cwd, check=True,
                          capture_output=True, text=True).stdout


def test_git_diff_shows_a_committed_change_through_the_textconv_driver(tmp_path):
    """The lines the manual gives: .gitattributes and the driver in git's config."""
    repo = tmp_path / "project"
    (repo / "anims").mkdir(parents=True)
    (repo / "anims" / "walk").write_bytes(animation())
    git("init", "-q", cwd=repo)
    (repo / ".gitattributes").write_text("anims/** diff=zaviv\n*.pal diff=zaviv\n")
    git("config", "diff.zaviv.textconv", f"{ZAVIV} diff --textconv", cwd=repo)
    git("add", ".", cwd=repo)
    git("commit", "-q", "-m", "walk", cwd=repo)
    (repo / "anims" / "walk").write_bytes(animation(rows=[[(0, 4, [1, 1, 2, 5])], [(1, 2, [3, 3])], []],
                                                    x_offset=1))
    git("commit", "-q", "-am", "one pixel, one offset", cwd=repo)
    shown = git("log", "-p", "-1", "--format=", cwd=repo)
    changed = [line for line in shown.splitlines() if line[:1] in "+-" and line[:3] not in ("+++", "---")]
    assert changed == ["-frame 0: 4 x 3 at offset (0, 0)", "-frame 0 row 0: 01 01 02 02",
                       "+frame 0: 4 x 3 at offset (1, 0)", "+frame 0 row 0: 01 01 02 05"]
    assert "Binary files" not in git("diff", "HEAD~1", cwd=repo)


@pytest.mark.parametrize("data, text", [(b"hello", "not an animation or a palette: 5 bytes\n"),
                                        (b"", "not an animation or a palette: 0 bytes\n")], ids=["text", "empty"])
def test_a_file_that_is_neither_is_shown_by_its_size(write, data, text):
    assert diff.textconv(write("notes.txt", data)) == text


def test_html_shows_each_changed_frame_before_and_after_at_one_scale(write, tmp_path):
    colors = solid_palette(8)
    write("a/pal/a.pal", palette_bytes(colors))
    write("b/pal/a.pal", palette_bytes(colors))
    a = write("a/walk", animation())
    b = write("b/walk", animation(rows=[[(0, 4, [1, 1, 2, 5])], [(1, 2, [3, 3])], []]))
    run = zaviv("diff", a, b, "--html", tmp_path / "page.html")
    assert (run.returncode, run.stdout) == (1, "frame 0: 1 pixel changed in x 3 to 3, y 0 to 0: 2 -> 5 (1)\n")
    page = (tmp_path / "page.html").read_text()
    assert "<h3>frame 0</h3>" in page and "frame 1" not in page.split("<h3>", 1)[1]
    before, after = dict.fromkeys(re.findall(r'src="data:image/png;base64,([^"]+)"', page))
    images = [Image.open(io.BytesIO(base64.b64decode(data))).convert("RGBA") for data in (before, after)]
    assert [im.size for im in images] == [(32, 24), (32, 24)]  # 4 x 3 pixels, 8 times
    assert [im.getpixel((3 * 8 + 7, 7)) for im in images] == [colors[2], colors[5]]
    assert images[0].getpixel((0, 8)) == images[1].getpixel((0, 8)) == (0, 0, 0, 0)
    run = zaviv("diff", "--textconv", a, "--html", tmp_path / "page.html")
    assert (run.returncode, run.stderr.splitlines()[-1]) == (
        2, "zaviv diff: error: --html shows A and B: it does not go with --textconv")
