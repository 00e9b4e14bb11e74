import gc
import itertools

import pytest

import zaviv
from kivbytes import Frame, anim_bytes, palette_bytes, solid_palette

SOLID = solid_palette()
CLEAR = (0, 0, 0, 0)
BLACK = (0, 0, 0, 255)
LIMIT = 268435456


def px(*colors):
    """The RGBA bytes of a run of pixels."""
    return bytes(channel for color in colors for channel in color)


def pal(i):
    """Entry i of SOLID."""
    return SOLID[i]


def image_fields(o):
    return o.width, o.height, o.offset_x, o.offset_y, o.channels, o.pixels


def budget_message(*sizes):
    return f"frame images need {sum(w * h * 4 for w, h in sizes)} bytes, more than the limit of {LIMIT}"


@pytest.fixture
def load(write):
    """load(frames, colors=SOLID) -> (KivF, KivData): the animation of frames loaded with
    a palette file holding colors. The KivF is returned so that its frames stay."""
    files = itertools.count()

    def _load(frames, colors=SOLID):
        n = next(files)
        pal = write(f"p{n}.pal", palette_bytes(colors))
        k = zaviv.KivF()
        return k, k.load(write(f"a{n}.ani", anim_bytes(frames)), 0, pal)

    return _load


def render(d, capfd):
    """The images of a new KivFrameBuffer over d, and what it wrote to stderr."""
    capfd.readouterr()
    images = zaviv.KivFrameBuffer(d).get_buffer()
    out, err = capfd.readouterr()
    assert out == ""
    return images, err


# Frames as a file holds them, and their images: (width, height, offset_x, offset_y, pixels).
FILE_CASES = {
    "offset then one colour": ([Frame(width=3, rows=[[(1, 1, [5])]])], SOLID,
                               [(3, 1, 0, 0, px(CLEAR, pal(5), CLEAR))]),
    "shadow run": ([Frame(width=3, shadow=True, rows=[[(1, 1, [])]])], SOLID,
                   [(3, 1, 0, 0, px(CLEAR, BLACK, CLEAR))]),
    "rows top first": ([Frame(width=2, rows=[[(0, 1, [1])], [(1, 1, [2])]])], SOLID,
                       [(2, 2, 0, 0, px(pal(1), CLEAR, CLEAR, pal(2)))]),
    "run cut at width, later runs dropped": (
        [Frame(width=3, rows=[[(1, 3, [5, 6, 7]), (0, 1, [8])], [(0, 2, [1, 2]), (1, 1, [3])]])], SOLID,
        [(3, 2, 0, 0, px(CLEAR, pal(5), pal(6), pal(1), pal(2), CLEAR))]),
    "shadow run cut at width": ([Frame(width=2, shadow=True, rows=[[(1, 5, []), (0, 1, [])]])], SOLID,
                                [(2, 1, 0, 0, px(CLEAR, BLACK))]),
    "run starting past width": ([Frame(width=2, rows=[[(255, 1, [5])]])], SOLID, [(2, 1, 0, 0, px(CLEAR, CLEAR))]),
    "count 0 only moves x": ([Frame(width=9, rows=[[(7, 0, []), (0, 1, [5])]])], SOLID,
                             [(9, 1, 0, 0, px(*[CLEAR] * 7, pal(5), CLEAR))]),
    "index 0 keeps its own alpha": ([Frame(width=3, rows=[[(0, 3, [0, 255, 1])]])],
                                    [(9, 8, 7, 6)] + SOLID[1:255] + [(1, 2, 3, 0)],
                                    [(3, 1, 0, 0, px((9, 8, 7, 6), (1, 2, 3, 0), pal(1)))]),
    "short palette padded": ([Frame(width=2, rows=[[(0, 2, [1, 200])]])], SOLID[:2],
                             [(2, 1, 0, 0, px(pal(1), BLACK))]),
    "width 0": ([Frame(width=0, rows=[[(0, 1, [5])]])], SOLID, [(0, 1, 0, 0, b"")]),
    "height 0": ([Frame(width=3, rows=[])], SOLID, [(3, 0, 0, 0, b"")]),
    "offsets carried, frames in order": (
        [Frame(width=1, y_offset=-32768, x_offset=-1, rows=[[(0, 1, [4])]]),
         Frame(width=1, y_offset=32767, x_offset=-32768, rows=[[]])], SOLID,
        [(1, 1, -1, -32768, px(pal(4))), (1, 1, -32768, 32767, px(CLEAR))]),
}


@pytest.mark.parametrize("via", ["KivFrameBuffer", "get_frame_buffer"])
@pytest.mark.parametrize("frames, colors, expected", FILE_CASES.values(), ids=FILE_CASES.keys())
def test_rendering(load, capfd, via, frames, colors, expected):
    k, d = load(frames, colors)
    images = zaviv.KivFrameBuffer(d).get_buffer() if via == "KivFrameBuffer" else k.get_frame_buffer()
    assert [image_fields(o) for o in images] == [(w, h, x, y, 4, p) for w, h, x, y, p in expected]
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("is_shadow", [1, 128, 255])
def test_shadow_frame_paints_opaque_black_whatever_its_colours(load, capfd, is_shadow):
    _, d = load([Frame(width=4, rows=[[(1, 2, [5, 6]), (0, 1, [7])]])])
    d.frames[0].is_shadow = is_shadow
    images, err = render(d, capfd)
    assert (images[0].pixels, err) == (px(CLEAR, BLACK, BLACK, BLACK), "")


def test_rows_missing_for_the_height_stay_clear_and_are_reported(load, capfd):
    _, d = load([Frame(width=2, rows=[[(0, 1, [5])], [(1, 1, [6])]])])
    d.frames[0].height = 4
    images, err = render(d, capfd)
    assert images[0].pixels == px(pal(5), CLEAR, CLEAR, pal(6), *[CLEAR] * 4)
    assert err == "ERROR: Row 2 exceeds KivPixelSet count!\nERROR: Row 3 exceeds KivPixelSet count!\n"


def test_rows_beyond_the_height_are_not_read(load, capfd):
    _, d = load([Frame(width=1, rows=[[(0, 1, [5])], [(0, 1, [6])]])])
    d.frames[0].height = 1
    images, err = render(d, capfd)
    assert (images[0].height, images[0].pixels, err) == (1, px(pal(5)), "")


@pytest.mark.parametrize("n, bad", [(3, 3), (3, 200), (255, 255)])
def test_index_beyond_palette_leaves_its_pixel_clear(load, capfd, n, bad):
    _, d = load([Frame(width=7, rows=[[(1, 4, [1, bad, 2, bad]), (1, 1, [2])]])])
    d.palette.colors(d.palette.colors()[:n])
    images, err = render(d, capfd)
    # Every other pixel of the run at its own column; the next run's offset counts from
    # the end of the whole run; one line per run, naming its first refused index.
    assert images[0].pixels == px(CLEAR, pal(1), CLEAR, pal(2), CLEAR, CLEAR, pal(2))
    assert err == f"ERROR: Out-of-bounds color index! ({bad})\n"


@pytest.mark.parametrize("color_count, pixels", [
    (0, px(pal(4), CLEAR, CLEAR, CLEAR)),  # skipped whatever its colours: x stays for the next run
    (1, px(pal(1), pal(2), pal(3), pal(4))),  # the colours govern, not the count
    (255, px(pal(1), pal(2), pal(3), pal(4))),
])
def test_run_paints_its_colours_whatever_its_color_count(load, capfd, color_count, pixels):
    _, d = load([Frame(width=4, rows=[[(0, 3, [1, 2, 3]), (0, 1, [4])]])])
    d.frames[0].pixel_sets[0].blocks[0].color_count = color_count
    images, err = render(d, capfd)
    assert (images[0].pixels, err) == (pixels, "")


def test_palette_colour_model_does_not_change_rendering(load, capfd):
    _, d = load([Frame(width=1, rows=[[(0, 1, [5])]])])
    d.palette.color_model(1)
    assert render(d, capfd)[0][0].pixels == px(pal(5))


def test_empty_palette_is_reported_once_and_gives_no_images(load, capfd):
    _, d = load([Frame(width=1, rows=[[(0, 1, [5])]])] * 2)
    d.palette.colors([])
    assert render(d, capfd) == ([], "ERROR: No palette data available!\n")


def test_animation_without_frames_gives_no_images_silently(load, capfd):
    k, _ = load([])
    assert render(k.data(), capfd) == ([], "")


def test_images_are_copies_independent_of_the_data(load, capfd):
    _, d = load([Frame(width=2, height=3, rows=[[(0, 2, [1, 2])], [], []])])
    fb = zaviv.KivFrameBuffer(d)
    first, second = fb.get_buffer(), fb.get_buffer()
    assert first[0] is not second[0]
    assert image_fields(first[0]) == image_fields(second[0])
    o = first[0]
    assert type(o.pixels) is bytes and len(o.pixels) == 2 * 3 * 4
    assert o.pixels == o.pixels and o.pixels is not o.pixels
    d.frames[0].width = 1
    d.palette.colors([])
    assert image_fields(fb.get_buffer()[0]) == image_fields(o) == (2, 3, 0, 0, 4, px(pal(1), pal(2), *[CLEAR] * 4))


@pytest.mark.parametrize("owner", ["KivF", "KivFrameBuffer"])
def test_images_handed_out_outlive_later_loads_and_every_other_holder(write, owner):
    # The second file has images of the same sizes, so that memory let go by the first
    # images is likely to be taken by the second ones: an image that still read it
    # would show their colours.
    def image(a, b, c):
        return 3, 2, 0, 0, 4, px(pal(a), pal(b), CLEAR, CLEAR, CLEAR, pal(c))

    def frames(a, b, c):
        return anim_bytes([Frame(width=3, rows=[[(0, 2, [a, b])], [(2, 1, [c])]])] * 2)

    pal_path = write("p.pal", palette_bytes(SOLID))
    k = zaviv.KivF()
    d = k.load(write("first", frames(1, 2, 3)), 0, pal_path)
    fb = zaviv.KivFrameBuffer(d)
    images = fb.get_buffer if owner == "KivFrameBuffer" else k.get_frame_buffer
    held, other = images(), images()
    assert [image_fields(o) for o in held] == [image_fields(o) for o in other] == [image(1, 2, 3)] * 2

    assert k.load(write("second", frames(4, 5, 6)), 0, pal_path) is d
    assert [image_fields(o) for o in k.get_frame_buffer()] == [image(4, 5, 6)] * 2
    del other, fb, images, k, d
    gc.collect()
    later = [zaviv.KivF() for _ in range(3)]
    for k in later:
        k.load(write("second", frames(7, 8, 9)), 0, pal_path)
    assert [image_fields(o) for o in held] == [image(1, 2, 3)] * 2


@pytest.mark.parametrize("name", ["pixels", "width", "height", "offset_x", "offset_y", "channels"])
def test_image_attributes_are_read_only(load, name):
    k, _ = load([Frame(width=1, rows=[[(0, 1, [5])]])])
    o = k.get_frame_buffer()[0]
    with pytest.raises(AttributeError):
        setattr(o, name, 1)
    assert image_fields(o) == (1, 1, 0, 0, 4, px(pal(5)))


@pytest.mark.parametrize("args", [(None,), (zaviv.PalF(),), (), ("d",)])
def test_constructor_takes_one_kiv_data(args):
    with pytest.raises(TypeError) as e:
        zaviv.KivFrameBuffer(*args)
    assert str(e.value).startswith("__init__(): incompatible constructor arguments. The following argument types "
                                   "are supported:\n    1. zaviv.KivFrameBuffer(arg0: zaviv.KivData)\n")


@pytest.mark.parametrize("sizes", [
    [(65535, 65535)],
    [(4096, 8192), (4096, 8192), (1, 1)],  # each under the limit, together 4 bytes over
])
def test_image_budget_refuses_before_allocating(load, sizes):
    _, d = load([Frame(width=1, rows=[[]])] * len(sizes))
    for frame, (w, h) in zip(d.frames, sizes):
        frame.width, frame.height = w, h
    with pytest.raises(MemoryError) as e:
        zaviv.KivFrameBuffer(d)
    assert str(e.value) == budget_message(*sizes)


def test_image_budget_applies_to_load(load, capfd):
    # The largest header a file holds: bit 15 of the height word marks a shadow frame.
    with pytest.raises(MemoryError) as e:
        load([Frame(width=65535, height=32767)])
    assert str(e.value) == budget_message((65535, 32767))
    assert capfd.readouterr() == ("", "")
