"""What a render records of the files it wrote, and what a build makes of it, told by
content: outputs that are gone are rendered again; a render cut short at any of its
files leaves a folder that render and build both take, no edit lost; two render
folders of one animation built in turn keep each other's edits; a palette file is told
changed by its bytes; and a palette that an animation cannot name is refused up front.
Every result is checked index by index against the module's own load."""
import json
import os

import pytest
from indexed import GRIDS, PALETTE, changed, grids, rendered, write_project
from PIL import Image

import zaviv_tools
from zaviv_tools import animation as animation_module
from zaviv_tools._outputs import JOURNAL
from kivbytes import palette_bytes
from projects import zaviv as run


@pytest.fixture
def project(tmp_path):
    return write_project(tmp_path / "proj")


def render(project, out, *options):
    return run("render", project / "anims/bob", "-o", out, "--jobs", "1", *options)


def build(work, project, *options):
    return run("build", work, "-o", project / "anims/bob", "--jobs", "1", *options)


def paint(path, xy, index):
    """An indexed save of one pixel painted with the palette entry index."""
    image = Image.open(path)
    image.putpixel(xy, index)
    image.save(path)


def cell_of(work, frame, x=0, y=0):
    # Where the frame's pixel (x, y) lies in sheet.png.
    box = json.loads((work / "sheet.json").read_text())["frames"][str(frame)]["frame"]
    return box["x"] + x, box["y"] + y


def unbuilt(project, work, name):
    return (f"error: {project / 'anims/bob'}: {work / name} holds an edit that no build took: build it back first "
            f"(zaviv build {work} -o {project / 'anims/bob'}), or render to another -o\n")


RENDERED = "rendered 1 of 1 animations, 0 failed\n"
CURRENT = "rendered 0 of 1 animations (1 current), 0 failed\n"


@pytest.mark.parametrize("gone", ["frames/frame_001.png", "sheet.png", "sheet.json", "animation.png",
                                  "animation.gif"])
def test_an_output_that_is_gone_is_rendered_again(project, gone):
    work = rendered(project)
    kept = (work / gone).read_bytes()
    (work / gone).unlink()
    done = render(project, work.parent)
    assert (done.returncode, done.stdout, done.stderr) == (0, RENDERED, "")
    assert (work / gone).read_bytes() == kept
    assert render(project, work.parent).stdout == CURRENT


@pytest.mark.parametrize("name, at", [("frames/frame_000.png", lambda work: (0, 0)),
                                      ("sheet.png", lambda work: cell_of(work, 0))])
def test_an_unbuilt_edit_of_an_index_alone_is_never_rendered_over(project, name, at):
    work = rendered(project)
    paint(work / name, at(work), 2)  # was 10: the same colour, the other entry
    edited = (work / name).read_bytes()
    (work / "animation.gif").unlink()  # not current: render must look at the folder
    done = render(project, work.parent)
    assert (done.returncode, done.stderr) == (1, unbuilt(project, work, name))
    assert (work / name).read_bytes() == edited
    assert build(work, project).returncode == 0
    assert grids(project / "anims/bob") == changed({0: {(0, 0): 2}})
    assert render(project, work.parent).returncode == 0


def change_elsewhere(project):
    """The animation changed since the render, as a save from Python changes it: frame
    0's pixel (3, 0) from entry 12 to 9."""
    change_elsewhere_at(project / "anims/bob")


def change_elsewhere_at(path):
    animation = zaviv_tools.load(path)
    animation.frames[0].image.putpixel((3, 0), PALETTE[9])
    animation.save(path)


# Each file that a render writes, in order: the journal, the three frames, the animated
# PNG and GIF, the sheet's image and its JSON.
WRITES = 8


@pytest.mark.parametrize("cut", [*range(1, WRITES + 1), "journal left"])
def test_a_render_cut_short_at_any_file_leaves_a_folder_render_and_build_both_take(project, monkeypatch, cut):
    work = rendered(project)
    change_elsewhere(project)
    if cut == "journal left":
        def failing_remove(folder, name, path, remove=animation_module.remove_below):
            if name == JOURNAL:
                raise OSError("cut short")
            return remove(folder, name, path)
        monkeypatch.setattr(animation_module, "remove_below", failing_remove)
    else:
        calls = []

        def failing_write(path, data, root=None, write=animation_module.write_file):
            calls.append(path)
            if len(calls) == cut:
                raise OSError("cut short")
            write(path, data, root)
        monkeypatch.setattr(animation_module, "write_file", failing_write)

        def failing_write_files(folder, files, root=None):
            for name, data in files:
                failing_write(os.path.join(os.fsdecode(folder), name), data, root)
        monkeypatch.setattr(animation_module, "write_files", failing_write_files)
    assert render(project, work.parent).returncode == 1
    monkeypatch.undo()
    # Edits made after the render was cut short, of the same colour, the other entry: one
    # in the frame changed since, whose file may be of either render.
    paint(work / "frames/frame_000.png", (1, 1), 2)
    paint(work / "frames/frame_001.png", (0, 0), 3)
    done = render(project, work.parent)
    assert (done.returncode, done.stderr) == (1, unbuilt(project, work, "frames/frame_000.png").replace(
        "frame_000.png holds", "frame_000.png (and 1 more) holds"))
    done = build(work, project)
    assert (done.returncode, done.stderr) == (0, "")
    expected = changed({0: {(3, 0): 9, (1, 1): 2}, 1: {(0, 0): 3}})
    assert grids(project / "anims/bob") == expected
    assert (render(project, work.parent).returncode, (work / JOURNAL).exists()) == (0, False)
    assert (build(work, project).stdout, grids(project / "anims/bob")) == ("built 1 of 1 animations, 0 failed\n",
                                                                          expected)


def speed_in(work, value):
    document = json.loads((work / "sheet.json").read_text())
    document["meta"]["zaviv"]["speed"] = value
    (work / "sheet.json").write_text(json.dumps(document))


def recolour(work, entry, colour):
    image = Image.open(work / "sheet.png")
    table = image.getpalette()
    table[3 * entry:3 * entry + 3] = colour
    image.putpalette(table)
    image.save(work / "sheet.png")


ANIM = "{project}/anims/bob"
TWO_FOLDERS = {
    # name: (edit of folder A, edit of folder B, the indices and speed built, or the error of B's build)
    "other frames": (lambda a: paint(a / "frames/frame_000.png", (0, 0), 2),
                     lambda b: paint(b / "frames/frame_001.png", (0, 0), 3),
                     (changed({0: {(0, 0): 2}, 1: {(0, 0): 3}}), 100)),
    "other pixels of one frame": (lambda a: paint(a / "frames/frame_001.png", (0, 0), 3),
                                  lambda b: paint(b / "sheet.png", cell_of(b, 1, 1, 0), 7),
                                  (changed({1: {(0, 0): 3, (1, 0): 7}}), 100)),
    "one pixel both ways": (lambda a: paint(a / "frames/frame_001.png", (0, 0), 3),
                            lambda b: paint(b / "frames/frame_001.png", (0, 0), 12),
                            f"frame 1 was changed both in {{b}}/frames/frame_001.png and in {ANIM} since the "
                            "render: 1 pixel differently, the first at (0, 0): keep one of the two"),
    "the same edit in both": (lambda a: paint(a / "frames/frame_002.png", (3, 2), 7),
                              lambda b: paint(b / "frames/frame_002.png", (3, 2), 7),
                              (changed({2: {(3, 2): 7}}), 100)),
    "speed, then a frame": (lambda a: speed_in(a, 40), lambda b: paint(b / "frames/frame_002.png", (0, 0), 10),
                            (changed({2: {(0, 0): 10}}), 40)),
    "speed both ways": (lambda a: speed_in(a, 40), lambda b: speed_in(b, 50),
                        f"the speed was changed both in {{b}}/sheet.json and in {ANIM} since the render: keep one of "
                        "the two"),
    "palette, then a frame": (lambda a: recolour(a, 7, (1, 2, 3)),
                              lambda b: paint(b / "frames/frame_000.png", (0, 0), 2),
                              (changed({0: {(0, 0): 2}}), 100)),
    "palette, then another entry": (lambda a: recolour(a, 7, (1, 2, 3)), lambda b: recolour(b, 6, (4, 5, 6)),
                                    (GRIDS, 100)),
    "one palette entry both ways": (lambda a: recolour(a, 7, (1, 2, 3)), lambda b: recolour(b, 7, (4, 5, 6)),
                                    "palette entry 7 was changed both in {b}/sheet.png and in {project}/pal/dup.pal "
                                    "since the render: keep one of the two"),
}


@pytest.mark.parametrize("scenario", TWO_FOLDERS)
def test_two_render_folders_built_in_turn_keep_each_others_edits(project, scenario):
    edit_a, edit_b, expected = TWO_FOLDERS[scenario]
    a, b = project.parent / "a/bob", project.parent / "b/bob"
    assert render(project, a.parent).returncode == render(project, b.parent).returncode == 0
    edit_a(a)
    edit_b(b)
    assert build(a, project).returncode == 0
    built = (project / "anims/bob").read_bytes()
    palette = (project / "pal/dup.pal").read_bytes()
    done = build(b, project)
    if isinstance(expected, str):
        assert (done.returncode, done.stderr) == (1, f"error: {b}: {expected.format(b=b, project=project)}\n")
        assert (project / "anims/bob").read_bytes() == built
        assert (project / "pal/dup.pal").read_bytes() == palette
        return
    assert (done.returncode, done.stderr) == (0, "")
    indices, speed = expected
    assert grids(project / "anims/bob") == indices
    # Both edits built: each folder renders again, and builds again to nothing new.
    for work in (a, b):
        assert (render(project, work.parent).returncode, build(work, project).stdout) == (
            0, "built 1 of 1 animations, 0 failed\n")
    assert grids(project / "anims/bob") == indices
    loaded = zaviv_tools.load(project / "anims/bob")
    assert loaded.speed == speed
    if scenario.startswith("palette"):
        assert loaded.palette[7] == (1, 2, 3, 255)
        assert loaded.palette[6] == ((4, 5, 6, 255) if scenario.endswith("entry") else PALETTE[6])


def test_a_palette_no_animation_can_name_is_refused_up_front_or_shared_where_said(project, tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    Image.new("RGBA", (2, 1), (200, 30, 30, 255)).save(frames / "f0.png")
    gpl = tmp_path / "shared.gpl"
    gpl.write_text("GIMP Palette\n200 30 30\n30 200 30\n")
    done = run("build", frames, "-o", project / "anims/run", "--palette", gpl)
    assert (done.returncode, done.stderr.splitlines()[-1]) == (
        2, f"zaviv build: error: --palette {gpl} is not a zaviv palette file, the only kind an animation names: give "
           f"--palette-out {tmp_path / 'shared.pal'} to convert it there and share that file")
    assert sorted(p.name for p in (project / "anims").iterdir()) == ["bob"]
    for name in ("run", "walk"):
        done = run("build", frames, "-o", project / "anims" / name, "--palette", gpl, "--palette-out",
                   project / "pal/shared.pal", "--root", project)
        assert (done.returncode, done.stderr) == (0, "")
        loaded = zaviv_tools.load(project / "anims" / name)
        assert (loaded.palette_path, loaded.palette_reference) == (str(project / "pal/shared.pal"), "pal/shared.pal")
        assert grids(project / "anims" / name) == [[[0, 0]]]
    assert sorted(p.name for p in (project / "anims").iterdir()) == ["bob", "run", "walk"]
    assert zaviv_tools.read_palette(project / "pal/shared.pal") == [(200, 30, 30, 255), (30, 200, 30, 255)]


def test_a_folder_edited_again_after_its_build_takes_the_new_edit_and_keeps_the_rest(project):
    work = rendered(project)
    paint(work / "frames/frame_001.png", (0, 0), 3)
    assert build(work, project).returncode == 0
    change_elsewhere(project)
    paint(work / "frames/frame_001.png", (1, 0), 3)  # was 11: the same colour, the other entry
    done = build(work, project)
    assert (done.returncode, done.stderr) == (0, "")
    assert grids(project / "anims/bob") == changed({0: {(3, 0): 9}, 1: {(0, 0): 3, (1, 0): 3}})


@pytest.mark.parametrize("recoloured", [{}, {6: (4, 5, 6)}])
def test_a_palette_file_changed_since_the_render_is_told_by_its_bytes_and_kept(project, recoloured):
    work = rendered(project)
    (project / "pal/dup.pal").write_bytes(palette_bytes(PALETTE, model=1))  # its colour model field alone
    paint(work / "frames/frame_001.png", (0, 0), 3)
    for entry, colour in recoloured.items():
        recolour(work, entry, colour)
    done = build(work, project)
    assert (done.returncode, done.stderr) == (0, "")
    expected = [(*recoloured[i], 255) if i in recoloured else c for i, c in enumerate(PALETTE)]
    assert (project / "pal/dup.pal").read_bytes() == palette_bytes(expected, model=1)
    assert grids(project / "anims/bob") == changed({1: {(0, 0): 3}})


@pytest.mark.parametrize("edited", [False, True], ids=["unedited", "edited"])
def test_a_folder_built_to_another_animation_file_writes_the_folders_animation_there(project, edited):
    # An export: the file at -o is not the one rendered, so nothing of it is kept (and an
    # unedited folder is no reason to leave it as it is).
    work = rendered(project)
    other = project / "anims/other"
    other.write_bytes((project / "anims/bob").read_bytes())
    change_elsewhere_at(other)
    if edited:
        paint(work / "frames/frame_001.png", (0, 0), 3)
    done = run("build", work, "-o", other, "--jobs", "1")
    assert (done.returncode, done.stdout.splitlines()[-2:]) == (0, [f"wrote {other}", "built 1 of 1 animations, "
                                                                                     "0 failed"])
    assert grids(other) == (changed({1: {(0, 0): 3}}) if edited else GRIDS)
    assert grids(project / "anims/bob") == GRIDS


def durations_in(work, value):
    document = json.loads((work / "sheet.json").read_text())
    for entry in document["frames"].values():
        entry["duration"] = value
    (work / "sheet.json").write_text(json.dumps(document))


@pytest.mark.parametrize("edit, speed", [(lambda work: speed_in(work, 150), 150),
                                         (lambda work: durations_in(work, 90), 90)], ids=["speed", "durations"])
def test_an_unbuilt_edit_of_sheet_json_is_never_rendered_over(project, edit, speed):
    work = rendered(project)
    edit(work)
    edited = (work / "sheet.json").read_bytes()
    change_elsewhere(project)  # not current: render must look at the folder
    done = render(project, work.parent)
    assert (done.returncode, done.stderr) == (1, unbuilt(project, work, "sheet.json"))
    assert (work / "sheet.json").read_bytes() == edited
    assert build(work, project).returncode == 0
    assert zaviv_tools.load(project / "anims/bob").speed == speed
    assert grids(project / "anims/bob") == changed({0: {(3, 0): 9}})
    assert render(project, work.parent).returncode == 0
