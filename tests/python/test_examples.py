"""The main job (scripts/render, examples/render.py) and the other examples, run on the
sample project that fixtures/make_sample.py draws, their output checked pixel by pixel
against the drawings."""
import json
import re
import subprocess
import sys
from pathlib import Path

import numpy
import pytest
from PIL import Image

import zaviv_tools
import make_sample
from drawings import BLACK, drawing, frames_of, on_canvas, rgba
from kivbytes import Frame, anim_bytes, palette_bytes

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
sys.path.insert(0, str(EXAMPLES))

import render  # noqa: E402


def run_example(name, *args, cwd=None):
    return subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=300)


@pytest.fixture
def sample(tmp_path):
    """The sample project in tmp_path/sample: (palette, bounce, bounce_shadow)."""
    return make_sample.write_sample(tmp_path / "sample")


@pytest.mark.parametrize("name, frames, shadow, canvas, anchor", [
    ("bounce", make_sample.bounce(), False, (24, 52), (12, 52)),
    ("bounce_shadow", make_sample.bounce_shadow(), True, (24, 6), (12, 3)),
])
def test_render_without_arguments_renders_the_sample(tmp_path, monkeypatch, capsys, name, frames, shadow, canvas,
                                                     anchor):
    monkeypatch.setattr(render, "OUT", tmp_path)
    assert render.main([]) == 0
    out = tmp_path / name
    assert f"{tmp_path / 'sample/anims' / name}: 8 frames, canvas {canvas[0]}x{canvas[1]} with the anchor at " \
           f"{anchor} -> {out}" in capsys.readouterr().out.splitlines()
    for i, (pixels, _, _) in enumerate(frames):
        assert rgba(Image.open(out / "frames" / f"frame_{i:03d}.png")) == rgba(drawing(pixels, shadow)), i
    expected, _ = on_canvas(frames, shadow)
    assert frames_of(out / "animation.png") == ([rgba(c) for c in expected], make_sample.SPEED)
    assert {p.name for p in out.iterdir()} == {"frames", "animation.png", "animation.gif", "sheet.png", "sheet.json"}


def test_sample_ball_lands_on_the_anchor_and_rises(tmp_path, monkeypatch):
    """The placement convention, in numbers: the squashed ball stands on the bottom edge
    of the canvas and the ball at the top of its bounce touches its top."""
    monkeypatch.setattr(render, "OUT", tmp_path)
    render.main([])
    with Image.open(tmp_path / "bounce" / "animation.png") as im:
        rows = []
        for i in (0, 4):
            im.seek(i)
            rows.append(numpy.nonzero(numpy.asarray(im.convert("RGBA"))[..., 3].any(axis=1))[0])
    assert (rows[0].min(), rows[0].max()) == (36, 51)  # 16 rows on the ground
    assert (rows[1].min(), rows[1].max()) == (0, 19)  # 20 rows, 32 above it


def test_render_wrapper_without_arguments_renders_the_sample_into_out():
    # An earlier run's outputs would be current, and the sample not rendered again.
    for name in ("bounce", "bounce_shadow"):
        (ROOT / "out" / name / ".zaviv-stamp").unlink(missing_ok=True)
    r = subprocess.run(["bash", str(ROOT / "scripts/render")], capture_output=True, text=True, timeout=900)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[-1] == "rendered 2 of 2 animations, 0 failed"
    for name, frames, shadow in [("bounce", make_sample.bounce(), False),
                                 ("bounce_shadow", make_sample.bounce_shadow(), True)]:
        expected, _ = on_canvas(frames, shadow)
        assert frames_of(ROOT / "out" / name / "animation.gif") == ([rgba(c) for c in expected], make_sample.SPEED)


def test_render_wrapper_passes_arguments_on_with_paths_relative_to_the_caller(tmp_path, sample):
    # A bare file name names no directory; the palette is still found from where it is.
    r = subprocess.run(["bash", str(ROOT / "scripts/render"), "bounce_shadow",
                        "--out", "../../rendered", "--columns", "3", "--frame-ms", "40"],
                       cwd=sample[2].parent, capture_output=True, text=True, timeout=900)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[-1] == "rendered 1 of 1 animations, 0 failed"
    out = tmp_path / "rendered/bounce_shadow"
    cells = json.loads((out / "sheet.json").read_text())["frames"]
    assert [cells[str(i)]["frame"]["y"] > 0 for i in range(8)] == [False] * 3 + [True] * 5
    assert frames_of(out / "animation.png")[1] == 40


# Damaged and unusable files, each with the one line that reports it.
BROKEN = [
    ("missing.pal.ref", anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])], reference=b"pal/missing.pal"),
     "no palette: 'pal/missing.pal' was not found beside the animation or above it (--palette PAL names one)"),
    ("no_frames", anim_bytes([], reference=b"pal/ball.pal"), "the animation holds no frames"),
    ("empty", b"", "the animation holds no frames"),
    ("too_many_frames", anim_bytes([], reference=b"pal/ball.pal", stored_count=65537),
     "frame_count 65537 is more than the file holds: at least 65537 frames would lie past its end, "
     "and at most 65536 may"),
    ("too_large", anim_bytes([Frame(width=65535, height=32767)], reference=b"pal/ball.pal"),
     "frame images need 8589541380 bytes, more than the limit of 268435456"),
]


def test_convert_folder_converts_what_it_can_and_reports_each_failure_in_one_line(tmp_path, sample):
    project = sample[0].parents[1]
    for name, data, _ in BROKEN:
        (project / "broken" / name).parent.mkdir(exist_ok=True)
        (project / "broken" / name).write_bytes(data)
    # 65536 frames past the end is the most a file may ask for: zero frames, no pixels.
    (project / "broken" / "all_past_the_end").write_bytes(anim_bytes([], reference=b"pal/ball.pal",
                                                                      stored_count=65536))
    r = run_example("convert_folder.py", project, "--out", tmp_path / "png")
    assert r.returncode == 1
    assert re.findall(r"FAILED [^\r\n]*", r.stderr) == [f"FAILED broken/{name}: {why}" for name, _, why in
                                                         sorted(BROKEN)]
    assert "converting: 100%" in r.stderr
    assert r.stdout == f"3 of 8 animations converted to 16 PNG files in {tmp_path / 'png'}; 5 failed\n"

    for name, frames, shadow in [("bounce", make_sample.bounce(), False),
                                 ("bounce_shadow", make_sample.bounce_shadow(), True)]:
        for i, (pixels, _, _) in enumerate(frames):
            assert rgba(Image.open(tmp_path / "png/anims" / name / f"frame_{i:03d}.png")) == \
                   rgba(drawing(pixels, shadow))
    assert list((tmp_path / "png/broken").iterdir()) == [tmp_path / "png/broken/all_past_the_end"]


def test_palette_swatch_shows_every_entry(tmp_path, sample):
    r = run_example("palette_swatch.py", sample[0], "--out", tmp_path / "swatch.png", "--cell", 3)
    assert r.returncode == 0, r.stderr
    assert r.stdout == f"{sample[0]}: 8 colours -> {tmp_path / 'swatch.png'}\n"
    swatch = numpy.asarray(Image.open(tmp_path / "swatch.png"))
    assert swatch.shape == (3, 24, 4)
    for i, color in enumerate(make_sample.PALETTE):
        assert (swatch[:, i * 3:i * 3 + 3] == color).all(), i


@pytest.mark.parametrize("data, reason", [
    (None, "[Errno 2] No such file or directory: '{path}'"),
    (palette_bytes([]), "{path}: not a zaviv palette: its colour count is 0, not 1 to 256"),
    (palette_bytes([(1, 2, 3, 4)] * 257), "{path}: not a zaviv palette: its colour count is 257, not 1 to 256"),
])
def test_palette_swatch_refuses_what_is_not_a_palette(tmp_path, data, reason):
    path = tmp_path / "x.pal"
    if data is not None:
        path.write_bytes(data)
    r = run_example("palette_swatch.py", path, "--out", tmp_path / "swatch.png")
    assert (r.returncode, r.stderr) == (1, f"not a palette: {reason.format(path=path)}\n")
    assert not (tmp_path / "swatch.png").exists()


@pytest.mark.parametrize("args, change", [
    ([], lambda i, c: (c[2], c[1], c[0], c[3])),
    (["--set", "3=00ff00", "--set", "5=102030c0"],
     lambda i, c: {3: (0, 255, 0, 255), 5: (16, 32, 48, 192)}.get(i, c)),
])
def test_recolor_saves_an_animation_that_loads_with_its_new_palette(tmp_path, sample, args, change):
    out = tmp_path / "recolored"
    r = run_example("recolor.py", sample[1], *args, "--out", out)
    assert r.returncode == 0, r.stderr
    padded = make_sample.PALETTE + [BLACK] * (256 - len(make_sample.PALETTE))
    new_palette = [change(i, c) for i, c in enumerate(padded)]
    changed = sum(a != b for a, b in zip(padded, new_palette))
    assert r.stdout == f"{sample[1]}: {changed} palette entries changed -> {out / 'bounce'}, {out / 'pal/bounce.pal'}\n"

    # Loaded without naming the palette: the saved reference leads to the new one.
    animation = zaviv_tools.load(out / "bounce")
    for frame, (pixels, _, _) in zip(animation.frames, make_sample.bounce()):
        assert rgba(frame.image) == rgba(drawing(pixels, palette=new_palette))


def test_recolor_refuses_an_entry_outside_the_palette(tmp_path, sample):
    r = run_example("recolor.py", sample[1], "--set", "256=000000", "--out", tmp_path / "r")
    assert (r.returncode, r.stderr) == (1, "entry 256 is not in the palette, which has 256\n")
    assert not (tmp_path / "r").exists()


def test_numpy_frames_stack_statistics_and_trail(tmp_path, sample):
    r = run_example("numpy_frames.py", sample[1], "--out", tmp_path / "np")
    assert r.returncode == 0, r.stderr
    frames = make_sample.bounce()
    visible = [int(line.split()[3]) for line in r.stdout.splitlines()[1:-1]]
    assert visible == [sum(p is not None for row in pixels for p in row) for pixels, _, _ in frames]

    placed = numpy.load(tmp_path / "np/frames.npy")
    expected, _ = on_canvas(frames)
    assert placed.shape == (8, 52, 24, 4)
    assert [p.tobytes() for p in placed] == [rgba(c) for c in expected]

    trail = numpy.asarray(Image.open(tmp_path / "np/trail.png"))
    assert ((trail[..., 3] > 0) == placed[..., 3].any(axis=0)).all()
    last = placed[-1, ..., 3] == 255  # drawn last, at full strength
    assert (trail[last] == placed[-1][last]).all()

