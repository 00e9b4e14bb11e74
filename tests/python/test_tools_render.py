"""`zaviv render`, run as a user runs it: what it writes, how it walks folders and
mirrors them, how a batch reports failures, and the sprite sheet read back the way the
engines read it."""
import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest
from PIL import Image, ImageSequence

from zaviv_tools.palettes import write_palette
import make_sample
from drawings import cleared, frames_of, on_canvas, rgba
from projects import MIXED, PALETTE, ZAVIV, Drawing, Drawn, walker, write_project, zaviv

# What render writes for an animation: its outputs, and the stamp that keeps them current.
OUTPUTS = {"frames", "animation.png", "animation.gif", "sheet.png", "sheet.json", ".zaviv-stamp"}


def engine_view(folder: Path):
    """Each frame of the sheet's animation as Phaser and PixiJS show it, using only the
    fields they read: the keys in `animations` (PixiJS) and the range of the frame tag
    (Phaser's animation helper), each frame's cell, `rotated`, `trimmed` with
    `spriteSourceSize` and `sourceSize`, `anchor` and `duration`. Gives, per frame, the
    source image recomposed, the anchor in pixels and the duration."""
    doc = json.loads((folder / "sheet.json").read_text())
    sheet = Image.open(folder / doc["meta"]["image"]).convert("RGBA")
    assert sheet.size == (doc["meta"]["size"]["w"], doc["meta"]["size"]["h"])
    (name, keys), = doc["animations"].items()
    tag, = doc["meta"]["frameTags"]
    assert (tag["name"], [str(i) for i in range(tag["from"], tag["to"] + 1)]) == (name, keys)
    shown = []
    for key in keys:
        f = doc["frames"][key]
        x, y, w, h = (f["frame"][k] for k in "xywh")
        cell = sheet.crop((x, y, x + h, y + w)).transpose(Image.Transpose.ROTATE_90) if f["rotated"] \
            else sheet.crop((x, y, x + w, y + h))
        source = f["sourceSize"] if f["trimmed"] else {"w": w, "h": h}
        place = f["spriteSourceSize"] if f["trimmed"] else {"x": 0, "y": 0}
        image = Image.new("RGBA", (source["w"], source["h"]))
        if w and h:
            image.paste(cell, (place["x"], place["y"]))
        shown.append((image, (f["anchor"]["x"] * source["w"], f["anchor"]["y"] * source["h"]), f["duration"]))
    return doc, shown


def test_sample_renders_to_every_output_and_the_sheet_recomposes_each_frame(tmp_path):
    _, bounce, shadow = make_sample.write_sample(tmp_path / "sample")
    r = zaviv("render", bounce, shadow, "--out", tmp_path / "out")
    assert (r.returncode, r.stdout, r.stderr) == (0, "rendered 2 of 2 animations, 0 failed\n", "")
    for name, frames, is_shadow in [("bounce", make_sample.bounce(), False),
                                    ("bounce_shadow", make_sample.bounce_shadow(), True)]:
        out = tmp_path / "out" / name
        assert {p.name for p in out.iterdir()} == OUTPUTS
        expected, anchor = on_canvas(frames, is_shadow)
        assert frames_of(out / "animation.png") == ([rgba(c) for c in expected], make_sample.SPEED)
        # The sample's colours are opaque and few, which a GIF keeps exactly.
        assert frames_of(out / "animation.gif") == ([rgba(c) for c in expected], make_sample.SPEED)
        _, shown = engine_view(out)
        assert [(rgba(image), a, d) for image, a, d in shown] == \
               [(rgba(c), anchor, make_sample.SPEED) for c in expected]


def test_every_output_of_a_mixed_animation_and_what_the_sheet_keeps_to_rebuild_it(tmp_path):
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    r = zaviv("render", project / "anims/mixed", "--out", tmp_path / "out", "--columns", "2")
    assert r.returncode == 0, r.stderr
    out = tmp_path / "out/mixed"
    expected = MIXED.canvases()
    left, top, width, height = MIXED.canvas()
    assert (width, height, -left, -top) == (9, 8, 3, 2)

    # Frames at their own size; the one without pixels has no file.
    assert sorted(p.name for p in (out / "frames").iterdir()) == \
           ["background.png", "frame_000.png", "frame_002.png", "frame_003.png"]
    for i in (0, 2, 3):
        assert rgba(Image.open(out / f"frames/frame_{i:03d}.png")) == rgba(MIXED.frames[i].image())
    assert rgba(Image.open(out / "frames/background.png")) == rgba(MIXED.background.image())

    # Speed 0 is shown as 100 ms. The animated PNG keeps alpha exactly; in the GIF a
    # pixel is clear (alpha 0) or opaque.
    assert frames_of(out / "animation.png") == ([rgba(c) for c in expected], 100)
    binary = [Image.new("RGBA", c.size) for c in expected]
    for b, c in zip(binary, expected):
        b.putdata([(r, g, b_, 255) if a else (0, 0, 0, 0) for r, g, b_, a in c.getdata()])
    assert frames_of(out / "animation.gif") == ([rgba(b) for b in binary], 100)

    doc, shown = engine_view(out)
    assert [(rgba(image), a, d) for image, a, d in shown] == [(rgba(c), (3, 2), 100) for c in expected]
    # zaviv's own facts: with them, each frame's size and raw offsets come back, the
    # empty one's included, and so do the background frame, the shadow flags, the
    # speed and the palette.
    own = doc["meta"]["zaviv"]
    assert own["anchor"] == {"x": 3, "y": 2} and own["speed"] == 0 and own["shadow"] == ["3"]
    rebuilt = [(f["spriteSourceSize"]["x"] - own["anchor"]["x"], f["spriteSourceSize"]["y"] - own["anchor"]["y"],
                f["frame"]["w"], f["frame"]["h"]) for f in doc["frames"].values()]
    assert rebuilt == [(f.x, f.y, *f.size) for f in MIXED.frames]
    background = own["background"]
    x, y, w, h = (background["frame"][k] for k in "xywh")
    assert rgba(Image.open(out / "sheet.png").crop((x, y, x + w, y + h))) == rgba(MIXED.background.image())
    assert (background["x_offset"], background["y_offset"], background["shadow"]) == (7, -9, False)
    palette = own["palette"]
    assert palette["reference"] == "pal/p.pal"
    assert (out / palette["file"]).resolve() == (project / "pal/p.pal").resolve()
    assert palette["colors"] == ["%02x%02x%02x%02x" % c for c in PALETTE]
    assert palette["model"] == 0
    assert doc["meta"]["app"] == "zaviv" and doc["meta"]["format"] == "RGBA8888" and doc["meta"]["scale"] == "1"


@pytest.mark.parametrize("paths, glob, rendered", [
    (["p"], None, {"a/walk": 1, "b/walk": 2, "b/deeper/walk": 3}),
    (["p/a/walk", "p/b/walk"], None, {"a/walk": 1, "b/walk": 2}),
    (["p/b"], None, {"walk": 2, "deeper/walk": 3}),
    (["p/a/walk"], None, {"walk": 1}),
    (["p"], "*.kiv", {"c/run.kiv": 4}),
])
def test_folders_are_walked_and_mirrored_below_the_common_folder(tmp_path, paths, glob, rendered):
    # Three animations of one name in different folders; files with an extension (the
    # palette, notes) and hidden files are not animations unless --glob says so.
    write_project(tmp_path / "p", {"a/walk": walker(1), "b/walk": walker(2), "b/deeper/walk": walker(3),
                                   "c/run.kiv": walker(4), "c/notes.txt": b"notes", "a/.hidden": b""})
    r = zaviv("render", *paths, "--out", "out", *(["--glob", glob] if glob else []), cwd=tmp_path)
    assert (r.returncode, r.stdout) == (0, f"rendered {len(rendered)} of {len(rendered)} animations, 0 failed\n")
    made = {str(p.parent.relative_to(tmp_path / "out")) for p in (tmp_path / "out").rglob("sheet.json")}
    assert made == set(rendered)
    for rel, seed in rendered.items():  # each from its own file
        expected = walker(seed).canvases()
        assert frames_of(tmp_path / "out" / rel / "animation.png")[0] == [rgba(c) for c in expected], rel
        # Named in its sheet by that same path, so that a/walk and b/walk do not collide.
        doc, _ = engine_view(tmp_path / "out" / rel)
        assert (list(doc["animations"]), doc["meta"]["frameTags"][0]["name"]) == ([rel], rel)


def test_a_damaged_file_is_one_error_line_and_the_others_are_written(tmp_path):
    write_project(tmp_path / "p", {"a/walk": walker(1), "b/empty": b"", "c/walk": walker(2),
                                   "d/lost": Drawing(walker(3).frames, reference=b"pal/lost.pal")})
    r = zaviv("render", "p", "--out", "out", "--jobs", "2", cwd=tmp_path)
    assert r.returncode == 1
    assert r.stderr.splitlines() == [
        "error: p/b/empty: the animation holds no frames",
        "error: p/d/lost: no palette: 'pal/lost.pal' was not found beside the animation or above it (--palette PAL "
        "names one)"]
    assert r.stdout == "rendered 2 of 4 animations, 2 failed\n"
    assert {p.name for p in (tmp_path / "out").iterdir()} == {"a", "c"}
    assert {p.name for p in (tmp_path / "out/c/walk").iterdir()} == OUTPUTS


@pytest.mark.parametrize("command", [[ZAVIV], [sys.executable, "-m", "zaviv_tools"]], ids=["entry-point", "python-m"])
def test_the_installed_command_as_its_own_process_does_what_main_does_in_this_one(tmp_path, command):
    write_project(tmp_path / "p", {"a/walk": walker(1), "b/empty": b"", "mixed": MIXED})
    args = ["render", "p", "-j", "1", "--out"]
    runs = {"process": lambda: subprocess.run([*command, *args, "process"], cwd=tmp_path, capture_output=True,
                                              text=True, timeout=600),
            "main": lambda: zaviv(*args, "main", cwd=tmp_path)}
    results = []
    for out, run in runs.items():
        r = run()
        files = {str(p.relative_to(tmp_path / out)): p.read_bytes() for p in (tmp_path / out).rglob("*") if p.is_file()}
        results.append((r.returncode, r.stdout, r.stderr, files))
    assert results[0] == results[1]
    assert results[0][:3] == (1, "rendered 2 of 3 animations, 1 failed\n",
                              "error: p/b/empty: the animation holds no frames\n")


def test_two_processes_write_the_same_files_as_one(tmp_path):
    write_project(tmp_path / "p", {**{f"g{i % 2}/s{i}": walker(i) for i in range(6)}, "g0/broken": b"\0" * 7,
                                   "g1/mixed": MIXED})
    results = {}
    for jobs in ("1", "2"):
        r = zaviv("render", "p", "--out", f"out{jobs}", "--jobs", jobs, cwd=tmp_path)
        files = {str(p.relative_to(tmp_path / f"out{jobs}")): p.read_bytes()
                 for p in (tmp_path / f"out{jobs}").rglob("*") if p.is_file()}
        results[jobs] = (r.returncode, r.stdout, r.stderr, files)
    assert results["1"] == results["2"]
    assert results["1"][:3] == (1, "rendered 7 of 8 animations, 1 failed\n",
                                "error: p/g0/broken: the animation holds no frames\n")
    # 4 files and the stamp each, frames, mixed's frames and background
    assert len(results["1"][3]) == 7 * 5 + 6 * 3 + 3 + 1


def test_only_writes_the_outputs_chosen(tmp_path):
    write_project(tmp_path / "p", {"walk": walker(1)})
    r = zaviv("render", "p/walk", "--out", "out", "--only", "frames,sheet", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert {p.name for p in (tmp_path / "out/walk").iterdir()} == {"frames", "sheet.png", "sheet.json",
                                                                    ".zaviv-stamp"}


def test_a_readme_in_a_folder_is_left_out_with_a_warning_and_named_it_fails(tmp_path):
    write_project(tmp_path / "p", {"walk": walker(1)})
    (tmp_path / "p/README").write_text("These are the walks.\nDo not edit.\n")
    r = zaviv("render", "p", "--out", "out", cwd=tmp_path)
    assert (r.returncode, r.stdout, r.stderr) == (0, "rendered 1 of 1 animations, 0 failed\n",
                                                   "warning: p/README: not an animation file, left out\n")
    r = zaviv("render", "p/README", "--out", "out", cwd=tmp_path)
    assert r.returncode == 1 and "Do not edit" not in r.stdout + r.stderr


@pytest.mark.parametrize("frame_ms, warned", [(19, True), (20, False)])
def test_a_gif_frame_under_20_ms_is_warned_about(tmp_path, frame_ms, warned):
    write_project(tmp_path / "p", {"walk": walker(1)})
    r = zaviv("render", "p/walk", "--out", "out", "--only", "gif", "--frame-ms", frame_ms, cwd=tmp_path)
    said = f"warning: p/walk: the GIF's frames last {frame_ms} ms: browsers play a GIF frame under 20 ms at 100 ms"
    assert r.returncode == 0
    assert (said in r.stdout + r.stderr) == warned


def test_a_palette_named_on_the_command_line_in_another_format(tmp_path):
    # The file names a palette that does not exist; a GIMP palette is given instead.
    write_project(tmp_path / "p", {"walk": Drawing(walker(1).frames, reference=b"missing.pal")})
    gpl = "GIMP Palette\n" + "".join(f"{r} {g} {b}\n" for r, g, b, _ in PALETTE)
    (tmp_path / "p.gpl").write_text(gpl)
    r = zaviv("render", "p/walk", "--palette", "p.gpl", "--out", "out", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    opaque = [Image.new("RGBA", c.size) for c in walker(1).canvases()]
    for o, c in zip(opaque, walker(1).canvases()):
        o.putdata([(r_, g, b, 255) if (r_, g, b, a) != (0, 0, 0, 0) else (0, 0, 0, 0) for r_, g, b, a in c.getdata()])
    assert frames_of(tmp_path / "out/walk/animation.png")[0] == [rgba(o) for o in opaque]


@pytest.mark.parametrize("args, message", [
    ([], "zaviv render: error: the following arguments are required: PATH"),
    (["p", "--jobs", "0"], "zaviv render: error: argument -j/--jobs: expected a number from 1 to 1024, got 0"),
    (["p", "--columns", "x"], "zaviv render: error: argument --columns: expected a whole number, got 'x'"),
    (["p", "--columns", "65536"],
     "zaviv render: error: argument --columns: expected a number from 1 to 65535, got 65536"),
    (["p", "--frame-ms", "70000"],
     "zaviv render: error: argument --frame-ms: expected a number from 1 to 65535 ms, got 70000"),
    (["p", "--frame-ms", "4294967296"],
     "zaviv render: error: argument --frame-ms: expected a number from 1 to 65535 ms, got 4294967296"),
    (["p", "--only", "frames,png"],
     "zaviv render: error: argument --only: 'png' is not an output: choose from frames,apng,gif,sheet"),
    (["p", "--palette", "none.pal"], "zaviv render: error: --palette: No such file or directory: none.pal"),
    (["p", "--palette", "no\x1b[2J\n.pal"],
     "zaviv render: error: --palette: No such file or directory: no\\x1b[2J\\n.pal"),
    (["p", "--palette", "fifo"], "zaviv render: error: --palette: Not a regular file: fifo"),
    (["p", "--palette", "notes.txt"],
     "zaviv render: error: --palette: notes.txt: not a paintnet palette: expected AARRGGBB, got 'notes'"),
])
def test_usage_errors_exit_2_before_any_work(tmp_path, args, message):
    write_project(tmp_path / "p", {"walk": walker(1)})
    (tmp_path / "notes.txt").write_text("notes\n")
    os.mkfifo(tmp_path / "fifo")
    r = zaviv("render", *args, "--out", "out", cwd=tmp_path)
    assert (r.returncode, r.stderr.splitlines()[-1], r.stdout) == (2, message, "")
    assert not (tmp_path / "out").exists()


def test_the_command_without_a_subcommand_is_a_usage_error_and_version_is_the_module_version():
    import zaviv as module
    r = zaviv()
    assert (r.returncode, r.stderr.splitlines()[-1]) == (2, "zaviv: error: the following arguments are required: "
                                                            "COMMAND")
    assert zaviv("--version").stdout == f"zaviv {module.__version__}\n"


@pytest.mark.parametrize("command, out", [("render", "--out"), ("gallery", "-o")])
def test_a_re_run_tells_unchanged_files_by_their_times_without_reading_them(tmp_path, monkeypatch, command, out):
    from zaviv_tools import current
    monkeypatch.setattr(current, "SETTLED_NS", 0)  # the project was written just now
    project = write_project(tmp_path / "project", {"a/walk": walker(1), "b/idle": walker(3)})

    def run():
        r = zaviv(command, project, out, tmp_path / "out", "--jobs", "1")
        assert r.returncode == 0, r.stderr
        return r.stdout.splitlines()[0]

    assert run() == "rendered 2 of 2 animations, 0 failed"
    made = current.made
    monkeypatch.setattr(current, "made", lambda *args: pytest.fail(f"read to tell it is current: {args[0]}"))
    assert run() == "rendered 0 of 2 animations (2 current), 0 failed"
    monkeypatch.setattr(current, "made", made)
    # An edit of the same size whose modification time is set back: its change time tells.
    walk = project / "a/walk"
    before = walk.stat()
    time.sleep(0.05)  # past a tick of the file system's clock
    walk.write_bytes(walker(5).bytes())
    os.utime(walk, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert walk.stat().st_size == before.st_size
    assert run() == "rendered 1 of 2 animations (1 current), 0 failed"
    # Touched, the same bytes: the digest tells that the outputs are current, and the
    # stamp takes the new times, so that the next run reads nothing.
    os.utime(project / "b/idle")
    assert run() == "rendered 0 of 2 animations (2 current), 0 failed"
    monkeypatch.setattr(current, "made", lambda *args: pytest.fail(f"read to tell it is current: {args[0]}"))
    assert run() == "rendered 0 of 2 animations (2 current), 0 failed"


def help_of(parser, words):
    """The help of `zaviv WORDS... --help` from parser."""
    for word in words:
        parser = next(a for a in parser._actions if isinstance(a, argparse._SubParsersAction)).choices[word]
    return parser.format_help()


@pytest.mark.parametrize("words", [[], ["render"], ["build"], ["info"], ["palette"], ["palette", "convert"],
                                   ["gallery"], ["diff"], ["watch"]], ids=lambda w: " ".join(w) or "zaviv")
def test_the_parser_of_one_subcommand_reads_as_the_whole_one(words, monkeypatch):
    # The command imports only the subcommand it runs: what it prints must not show it.
    from zaviv_tools.cli import build_parser
    monkeypatch.setenv("COLUMNS", "100")
    assert help_of(build_parser([*words, "--help"]), words) == help_of(build_parser(), words)


@pytest.mark.parametrize("args, absent", [
    (["--help"], ["PIL", "jinja2", "tqdm", "multiprocessing", "zaviv_tools.animation"]),
    (["render", "--help"], ["jinja2", "tqdm", "multiprocessing", "zaviv_tools.builder", "zaviv_tools.commands.build"]),
    (["palette", "show", "pal/ball.pal"], ["jinja2", "tqdm", "multiprocessing", "zaviv_tools.animation"]),
], ids=["help", "render-help", "palette"])
def test_the_command_imports_only_what_its_subcommand_uses(tmp_path, args, absent):
    make_sample.write_sample(tmp_path)
    code = ("import sys\nfrom zaviv_tools.cli import main\ntry:\n    main(sys.argv[1:])\nexcept SystemExit:\n    pass\n"
            f"print([m for m in {absent!r} if m in sys.modules])")
    r = subprocess.run([sys.executable, "-c", code, *args], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert (r.stderr, r.stdout.splitlines()[-1]) == ("", "[]")


@pytest.mark.parametrize("args, executed", [
    (["render", "anims", "--out", "out", "--jobs", "1"], False),  # the core encodes every image
    (["render", "anims", "--out", "out", "--jobs", "1", "--palette", "ball.png"], True),  # Pillow reads the swatch
])
def test_a_render_executes_pillow_only_where_it_uses_it(tmp_path, args, executed):
    # Pillow's Image module is imported where the package's rooms name it, and executed
    # when first used: type() tells which without using it.
    make_sample.write_sample(tmp_path)
    write_palette(make_sample.PALETTE, tmp_path / "ball.png")
    code = ("import sys, types\nfrom zaviv_tools.cli import main\ntry:\n    main(sys.argv[1:])\nexcept SystemExit:\n"
            "    pass\nprint(type(sys.modules['PIL.Image']) is types.ModuleType)")
    r = subprocess.run([sys.executable, "-c", code, *args], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert (r.stderr, r.stdout.splitlines()[-1]) == ("", str(executed))
    assert sorted(p.name for p in (tmp_path / "out/bounce").iterdir())


@pytest.mark.parametrize("command, out", [
    (["render"], "rendered 0 of 0 animations, 0 failed\n"),
    (["info"], ""),
])
def test_a_folder_without_animations_is_a_failure_that_says_so(tmp_path, command, out):
    # Mostly a wrong folder: nothing done must not read as success.
    (tmp_path / "empty").mkdir()
    r = zaviv(*command, tmp_path / "empty")
    assert (r.returncode, r.stdout, r.stderr) == (1, out, "zaviv: error: no animations found in what was given: in a "
                                                   "folder, the files without an extension are animations (--glob "
                                                   "PATTERN takes others)\n")


def binary(image: Image.Image) -> bytes:
    """The image as a GIF shows it: alpha 0 clear, any other opaque."""
    b = Image.new("RGBA", image.size)
    b.putdata([(r, g, b_, 255) if a else (0, 0, 0, 0) for r, g, b_, a in image.getdata()])
    return rgba(b)


# Two frames whose palette colours together, with transparent, are more than 256: the
# animated PNG is RGBA, yet each frame (at most 255 visible colours) is exact in its file
# and in the GIF. A speed of 67 ms, which a GIF holds only with the rounding carried.
MANY = Drawing(frames=[Drawn([[(y * 20 + x) for x in range(20)] for y in range(10)], -10, -10),
                       Drawn([[56 + (y * 20 + x) for x in range(20)] for y in range(10)] + [[None] * 20], -5, -3),
                       Drawn([[7, None]], 0, 0)],
               speed=67)


@pytest.mark.interop
def test_the_commands_files_of_many_colours_read_exactly_by_pillow_apngdis_and_gifsicle(tmp_path):
    import re
    import subprocess
    project = write_project(tmp_path / "p", {"anims/many": MANY})
    r = zaviv("render", project / "anims/many", "--out", tmp_path / "out")
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    out = tmp_path / "out/many"
    for i, f in enumerate(MANY.frames):
        with Image.open(out / f"frames/frame_{i:03d}.png") as im:
            assert (im.mode, rgba(im)) == ("P", rgba(f.image()))
    expected = MANY.canvases()
    assert frames_of(out / "animation.png") == ([rgba(c) for c in expected], 67)
    with Image.open(out / "animation.gif") as im:
        shown, total = [], 0
        for frame in ImageSequence.Iterator(im):
            shown.append(rgba(cleared(frame)))
            total += frame.info["duration"]
    assert (shown, total) == ([binary(c) for c in expected], 200)

    subprocess.run(["apngdis", "animation.png", "f"], cwd=out, check=True, capture_output=True)
    assert [t.read_text().strip() for t in sorted(out.glob("f*.txt"))] == ["delay=67/1000"] * 3
    info = subprocess.run(["gifsicle", "--info", "animation.gif"], cwd=out, check=True, capture_output=True,
                          text=True).stdout
    assert len(re.findall(r"\+ image #", info)) == 3
    assert [round(float(s) * 100) for s in re.findall(r"delay ([0-9.]+)s", info)] == [7, 6, 7]
    doc, cells = engine_view(out)
    assert [rgba(image) for image, _, _ in cells] == [rgba(c) for c in expected]


def test_an_out_that_is_a_file_is_one_line_before_any_work(tmp_path):
    write_project(tmp_path / "p", {"walk": walker(1), "run": walker(2)})
    (tmp_path / "taken").write_bytes(b"mine")
    r = zaviv("render", tmp_path / "p", "--out", tmp_path / "taken")
    assert (r.returncode, r.stdout, r.stderr) == (
        1, "", f"zaviv: error: {tmp_path / 'taken'}: is not a folder; give a folder for the render folders (--out)\n")
    assert (tmp_path / "taken").read_bytes() == b"mine"
