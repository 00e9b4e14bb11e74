"""The record's digests of frame pixels, and the render's bytes: a digest is an image's
size and RGBA pixels with every clear pixel taken as (0, 0, 0, 0), however it is taken
(from a load's frames or from an image read back), and what a render writes stays what
it wrote, byte for byte, as the digests and files already recorded in users' folders
depend on it."""
import hashlib

import pytest
from PIL import Image

import zaviv_tools
from zaviv_tools import _native
from zaviv_tools._digests import pixels_digest
import make_sample
from projects import MIXED, PALETTE, walker, write_project, zaviv


def expected(image: Image.Image) -> str:
    """The digest as the record defines it, taken the slow way."""
    rgba = image.convert("RGBA")
    pixels = rgba.tobytes()
    cleared = b"".join(b"\0\0\0\0" if pixels[i + 3] == 0 else pixels[i:i + 4] for i in range(0, len(pixels), 4))
    return hashlib.blake2b(f"{rgba.width}x{rgba.height}:".encode() + cleared, digest_size=16).hexdigest()


def image(mode, size, data):
    return Image.frombytes(mode, size, bytes(data))


@pytest.mark.parametrize("picture", [
    image("RGBA", (3, 2), [9, 8, 7, 0, 1, 2, 3, 255, 0, 0, 0, 0, 5, 5, 5, 128, 255, 255, 255, 0, 4, 4, 4, 1]),
    image("RGBA", (2, 2), [1, 2, 3, 255] * 4),
    image("RGBA", (0, 3), []),
    image("RGBA", (4, 0), []),
    image("LA", (2, 1), [200, 0, 100, 255]),
    image("RGB", (1, 2), [1, 2, 3, 4, 5, 6]),
], ids=["clear-with-colours", "opaque", "no-columns", "no-rows", "LA", "RGB"])
def test_a_digest_is_the_size_and_pixels_with_clear_pixels_cleared(picture):
    assert pixels_digest(picture) == expected(picture)


def test_a_loads_digests_are_those_of_its_frames_as_images(tmp_path):
    # PALETTE's entry 4 is clear with a colour of its own, as is entry 0 of many palettes.
    assert PALETTE[4][3] == 0 and any(PALETTE[4][:3])
    write_project(tmp_path, {"mixed": MIXED})
    animation = zaviv_tools.load(tmp_path / "mixed")
    frames = [*animation.frames, animation.background]
    assert list(animation.pixel_digests().values()) == [expected(f.image) for f in frames]
    assert animation.native is not None and animation.native.pixel_digests() == [expected(f.image) for f in frames]


@pytest.mark.parametrize("args, message", [
    ((2, 2, b"\0" * 15), "15 bytes of pixels for 2 x 2 RGBA pixels"),
    ((0, 2, b"\0" * 4), "4 bytes of pixels for 0 x 2 RGBA pixels"),
    ((-1, 2, b""), "an image of -1 x 2 pixels"),
    ((1 << 40, 1, b""), "an image of 1099511627776 x 1 pixels"),
], ids=["short", "pixels-of-no-image", "negative", "beyond-32-bits"])
def test_the_native_digest_checks_its_image_before_reading_it(args, message):
    with pytest.raises(ValueError) as raised:
        _native.pixels_digest(*args)
    assert str(raised.value) == message


# What `zaviv render` writes for the sample and a project with every kind of frame and a
# clear palette entry with a colour: the first 16 hex digits of each file's SHA-256.
# A change of any is a change to what users already have in their folders.
RENDERED = {
    "p/a/walk/.zaviv-stamp": "4b84fa5309d38037",
    "p/a/walk/animation.gif": "28046bb8a4528a33",
    "p/a/walk/animation.png": "2613a7ef330ab940",
    "p/a/walk/frames/frame_000.png": "21ec58c79b298a46",
    "p/a/walk/frames/frame_001.png": "a3633f613f1764ad",
    "p/a/walk/frames/frame_002.png": "202d7db2cc9168d5",
    "p/a/walk/sheet.json": "c2b57dc4df2ff6a3",
    "p/a/walk/sheet.png": "18237efd6ddb24f5",
    "p/mixed/.zaviv-stamp": "f4b7e601c506f944",
    "p/mixed/animation.gif": "77a2f686c59c711c",
    "p/mixed/animation.png": "5eccd3a190879a76",
    "p/mixed/frames/background.png": "45ebb7ad06f273bd",
    "p/mixed/frames/frame_000.png": "a726ac8c55f3efc2",
    "p/mixed/frames/frame_002.png": "d32a11266913d44a",
    "p/mixed/frames/frame_003.png": "cf6dccb7ee340c14",
    "p/mixed/sheet.json": "ced14877c8e071f0",
    "p/mixed/sheet.png": "ec6ade99b31d20f3",
    "s/anims/bounce/.zaviv-stamp": "0b3a0e2b6eea72e9",
    "s/anims/bounce/animation.gif": "ead0efc5d39727d0",
    "s/anims/bounce/animation.png": "00c7aa2f0ede2196",
    "s/anims/bounce/frames/frame_000.png": "f47e71cda6a366f2",
    "s/anims/bounce/frames/frame_001.png": "16e69b6fbbd1717e",
    "s/anims/bounce/frames/frame_002.png": "738d0f912a8564ff",
    "s/anims/bounce/frames/frame_003.png": "96f4082841948bb5",
    "s/anims/bounce/frames/frame_004.png": "0f0eb2a4ecf636c9",
    "s/anims/bounce/frames/frame_005.png": "d8dcd3294dc1a68c",
    "s/anims/bounce/frames/frame_006.png": "547f025f33c18ef1",
    "s/anims/bounce/frames/frame_007.png": "d17394ab688a05c1",
    "s/anims/bounce/sheet.json": "c6ecda6e14468916",
    "s/anims/bounce/sheet.png": "adff31af93941a2a",
    "s/anims/bounce_shadow/.zaviv-stamp": "904583a0b68517ff",
    "s/anims/bounce_shadow/animation.gif": "cd774e60d46d7433",
    "s/anims/bounce_shadow/animation.png": "d4723872ef4ba37c",
    "s/anims/bounce_shadow/frames/frame_000.png": "9101cd59ba19cec2",
    "s/anims/bounce_shadow/frames/frame_001.png": "457b33c8d36127dd",
    "s/anims/bounce_shadow/frames/frame_002.png": "35f1c998b35c6ed9",
    "s/anims/bounce_shadow/frames/frame_003.png": "38d1894f64f6a93f",
    "s/anims/bounce_shadow/frames/frame_004.png": "0b3a4fa0323a9485",
    "s/anims/bounce_shadow/frames/frame_005.png": "38d1894f64f6a93f",
    "s/anims/bounce_shadow/frames/frame_006.png": "35f1c998b35c6ed9",
    "s/anims/bounce_shadow/frames/frame_007.png": "457b33c8d36127dd",
    "s/anims/bounce_shadow/sheet.json": "a971fcc805468a5f",
    "s/anims/bounce_shadow/sheet.png": "026fbdb5ab954ae4"
}


def test_a_render_writes_the_same_bytes_as_it_always_has(tmp_path):
    write_project(tmp_path / "p", {"mixed": MIXED, "a/walk": walker(1)})
    make_sample.write_sample(tmp_path / "s")
    assert zaviv("render", "p", "s", "-j", "1", "--out", "out", cwd=tmp_path).returncode == 0
    out = tmp_path / "out"
    found = {str(p.relative_to(out)): hashlib.sha256(p.read_bytes()).hexdigest()[:16]
             for p in sorted(out.rglob("*")) if p.is_file()}
    assert found == RENDERED
