"""`zaviv build` and zaviv_tools.build: the exact round trip render -> build -> load over
animations that reach every corner of the format, random images and palettes, the
limits of the format as errors, and the palette rules."""
import json
import plistlib
import struct
import tempfile
import zlib
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from PIL import Image, ImageSequence

import zaviv_tools
from zaviv_tools import _types
from drawings import cleared, rgba
from kivbytes import Frame, anim_bytes, palette_bytes, solid_palette
from projects import MIXED, PALETTE, walker, write_project, zaviv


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
    names = ("mixed", "outside", "cut", "long", "shadows", "big")
    # Each animation, unedited, written in the order of the sheets; a palette that several
    # share is written by whichever comes first (in processes, one or more of them).
    said = "".join(f"wrote {tmp_path / 'rebuilt/anims' / n}\n" for n in sorted(names))
    palettes = {f"wrote {tmp_path / 'rebuilt/pal' / n}" for n in ("small.pal", "p.pal")}
    lines = r.stdout.splitlines(keepends=True)
    assert (r.returncode, r.stderr) == (0, "")
    assert "".join(line for line in lines if line.strip() not in palettes) == said + "built 6 of 6 animations, 0 " \
                                                                                    "failed\n"
    assert {line.strip() for line in lines} >= palettes
    for name in names:
        before = zaviv_tools.load(project / "anims" / name)
        after = zaviv_tools.load(tmp_path / "rebuilt/anims" / name)
        same_animation(before, after)
        # The palette is written where the same reference finds it, with the colours of
        # the file it came from (indices past its end stay there, showing black).
        assert after.palette_reference == before.palette_reference
        assert Path(after.palette_path) == tmp_path / "rebuilt" / before.palette_reference
        original = zaviv_tools.read_palette(before.palette_path)
        rebuilt = zaviv_tools.read_palette(after.palette_path)
        assert rebuilt == original


def test_a_single_sheet_rebuilds_into_the_file_named_with_its_palette_by_reference(tmp_path):
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    assert zaviv("render", project / "anims/mixed", "--out", tmp_path / "r", "--only", "sheet").returncode == 0
    r = zaviv("build", tmp_path / "r/mixed/sheet.json", "-o", tmp_path / "q/anims/mixed", "--root", tmp_path / "q")
    assert (r.returncode, r.stdout, r.stderr) == (
        0, f"wrote {tmp_path / 'q/anims/mixed'}\nwrote {tmp_path / 'q/pal/p.pal'}\nbuilt 1 of 1 animations, 0 failed\n",
        "")
    assert (tmp_path / "q/pal/p.pal").read_bytes() == (project / "pal/p.pal").read_bytes()
    # A colour model field other than 0 comes back too, byte for byte.
    (project / "pal/p.pal").write_bytes(palette_bytes(PALETTE, model=1))
    assert zaviv("render", project / "anims/mixed", "--out", tmp_path / "r", "--only", "sheet").returncode == 0
    built = zaviv("build", tmp_path / "r/mixed", "-o", tmp_path / "q/anims/mixed", "--root", tmp_path / "q")
    assert built.returncode == 0
    assert (tmp_path / "q/pal/p.pal").read_bytes() == palette_bytes(PALETTE, model=1)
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


@pytest.mark.parametrize("new_palette", [False, True])
@settings(max_examples=50, deadline=None)
@given(drawn=animations())
def test_random_images_build_and_load_as_their_palette_colours(new_palette, drawn):
    """Mapped onto a given palette, each pixel shows its nearest colour; with a new
    palette, which holds the few colours exactly, each shows its own."""
    palette, frames = drawn
    cells = [_types.Frame(image, x, y, shadow) for image, x, y, shadow in frames]
    result, loaded = build_and_load(_types.Frames(cells), None if new_palette else palette)
    if new_palette:
        assert result.warnings == []
    for (image, x, y, shadow), frame in zip(frames, loaded.frames):
        expected = Image.new("RGBA", image.size)
        expected.putdata([(0, 0, 0, 0) if p[3] == 0 else (0, 0, 0, 255) if shadow else
                          p if new_palette else nearest(p, palette) for p in image.getdata()])
        assert shown(frame) == (image.size, x, y, shadow, rgba(cleared(expected)))


def cell(size, pixels, x=0, y=0, shadow=False):
    image = Image.new("RGBA", size)
    for place, color in pixels.items():
        image.putpixel(place, color)
    return _types.Frame(image, x, y, shadow)


RED, GREEN = (255, 0, 0, 255), (0, 255, 0, 255)


def stripes(n=600):
    """A row of n pixels, every other one clear: n / 2 stretches."""
    return {(x, 0): RED for x in range(1, n, 2)}


@pytest.mark.parametrize("cells, palette, message", [
    ([cell((65536, 1), {})], [RED], "frame 0: 65536 x 1 pixels; a frame holds at most 65535 x 65535"),
    ([cell((1, 32768), {})], [RED], "frame 0: 32768 rows; a frame holds at most 32767"),
    ([cell((1, 256), {}, shadow=True)], [RED],
     "frame 0: a shadow frame of 256 rows; a shadow frame holds at most 255"),
    ([cell((1, 1), {}, shadow=True), cell((1, 256), {})], [RED],
     "frame 1: 256 rows after the shadow frame 0; a frame after a shadow frame holds at most 255"),
    ([cell((600, 1), stripes())], [RED], "frame 0, row 0: the row needs 300 runs; a row holds at most "
                                         "255 (the palette has no transparent colour to bridge its gaps with)"),
    ([cell((1, 1), {}), cell((600, 1), stripes(), shadow=True)], [RED, (0, 0, 0, 0)],
     "frame 1, row 0: the row needs 300 runs; a row holds at most 255 (gaps of a shadow frame cannot be "
     "bridged)"),
    ([cell((1, 1), {}, x=40000)], [RED], "frame 0: offset 40000 is outside -32768..32767"),
    ([cell((1, 1), {}, y=-32769)], [RED], "frame 0: offset -32769 is outside -32768..32767"),
    ([cell((1, 1), {})], [RED] * 257, "the palette holds 257 colours; a palette file holds at most 256"),
    ([cell((1, 1), {(0, 0): RED}), cell((3, 2), {(2, 1): (0, 255, 0, 7)})], [RED, GREEN],
     "frame 1, x 2, y 1: colour (0, 255, 0, 7) is not in the palette"),
])
def test_what_the_format_cannot_hold_is_an_error_naming_where_and_nothing_is_written(tmp_path, cells, palette,
                                                                                     message):
    with pytest.raises(ValueError) as e:
        zaviv_tools.build(_types.Frames(cells), tmp_path / "a", palette=palette, exact=True)
    assert (type(e.value), str(e.value)) == (ValueError, message)
    assert list(tmp_path.iterdir()) == []


def test_a_long_row_bridges_its_gaps_with_the_palettes_transparent_colour(tmp_path):
    frames = _types.Frames([cell((600, 1), stripes())])
    result, loaded = build_and_load(frames, [(9, 9, 9, 0), RED])
    assert result.warnings == []
    assert rgba(cleared(loaded.frames[0].image)) == rgba(frames.cells[0].image)


@pytest.mark.parametrize("options, message", [
    ({"palette": [RED], "colors": 4}, "give either a palette or a number of colours, not both"),
    ({"colors": 0}, "colors must be from 1 to 256, not 0"),
    ({"colors": 257}, "colors must be from 1 to 256, not 257"),
    ({"speed": -1}, "speed must be from 0 to 4294967295, not -1"),
    ({"speed": 1 << 32}, "speed must be from 0 to 4294967295, not 4294967296"),
])
def test_contradicting_options_raise_build_error(tmp_path, options, message):
    with pytest.raises(zaviv_tools.BuildError) as e:
        zaviv_tools.build(Image.new("RGBA", (1, 1), RED), tmp_path / "a", **options)
    assert str(e.value) == message


@pytest.mark.parametrize("pixels, warnings", [
    ([RED, (250, 3, 0, 255), (0, 0, 0, 0)],  # squared distance 25 + 9 from RED
     ["1 pixel is not in the palette and took the nearest colour (largest squared RGBA distance 34)"]),
    ([(250, 3, 0, 255), (0, 250, 1, 250), (7, 7, 7, 0)],  # 25 + 9, and 25 + 1 + 25 from GREEN
     ["2 pixels are not in the palette and took the nearest colour (largest squared RGBA distance 51)"]),
    ([RED, GREEN, (1, 2, 3, 0)], []),
])
def test_nearest_colours_are_reported_and_exact_mapping_is_silent(tmp_path, pixels, warnings):
    image = Image.new("RGBA", (3, 1))
    image.putdata(pixels)
    result = zaviv_tools.build(image, tmp_path / "a", palette=[GREEN, RED])
    assert result.warnings == warnings
    shown_pixels = list(zaviv_tools.load(result.animation).frames[0].image.getdata())
    assert shown_pixels == [nearest(p, [GREEN, RED]) for p in pixels if p[3]]


def test_a_new_palette_holds_the_visible_colours_exactly_when_they_fit(tmp_path):
    colours = [(i, 2 * i, 3 * i, 255 - i) for i in range(1, 41)]
    images = []
    for k in range(2):  # the colours spread over two frames share one palette
        image = Image.new("RGBA", (20, 1))
        image.putdata(colours[20 * k:20 * k + 20])
        images.append(image)
    result = zaviv_tools.build(images, tmp_path / "a")
    assert result.colors == [(0, 0, 0, 0)] + sorted(colours)
    assert zaviv_tools.read_palette(result.palette) == result.colors
    assert (result.warnings, result.reference, result.palette) == ([], "a.pal", str(tmp_path / "a.pal"))
    loaded = zaviv_tools.load(result.animation)
    assert [rgba(f.image) for f in loaded.frames] == [rgba(i) for i in images]
    # Exactly as many colours as allowed: no room for the transparent entry.
    assert zaviv_tools.build(images, tmp_path / "b", colors=40).colors == sorted(colours)


@pytest.mark.parametrize("dither", [False, True])
def test_more_colours_than_allowed_are_quantized_over_all_frames(tmp_path, dither):
    images = []
    for k in range(2):
        image = Image.new("RGBA", (32, 16))
        image.putdata([(8 * (x % 32), 16 * (y % 16), 255 * k, 255) for y in range(16) for x in range(32)])
        images.append(image)
    result = zaviv_tools.build(images, tmp_path / "a", colors=16, dither=dither)
    assert 1 < len(result.colors) <= 16
    loaded = zaviv_tools.load(result.animation)
    shown_colours = {c for f in loaded.frames for _, c in f.image.getcolors(1024)}
    assert shown_colours <= set(result.colors)
    # Without dithering, each pixel takes its nearest colour, which the warning counts;
    # dithered pixels are palette colours already.
    assert bool(result.warnings) != dither
    if not dither:
        for image, frame in zip(images, loaded.frames):
            for xy in [(0, 0), (31, 15), (17, 5)]:
                assert frame.image.getpixel(xy) == nearest(image.getpixel(xy), result.colors)


def canvases():
    """Three 8 x 6 canvases, each showing a few pixels in a different place (one none)."""
    out = []
    for pixels in [{(1, 2): RED, (3, 5): GREEN}, {(6, 0): GREEN, (7, 1): PALETTE[2]}, {}]:
        out.append(cell((8, 6), pixels).image)
    return out


def other_sheet(folder: Path, images, form, rotated, trimmed, pivot=(0.5, 1.0), duration=40):
    """A sheet as other tools write it: cells in a column, each cut to its visible
    pixels when trimmed, stored turned clockwise when rotated."""
    folder.mkdir(parents=True)
    frames, cells, y = [], [], 0
    for image in images:
        box = (image.getbbox(alpha_only=True) or (0, 0, 1, 1)) if trimmed else (0, 0, *image.size)
        piece = image.crop(box)
        stored = piece.transpose(Image.Transpose.ROTATE_270) if rotated else piece
        cells.append((stored, y))
        frames.append({"frame": {"x": 0, "y": y, "w": piece.width, "h": piece.height}, "rotated": rotated,
                       "trimmed": trimmed,
                       "spriteSourceSize": {"x": box[0], "y": box[1], "w": piece.width, "h": piece.height},
                       "sourceSize": {"w": image.width, "h": image.height}, "duration": duration,
                       "pivot": {"x": pivot[0], "y": pivot[1]}})
        y += stored.height + 1
    sheet = Image.new("RGBA", (max(c.width for c, _ in cells), y))
    for stored, top in cells:
        sheet.paste(stored, (0, top))
    sheet.save(folder / "atlas.png")
    document = {"frames": {f"walk {i}.png": f for i, f in enumerate(frames)} if form == "hash" else
                [dict(f, filename=f"walk {i}.png") for i, f in enumerate(frames)],
                "meta": {"app": "another", "image": "atlas.png", "size": {"w": sheet.width, "h": sheet.height}}}
    (folder / "atlas.json").write_text(json.dumps(document))
    return folder / "atlas.json"


def placed(images, anchor):
    """What the canvases must become: each cut to its visible pixels, at offsets from
    anchor (a frame of none is 0 x 0 at the canvas's corner)."""
    out = []
    for image in images:
        box = image.getbbox(alpha_only=True)
        if box is None:
            out.append(((0, 0), -anchor[0], -anchor[1], False, b""))
        else:
            out.append(((box[2] - box[0], box[3] - box[1]), box[0] - anchor[0], box[1] - anchor[1], False,
                        rgba(image.crop(box))))
    return out


@pytest.mark.parametrize("form", ["hash", "array"])
@pytest.mark.parametrize("rotated, trimmed", [(False, False), (False, True), (True, False), (True, True)])
def test_sheets_of_other_tools_give_each_frame_placed_by_its_source_and_pivot(tmp_path, form, rotated, trimmed):
    images = canvases()
    sheet = other_sheet(tmp_path / "s", images, form, rotated, trimmed, pivot=(0.25, 0.5))
    r = zaviv("build", sheet, "-o", tmp_path / "out/walk")
    assert (r.returncode, r.stderr) == (0, "")
    loaded = zaviv_tools.load(tmp_path / "out/walk")
    assert [shown(f) for f in loaded.frames] == placed(images, (2, 3))
    assert (loaded.speed, loaded.palette_reference) == (40, "walk.pal")


@pytest.mark.parametrize("keys, animations, warning", [
    # Packing order in the keys: the natural order of the names puts 2 before 10.
    (["walk 10.png", "walk 2.png", "walk 1.png"], None,
     "2 of 3 frames taken in the natural order of their names, not in the order of the keys"),
    (["walk 1.png", "walk 2.png", "walk 10.png"], None, None),
    # `animations` rules over the names; a key it leaves out comes after, by its name.
    (["walk 1.png", "walk 2.png", "walk 10.png"], {"walk": ["walk 10.png", "walk 1.png"]},
     "3 of 3 frames taken in the order of 'animations', not in the order of the keys"),
])
def test_a_hash_sheets_frames_go_in_the_order_it_gives_else_by_their_names(tmp_path, keys, animations, warning):
    images = canvases()
    sheet = other_sheet(tmp_path / "s", images, "hash", False, True)
    document = json.loads(sheet.read_text())
    cells = list(document["frames"].values())
    shows = {"walk 1.png": 0, "walk 2.png": 1, "walk 10.png": 2}  # the canvas each name shows
    document["frames"] = {key: cells[shows[key]] for key in keys}
    if animations is not None:
        document["animations"] = animations
    sheet.write_text(json.dumps(document))
    r = zaviv("build", sheet, "-o", tmp_path / "out/walk")
    assert (r.returncode, r.stderr) == (0, "" if warning is None else f"warning: {sheet}: {warning}\n")
    order = animations["walk"] + ["walk 2.png"] if animations else ["walk 1.png", "walk 2.png", "walk 10.png"]
    assert [shown(f) for f in zaviv_tools.load(tmp_path / "out/walk").frames] == \
           placed([images[shows[k]] for k in order], (4, 6))


def test_a_frame_tags_sheet_keeps_the_order_of_its_keys_and_animations_must_name_frames(tmp_path):
    images = canvases()
    sheet = other_sheet(tmp_path / "s", images, "hash", False, True)
    document = json.loads(sheet.read_text())
    document["frames"] = dict(reversed(list(document["frames"].items())))
    document["meta"]["frameTags"] = [{"name": "walk", "from": 0, "to": 2}]
    sheet.write_text(json.dumps(document))
    r = zaviv("build", sheet, "-o", tmp_path / "out/walk")
    assert (r.returncode, r.stderr) == (0, "")
    assert [shown(f) for f in zaviv_tools.load(tmp_path / "out/walk").frames] == placed(images[::-1], (4, 6))
    document["animations"] = {"walk": ["walk 0.png", "walk 9.png"]}
    sheet.write_text(json.dumps(document))
    r = zaviv("build", sheet, "-o", tmp_path / "out/walk")
    assert (r.returncode, r.stderr) == (1, f"error: {sheet}: animation 'walk' names the frame 'walk 9.png', "
                                           "which is not in 'frames'\n")


def plist_sheet(folder: Path, images, fmt, rotated, trimmed, names=None):
    """A property-list sheet as texture packers write it for Cocos2d-style engines, from
    the hash sheet of other_sheet: rectangles as "{{x,y},{w,h}}" strings, the place of a
    trimmed cell as the offset of its centre from the source's centre, y up (format 3
    gives only that; format 2 gives sourceColorRect too)."""
    document = json.loads(other_sheet(folder, images, "hash", rotated, trimmed).read_text())
    frames = {}
    for i, f in enumerate(document["frames"].values()):
        x, y, w, h = (f["frame"][k] for k in "xywh")
        left, top = f["spriteSourceSize"]["x"], f["spriteSourceSize"]["y"]
        sw, sh = f["sourceSize"]["w"], f["sourceSize"]["h"]
        offset = "{%g,%g}" % (left + w / 2 - sw / 2, sh / 2 - top - h / 2)
        rect, size = "{{%d,%d},{%d,%d}}" % (x, y, w, h), "{%d,%d}" % (sw, sh)
        frames[(names or {}).get(i, f"walk {i}.png")] = \
            {"frame": rect, "offset": offset, "rotated": rotated, "sourceColorRect": "{{%d,%d},{%d,%d}}" % (
                left, top, w, h), "sourceSize": size} if fmt == 2 else \
            {"textureRect": rect, "spriteOffset": offset, "textureRotated": rotated, "spriteSize": "{%d,%d}" % (w, h),
             "spriteSourceSize": size, "aliases": []}
    plist = folder / "atlas.plist"
    plist.write_bytes(plistlib.dumps({"frames": frames, "metadata": {
        "format": fmt, "textureFileName": "atlas.png", "size": "{%d,%d}" % (document["meta"]["size"]["w"],
                                                                          document["meta"]["size"]["h"])}}))
    return plist


@pytest.mark.parametrize("fmt", [2, 3])
@pytest.mark.parametrize("rotated, trimmed", [(False, False), (False, True), (True, True)])
def test_property_list_sheets_give_each_frame_placed_in_its_source(tmp_path, fmt, rotated, trimmed):
    images = canvases()
    sheet = plist_sheet(tmp_path / "s", images, fmt, rotated, trimmed, names={0: "walk 10.png"})
    r = zaviv("build", sheet, "-o", tmp_path / "out/walk")
    # plistlib writes the keys sorted as text: walk 1, walk 10, walk 2.
    assert (r.returncode, r.stderr) == (0, f"warning: {sheet}: 2 of 3 frames taken in the natural order of their "
                                           "names, not in the order of the keys\n")
    # The bottom middle of the source is the anchor; walk 10 comes after walk 1 and 2.
    assert [shown(f) for f in zaviv_tools.load(tmp_path / "out/walk").frames] == \
           placed(images[1:] + images[:1], (4, 6))


@pytest.mark.parametrize("document, message", [
    ({"frames": {}, "metadata": {"format": 1}},
     "a property-list sheet of format 1, which zaviv does not read (it reads formats 2 and 3)"),
    ({"frames": {"a": {"frame": "{{0,0},{1}}", "sourceSize": "{1,1}"}}, "metadata": {"format": 2}},
     "frame 'a': frame is '{{0,0},{1}}', not {{x,y},{w,h}}"),
    ({"metadata": {"format": 2}}, "not a sheet: a property list without a 'frames' dictionary"),
])
def test_a_property_list_that_is_not_a_sheet_zaviv_reads_says_so(tmp_path, document, message):
    sheet = tmp_path / "atlas.plist"
    sheet.write_bytes(plistlib.dumps(document))
    r = zaviv("build", sheet, "-o", tmp_path / "walk")
    assert (r.returncode, r.stderr) == (1, f"error: {sheet}: {message}\n")
    assert not (tmp_path / "walk").exists()


def test_anchor_option_overrides_a_sheets_pivot_and_speed_its_duration(tmp_path):
    images = canvases()
    sheet = other_sheet(tmp_path / "s", images, "hash", False, True)
    r = zaviv("build", sheet, "-o", tmp_path / "walk", "--anchor", "5,-1", "--speed", "0")
    assert r.returncode == 0, r.stderr
    loaded = zaviv_tools.load(tmp_path / "walk")
    assert ([shown(f) for f in loaded.frames], loaded.speed) == (placed(images, (5, -1)), 0)


def test_a_folder_of_frames_in_natural_order_with_shadow_and_background(tmp_path):
    images = canvases()
    (tmp_path / "frames").mkdir()
    for name, image in zip(["f10.png", "f2.png", "f1.png"], reversed(images)):
        image.save(tmp_path / "frames" / name)
    background = cell((4, 4), {(0, 0): GREEN, (3, 3): GREEN}).image
    background.save(tmp_path / "back.gif")
    r = zaviv("build", tmp_path / "frames", "-o", tmp_path / "out/run", "--shadow", "--background",
              tmp_path / "back.gif", "--colors", "8")
    assert r.returncode == 0, r.stderr
    loaded = zaviv_tools.load(tmp_path / "out/run")
    # f1, f2, f10: the canvases in their order; every frame a shadow, default anchor
    # (4, 6) in the middle of the bottom edge; PNG files carry no duration: speed 100.
    black = [cell(i.size, {xy: (0, 0, 0, 255) for xy in [(x, y) for x in range(8) for y in range(6)]
                           if i.getpixel(xy)[3]}).image for i in images]
    assert [shown(f) for f in loaded.frames] == [s[:3] + (True,) + s[4:] for s in placed(black, (4, 6))]
    assert shown(loaded.background) == ((4, 4), -4, -6, False, rgba(background))
    assert loaded.speed == 100


def test_an_animated_gif_gives_all_its_frames_and_its_duration(tmp_path):
    images = canvases()[:2]
    images[0].save(tmp_path / "walk.gif", save_all=True, append_images=images[1:], duration=70, loop=0, disposal=2)
    r = zaviv("build", tmp_path / "walk.gif", "-o", tmp_path / "walk")
    assert r.returncode == 0, r.stderr
    loaded = zaviv_tools.load(tmp_path / "walk")
    # A GIF keeps a pixel clear or opaque: the half-transparent one comes back opaque.
    opaque = [cell(i.size, {xy: i.getpixel(xy)[:3] + (255,) for xy in [(x, y) for x in range(8) for y in range(6)]
                            if i.getpixel(xy)[3]}).image for i in images]
    assert ([shown(f) for f in loaded.frames], loaded.speed) == (placed(opaque, (4, 6)), 70)


def test_pillow_saves_an_animation_with_its_palette_beside_it(tmp_path):
    zaviv_tools.register_pillow()
    first, *rest = canvases()
    first.save(tmp_path / "walk", format="ZAVIV", save_all=True, append_images=rest, duration=[55, 60, 65])
    assert sorted(p.name for p in tmp_path.iterdir()) == ["walk", "walk.pal"]
    with Image.open(tmp_path / "walk") as im:
        frames = [rgba(f) for f in ImageSequence.Iterator(im)]
        assert (im.format, im.info["speed"]) == ("ZAVIV", 55)
    # The canvas is the smallest that holds the frames, so compare frame by frame.
    loaded = zaviv_tools.load(tmp_path / "walk")
    assert [shown(f) for f in loaded.frames] == placed([first, *rest], (4, 6))
    assert frames == [rgba(c) for c in loaded.canvas_frames()]
    # One image alone, without save_all, with a palette given: one frame.
    first.save(tmp_path / "one", format="ZAVIV", palette=[RED, GREEN], palette_out=tmp_path / "pal/one.pal")
    one = zaviv_tools.load(tmp_path / "one")
    assert (len(one.frames), one.palette_reference, one.palette[:2]) == (1, "pal/one.pal", [RED, GREEN])


def test_a_batch_reports_each_damaged_sheet_in_one_line_and_builds_the_rest(tmp_path):
    project = write_project(tmp_path / "p", {f"anims/w{i}": walker(i) for i in range(5)})
    assert zaviv("render", project / "anims", "--out", tmp_path / "s", "--only", "sheet").returncode == 0
    sheets = tmp_path / "s"
    (sheets / "w1/sheet.png").write_bytes((sheets / "w1/sheet.png").read_bytes()[:60])  # in its chunks
    (sheets / "w2/sheet.json").write_text("{")
    (sheets / "w3/sheet.png").write_bytes(b"not an image")
    (sheets / "w4/sheet.png").write_bytes(bomb())
    r = zaviv("build", "s", "-o", "out", "-j", "2", cwd=tmp_path)
    assert (r.returncode, r.stdout) == (
        1, f"wrote {tmp_path / 'out/w0'}\nwrote {tmp_path / 'out/pal/p.pal'}\nbuilt 1 of 5 animations, 4 failed\n")
    assert r.stderr.splitlines() == [
        "error: s/w1/sheet.json: Truncated File Read",
        "error: s/w2/sheet.json: not a sheet: Expecting property name enclosed in double quotes: line 1 column 2 "
        "(char 1)",
        "error: s/w3/sheet.json: cannot identify image file 's/w3/sheet.png'",
        "error: s/w4/sheet.json: s/w4/sheet.png: Image size (400000000 pixels) exceeds limit of 178956970 pixels, "
        "could be decompression bomb DOS attack."]
    same_animation(zaviv_tools.load(project / "anims/w0"), zaviv_tools.load(tmp_path / "out/w0"))


def bomb():
    """A PNG file that claims 20000 x 20000 pixels: Pillow refuses it before decoding."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 20000, 20000, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(10))) + chunk(b"IEND", b""))


@pytest.mark.parametrize("args, message", [
    (["--palette", "x.gpl", "--colors", "4"], "argument --colors: not allowed with argument --palette"),
    (["--colors", "300"], "argument --colors: expected a number from 1 to 256 colours, got 300"),
    (["--anchor", "3"], "argument --anchor: expected X,Y in whole pixels, got '3'"),
    (["--anchor", "1,4294967296"],
     "argument --anchor: expected X and Y from -2147483648 to 2147483647, got 4294967296"),
    (["--jobs", "100000"], "argument -j/--jobs: expected a number from 1 to 1024, got 100000"),
    (["--speed", "-1"], "argument --speed: expected a number from 0 to 4294967295, got -1"),
    (["--palette", "missing.gpl"], "--palette: No such file or directory: missing.gpl"),
])
def test_usage_errors_exit_2_before_any_work(tmp_path, args, message):
    (tmp_path / "x.gpl").write_text("GIMP Palette\n1 2 3\n")
    Image.new("RGBA", (1, 1), RED).save(tmp_path / "a.png")
    r = zaviv("build", "a.png", "-o", "out", *args, cwd=tmp_path)
    assert (r.returncode, r.stderr.splitlines()[-1]) == (2, f"zaviv build: error: {message}")
    assert not (tmp_path / "out").exists()


def test_a_given_palette_file_of_another_format_and_the_warning_line(tmp_path):
    (tmp_path / "p.gpl").write_text("GIMP Palette\n255 0 0\n0 255 0\n")
    image = Image.new("RGBA", (2, 1), RED)
    image.putpixel((1, 0), (0, 250, 0, 255))
    image.save(tmp_path / "a.png")
    r = zaviv("build", "a.png", "-o", "anims/a", "--palette", "p.gpl", "--palette-out", "pal/a.pal",
              "--root", ".", cwd=tmp_path)
    assert (r.returncode, r.stderr) == (0, "warning: a.png: 1 pixel is not in the palette and took the nearest "
                                           "colour (largest squared RGBA distance 25)\n")
    loaded = zaviv_tools.load(tmp_path / "anims/a")
    assert (loaded.palette_reference, loaded.palette[:2], rgba(loaded.frames[0].image)) == \
           ("pal/a.pal", [RED, GREEN], rgba(Image.new("RGBA", (2, 1), RED)) [:4] + bytes(GREEN))
    r = zaviv("build", "a.png", "-o", "anims/a", "--palette", "p.gpl", "--palette-out", "pal/a.pal", "--root", ".",
              "--exact", cwd=tmp_path)
    assert (r.returncode, r.stderr) == (1, "error: a.png: frame 0, x 1, y 0: colour (0, 250, 0, 255) is not in "
                                           "the palette\n")


def test_images_beyond_the_renderers_budget_raise_memory_error_before_building():
    # 1025 frames of 256 x 256 share one buffer: 268697600 bytes of images in all.
    pixels = bytes(256 * 256 * 4)
    with pytest.raises(MemoryError) as e:
        zaviv_tools._native.build([(256, 256, 0, 0, False, pixels)] * 1025, None, [RED], 0, False)
    assert str(e.value) == "frame images need 268697600 bytes, more than the limit of 268435456"


@pytest.mark.parametrize("change, message", [
    (lambda d: d.update(frames=3), "'frames' is missing or neither an object nor a list"),
    (lambda d: d["meta"].pop("image"), "meta.image does not name the sheet's image"),
    (lambda d: d["frames"]["0"].pop("frame"), "frame '0': 'frame' is missing or not an object"),
    (lambda d: d["frames"]["0"]["frame"].update(x=500), "frame '0': the cell (500, 0, 503, 2) lies outside the "
                                                        "sheet image of 9 x 4"),
    (lambda d: d["meta"]["zaviv"].pop("speed"), "meta.zaviv.speed is None, not a number"),
    (lambda d: d["meta"]["zaviv"]["palette"].update(colors=["12345"]),
     "meta.zaviv.palette.colors holds a colour that is not 'rrggbbaa'"),
])
def test_a_sheet_without_what_the_build_reads_is_a_build_error(tmp_path, change, message):
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    assert zaviv("render", project / "anims/mixed", "--out", tmp_path / "r", "--only", "sheet").returncode == 0
    sheet = tmp_path / "r/mixed/sheet.json"
    document = json.loads(sheet.read_text())
    change(document)
    sheet.write_text(json.dumps(document))
    with pytest.raises(zaviv_tools.BuildError) as e:
        zaviv_tools.build(sheet, tmp_path / "a")
    assert str(e.value) == message


def test_without_its_palette_file_a_sheet_maps_onto_the_colours_it_lists(tmp_path):
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    assert zaviv("render", project / "anims/mixed", "--out", tmp_path / "r", "--only", "sheet").returncode == 0
    before = zaviv_tools.load(project / "anims/mixed")
    (project / "pal/p.pal").unlink()
    result = zaviv_tools.build(tmp_path / "r/mixed", tmp_path / "q/mixed", root=tmp_path / "q", exact=True)
    assert (result.reference, result.colors) == ("pal/p.pal", before.palette)
    same_animation(before, zaviv_tools.load(result.animation))


def test_what_render_wrote_is_refused_among_images_and_two_render_folders_at_once(tmp_path):
    # Read as canvases, an animated image would build another animation without a word:
    # its folder is what rebuilds one, and one folder builds one animation.
    out = tmp_path / "r"
    for name in ("a", "b"):
        path = tmp_path / "p" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(anim_bytes([Frame(width=2, rows=[[(0, 2, [1, 2])]])], reference=b"x.pal"))
    (tmp_path / "p" / "x.pal").write_bytes(palette_bytes(solid_palette()))
    assert zaviv("render", str(tmp_path / "p"), "--out", str(out), "--jobs", "1").returncode == 0
    two = "a folder of zaviv render builds one animation on its own (zaviv build FOLDER -o OUT; a folder of such " \
          "folders builds them all)"
    cases = {
        (str(out / "a"), str(out / "b")): f"{out / 'a'}: {two}",
        (str(out / "a" / "sheet.json"), str(out / "b" / "frames")): f"{out / 'a' / 'sheet.json'}: {two}",
        **{(str(out / "a" / name),): f"{out / 'a' / name}: an animated image of zaviv render, whose canvas does not "
                                     f"record the anchor: build from the folder {out / 'a'}, which does (zaviv build "
                                     "FOLDER -o OUT)"
           for name in ("animation.png", "animation.gif")},
    }
    for sources, reason in cases.items():
        target = tmp_path / "b" / "x"
        r = zaviv("build", *sources, "-o", target, "--jobs", "1")
        # The line names each path once: the job's (the source alone, else -o), then the reason.
        named = f"{target}: " if len(sources) > 1 else ""
        assert (r.returncode, r.stderr) == (1, f"error: {named}{reason}\n"), sources
    assert not (tmp_path / "b").exists()


def test_an_output_that_is_a_folder_is_refused_and_nothing_is_left_behind(tmp_path):
    images = canvases()
    sheet = other_sheet(tmp_path / "s", images, "hash", False, False)
    (tmp_path / "out/walk").mkdir(parents=True)
    r = zaviv("build", sheet, "-o", tmp_path / "out/walk")
    assert (r.returncode, r.stderr) == (1, f"error: {sheet}: the output {tmp_path / 'out/walk'} is a folder; name "
                                           "the animation file to write\n")
    assert [p.relative_to(tmp_path / "out") for p in (tmp_path / "out").rglob("*")] == [Path("walk")]


def test_edits_to_the_sheet_image_that_no_frame_takes_are_warned_about(tmp_path):
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    assert zaviv("render", project / "anims/mixed", "--out", tmp_path / "r", "--only", "sheet").returncode == 0
    sheet_png, sheet_json = tmp_path / "r/mixed/sheet.png", tmp_path / "r/mixed/sheet.json"
    first = json.loads(sheet_json.read_text())["frames"]["0"]["frame"]
    image = Image.open(sheet_png).convert("RGBA")
    # Drawn in the gap right of the first cell, and in two new columns of a wider image.
    grown = Image.new("RGBA", (image.width + 2, image.height))
    grown.paste(image)
    grown.putpixel((first["x"] + first["w"], first["y"]), PALETTE[1])
    grown.putpixel((image.width + 1, 0), PALETTE[1])
    grown.putpixel((image.width, 1), PALETTE[2][:3] + (0,))  # invisible: not counted
    grown.save(sheet_png)
    r = zaviv("build", tmp_path / "r/mixed", "-o", tmp_path / "q/anims/mixed", "--root", tmp_path / "q")
    name = tmp_path / "r/mixed"
    assert (r.returncode, r.stderr) == (0, f"warning: {name}: the sheet image is {grown.width} x {grown.height}, not "
                                           f"the {image.width} x {image.height} of meta.size\n"
                                           f"warning: {name}: 2 visible pixels lie outside every frame's cell in the "
                                           "sheet image: not built\n")
    same_animation(zaviv_tools.load(project / "anims/mixed"), zaviv_tools.load(tmp_path / "q/anims/mixed"))


def test_an_animation_opened_by_the_plugin_saves_again_at_its_own_anchor(tmp_path):
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    zaviv_tools.register_pillow()
    with Image.open(project / "anims/mixed") as im:
        im.save(tmp_path / "again", format="ZAVIV", save_all=True, palette=project / "pal/p.pal")
    before, after = zaviv_tools.load(project / "anims/mixed"), zaviv_tools.load(tmp_path / "again")
    # Each frame cut to its visible pixels: where it has any, its place is the same.
    assert [(f.x_offset, f.y_offset) for f in after.frames if f.width] == \
           [(f.x_offset + b[0], f.y_offset + b[1]) for f in before.frames
            for b in [f.image.getbbox(alpha_only=True)] if b]


def test_a_palette_out_that_is_a_folder_is_an_os_error_and_nothing_is_written(tmp_path):
    zaviv_tools.register_pillow()
    (tmp_path / "pal").mkdir()
    with pytest.raises(OSError) as caught:
        canvases()[0].save(tmp_path / "one", format="ZAVIV", palette=[RED, GREEN], palette_out=tmp_path / "pal")
    assert (caught.value.strerror, caught.value.filename) == ("Not a regular file, not written into",
                                                              str(tmp_path / "pal"))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pal"]
