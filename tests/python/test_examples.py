"""The main job (scripts/render, examples/render.py) and the other examples, run on the
sample project that tools/make_sample.py draws, their output checked pixel by pixel
against the drawings."""
import json
import re
import subprocess
import sys
from pathlib import Path

import numpy
import pytest
from PIL import Image, ImageSequence

import make_sample
from kivbytes import Frame, anim_bytes, palette_bytes

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
sys.path.insert(0, str(EXAMPLES))

import render  # noqa: E402

CLEAR, BLACK = (0, 0, 0, 0), (0, 0, 0, 255)


def run_example(name, *args, cwd=None):
    return subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=300)


@pytest.fixture
def sample(tmp_path):
    """The sample project in tmp_path/sample: (palette, bounce, bounce_shadow)."""
    return make_sample.write_sample(tmp_path / "sample")


def drawing(pixels, shadow=False, palette=make_sample.PALETTE):
    """What the renderer must make of a drawing: palette colours (opaque black in a
    shadow frame) where it has pixels, transparent elsewhere."""
    image = Image.new("RGBA", (len(pixels[0]), len(pixels)), CLEAR)
    for y, row in enumerate(pixels):
        for x, index in enumerate(row):
            if index is not None:
                image.putpixel((x, y), BLACK if shadow else palette[index])
    return image


def on_canvas(frames, shadow=False):
    """Each drawing on the canvas that holds them all, placed by its offsets."""
    left = min(x for _, x, _ in frames)
    top = min(y for _, _, y in frames)
    width = max(x + len(p[0]) for p, x, _ in frames) - left
    height = max(y + len(p) for p, _, y in frames) - top
    canvases = []
    for pixels, x, y in frames:
        canvas = Image.new("RGBA", (width, height), CLEAR)
        canvas.paste(drawing(pixels, shadow), (x - left, y - top))
        canvases.append(canvas)
    return canvases, (-left, -top)


def rgba(image):
    return image.convert("RGBA").tobytes()


def frames_of(path):
    with Image.open(path) as im:
        return [rgba(f) for f in ImageSequence.Iterator(im)], im.info.get("duration")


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
           f"({anchor[0]}, {anchor[1]}) -> {out}" in capsys.readouterr().out.splitlines()

    for i, (pixels, _, _) in enumerate(frames):
        assert rgba(Image.open(out / "frames" / f"frame_{i:03d}.png")) == rgba(drawing(pixels, shadow)), i
    assert sorted(p.name for p in (out / "frames").iterdir()) == [f"frame_{i:03d}.png" for i in range(8)]

    expected, expected_anchor = on_canvas(frames, shadow)
    assert expected_anchor == anchor and expected[0].size == canvas
    assert frames_of(out / "animation.png") == ([rgba(c) for c in expected], make_sample.SPEED)
    # The sample's colours are opaque and few, which a GIF keeps exactly.
    assert frames_of(out / "animation.gif") == ([rgba(c) for c in expected], make_sample.SPEED)

    sheet = Image.open(out / "sheet.png")
    assert sheet.size == (8 * canvas[0], canvas[1])
    for i, cell in enumerate(expected):
        assert rgba(sheet.crop((i * canvas[0], 0, (i + 1) * canvas[0], canvas[1]))) == rgba(cell), i
    layout = json.loads((out / "sheet.json").read_text())
    assert layout["anchor"] == list(anchor) and layout["frame_ms"] == make_sample.SPEED
    assert [(f["x"], f["y"], f["offset_x"], f["offset_y"]) for f in layout["frames"]] == \
           [(i * canvas[0], 0, x, y) for i, (_, x, y) in enumerate(frames)]


def test_sample_ball_lands_on_the_anchor_and_rises(tmp_path, monkeypatch):
    """The placement convention, in numbers: the sheet's cells show the squashed ball
    standing on the bottom edge and the ball at the top of its bounce touching the top."""
    monkeypatch.setattr(render, "OUT", tmp_path)
    render.main([])
    sheet = numpy.asarray(Image.open(tmp_path / "bounce" / "sheet.png"))
    visible_rows = [numpy.nonzero(sheet[:, i * 24:(i + 1) * 24, 3].any(axis=1))[0] for i in range(8)]
    assert (visible_rows[0].min(), visible_rows[0].max()) == (36, 51)  # 16 rows on the ground
    assert (visible_rows[4].min(), visible_rows[4].max()) == (0, 19)  # 20 rows, 32 above it


def test_render_wrapper_takes_paths_relative_to_the_caller(tmp_path, sample):
    # A bare file name names no directory to search for the palette; the full path does.
    r = subprocess.run(["bash", str(ROOT / "scripts/render"), "bounce_shadow",
                        "--out", "../../rendered", "--columns", "3", "--frame-ms", "40"],
                       cwd=sample[2].parent, capture_output=True, text=True, timeout=900)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[-1] == \
        "bounce_shadow: 8 frames, canvas 24x6 with the anchor at (12, 3) -> ../../rendered"
    sheet = Image.open(tmp_path / "rendered/sheet.png")
    assert sheet.size == (3 * 24, 3 * 6)
    expected, _ = on_canvas(make_sample.bounce_shadow(), shadow=True)
    assert rgba(sheet.crop((24, 6, 48, 12))) == rgba(expected[4])  # row 1, column 1
    assert frames_of(tmp_path / "rendered/animation.png")[1] == 40


def test_render_places_frames_on_both_sides_of_the_anchor(tmp_path, write, palette256):
    """Offsets on either side of the anchor, a frame without pixels, a background frame,
    a speed of 0 and a palette named on the command line."""
    colors, pal = palette256
    frames = [Frame(width=2, rows=[[(0, 2, [1, 2])]], x_offset=-3, y_offset=-2),
              Frame(width=0, height=0, x_offset=100, y_offset=100),
              Frame(width=1, rows=[[(0, 1, [3])], [(0, 1, [4])]], x_offset=5, y_offset=4)]
    path = write("p/anim", anim_bytes(frames, speed=0, reference=b"missing.pal",
                                      background=Frame(width=1, rows=[[(0, 1, [9])]])))
    r = run_example("render.py", path, write("elsewhere.pal", pal), "--out", tmp_path / "out")
    assert r.returncode == 0, r.stderr
    assert r.stdout == f"{path}: 3 frames, canvas 9x8 with the anchor at (3, 2) -> {tmp_path / 'out'}\n"

    out = tmp_path / "out"
    assert sorted(p.name for p in (out / "frames").iterdir()) == ["background.png", "frame_000.png", "frame_002.png"]
    assert rgba(Image.open(out / "frames/background.png")) == bytes(colors[9])
    cells, duration = frames_of(out / "animation.png")
    assert duration == 100 and len(cells) == 3
    assert frames_of(out / "animation.gif") == (cells, 100)
    first = numpy.frombuffer(cells[0], dtype=numpy.uint8).reshape(8, 9, 4)
    third = numpy.frombuffer(cells[2], dtype=numpy.uint8).reshape(8, 9, 4)
    assert [tuple(first[0, x]) for x in (0, 1)] == [colors[1], colors[2]]
    assert [tuple(third[y, 8]) for y in (6, 7)] == [colors[3], colors[4]]
    assert first[..., 3].sum() == 2 * 255 and third[..., 3].sum() == 2 * 255
    assert not numpy.frombuffer(cells[1], dtype=numpy.uint8).any()


# Damaged and unusable files, each with the one line that reports it.
BROKEN = [
    ("missing.pal.ref", anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])], reference=b"pal/missing.pal"),
     "no palette: 'pal/missing.pal' was not found or is not a palette file"),
    ("no_frames", anim_bytes([], reference=b"pal/ball.pal"), "the animation holds no frames"),
    ("empty", b"", "the animation holds no frames"),
    ("too_many_frames", anim_bytes([], reference=b"pal/ball.pal", stored_count=65537),
     "ValueError: frame_count 65537 is more than the file holds: at least 65537 frames would lie past its end, "
     "and at most 65536 may"),
    ("too_large", anim_bytes([Frame(width=65535, height=32767)], reference=b"pal/ball.pal"),
     "MemoryError: frame images need 8589541380 bytes, more than the limit of 268435456"),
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
    assert r.stdout == f"{sample[0]}: 256 colours -> {tmp_path / 'swatch.png'}\n"
    swatch = numpy.asarray(Image.open(tmp_path / "swatch.png"))
    assert swatch.shape == (48, 48, 4)
    padded = make_sample.PALETTE + [BLACK] * (256 - len(make_sample.PALETTE))
    for i, color in enumerate(padded):
        y, x = divmod(i, 16)
        assert (swatch[y * 3:y * 3 + 3, x * 3:x * 3 + 3] == color).all(), i


@pytest.mark.parametrize("data, result", [
    (None, -1),
    (palette_bytes([]), -2),
    (palette_bytes([(1, 2, 3, 4)] * 257), -2),
])
def test_palette_swatch_refuses_what_is_not_a_palette(tmp_path, data, result):
    path = tmp_path / "x.pal"
    if data is not None:
        path.write_bytes(data)
    r = run_example("palette_swatch.py", path, "--out", tmp_path / "swatch.png")
    assert r.returncode == 1
    assert r.stderr.splitlines()[-1] == f"{path}: not a palette file zaviv can read (load gave {result})"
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
    animation = render.load(str(out / "bounce"))
    for frame, (pixels, _, _) in zip(animation.frames, make_sample.bounce()):
        assert frame.pixels == rgba(drawing(pixels, palette=new_palette))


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


def test_readme_quick_start_runs(tmp_path):
    code = re.search(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S).group(1)
    make_sample.write_sample(tmp_path / "out" / "sample")
    r = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[-1] == "True"
    assert Image.open(tmp_path / "frame0.png").size == (24, 16)
    edited = render.load(str(tmp_path / "out/edited/anims/bounce")).frames
    assert [f.offset_x for f in edited] == [x - (i == 0) for i, (_, x, _) in enumerate(make_sample.bounce())]
