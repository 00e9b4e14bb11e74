"""`zaviv build` and zaviv_tools.build: the exact round trip render -> build -> load over
animations that reach every corner of the format, random images and palettes, the
limits of the format as errors, and the palette rules."""
import tempfile
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from PIL import Image

import zaviv_tools
from drawings import cleared, rgba
from kivbytes import Frame, anim_bytes, palette_bytes
from projects import MIXED, PALETTE, Drawing, Drawn, write_project, zaviv


def shown(frame):
    """What a frame shows: its size, offsets, shadow flag and image, with every pixel of
    alpha 0 as (0, 0, 0, 0) (the colour of a transparent pixel is not kept)."""
    return frame.image.size, frame.x_offset, frame.y_offset, frame.shadow, rgba(cleared(frame.image))


def same_animation(a, b):
    assert [shown(f) for f in a.frames] == [shown(f) for f in b.frames]
    assert (a.background is None) == (b.background is None)
    if a.background is not None:
        assert shown(a.background) == shown(b.background)
    assert a.speed == b.speed


def row_of(pixels):
    """One row of runs for a list of indices (None: gap), as a file holds it: gaps and
    runs of at most 255, zero-length runs across longer gaps."""
    runs, gap, current = [], 0, []
    for p in pixels + [None]:
        if p is None:
            if current:
                runs.append((gap, len(current), current))
                gap, current = 0, []
            gap += 1
            continue
        if not current:
            while gap > 255:
                runs.append((255, 0, []))
                gap -= 255
        current.append(p)
        if len(current) == 255:
            runs.append((gap, 255, current))
            gap, current = 0, []
    return runs


def frame_of(rows, x=0, y=0, shadow=False, width=None):
    return Frame(width=width if width is not None else max((len(r) for r in rows), default=0),
                 rows=[row_of(r) for r in rows], x_offset=x, y_offset=y, shadow=shadow)


def corpus(root: Path) -> Path:
    """Animations written byte by byte that reach every corner the builder must meet:
    shadow frames with frames after them, a background, indices past the palette's
    end, runs past the frame's width, frames without a visible pixel, long gaps and
    long runs, a row of more than 255 stretches, and a 1024 x 768 frame."""
    write_project(root, {"anims/mixed": MIXED})
    (root / "pal/small.pal").write_bytes(palette_bytes(PALETTE[:8]))
    stripes = [[1 if x % 2 else 4 for x in range(600)]]  # entry 4 is transparent: 300 stretches
    files = {
        # Indices 10 and 200 lie past the 8 colours of small.pal: they render opaque black.
        "anims/outside": anim_bytes([frame_of([[1, 10, 200, None, 3]], -2, -1)], speed=7,
                                    reference=b"pal/small.pal"),
        # A run of 6 pixels in a frame 3 wide; a frame of rows without runs; a frame that
        # paints only the transparent entry.
        "anims/cut": anim_bytes([Frame(width=3, rows=[[(1, 6, [1, 2, 3, 5, 6, 7])], []], x_offset=-1),
                                 Frame(width=5, rows=[[], [], []], x_offset=4, y_offset=2),
                                 frame_of([[4, 4], [None, 4]], 1, 1)], speed=60000, reference=b"pal/p.pal"),
        "anims/long": anim_bytes([frame_of([[None] * 600 + [9] * 700 + [None] * 3 + [8], stripes[0]], -700, -2),
                                  frame_of([[7] * 40] * 300, 3, -300)], speed=0xFFFFFFFF,
                                 reference=b"pal/p.pal"),
        # A shadow frame, frames after it (at most 255 rows each), a shadow background.
        "anims/shadows": anim_bytes([frame_of([[1, 1, None, 1]], 0, -3), frame_of([[1, None] * 120] * 2,
                                                                                    -10, -2, shadow=True),
                                     frame_of([[2, 3]] * 255, 1, 1)], speed=16, reference=b"pal/p.pal",
                                    background=frame_of([[1, 1]] * 3, -5, -5, shadow=True)),
        "anims/big": anim_bytes([frame_of([[(x * 7 + y) % 256 if (x + y) % 97 else None for x in range(1024)]
                                           for y in range(768)], -512, -768)], speed=33, reference=b"pal/p.pal"),
    }
    for rel, data in files.items():
        (root / rel).write_bytes(data)
    return root


def test_render_then_build_from_the_sheets_gives_back_every_animation(tmp_path):
    project = corpus(tmp_path / "project")
    r = zaviv("render", project / "anims", "--out", tmp_path / "sheets", "--only", "sheet", "--jobs", "2")
    assert r.returncode == 0, r.stderr
    r = zaviv("build", tmp_path / "sheets", "-o", tmp_path / "rebuilt" / "anims", "--root", tmp_path / "rebuilt",
              "--jobs", "2")
    assert (r.returncode, r.stdout, r.stderr) == (0, "built 6 of 6 animations, 0 failed\n", "")
    for name in ("mixed", "outside", "cut", "long", "shadows", "big"):
        before = zaviv_tools.load(project / "anims" / name)
        after = zaviv_tools.load(tmp_path / "rebuilt/anims" / name)
        same_animation(before, after)
        # The palette is written where the same reference finds it, with the colours of
        # the file it came from (and, for indices past its end, the black they showed).
        assert after.palette_reference == before.palette_reference
        assert Path(after.palette_path) == tmp_path / "rebuilt" / before.palette_reference
        original = zaviv_tools.read_palette(before.palette_path)
        rebuilt = zaviv_tools.read_palette(after.palette_path)
        assert rebuilt == original + ([(0, 0, 0, 255)] if name == "outside" else [])


def test_a_single_sheet_rebuilds_into_the_file_named_with_its_palette_by_reference(tmp_path):
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    assert zaviv("render", project / "anims/mixed", "--out", tmp_path / "r", "--only", "sheet").returncode == 0
    r = zaviv("build", tmp_path / "r/mixed/sheet.json", "-o", tmp_path / "q/anims/mixed", "--root", tmp_path / "q")
    assert (r.returncode, r.stdout, r.stderr) == (0, "built 1 of 1 animations, 0 failed\n", "")
    assert (tmp_path / "q/pal/p.pal").read_bytes() == (project / "pal/p.pal").read_bytes()
    same_animation(zaviv_tools.load(project / "anims/mixed"), zaviv_tools.load(tmp_path / "q/anims/mixed"))
    # Edited: the changed pixel comes back, mapped onto the recorded palette.
    cell = tmp_path / "r/mixed/sheet.png"
    sheet = Image.open(cell).convert("RGBA")
    sheet.putpixel((0, 0), PALETTE[9])
    sheet.save(cell)
    r = zaviv("build", tmp_path / "r/mixed", "-o", tmp_path / "q/anims/mixed", "--root", tmp_path / "q", "--exact")
    assert r.returncode == 0, r.stderr
    assert zaviv_tools.load(tmp_path / "q/anims/mixed").frames[0].image.getpixel((0, 0)) == PALETTE[9]


def build_and_load(frames, palette, **options):
    with tempfile.TemporaryDirectory() as folder:
        result = zaviv_tools.build(frames, Path(folder) / "a", palette=palette, **options)
        return result, zaviv_tools.load(result.animation)


colour = st.tuples(*[st.integers(0, 255)] * 3, st.sampled_from([0, 1, 128, 255]))


@st.composite
def animations(draw):
    palette = draw(st.lists(colour, min_size=1, max_size=6))
    frames = []
    for _ in range(draw(st.integers(1, 3))):
        w, h = draw(st.integers(0, 5)), draw(st.integers(0, 4))
        pixels = draw(st.lists(st.one_of(colour, st.sampled_from(palette)), min_size=w * h, max_size=w * h))
        image = Image.new("RGBA", (w, h))
        image.putdata(pixels)
        frames.append((image, draw(st.integers(-40, 40)), draw(st.integers(-40, 40)), draw(st.booleans())))
    return palette, frames


def nearest(color, palette):
    """The colour the builder must pick: exact first, else the least squared distance
    over r, g, b, a, ties to the lower index."""
    return min(palette, key=lambda c: (sum((x - y) ** 2 for x, y in zip(c, color)), palette.index(c)))


@settings(max_examples=60, deadline=None)
@given(animations())
def test_random_images_build_and_load_as_their_nearest_palette_colours(drawn):
    palette, frames = drawn
    cells = [zaviv_tools.builder.Cell(image, x, y, shadow) for image, x, y, shadow in frames]
    _, loaded = build_and_load(zaviv_tools.builder.Frames(cells), palette)
    for (image, x, y, shadow), frame in zip(frames, loaded.frames):
        expected = Image.new("RGBA", image.size)
        expected.putdata([(0, 0, 0, 0) if p[3] == 0 else (0, 0, 0, 255) if shadow else nearest(p, palette)
                          for p in image.getdata()])
        assert shown(frame) == (image.size, x, y, shadow, rgba(cleared(expected)))
