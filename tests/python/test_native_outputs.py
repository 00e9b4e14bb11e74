"""The package extension's image writers (zaviv_tools._native: png, animation, gif,
sheet) fed index images of rendered frames, read back by Pillow, apngdis and gifsicle:
every reader sees exactly the frames, their number and their times."""
import io
import re
import subprocess
import sys
from random import Random

import pytest
from PIL import Image, ImageSequence

import zaviv_tools
from zaviv_tools import _native
from zaviv_tools.sheet import pack
from drawings import cleared, rgba
from projects import MIXED, PALETTE, Drawing, Drawn, write_project

# 256 colours in one frame and transparent pixels: a frame that keeps its RGBA image.
assert PALETTE[4][3] == 0 and len(set(PALETTE)) == 256
FULL = Drawing(frames=[Drawn([list(range(256)), [None] * 256], 0, 0), Drawn([[9, 10]], 3, 1)], speed=67)
# Two frames of 200 colours each, 400 together: each fits a table, the animation does not.
SPLIT = Drawing(frames=[Drawn([list(range(200)) if c else [None] * 200 for c in (1, 0)], 0, 0),
                        Drawn([[i if i != 4 else 5 for i in range(56, 256)]], 0, 1)], speed=125)
DRAWINGS = {"mixed": MIXED, "full": FULL, "split": SPLIT}


def index_image(image: Image.Image, x: int, y: int):
    """The image as the index renderer gives it: indices into its distinct colours in
    order of first use, or its RGBA bytes without table when they are more than 256."""
    data = list(image.getdata())
    table = list(dict.fromkeys(data))
    if len(table) > 256:
        return image.width, image.height, x, y, [], image.tobytes()
    where = {c: i for i, c in enumerate(table)}
    return image.width, image.height, x, y, table, bytes(where[c] for c in data)


@pytest.fixture(scope="module", params=sorted(DRAWINGS))
def loaded(request, tmp_path_factory):
    root = write_project(tmp_path_factory.mktemp("outputs"), {"a": DRAWINGS[request.param]})
    animation = zaviv_tools.load(root / "a")
    frames = [index_image(f.image, f.x_offset, f.y_offset) for f in animation.frames]
    return animation, frames, tuple(animation.canvas())


def decoded(data: bytes):
    with Image.open(io.BytesIO(data)) as im:
        show = cleared if im.format == "GIF" else (lambda f: f)
        frames, durations = [], []
        for f in ImageSequence.Iterator(im):
            frames.append(rgba(show(f)))
            durations.append(f.info.get("duration"))
        return frames, durations


def test_png_of_each_frame_is_the_frame(loaded):
    animation, frames, _ = loaded
    for f, image in zip(animation.frames, frames):
        if not f.empty:
            assert rgba(Image.open(io.BytesIO(_native.png(image)))) == rgba(f.image)


def test_animated_png_shows_the_canvas_frames_and_each_frame_file_its_frame(loaded):
    animation, frames, canvas = loaded
    delays = [67, 125, 10, 1][:len(frames)]
    apng, own = _native.animation(frames, canvas, delays)
    shown, durations = decoded(apng)
    assert shown == [rgba(c) for c in animation.canvas_frames()]
    assert durations == delays
    for f, file in zip(animation.frames, own):
        assert (file is None) == f.empty
        if file is not None:
            assert rgba(Image.open(io.BytesIO(file))) == rgba(f.image)


def test_gif_shows_the_canvas_frames_with_times_exact_to_a_hundredth(loaded):
    animation, frames, canvas = loaded
    delays = [67] * len(frames)
    shown, durations = decoded(_native.gif(frames, canvas, delays))
    # Partial alpha shows opaque. FULL's first frame shows 255 colours besides alpha 0 (the
    # palette's entry 4 is clear), so it is exact too, from its RGBA image.
    opaque = [rgba(cleared(Image.merge("RGBA", (*c.split()[:3], c.getchannel("A").point(lambda a: a and 255)))))
              for c in animation.canvas_frames()]
    assert shown == opaque
    assert len(durations) == len(frames)
    assert sum(durations) == round(67 * len(frames) / 10) * 10


@pytest.mark.parametrize("colours, size", [
    (255, 160),  # noise: the code table fills and is cleared many times in each frame
    (1, 160),  # one colour: ever longer strings, the codes grow to 12 bits
    (2, 3),  # the smallest table, 2 bits a pixel, codes of 3 bits
])
def test_gif_frames_of_every_code_width_and_full_code_tables_read_back_exactly(colours, size):
    # Two frames, so that nothing of the first frame's codes is carried into the second.
    random = Random(colours)
    table = [(random.randrange(256), random.randrange(256), random.randrange(256), 255) for _ in range(colours)]
    table = list(dict.fromkeys(table))
    frames = [(size, size, 0, 0, table, bytes(random.randrange(len(table)) for _ in range(size * size)))
              for _ in range(2)]
    shown, _ = decoded(_native.gif(frames, (0, 0, size, size), [100, 100]))
    assert shown == [bytes(b for i in pixels for b in table[i]) for *_, pixels in frames]


def test_sheet_is_the_cells_at_their_places(loaded):
    animation, frames, _ = loaded
    places, (width, height) = pack([(f.width, f.height) for f in animation.frames], 2)
    expected = Image.new("RGBA", (width, height))
    for f, place in zip(animation.frames, places):
        if not f.empty:
            expected.paste(f.image, place)
    assert rgba(Image.open(io.BytesIO(_native.sheet(frames, places, width, height)))) == rgba(expected)


@pytest.mark.interop
def test_apngdis_and_gifsicle_agree_on_frames_and_delays(loaded, tmp_path):
    _, frames, canvas = loaded
    delays = [67, 125, 10, 1][:len(frames)]
    apng, _ = _native.animation(frames, canvas, delays)
    (tmp_path / "a.png").write_bytes(apng)
    subprocess.run(["apngdis", "a.png", "f"], cwd=tmp_path, check=True, capture_output=True)
    texts = sorted(tmp_path.glob("f*.txt"))
    assert [t.read_text().strip() for t in texts] == [f"delay={d}/1000" for d in delays]
    assert len(sorted(tmp_path.glob("f*.png"))) == len(frames)

    (tmp_path / "a.gif").write_bytes(_native.gif(frames, canvas, delays))
    info = subprocess.run(["gifsicle", "--info", "a.gif"], cwd=tmp_path, check=True, capture_output=True,
                          text=True).stdout
    hundredths = [round(float(s) * 100) for s in re.findall(r"delay ([0-9.]+)s", info)]
    assert len(re.findall(r"\+ image #", info)) == len(frames)
    assert sum(hundredths) == round(sum(delays) / 10)
    assert "loop forever" in info


@pytest.mark.parametrize("call, message", [
    (lambda: _native.png((2, 1, 0, 0, [(1, 2, 3, 4)], b"\x00\x01")),
     "image 0: index 1 is outside its table of 1 colours"),
    (lambda: _native.png((2, 1, 0, 0, [], b"\x00" * 4)), "image 0: 4 bytes of pixels for 2 x 1 RGBA pixels"),
    (lambda: _native.png((0, 1, 0, 0, [(1, 2, 3, 4)], b"")), "a PNG image cannot be 0 x 1 pixels"),
    (lambda: _native.png((1, 70000, 0, 0, [], b"")), "image 0: height 70000 is outside 0..65535"),
    (lambda: _native.gif([(1, 1, 5, 0, [(1, 2, 3, 4)], b"\x00")], (0, 0, 2, 2), [10]),
     "an image of 1 x 1 at (5, 0) lies outside the canvas"),
    (lambda: _native.animation([(1, 1, 0, 0, [(1, 2, 3, 4)], b"\x00")], (0, 0, 1, 1), [10, 20]),
     "2 delays for 1 frames"),
    (lambda: _native.sheet([(1, 1, 0, 0, [(1, 2, 3, 4)], b"\x00")], [(1, 0)], 1, 1),
     "an image of 1 x 1 at (1, 0) lies outside the canvas"),
])
def test_inputs_are_checked_with_one_clear_line(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value) == message


# Small index images, each of its own size and colours, written by a fresh process: the
# digest of their PNG files.
IN_A_FRESH_PROCESS = """
import hashlib
from zaviv_tools import _native
digest = hashlib.blake2b()
for n in range(1, 13):
    w, h = n + 2, n % 5 + 1
    table = [(i * 40 % 256, i * 90 % 256, 255 - i * 20, 255) for i in range(n + 1)]
    pixels = bytes((x * y + n) % (n + 1) if (x + y) % 3 else 0 for y in range(h) for x in range(w))
    digest.update(_native.png((w, h, 0, 0, table, pixels)))
print(digest.hexdigest())
"""


def test_the_same_images_compress_to_the_same_bytes_in_every_process(tmp_path):
    # Each process lays out its memory anew (address randomisation): a compressor whose
    # output depends on where its buffers lie writes other bytes in some of them, which
    # one process alone never shows. (One such wrote other bytes here in about one process
    # in fifteen: eighty processes miss it about once in two hundred runs.)
    digests = {subprocess.run([sys.executable, "-c", IN_A_FRESH_PROCESS], cwd=tmp_path,
                              capture_output=True, text=True, check=True).stdout for _ in range(80)}
    assert len(digests) == 1, digests


def test_the_compressor_is_libdeflate_at_level_1():
    assert re.fullmatch(r"libdeflate \d+\.\d+(\.\d+)?, level 1", _native.COMPRESSION), _native.COMPRESSION
