"""The animation data classes as views into a shared KivData: writes go through, lists are
fresh copies, ranges are enforced, and a view whose element has gone raises IndexError."""
import pytest

import zaviv
from conftest import run_python
from kivbytes import Frame, anim_bytes
from kivmodel import block0, data, frame0, images, info, row0, snapshot


@pytest.fixture
def pal_path(write, palette256):
    return write("a.pal", palette256[1])


@pytest.fixture
def kivf(write, pal_path):
    """A KivF that loaded: frame 0 ordinary with two rows of runs, frame 1 a shadow frame."""
    frames = [Frame(width=8, rows=[[(1, 2, [5, 6]), (0, 1, [7])], []], frame_size=40),
              Frame(width=3, shadow=True, rows=[[(0, 3, [])]])]
    k = zaviv.KivF()
    assert k.load(write("walk", anim_bytes(frames, speed=4)), io_pal=pal_path) is not None
    return k


def test_lists_are_new_but_elements_write_through(kivf):
    d = kivf.data()
    assert d.frames is not d.frames
    d.frames[0].width = 7
    d.frames[0].pixel_sets[0].blocks[1].offset = 3
    d.frames[0].pixel_sets[0].block_count = 9
    d.frames.append(d.frames[0])
    d.frames[0].pixel_sets.clear()
    d.frames[0].pixel_sets[0].blocks.pop()
    assert snapshot(d)[3][0] == ((40, 2, 0, 7, 0, 0, 0, 1), [(9, [(1, 2, [5, 6]), (3, 1, [7])]), (0, [])])
    assert len(d.frames) == 2


def test_colors_are_copies(kivf):
    block = kivf.data().frames[0].pixel_sets[0].blocks[0]
    block.colors.append(1)
    block.colors[0] = 200
    assert block.colors == [5, 6] and block.colors is not block.colors


def test_shadow_run_has_count_but_no_colors(kivf):
    f = kivf.data().frames[1]
    b = f.pixel_sets[0].blocks[0]
    assert (f.is_shadow, type(f.is_shadow), b.color_count, b.colors) == (1, int, 3, [])


@pytest.mark.parametrize("target, attribute, value", [
    (data, "frames", lambda d: []),
    (data, "info", lambda d: d.info),
    (data, "palette", lambda d: zaviv.PalF()),
    (frame0, "pixel_sets", lambda d: []),
    (row0, "blocks", lambda d: []),
    (block0, "colors", lambda d: [1]),
])
def test_containers_are_read_only(kivf, target, attribute, value):
    d = kivf.data()
    before = snapshot(d)
    with pytest.raises(AttributeError):
        setattr(target(d), attribute, value(d))
    assert snapshot(d) == before


def test_info_and_background_are_writable(kivf):
    d = kivf.data()
    info = d.info
    info.speed = 9
    d.info.frame_count = 0xFFFFFFFF
    d.has_background = True
    assert (kivf.data().info.speed, info.frame_count, kivf.data().has_background) == (9, 0xFFFFFFFF, True)


def test_palette_is_shared(kivf):
    d = kivf.data()
    palette = d.palette
    assert d.palette is palette
    palette.colors([palette.get_color(9)] * 256)
    # row 0 of frame 0 paints pixels 1 and 2
    assert images(zaviv.KivFrameBuffer(d).get_buffer())[0][5][4:12] == bytes([9, 246, 63, 255]) * 2


# (element, attribute, value): accepted at the edges of the field's range, refused one past.
ACCEPTED = [
    (frame0, "frame_size", 0xFFFFFFFF), (frame0, "frame_size", 0),
    (frame0, "height", 65535), (frame0, "width", 0), (frame0, "width", 65535),
    (frame0, "y_offset", -32768), (frame0, "y_offset", 32767), (frame0, "x_offset", -32768),
    (frame0, "is_shadow", 255), (frame0, "unk1", 255), (frame0, "unk2", 0),
    (row0, "block_count", 255), (block0, "offset", 255), (block0, "color_count", 0),
    (info, "speed", 0xFFFFFFFF), (info, "frame_count", 0),
]
REFUSED = [
    (frame0, "frame_size", 0x100000000), (frame0, "frame_size", -1),
    (frame0, "height", 65536), (frame0, "width", -1),
    (frame0, "y_offset", 32768), (frame0, "x_offset", -32769),
    (frame0, "is_shadow", 256), (frame0, "is_shadow", 1.5), (frame0, "unk1", -1),
    (row0, "block_count", 256), (block0, "offset", 2.0), (block0, "color_count", "1"),
    (info, "speed", -1), (info, "frame_count", 1 << 32),
]


@pytest.mark.parametrize("target, attribute, value", ACCEPTED)
def test_integer_range_accepted(kivf, target, attribute, value):
    setattr(target(kivf.data()), attribute, value)
    assert getattr(target(kivf.data()), attribute) == value


@pytest.mark.parametrize("target, attribute, value", REFUSED)
def test_integer_range_refused(kivf, target, attribute, value):
    d = kivf.data()
    before = snapshot(d)
    with pytest.raises(TypeError):
        setattr(target(d), attribute, value)
    assert snapshot(d) == before


# Views of frame 1, its row 2 and that row's run 1, taken from a KivF that loaded BIG,
# are used after EVENT; each access prints its value or its IndexError.
GONE_SCRIPT = """
import zaviv

k = zaviv.KivF()
d = k.load({big!r}, io_pal={pal!r})
f = d.frames[1]
s = f.pixel_sets[2]
b = s.blocks[1]
{event}

def attempt(what, action):
    try:
        print(what, action())
    except IndexError as e:
        print(what, "IndexError:", e)

attempt("frame.width", lambda: f.width)
attempt("frame.width=", lambda: setattr(f, "width", 1))
attempt("frame.pixel_sets", lambda: len(f.pixel_sets))
attempt("set.block_count", lambda: s.block_count)
attempt("set.block_count=", lambda: setattr(s, "block_count", 1))
attempt("set.blocks", lambda: len(s.blocks))
attempt("block.offset", lambda: b.offset)
attempt("block.color_count=", lambda: setattr(b, "color_count", 1))
attempt("block.colors", lambda: b.colors)
attempt("frames", lambda: len(d.frames))
"""


def shaped(frames, width=0, rows=0, runs=0, color=0):
    """An animation whose frame 1 (when frames is 2) has rows rows of runs runs each."""
    frame1 = Frame(width=width, rows=[[(0, 1, [color])] * runs] * rows)
    return anim_bytes([Frame(width=1), frame1][:frames])


def outcome(frames, width=0, rows=0, runs=0, color=0):
    """What GONE_SCRIPT prints when the KivF now holds shaped(frames, width, rows, runs, color)."""
    # each view names its own element, however far up the missing element is
    frame_gone = frames < 2
    set_gone = frame_gone or rows < 3
    block_gone = set_gone or runs < 2
    frame_gone = frame_gone and "IndexError: KivFrame 1 no longer exists"
    set_gone = set_gone and "IndexError: KivPixelSet 2 of KivFrame 1 no longer exists"
    block_gone = block_gone and "IndexError: KivPixelBlock 1 of KivPixelSet 2 of KivFrame 1 no longer exists"
    return [
        f"frame.width {frame_gone or width}", f"frame.width= {frame_gone or None}",
        f"frame.pixel_sets {frame_gone or rows}",
        f"set.block_count {set_gone or runs}", f"set.block_count= {set_gone or None}", f"set.blocks {set_gone or runs}",
        f"block.offset {block_gone or 0}", f"block.color_count= {block_gone or None}",
        f"block.colors {block_gone or [color]}", f"frames {frames}",
    ]


AFTER = {  # the shape that the KivF holds after the event: (frames, width, rows, runs, color)
    "destroyed": (0,),
    "fewer_frames": (1,),
    "fewer_rows": (2, 5, 2, 2, 8),
    "fewer_runs": (2, 5, 3, 1, 8),
    "reloaded": (2, 6, 3, 2, 8),
}


@pytest.mark.parametrize("name", AFTER)
def test_views_of_gone_elements(write, pal_path, name):
    big = write("big", shaped(2, 9, 4, 3, 5))
    event = "del k" if name == "destroyed" else f"k.load({write(name, shaped(*AFTER[name]))!r}, io_pal={pal_path!r})"
    script = GONE_SCRIPT.format(big=big, pal=pal_path, event=event)
    result = run_python(script)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines() == outcome(*AFTER[name])
