"""The edit loop keeps indices: a palette that holds colours twice on purpose (and
entries no frame uses) survives render, an edit in a paint program and build with
every index that nobody touched where it was, checked index by index against the
module's own load of the built file."""
import json
import shutil

import pytest
from indexed import GRIDS, PALETTE, A, changed, grids, rendered, write_project
from PIL import Image

import zaviv_tools
from kivbytes import palette_bytes
from projects import zaviv as run


@pytest.fixture
def project(tmp_path):
    return write_project(tmp_path / "proj")


def test_frames_and_sheet_carry_the_palette_in_file_order_and_the_indices(project):
    work = rendered(project)
    colours = [c[:3] for c in PALETTE]
    for name in ("frames/frame_000.png", "frames/frame_001.png", "frames/frame_002.png", "sheet.png"):
        image = Image.open(work / name)
        assert image.mode == "P"
        table = image.getpalette("RGB")
        assert [tuple(table[3 * i:3 * i + 3]) for i in range(len(PALETTE))] == colours
        assert list(image.info["transparency"][:len(PALETTE)]) == [c[3] for c in PALETTE]
    for i, grid in enumerate(GRIDS):
        image = Image.open(work / f"frames/frame_{i:03d}.png")
        assert [[image.getpixel((x, y)) if v is not None else None for x, v in enumerate(row)]
                for y, row in enumerate(grid)] == grid


def frame_file(work, i=1):
    return work / f"frames/frame_{i:03d}.png"


def rgba_save(work, project):
    path = frame_file(work)
    image = Image.open(path).convert("RGBA")
    image.putpixel((0, 0), PALETTE[7])  # an entry that no frame used
    image.save(path)


def rgba_duplicate(work, project):
    path = frame_file(work)
    image = Image.open(path).convert("RGBA")
    image.putpixel((1, 1), A)  # was 13 (D); A is entries 2 and 10
    image.save(path)


def indexed_save(work, project):
    path = frame_file(work)
    image = Image.open(path)
    image.putpixel((1, 1), 12)  # the second entry of C
    image.save(path)


def indexed_sheet(work, project):
    path = work / "sheet.png"
    image = Image.open(path)
    cell = json.loads((work / "sheet.json").read_text())["frames"]["2"]["frame"]
    image.putpixel((cell["x"], cell["y"]), 10)  # was 2: the same colour, the other entry
    image.save(path)


def rgb_save(work, project):
    path = frame_file(work)
    Image.open(path).convert("RGBA").convert("RGB").save(path)


def not_in_palette(work, project):
    path = frame_file(work)
    image = Image.open(path).convert("RGBA")
    image.putpixel((2, 1), (1, 1, 1, 255))
    image.putpixel((3, 2), (1, 1, 1, 255))
    image.save(path)


def recoloured(work, project):
    rgba_save(work, project)
    colours = list(PALETTE)
    colours[6] = (255, 0, 255, 255)
    (project / "pal/dup.pal").write_bytes(palette_bytes(colours))


FRAME = "{work}/frames/frame_001.png"
SCENARIOS = {
    # name: (edit, build options, the indices it gives or the error it says, what the build says)
    "RGBA save": (rgba_save, [], {1: {(0, 0): 7}}, []),
    "RGBA save of a colour held twice": (rgba_duplicate, [], {1: {(1, 1): 2}},
                                         [f"warning: {{work}}: {FRAME}: 1 pixel of a colour that several entries "
                                          "hold took the lowest of them"]),
    "indexed save with the full palette": (indexed_save, [], {1: {(1, 1): 12}}, []),
    "indexed save of the sheet": (indexed_sheet, [], {2: {(0, 0): 10}}, []),
    "RGB save": (rgb_save, [], f"error: {{work}}: {FRAME} was saved without alpha: 4 pixels that were clear are "
                               "opaque now, the first at (0, 1) (save it with alpha, or indexed with the palette)",
                 []),
    "colour not in the palette": (not_in_palette, [], f"error: {{work}}: {FRAME}: 2 pixels of a colour that no "
                                                      "palette entry holds, the first at (2, 1) (paint with the "
                                                      "palette's colours, or give --nearest to take the nearest)",
                                  []),
    "colour not in the palette, --nearest": (not_in_palette, ["--nearest"], {1: {(2, 1): 1, (3, 2): 1}},
                                             [f"warning: {{work}}: {FRAME}: 2 pixels of colours not in the palette "
                                              "took the nearest colour"]),
    "palette file recoloured after the render": (recoloured, [], {1: {(0, 0): 7}}, []),
}


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_an_edit_changes_exactly_the_indices_it_painted(project, scenario):
    edit, options, expected, said = SCENARIOS[scenario]
    work = rendered(project)
    edit(work, project)
    palette = (project / "pal/dup.pal").read_bytes()
    animation = (project / "anims/bob").read_bytes()
    done = run("build", work, "-o", project / "anims/bob", *options)
    warnings = [line for line in done.stdout.splitlines() + done.stderr.splitlines() if line.startswith("warning")]
    if isinstance(expected, str):
        assert (done.returncode, done.stderr.strip()) == (1, expected.format(work=work))
        assert (project / "anims/bob").read_bytes() == animation
    else:
        assert done.returncode == 0, done.stderr
        assert grids(project / "anims/bob") == changed(expected)
        assert warnings == [line.format(work=work) for line in said]
    # The palette file as it is now, never the colours of the render.
    assert (project / "pal/dup.pal").read_bytes() == palette


def test_a_preview_palette_never_writes_the_projects_palette(project, tmp_path):
    variant = list(PALETTE)
    variant[7] = (50, 60, 70, 255)
    (tmp_path / "variant.pal").write_bytes(palette_bytes(variant))
    work = rendered(project, "--palette", tmp_path / "variant.pal")
    image = Image.open(frame_file(work)).convert("RGBA")
    image.putpixel((0, 0), variant[7])
    image.save(frame_file(work))
    palette = (project / "pal/dup.pal").read_bytes()
    done = run("build", work, "-o", project / "anims/bob")
    assert done.returncode == 0, done.stderr
    assert grids(project / "anims/bob") == changed({1: {(0, 0): 7}})
    assert (project / "pal/dup.pal").read_bytes() == palette


def test_load_edit_in_place_and_save_keeps_every_other_index(project):
    animation = zaviv_tools.load(project / "anims/bob")
    animation.frames[0].image.putpixel((3, 0), PALETTE[9])  # was 12
    animation.frames[2].image.putpixel((0, 0), PALETTE[1])  # was 2
    result = animation.save(project / "anims/bob")
    assert result.written == [str(project / "anims/bob")]
    assert grids(project / "anims/bob") == changed({0: {(3, 0): 9}, 2: {(0, 0): 1}})
    # Saved again as loaded: nothing to write.
    assert zaviv_tools.load(project / "anims/bob").save(project / "anims/bob").written == []


def test_a_save_elsewhere_never_writes_the_originals_palette(project, tmp_path):
    animation = zaviv_tools.load(project / "anims/bob")
    animation.palette[6] = (1, 1, 1, 255)
    palette = (project / "pal/dup.pal").read_bytes()
    with pytest.raises(zaviv_tools.BuildError) as caught:
        animation.save(project / "anims/copy")
    assert str(caught.value) == (f"the palette colours were edited, and {project / 'anims/copy'} finds the palette "
                                 f"file that {project / 'anims/bob'} was loaded with, {project / 'pal/dup.pal'}: "
                                 "give palette_out= to write the copy's palette elsewhere, or save to the file "
                                 "loaded")
    assert not (project / "anims/copy").exists()
    result = animation.save(project / "anims/copy", palette_out=project / "pal/copy.pal")
    assert (project / "pal/dup.pal").read_bytes() == palette
    assert zaviv_tools.read_palette(result.palette)[6] == (1, 1, 1, 255)
    assert grids(project / "anims/copy") == GRIDS


def edited_json(work, change):
    document = json.loads((work / "sheet.json").read_text())
    change(document)
    (work / "sheet.json").write_text(json.dumps(document))


def durations(*ms):
    def change(document):
        for entry, value in zip(document["frames"].values(), ms * 3):
            entry["duration"] = value
    return change


def speed(document):
    document["meta"]["zaviv"]["speed"] = 120


def anchor(document):
    document["meta"]["zaviv"]["anchor"]["x"] += 1


@pytest.mark.parametrize("change, said, expected", [
    (speed, "speed 120 from {json}", (120, [(-2, -3)] * 3)),
    (durations(40), "speed 40 from the frames' duration in {json}", (40, [(-2, -3)] * 3)),
    (anchor, "the offsets of frames 0, 1, 2 from {json}", (100, [(-3, -3)] * 3)),
    (durations(40, 50), "error: {work}: {json}: the frames' durations (40, 50) are not one speed: an animation has "
                        "one, so give every frame the same duration, or set meta.zaviv.speed", None),
])
def test_sheet_json_edits_of_speed_and_offsets_are_edits_of_their_own(project, change, said, expected):
    work = rendered(project)
    edited_json(work, change)
    before = (project / "anims/bob").read_bytes()
    done = run("build", work, "-o", project / "anims/bob")
    told = said.format(json=work / "sheet.json", work=work)
    if expected is None:
        assert (done.returncode, done.stderr.strip()) == (1, told)
        assert (project / "anims/bob").read_bytes() == before
        return
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == f"{work}: took {told}"
    animation = zaviv_tools.load(project / "anims/bob")
    assert (animation.speed, [(f.x_offset, f.y_offset) for f in animation.frames]) == expected
    assert grids(project / "anims/bob") == GRIDS


def images(folder):
    folder.mkdir()
    for i in range(2):
        image = Image.new("RGBA", (3, 2), (0, 0, 0, 0))
        image.putpixel((i, 1), PALETTE[6])
        image.save(folder / f"f{i}.png")
    return folder


def test_a_shared_palette_given_to_build_is_named_from_the_root_and_never_copied(project, tmp_path):
    shared = (project / "pal/dup.pal").read_bytes()
    done = run("build", images(tmp_path / "frames"), "-o", project / "anims/run", "--palette",
               project / "pal/dup.pal", "--root", project)
    assert done.returncode == 0, done.stderr
    assert zaviv_tools.load(project / "anims/run").palette_reference == "pal/dup.pal"
    assert not (project / "anims/run.pal").exists() and (project / "pal/dup.pal").read_bytes() == shared
    assert grids(project / "anims/run") == [[[6]], [[6]]]  # each frame cut to its pixel


def test_a_palette_out_is_a_reference_the_next_build_follows_or_refused_up_front(project, tmp_path):
    frames = images(tmp_path / "frames")
    done = run("build", frames, "-o", project / "anims/run", "--palette-out", tmp_path / "elsewhere.pal")
    assert (done.returncode, done.stderr) == (
        1, f"error: {frames}: --palette-out {tmp_path / 'elsewhere.pal'} lies outside {project / 'anims'}, the folder "
           "that the animation names its palette from: give --root a folder above both\n")
    assert not (project / "anims/run").exists() and not (tmp_path / "elsewhere.pal").exists()
    done = run("build", frames, "-o", project / "anims/run", "--palette-out", project / "pal/run.pal", "--root",
               project)
    assert done.returncode == 0, done.stderr
    work = project.parent / "work"
    assert run("render", project / "anims/run", "-o", work, "--jobs", "1").returncode == 0
    image = Image.open(work / "run/frames/frame_000.png")
    image.putpixel((0, 0), 1)
    image.save(work / "run/frames/frame_000.png")
    done = run("build", work / "run", "-o", project / "anims/run")
    assert done.returncode == 0, done.stderr
    assert zaviv_tools.load(project / "anims/run").palette_path == str(project / "pal/run.pal")
    assert grids(project / "anims/run")[0] == [[1]]


def test_a_frame_file_added_after_the_last_is_built_as_a_new_frame(project):
    work = rendered(project)
    image = Image.open(work / "frames/frame_002.png")
    image.putpixel((0, 0), 13)
    image.save(work / "frames/frame_003.png")
    done = run("build", work, "-o", project / "anims/bob")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == (f"{work}: took frame 3 added from {work / 'frames/frame_003.png'} "
                                           "(placed where frame 2 is, by its top-left corner)")
    grid = [list(row) for row in GRIDS[2]]
    grid[0][0] = 13
    assert grids(project / "anims/bob") == GRIDS + [grid]
    frames = zaviv_tools.load(project / "anims/bob").frames
    assert (frames[3].x_offset, frames[3].y_offset) == (frames[2].x_offset, frames[2].y_offset)


def add_frame(work):
    shutil.copy(work / "frames/frame_000.png", work / "frames/frame_003.png")


def edit_gif(work):
    (work / "animation.gif").write_bytes((work / "animation.gif").read_bytes() + b"\0")


def paint_outside(work):
    image = Image.open(work / "sheet.png")
    image.putpixel((4, 0), 3)  # the gap between the first two cells
    image.save(work / "sheet.png")


@pytest.mark.parametrize("edit, name", [(add_frame, "frames/frame_003.png"), (edit_gif, "animation.gif"),
                                        (paint_outside, "sheet.png")])
def test_render_never_writes_over_or_removes_what_it_did_not_write(project, edit, name):
    work = rendered(project)
    edit(work)
    kept = (work / name).read_bytes()
    done = run("render", project / "anims/bob", "-o", work.parent, "--jobs", "1", "--force")
    assert (done.returncode, done.stderr) == (
        1, f"error: {project / 'anims/bob'}: {work / name} holds an edit that no build took: build it back first "
           f"(zaviv build {work} -o {project / 'anims/bob'}), or render to another -o\n")
    assert (work / name).read_bytes() == kept


def recolour_sheet(work, entries):
    image = Image.open(work / "sheet.png")
    table = image.getpalette()
    for entry, colour in entries.items():
        table[3 * entry:3 * entry + 3] = colour
    image.putpalette(table)
    image.save(work / "sheet.png")


def test_the_palette_recoloured_in_the_sheet_goes_to_the_projects_palette_three_ways(project, tmp_path):
    work = rendered(project)
    recolour_sheet(work, {6: (255, 0, 255), 12: (1, 1, 1)})
    done = run("build", work, "-o", project / "anims/bob")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == f"{work}: took the colours of palette entries 6, 12 from {work / 'sheet.png'}"
    expected = list(PALETTE)
    expected[6], expected[12] = (255, 0, 255, 255), (1, 1, 1, 255)
    assert zaviv_tools.read_palette(project / "pal/dup.pal") == expected
    assert grids(project / "anims/bob") == GRIDS
    # Changed on both sides since the render: an error naming both, nothing written.
    work = rendered(project)
    recolour_sheet(work, {7: (9, 9, 9)})
    changed_here = list(expected)
    changed_here[7] = (200, 200, 200, 255)
    (project / "pal/dup.pal").write_bytes(palette_bytes(changed_here))
    done = run("build", work, "-o", project / "anims/bob")
    assert (done.returncode, done.stderr) == (
        1, f"error: {work}: palette entry 7 was changed both in {work / 'sheet.png'} and in "
           f"{project / 'pal/dup.pal'} since the render: keep one of the two\n")
    assert zaviv_tools.read_palette(project / "pal/dup.pal") == changed_here
    # A preview's colours are never the project's.
    (tmp_path / "variant.pal").write_bytes(palette_bytes(PALETTE))
    work = rendered(project, "--palette", tmp_path / "variant.pal", "--force")
    recolour_sheet(work, {6: (3, 3, 3)})
    done = run("build", work, "-o", project / "anims/bob")
    assert (done.returncode, done.stderr) == (
        1, f"error: {work}: {work / 'sheet.png'}: the palette's colours were edited in a render made with --palette "
           "(a preview): the project's palette is not written from it (render without --palette to edit it)\n")
