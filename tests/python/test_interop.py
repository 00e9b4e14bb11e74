"""Other tools' files built back as those tools mean them, and our palettes read by
them. Each tool is pinned and installed by scripts/bootstrap; a test fails, not skips,
when its tool is missing."""
import json
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

import indexed
import pytest
from PIL import Image, ImageSequence
from PIL.GimpPaletteFile import GimpPaletteFile
from PyTexturePacker import Packer

import zaviv_tools
from conftest import ROOT
from drawings import rgba
from kivbytes import solid_palette
from projects import Drawing, Drawn, write_project, zaviv

pytestmark = pytest.mark.interop

# The environment of its own that colourswatch needs (it pins Pillow below 11).
COLOURSWATCH = ROOT / ".venv-tools/colourswatch/bin/python"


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


def outside(*command) -> subprocess.CompletedProcess:
    """An outside tool run as its users run it, without what the sanitized suite adds to
    the tests' environment (libasan preloaded, the sanitized build's module path)."""
    program = shutil.which(str(command[0]))
    assert program, f"{command[0]} is missing: scripts/bootstrap installs it"
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
    r = subprocess.run([program, *map(str, command[1:])], capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, f"{command[0]} failed: {r.stdout}{r.stderr}"
    return r


def rendered(tmp_path):
    """A project of scattered frames rendered by `zaviv render`: the project, the anchor
    on the canvas, and each frame's canvas as the animated PNG shows it."""
    project = write_project(tmp_path / "p", {"walk": frames_drawn(14)})
    assert zaviv("render", project / "walk", "--out", tmp_path / "r", "--only", "apng,sheet").returncode == 0
    anchor = json.loads((tmp_path / "r/walk/sheet.json").read_text())["meta"]["zaviv"]["anchor"]
    with Image.open(tmp_path / "r/walk/animation.png") as im:
        canvases = [canvas.convert("RGBA") for canvas in ImageSequence.Iterator(im)]
    return project, anchor, canvases


def built_back(tmp_path, source, project, anchor):
    """`zaviv build` of source with the render's anchor and palette: its messages, and
    the animation built, which must hold the rendered frames, identical and in order."""
    r = zaviv("build", source, "-o", tmp_path / "out/walk", "--anchor", f"{anchor['x']},{anchor['y']}",
              "--palette", project / "pal/p.pal", "--exact")
    assert r.returncode == 0, r.stderr
    before, after = zaviv_tools.load(project / "walk"), zaviv_tools.load(tmp_path / "out/walk")
    assert [(f.width, f.height, f.x_offset, f.y_offset, rgba(f.image)) for f in after.frames] == \
           trimmed_frames(before)
    return r.stderr, after


@pytest.mark.parametrize("atlas_format", ["json", "plist"])
def test_pytexturepacker_sheets_of_rendered_frames_build_back_identical_and_in_order(tmp_path, atlas_format):
    project, anchor, canvases = rendered(tmp_path)
    (tmp_path / "in").mkdir()
    for i, canvas in enumerate(canvases):
        canvas.save(tmp_path / f"in/walk_{i}.png")
    (tmp_path / "atlas").mkdir()
    packer = Packer.create(max_width=64, max_height=64, enable_rotated=True, trim_mode=1, atlas_format=atlas_format,
                           bg_color=0, shape_padding=1)
    packer.pack(str(tmp_path / "in"), "walk%d", str(tmp_path / "atlas"))
    sheet = tmp_path / f"atlas/walk0.{atlas_format}"
    if atlas_format == "json":
        # What the test is for: cells turned, and keys out of the order of the names.
        cells = json.loads(sheet.read_text())["frames"]
        assert any(c["rotated"] for c in cells.values()) and list(cells) != sorted(cells, key=lambda k: int(k[5:-4]))
    stderr, _ = built_back(tmp_path, sheet, project, anchor)
    assert stderr.count("warning:") <= 1 and "outside" not in stderr


def test_godot_universal_spritepacker_sheet_of_rendered_frames_builds_back_identical_and_in_order(tmp_path):
    project, anchor, canvases = rendered(tmp_path)
    # Its input: one image of tiles named NAME__WxH, each tile a frame, row by row; fpsN
    # makes them an animation, which its sheet lists under `animations`.
    w, h = canvases[0].size
    tiles = Image.new("RGBA", (7 * w, 2 * h))
    for i, canvas in enumerate(canvases):
        tiles.paste(canvas, (i % 7 * w, i // 7 * h))
    (tmp_path / "in").mkdir()
    tiles.save(tmp_path / f"in/walk__{w}x{h}fps25.png")
    outside(Path(sys.executable).parent / "godot_universal_spritepacker", "--source_directory", tmp_path / "in",
            "--spritesheet_path", tmp_path / "atlas/walk", "--save_json")
    # What the test is for: every cell cut to its pixels and placed by spriteSourceSize.
    cells = json.loads((tmp_path / "atlas/walk.json").read_text())["frames"]
    assert all(c["trimmed"] for c in cells.values())
    stderr, _ = built_back(tmp_path, tmp_path / "atlas/walk.json", project, anchor)
    assert "warning:" not in stderr


@pytest.mark.parametrize("tool", ["apngasm", "img2webp"])
def test_animations_made_of_rendered_frames_build_back_identical_and_in_order(tmp_path, tool):
    project, anchor, canvases = rendered(tmp_path)
    (tmp_path / "in").mkdir()
    names = [tmp_path / f"in/frame{i:02d}.png" for i in range(len(canvases))]
    for canvas, name in zip(canvases, names):
        canvas.save(name)
    if tool == "apngasm":
        # The first frame names the rest (frame00, frame01, ...); 4/100 s each.
        outside("apngasm", tmp_path / "walk.png", names[0], "4", "100")
        source = tmp_path / "walk.png"
    else:
        outside("img2webp", "-loop", "0", "-lossless", "-d", "40", *names, "-o", tmp_path / "walk.webp")
        source = tmp_path / "walk.webp"
    stderr, built = built_back(tmp_path, source, project, anchor)
    assert "warning:" not in stderr and built.speed == 40


# Pillow reads at most 256 + 3 lines after the first: one header line more in ours would
# cost a full palette its last colour.
@pytest.mark.parametrize("count", [1, 256])
def test_pillow_reads_our_gpl_palette(tmp_path, count):
    colors = solid_palette(count)
    zaviv_tools.write_palette(colors, tmp_path / "p.gpl")
    with open(tmp_path / "p.gpl", "rb") as f:
        assert GimpPaletteFile(f).getpalette() == (b"".join(bytes(c[:3]) for c in colors), "RGB")


def test_colourswatch_reads_our_gpl_and_jasc_palettes_and_writes_ones_we_read(tmp_path):
    colors = solid_palette()
    for name, fmt in [("ours.gpl", "gpl"), ("ours.pal", "jasc"), ("ours.txt", "paintnet")]:
        zaviv_tools.write_palette(colors, tmp_path / name, fmt)
    read = json.loads(outside(COLOURSWATCH, Path(__file__).with_name("colourswatch_run.py"), tmp_path).stdout)
    assert read["ours.gpl"] == read["ours.pal"] == [list(c) for c in colors]
    for theirs in ("theirs.gpl", "theirs.pal"):
        assert zaviv_tools.read_palette(tmp_path / theirs) == colors
    # Its own fault, which the manual names (docs/palettes.md): it takes Paint.NET's AARRGGBB for RRGGBBAA,
    # reading and writing.
    assert read["ours.txt"] == [[a, r, g, b] for r, g, b, a in colors]
    assert zaviv_tools.read_palette(tmp_path / "theirs.txt") == [(g, b, a, r) for r, g, b, a in colors]


def test_an_index_that_gimp_paints_in_a_frame_file_is_the_index_built(tmp_path):
    # GIMP (Debian's 2.10, in batch mode) opens the frame as an indexed image, paints
    # index 12, which repeats the colour of entry 4, and exports it: its PNG puts a
    # transparent entry of its own first. The build keeps exactly the index painted.
    assert shutil.which("gimp"), "gimp is not installed (scripts/bootstrap --dev installs it)"
    project = indexed.write_project(tmp_path / "proj")
    frame = indexed.rendered(project) / "frames/frame_001.png"
    script = (f'(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{frame}" "{frame}")))'
              ' (layer (car (gimp-image-get-active-layer image))))'
              ' (gimp-drawable-set-pixel layer 1 1 2 #(12 255))'
              f' (file-png-save RUN-NONINTERACTIVE image layer "{frame}" "{frame}" 0 9 0 0 0 0 0))')
    # GIMP is an outside program: the sanitizers' runtime, which their stage preloads for
    # our extension, is not for it (under it GIMP does not finish).
    own = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    done = subprocess.run(["gimp", "-i", "-d", "-f", "-b", script, "-b", "(gimp-quit 0)"], capture_output=True,
                          text=True, timeout=300, env={**own, "HOME": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    r = zaviv("build", frame.parent.parent, "-o", project / "anims/bob")
    assert r.returncode == 0, r.stderr
    assert indexed.grids(project / "anims/bob") == indexed.changed({1: {(1, 1): 12}})
