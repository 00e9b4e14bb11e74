"""Other tools' files built back as those tools mean them. Each tool is pinned and
installed by scripts/bootstrap; a test fails, not skips, when its tool is missing."""
import json
import random

import pytest
from PIL import Image, ImageSequence
from PyTexturePacker import Packer

import zaviv_tools
from drawings import rgba
from projects import Drawing, Drawn, write_project, zaviv


def frames_drawn(count: int) -> Drawing:
    """count frames of scattered opaque pixels, each somewhere else around the anchor,
    so that packing trims and turns them differently."""
    rng = random.Random(21)
    frames = []
    for _ in range(count):
        w, h = rng.randint(2, 7), rng.randint(2, 6)
        pixels = [[rng.choice([None, 1, 3, 5, 7]) for _ in range(w)] for _ in range(h)]
        pixels[0][0] = pixels[-1][-1] = 6  # the frame fills its own box
        frames.append(Drawn(pixels, rng.randint(-6, 2), rng.randint(-8, -1)))
    return Drawing(frames, speed=40)


def trimmed_frames(animation):
    """Each frame as a build from canvases gives it: cut to its visible pixels."""
    out = []
    for f in animation.frames:
        box = f.image.getbbox(alpha_only=True)
        out.append((box[2] - box[0], box[3] - box[1], f.x_offset + box[0], f.y_offset + box[1],
                    rgba(f.image.crop(box))))
    return out


@pytest.mark.parametrize("atlas_format", ["json", "plist"])
def test_pytexturepacker_sheets_of_rendered_frames_build_back_identical_and_in_order(tmp_path, atlas_format):
    project = write_project(tmp_path / "p", {"walk": frames_drawn(14)})
    assert zaviv("render", project / "walk", "--out", tmp_path / "r", "--only", "apng,sheet").returncode == 0
    anchor = json.loads((tmp_path / "r/walk/sheet.json").read_text())["meta"]["zaviv"]["anchor"]
    (tmp_path / "in").mkdir()
    with Image.open(tmp_path / "r/walk/animation.png") as im:
        for i, canvas in enumerate(ImageSequence.Iterator(im)):
            canvas.convert("RGBA").save(tmp_path / f"in/walk_{i}.png")
    (tmp_path / "atlas").mkdir()
    packer = Packer.create(max_width=64, max_height=64, enable_rotated=True, trim_mode=1, atlas_format=atlas_format,
                           bg_color=0, shape_padding=1)
    packer.pack(str(tmp_path / "in"), "walk%d", str(tmp_path / "atlas"))
    sheet = tmp_path / f"atlas/walk0.{atlas_format}"
    if atlas_format == "json":
        # What the test is for: cells turned, and keys out of the order of the names.
        cells = json.loads(sheet.read_text())["frames"]
        assert any(c["rotated"] for c in cells.values()) and list(cells) != sorted(cells, key=lambda k: int(k[5:-4]))
    r = zaviv("build", sheet, "-o", tmp_path / "out/walk", "--anchor", f"{anchor['x']},{anchor['y']}",
              "--palette", project / "pal/p.pal", "--exact")
    assert r.returncode == 0, r.stderr
    assert r.stderr.count("warning:") <= 1 and "outside" not in r.stderr
    before, after = zaviv_tools.load(project / "walk"), zaviv_tools.load(tmp_path / "out/walk")
    assert [(f.width, f.height, f.x_offset, f.y_offset, rgba(f.image)) for f in after.frames] == \
           trimmed_frames(before)
