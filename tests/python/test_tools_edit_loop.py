"""The edit loop: render a project, edit frame files or the sheet, build back, render
again. Each edit must arrive (checked frame by frame against the module's own decode of
the built file), nothing unedited may change, and no palette may come to shadow another."""
import json
import os
import plistlib
import shutil
from pathlib import Path

import pytest
from PIL import Image, ImageSequence

import zaviv
import zaviv_tools
import make_sample
from drawings import cleared, rgba
from kivbytes import Frame, anim_bytes, palette_bytes
from projects import zaviv as run

STRIPE = make_sample.PALETTE[6]
OUTLINE = make_sample.PALETTE[1]


def decoded(path):
    """Each frame of the animation at path as the module decodes and renders it: size,
    offsets, shadow flag and RGBA (alpha 0 as (0, 0, 0, 0))."""
    kivf = zaviv.KivF()
    data = kivf.load(str(path))
    assert data is not None
    shown = []
    for frame, image in zip(data.frames, kivf.get_frame_buffer()):
        picture = Image.frombytes("RGBA", (image.width, image.height), bytes(image.pixels))
        shown.append(((frame.width, frame.height), frame.x_offset, frame.y_offset, bool(frame.is_shadow),
                      rgba(cleared(picture))))
    return shown


def as_shown(image, x, y, shadow=False):
    return image.size, x, y, shadow, rgba(cleared(image))


def files_of(folder):
    """Every file below folder with what tells a rewrite: inode, time and bytes."""
    return {p: (p.stat().st_ino, p.stat().st_mtime_ns, p.read_bytes()) for p in sorted(folder.rglob("*"))
            if p.is_file()}


@pytest.fixture
def loop(tmp_path):
    """The sample project and its bounce rendered into work/bounce."""
    project = tmp_path / "proj"
    make_sample.write_sample(project)
    assert run("render", project / "anims/bounce", "-o", tmp_path / "work", "--jobs", "1").returncode == 0
    return project, tmp_path / "work/bounce"


def painted(image, color=OUTLINE):
    """image with its middle pixel and the one right of it painted (inside the ball,
    where the outline's colour is not)."""
    image = image.convert("RGBA")
    x, y = image.width // 2, image.height // 2
    assert image.getpixel((x, y)) != color
    image.putpixel((x, y), color)
    image.putpixel((x + 1, y), color)
    return image


def edit_file(work, i, change=painted):
    path = work / "frames" / f"frame_{i:03d}.png"
    image = change(Image.open(path))
    image.save(path)
    return image


def cell_box(work, i):
    box = json.loads((work / "sheet.json").read_text())["frames"][str(i)]["frame"]
    return box["x"], box["y"], box["x"] + box["w"], box["y"] + box["h"]


def edit_cell(work, i, change=painted):
    sheet = Image.open(work / "sheet.png").convert("RGBA")
    box = cell_box(work, i)
    cell = change(sheet.crop(box))
    sheet.paste(cell, box[:2])
    sheet.save(work / "sheet.png")
    return cell


def grown(image):
    """image two pixels wider and one higher, the new pixels on the right and below."""
    bigger = Image.new("RGBA", (image.width + 2, image.height + 1), (0, 0, 0, 0))
    bigger.paste(image.convert("RGBA"), (0, 0))
    bigger.putpixel((image.width + 1, image.height), STRIPE)
    return bigger


def stale_sheet(work):
    # The sheet image of a render of the animation changed since, beside this sheet.json.
    animation = zaviv_tools.load(work.parent.parent / "proj/anims/bounce")
    frame = animation.frames[1]
    animation.frames[1] = zaviv_tools.Frame(painted(frame.image), frame.x_offset, frame.y_offset)
    animation.save(work.parent.parent / "proj/anims/bounce")
    other = work.parent / "other"
    assert run("render", work.parent.parent / "proj/anims/bounce", "-o", other, "--jobs", "1").returncode == 0
    shutil.copy(other / "bounce/sheet.png", work / "sheet.png")


def same_edit_in_both(work, i):
    edit_cell(work, i)
    return {i: (edit_file(work, i), f"frames/frame_{i:03d}.png")}


def same_pixels_other_render(work):
    # Another render (other timing: another id) of the same frames is no edit.
    other = work.parent / "other"
    assert run("render", work.parent.parent / "proj/anims/bounce", "-o", other, "--frame-ms", "40",
               "--jobs", "1").returncode == 0
    shutil.copy(other / "bounce/sheet.png", work / "sheet.png")
    shutil.copy(other / "bounce/frames/frame_002.png", work / "frames/frame_002.png")
    return {}


def cut_short(work):
    # A render of another animation into this folder, ended before its sheet: its
    # frames beside the sheet of the render before.
    other = work.parent / "other"
    assert run("render", work.parent.parent / "proj/anims/bounce_shadow", "-o", other, "--only", "frames",
               "--jobs", "1").returncode == 0
    for frame in (other / "bounce_shadow/frames").iterdir():
        shutil.copy(frame, work / "frames" / frame.name)


# Each scenario edits the render folder and gives the frames it changed, by index, with
# their new images; the source is what the build is given, relative to the folder.
SCENARIOS = {
    "frame file": ("frames/frame_003.png", lambda w: {3: (edit_file(w, 3), "frames/frame_003.png")}),
    "sheet cell": ("sheet.json", lambda w: {5: (edit_cell(w, 5), "sheet.png")}),
    "both, in different frames": ("frames", lambda w: {1: (edit_file(w, 1), "frames/frame_001.png"),
                                                        6: (edit_cell(w, 6), "sheet.png")}),
    "both, the same edit of one frame": (".", lambda w: same_edit_in_both(w, 2)),
    "nothing": (".", lambda w: {}),
    "the same pixels from another render": (".", same_pixels_other_render),
    "a resized frame": ("frames/frame_004.png", lambda w: {4: (edit_file(w, 4, grown), "frames/frame_004.png")}),
}


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_every_edit_arrives_and_nothing_else_changes(loop, scenario):
    project, work = loop
    source, edit = SCENARIOS[scenario]
    before = decoded(project / "anims/bounce")
    untouched = files_of(project)
    edits = edit(work)
    r = run("build", work / source, "-o", project / "anims/bounce", "--jobs", "1")
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    expected = list(before)
    for i, (image, _) in edits.items():
        expected[i] = as_shown(image, *before[i][1:4])
    assert decoded(project / "anims/bounce") == expected
    took = [f"frame {i} from {work / name}" + (f" (now {image.width} x {image.height}, placed by its top-left "
                                                "corner)" if image.size != before[i][0] else "")
            for i, (image, name) in sorted(edits.items())]
    name = str(work / source)
    if edits:
        assert r.stdout.splitlines() == [f"{name}: took {', '.join(took)}", f"wrote {project / 'anims/bounce'}",
                                         "built 1 of 1 animations, 0 failed"]
    else:
        # Nothing edited: nothing written at all, and the animation is the same file;
        # only -v says so per animation.
        assert r.stdout.splitlines() == ["built 1 of 1 animations, 0 failed"]
        r = run("build", work / source, "-o", project / "anims/bounce", "--jobs", "1", "-v")
        assert r.stdout.splitlines() == [
            f"{name}: unchanged: no frame edited",
            f"{name}: nothing written: {project / 'anims/bounce'} and {project / 'pal/ball.pal'} hold what was built",
            "built 1 of 1 animations, 0 failed"]
    changed = {p for p in files_of(project) if files_of(project)[p] != untouched.get(p)}
    assert changed == ({project / "anims/bounce"} if edits else set())


@pytest.mark.parametrize("edit, name", [(lambda w: edit_file(w, 3), "frames/frame_003.png"),
                                        (lambda w: edit_cell(w, 5), "sheet.png")])
def test_render_never_writes_over_an_edit_that_no_build_took(loop, edit, name):
    project, work = loop
    edit(work)
    edited = (work / name).read_bytes()
    bounce = project / "anims/bounce"
    # The animation is as rendered: its outputs are current and nothing is written.
    r = run("render", bounce, "-o", work.parent, "--jobs", "1")
    assert (r.returncode, r.stdout, (work / name).read_bytes()) == (
        0, "rendered 0 of 1 animations (1 current), 0 failed\n", edited)
    r = run("render", bounce, "-o", work.parent, "--jobs", "1", "--force")
    assert (r.returncode, r.stderr) == (1, f"error: {bounce}: {work / name} holds an edit that no build took: build "
                                           f"it back first (zaviv build {work} -o {bounce}), or render to another "
                                           "-o\n")
    assert (work / name).read_bytes() == edited
    # Built, the edit is in the animation: rendering over it loses nothing.
    assert run("build", work, "-o", bounce, "--jobs", "1").returncode == 0
    assert run("render", bounce, "-o", work.parent, "--jobs", "1").returncode == 0


@pytest.mark.parametrize("edit, message", [
    (lambda w: (edit_file(w, 2), edit_cell(w, 2, lambda i: painted(i, make_sample.PALETTE[0]))),
     "frame 2 was edited differently in {w}/frames/frame_002.png and in {w}/sheet.png: keep one of the two edits"),
    (stale_sheet, "{w}/sheet.png and {w}/sheet.json come from different renders (as a render cut short leaves "
                  "them): render the animation again"),
    (cut_short, "{w}/frames/frame_000.png and {w}/sheet.json come from different renders (as a render cut short "
                "leaves them): render the animation again"),
])
def test_contradicting_edits_and_a_stale_pair_are_errors_and_nothing_is_written(loop, edit, message):
    project, work = loop
    edit(work)
    untouched = files_of(project)
    r = run("build", work, "-o", project / "anims/bounce", "--jobs", "1")
    assert (r.returncode, r.stderr) == (1, f"error: {work}: {message.format(w=work)}\n")
    assert files_of(project) == untouched


def test_files_that_look_like_edits_and_are_not_read_are_named(loop):
    project, work = loop
    edit_file(work, 7).save(work / "frames/frame_009.png")
    (work / "bounce.psd").write_bytes(b"8BPS")
    gif = Image.open(work / "animation.gif")
    frames = [painted(f.convert("RGBA")) for f in ImageSequence.Iterator(gif)]
    frames[0].save(work / "animation.gif", save_all=True, append_images=frames[1:])
    (work / "frames/frame_000.png").unlink()
    r = run("build", work, "-o", project / "anims/bounce", "--jobs", "1")
    assert r.returncode == 0
    not_read = "is not read: zaviv build reads frames/ and sheet.png"
    assert r.stderr.splitlines() == [
        f"warning: {work}: {work}/frames/frame_009.png is not read: this render has no frame of that name",
        f"warning: {work}: {work}/frames/frame_000.png is gone: that frame is taken from the sheet",
        f"warning: {work}: {work}/bounce.psd {not_read}",
        f"warning: {work}: {work}/animation.gif was edited and {not_read}",
    ]
    assert r.stdout.splitlines()[0] == f"{work}: took frame 7 from {work}/frames/frame_007.png"


def test_a_shared_palette_is_found_by_every_animation_as_before(tmp_path):
    # Render the whole sample project, edit a frame of one animation, build every folder
    # back (as a batch, and one folder without --root as the README shows): every
    # animation finds the palette file it found before, and no new palette file exists.
    project = tmp_path / "proj"
    make_sample.write_sample(project)
    anims = sorted(p for p in (project / "anims").iterdir())
    found = {a: zaviv_tools.load(a).palette_path for a in anims}
    assert run("render", project / "anims", "-o", tmp_path / "work", "--jobs", "1").returncode == 0
    edit_file(tmp_path / "work/bounce", 3)
    palettes = sorted(project.rglob("*.pal"))
    for command in (["build", tmp_path / "work", "-o", project / "anims"],
                    ["build", tmp_path / "work/bounce", "-o", project / "anims/bounce"]):
        r = run(*command, "--jobs", "1")
        assert (r.returncode, r.stderr) == (0, ""), command
        assert {a: zaviv_tools.load(a).palette_path for a in anims} == found
        assert sorted(project.rglob("*.pal")) == palettes
    # Render, build untouched, render again: no animation or palette file is written.
    assert run("render", project / "anims", "-o", tmp_path / "work", "--jobs", "1").returncode == 0
    untouched = files_of(project)
    r = run("build", tmp_path / "work", "-o", project / "anims", "--jobs", "1")
    assert r.returncode == 0 and "wrote" not in r.stdout
    assert run("render", project / "anims", "-o", tmp_path / "work", "--jobs", "1").returncode == 0
    assert files_of(project) == untouched


def test_a_new_palette_that_would_shadow_another_is_refused_unless_named(loop, tmp_path):
    # Elsewhere, with --root at the animations' folder: the only palette file that the
    # reference could name there would come before the project's for every animation.
    project, work = loop
    target = tmp_path / "elsewhere/bounce"
    new = project / "anims/pal/ball.pal"
    r = run("build", work, "-o", target, "--root", project / "anims", "--jobs", "1")
    assert (r.returncode, r.stderr) == (1, f"error: {work}: a new palette file {new} would come before "
                                           f"{project / 'pal/ball.pal'} in the search of every animation below "
                                           f"{project / 'anims'} that names 'pal/ball.pal': give --palette-out {new} "
                                           f"to write it all the same, or -o where the search finds "
                                           f"{project / 'pal/ball.pal'}\n")
    assert not new.exists() and not target.exists()
    r = run("build", work, "-o", target, "--root", project / "anims", "--palette-out", new, "--jobs", "1")
    assert r.returncode == 0 and new.exists()


@pytest.mark.parametrize("reference, message", [
    ("../../victim", "meta.zaviv.palette.reference: '../../victim' leads out of {anims}"),
    ("victim", "the palette that the animation's search finds from {anims}/bounce, {victim}, is not a zaviv palette "
               "file: name the palette file to write with --palette-out"),
])
def test_a_sheets_reference_never_finds_a_file_to_write_over(loop, tmp_path, reference, message):
    # The search from -o goes up to the root: it finds tmp/victim for both references,
    # as it would find a dotfile of the home folder.
    project, work = loop
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious")
    document = json.loads((work / "sheet.json").read_text())
    document["meta"]["zaviv"]["palette"]["reference"] = reference
    (work / "sheet.json").write_text(json.dumps(document))
    r = run("build", work, "-o", project / "anims/bounce", "--jobs", "1")
    expected = message.format(anims=project / "anims", victim=victim)
    assert (r.returncode, r.stderr) == (1, f"error: {work}: {expected}\n")
    assert victim.read_bytes() == b"precious"


def kinds(folder: Path):
    """One file of each kind that is no animation, made here, with how it is named."""
    folder.mkdir()
    made = {}
    image = Image.new("RGBA", (3, 2), STRIPE)
    for fmt, what in (("PNG", "a PNG image"), ("GIF", "a GIF image"), ("JPEG", "a JPEG image"),
                      ("WEBP", "a WebP image"), ("BMP", "a BMP image")):
        path = folder / f"x_{fmt.lower()}"
        (image.convert("RGB") if fmt in ("JPEG", "BMP") else image).save(path, format=fmt)
        made[path] = f"{what}, not an animation file: zaviv build makes animations from images"
    # As long as a real sheet: read as an animation, its "palette reference" would be a
    # name longer than any the system takes.
    (folder / "sheet_json").write_text('{"frames": {}, "meta": {"app": "' + "z" * 600 + '"}}')
    made[folder / "sheet_json"] = ("a JSON file, not an animation file: zaviv build makes animations from the sheets "
                                   "that zaviv render writes")
    (folder / "sheet_plist").write_bytes(plistlib.dumps({"frames": {}}))
    made[folder / "sheet_plist"] = ("a property list, not an animation file: zaviv build makes animations from "
                                    "property-list sheets")
    (folder / "ball_pal").write_bytes(palette_bytes(make_sample.PALETTE))
    made[folder / "ball_pal"] = "a zaviv palette file, not an animation file: zaviv palette show lists its colours"
    return made


@pytest.mark.parametrize("command", [["info"], ["render", "--jobs", "1", "-o"], ["gallery", "--jobs", "1", "-o"]])
def test_files_of_other_kinds_are_named_with_the_next_step(tmp_path, command):
    args = [*command, tmp_path / "out"] if command[-1] == "-o" else command
    for path, reason in kinds(tmp_path / "in").items():
        r = run(*args, path)
        assert (r.returncode, r.stderr) == (1, f"error: {path}: this is {reason}\n"), path


@pytest.mark.parametrize("length", [ord("{"), ord("[")])
def test_an_animation_whose_first_byte_opens_json_is_still_an_animation(tmp_path, length):
    # The reference's length comes first: 123 and 91 are "{" and "[".
    path = tmp_path / "odd"
    path.write_bytes(anim_bytes([make_sample.frame([[1, 2]], 0, 0)], reference=b"p" * length))
    r = run("info", path)
    assert (r.returncode, r.stderr) == (1, f"error: {path}: no palette: '{'p' * length}' was not found beside the "
                                           "animation or above it (--palette PAL names one)\n")


def test_build_given_an_animation_says_that_render_reads_it(loop, tmp_path):
    project, _ = loop
    r = run("build", project / "anims/bounce", "-o", tmp_path / "x", "--jobs", "1")
    assert (r.returncode, r.stderr) == (1, f"error: {project / 'anims/bounce'}: {project / 'anims/bounce'} is an "
                                           "animation file: zaviv render reads it (and writes the frames and the "
                                           "sheet that zaviv build reads back)\n")


def test_load_edit_save_changes_only_what_was_edited(tmp_path):
    palette, bounce, _ = make_sample.write_sample(tmp_path / "proj")
    original, colours = bounce.read_bytes(), palette.read_bytes()
    animation = zaviv_tools.load(bounce)
    result = animation.save(bounce)
    assert (result.written, bounce.read_bytes(), palette.read_bytes()) == ([], original, colours)
    copy = tmp_path / "proj/anims/copy"
    assert animation.save(copy).written == [str(copy)]
    assert copy.read_bytes() == original
    # One pixel of one frame: only that frame differs, by that pixel.
    before = decoded(bounce)
    frame = animation.frames[2]
    animation.frames[2] = zaviv_tools.Frame(painted(frame.image), frame.x_offset, frame.y_offset, frame.shadow)
    assert animation.save(bounce).written == [str(bounce)]
    after = decoded(bounce)
    assert [i for i, (a, b) in enumerate(zip(before, after)) if a != b] == [2]
    assert after[2] == as_shown(painted(frame.image), *before[2][1:4])
    assert palette.read_bytes() == colours
    # A palette colour: the palette file changes in that colour, the animation not at all.
    edited = animation.save(bounce)
    animation.palette[3] = (1, 2, 3, 255)
    kept = bounce.read_bytes()
    assert animation.save(bounce).written == [str(palette)]
    assert edited.written == [] and bounce.read_bytes() == kept
    assert zaviv_tools.read_palette(palette) == [(1, 2, 3, 255) if i == 3 else c
                                                 for i, c in enumerate(make_sample.PALETTE)]
    # Saved again, the file holds that colour already: nothing is written (not the loaded
    # colours first and the edited ones after).
    assert animation.save(bounce).written == []


def test_a_loaded_animation_saves_back_to_its_palette_even_by_a_reference_that_climbs(tmp_path):
    palette, bounce, _ = make_sample.write_sample(tmp_path / "proj")
    climbing = bounce.parent / "climbing"
    climbing.write_bytes(anim_bytes([make_sample.frame([[1, 2]], 0, 0)], reference=b"../pal/ball.pal"))
    animation = zaviv_tools.load(climbing)
    original = climbing.read_bytes()
    animation.palette[2] = (9, 9, 9, 255)
    assert animation.save(climbing).written == [str(palette)]
    assert climbing.read_bytes() == original
    assert zaviv_tools.read_palette(palette)[2] == (9, 9, 9, 255)


def test_a_file_of_another_writers_layout_is_left_as_it_is_when_nothing_was_edited(tmp_path):
    # Two runs side by side, which the builder would write as one: an unedited load and
    # save, or render and build, must not rewrite the file.
    palette, bounce, _ = make_sample.write_sample(tmp_path / "proj")
    split = bounce.parent / "split"
    split.write_bytes(anim_bytes([Frame(width=2, rows=[[(0, 1, [1]), (0, 1, [2])]])], reference=b"pal/ball.pal"))
    original = split.read_bytes()
    assert zaviv_tools.load(split).save(split).written == []
    assert run("render", split, "-o", tmp_path / "work", "--jobs", "1").returncode == 0
    r = run("build", tmp_path / "work/split", "-o", split, "--jobs", "1")
    assert (r.returncode, "wrote" in r.stdout, split.read_bytes()) == (0, False, original)
    # Edited, it is written by the builder.
    animation = zaviv_tools.load(split)
    animation.speed += 1
    assert animation.save(split).written == [str(split)]
    assert decoded(split) == decoded_of(original, tmp_path / "proj/anims/was")


def decoded_of(data, path):
    path.write_bytes(data)
    return decoded(path)


def test_build_takes_frames_as_load_gives_them_and_warns_for_bare_images(tmp_path):
    _, bounce, _ = make_sample.write_sample(tmp_path / "proj")
    animation = zaviv_tools.load(bounce)
    result = zaviv_tools.build(animation.frames, tmp_path / "proj/anims/again", palette=animation.palette[:8],
                               speed=animation.speed)
    assert result.warnings == []
    assert decoded(result.animation) == decoded(bounce)
    bare = zaviv_tools.build([f.image for f in animation.frames], tmp_path / "bare", palette=animation.palette[:8])
    first = animation.frames[0].image
    sizes = len({f.image.size for f in animation.frames})
    assert sizes > 1
    assert bare.warnings == [f"images of {sizes} sizes given without positions: each is taken as a canvas with the "
                             f"anchor at ({first.width // 2}, {first.height}), the middle of the first one's bottom "
                             "edge (give Frame values, as load gives them, to keep their offsets)"]


def test_frames_copied_out_of_pillow_keep_the_anchor_and_speed(tmp_path):
    _, bounce, _ = make_sample.write_sample(tmp_path / "proj")
    zaviv_tools.register_pillow()
    with Image.open(bounce) as im:
        copies = [frame.copy() for frame in ImageSequence.Iterator(im)]
    copies[0].save(tmp_path / "proj/anims/copied", format="ZAVIV", save_all=True, append_images=copies[1:],
                   palette=make_sample.PALETTE)
    again = zaviv_tools.load(tmp_path / "proj/anims/copied")
    assert decoded(tmp_path / "proj/anims/copied") == decoded(bounce)
    assert again.speed == make_sample.SPEED
    assert os.path.exists(tmp_path / "proj/anims/copied.pal")
