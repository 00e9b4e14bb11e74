"""KivF.load as Python sees it: the file layout, finding the palette, files that end early,
the bound on frames past the end, and each load starting afresh."""
import os
import pathlib
import subprocess

import pytest

import zaviv
from conftest import run_python
from kivbytes import EXAMPLE_ONE, EXAMPLE_TWO, Frame, anim_bytes, palette_bytes
from kivmodel import colors, frame_model, frame_values, images, snapshot

PAL = "pal/a.pal"


def no_palette(path=""):
    """The stderr of a load whose palette path does not give a palette to a new KivF."""
    return f"ERROR: Could not open palette file: {path}\nERROR: No palette data available!\n"

# solid_palette entries 5, 6 and 7
C5, C6, C7 = (5, 250, 35, 255), (6, 249, 42, 255), (7, 248, 49, 255)
CLEAR, BLACK = (0, 0, 0, 0), (0, 0, 0, 255)


def px(*pixels):
    return bytes(b for p in pixels for b in p)


EXAMPLE_ONE_FRAMES = [((32, 2, 0, 4, -3, 1, 0, 1), [(1, [(1, 2, [5, 6])]), (0, [])])]
EXAMPLE_ONE_IMAGES = [(4, 2, 1, -3, 4, px(CLEAR, C5, C6, CLEAR, *[CLEAR] * 4))]
EXAMPLE_TWO_FRAMES = [((0, 2, 1, 3, 0, 0, 0, 1), [(1, [(0, 3, [])]), (0, [])]),
                      ((0, 1, 0, 1, 0, 0, 0, 1), [(1, [(0, 1, [7])])])]
EXAMPLE_TWO_IMAGES = [(3, 2, 0, 0, 4, px(BLACK, BLACK, BLACK, *[CLEAR] * 3)), (1, 1, 0, 0, 4, px(C7))]


@pytest.fixture
def project(tmp_path, write, palette256):
    """tmp_path/p with the palette p/pal/a.pal; gives p."""
    write("p/" + PAL, palette256[1])
    return tmp_path / "p"


@pytest.fixture
def pal_path(project):
    return str(project / PAL)


def test_new_kivf(write, pal_path):
    k = zaviv.KivF()
    d = k.data()
    assert (snapshot(d), type(d.palette), k.get_frame_buffer()) == ((0, 0, False, [], "", 0), zaviv.PalF, [])
    k.load(write("one", EXAMPLE_ONE), io_pal=pal_path)
    first, second = k.get_frame_buffer(), k.get_frame_buffer()
    assert first is not second and first[0] is not second[0]
    assert images(first) == images(second) == EXAMPLE_ONE_IMAGES


@pytest.mark.parametrize("via_io_pal", [False, True], ids=["search", "io_pal"])
def test_example_one(project, write, via_io_pal, palette256, capfd):
    # Searched upwards from p/anims/walk; given as io_pal, the animation lies outside p.
    path = write("elsewhere/walk" if via_io_pal else "p/anims/walk/w", EXAMPLE_ONE)
    k = zaviv.KivF()
    d = k.load(path, io_pal=str(project / PAL) if via_io_pal else "")
    assert d is k.data()
    location = str(project / PAL) if via_io_pal else PAL
    assert snapshot(d) == (100, 1, False, EXAMPLE_ONE_FRAMES, location, 10)
    assert colors(d.palette) == palette256[0]
    assert images(k.get_frame_buffer()) == EXAMPLE_ONE_IMAGES
    assert capfd.readouterr() == ("", "")


def test_example_two(write, pal_path):
    k = zaviv.KivF()
    d = k.load(write("two", EXAMPLE_TWO), 0, pal_path)
    assert snapshot(d) == (10, 2, True, EXAMPLE_TWO_FRAMES, pal_path, 1)
    assert type(d.frames[0].is_shadow) is int
    assert images(k.get_frame_buffer()) == EXAMPLE_TWO_IMAGES


def test_io_pal_relative_to_cwd(tmp_path, project, write, monkeypatch, palette256):
    path = write("elsewhere/walk", EXAMPLE_ONE)
    monkeypatch.chdir(project)
    d = zaviv.KivF().load(path, io_pal=PAL)
    assert (d.palette.location(), d.palette.location_size()) == (PAL, 10)
    assert colors(d.palette) == palette256[0]


@pytest.mark.parametrize("reference, terminate, location, found", [
    (b"pal/a.pal", True, "pal/a.pal", True),
    (b"pal/a.pal\0rest", True, "pal/a.pal", True),
    (b"pal/a.pal", False, "pal/a.pal", True),  # no zero byte: used whole
    (b"", False, "", False),  # N = 0: the animation's own directory, not a palette file
], ids=["terminated", "zero-inside", "no-zero", "N=0"])
def test_stored_reference(project, write, reference, terminate, location, found, capfd):
    data = anim_bytes([Frame(width=1, rows=[[(0, 1, [5])]])], speed=9, reference=reference, terminate=terminate)
    path = write("p/anims/walk", data)
    k = zaviv.KivF()
    d = k.load(path)
    assert (d is not None) == found
    n = len(reference) + terminate
    assert snapshot(k.data()) == (9, 1, False, [((0, 1, 0, 1, 0, 0, 0, 1), [(1, [(0, 1, [5])])])], location, n)
    assert capfd.readouterr().err == ("" if found else no_palette(project / "anims"))


def test_missing_file_changes_nothing(write, pal_path, tmp_path):
    k = zaviv.KivF()
    d = k.load(write("walk", EXAMPLE_ONE), io_pal=pal_path)
    before, pictures = snapshot(d), images(k.get_frame_buffer())
    assert k.load(str(tmp_path / "missing"), io_pal=pal_path) is None
    assert k.data() is d
    assert (snapshot(d), images(k.get_frame_buffer())) == (before, pictures)


@pytest.mark.parametrize("flag, has_background, widths", [
    (0, False, [1, 2]),
    (1, True, [1, 2, 3]),
    (255, True, [1, 2, 3]),
])
def test_magic_header_flag(write, pal_path, flag, has_background, widths):
    frames = [Frame(width=w, rows=[[(0, 1, [w])]]) for w in (1, 2, 3)]
    data = anim_bytes(frames[:2], background=frames[2], magic=True, flag=flag)
    k = zaviv.KivF()
    d = k.load(write("walk", data), io_pal=pal_path)
    assert (d.has_background, d.info.frame_count) == (has_background, len(widths))
    assert [f.width for f in d.frames] == widths


def test_no_palette_found_keeps_frames(write, capfd):
    k = zaviv.KivF()
    assert k.load(write("a/walk", EXAMPLE_ONE)) is None
    assert capfd.readouterr().err == no_palette()
    assert snapshot(k.data()) == (100, 1, False, EXAMPLE_ONE_FRAMES, PAL, 10)
    assert k.get_frame_buffer() == []


def test_empty_reference_names_the_directory(write, tmp_path, capfd):
    # The empty reference finds the animation's own directory, which is no palette file.
    assert zaviv.KivF().load(write("a/two", EXAMPLE_TWO)) is None
    assert capfd.readouterr().err == no_palette(tmp_path / "a")


SHADOW_ROWS = [[(1, 2, [])], [], [(0, 255, [])]]


@pytest.mark.parametrize("frames, shape", [
    ([Frame(height_word=0x8103, shadow=True, rows=SHADOW_ROWS)], [(1, 3)]),
    ([Frame(height_word=0x8005, shadow=True, rows=SHADOW_ROWS + [[], []])], [(1, 5)]),
    # After a shadow frame only the low byte of a height word counts: 0x0120 is 32 rows.
    ([Frame(height_word=0x8001, shadow=True, rows=[[]]), Frame(height_word=0x0120, rows=[[]] * 32)],
     [(1, 1), (0, 32)]),
    # bits 8 to 14 of a shadow frame's height word are ignored
    ([Frame(height_word=0xFF02, shadow=True, rows=[[], []])], [(1, 2)]),
    ([Frame(height_word=0x0120, rows=[[]] * 288)], [(0, 288)]),
], ids=["03-81", "05-80", "shadow-mode", "FF-02", "no-shadow-mode"])
def test_height_word(write, pal_path, frames, shape):
    # A zero frame follows: reading too many or too few rows would shift it.
    data = anim_bytes(frames + [Frame(width=9)])
    k = zaviv.KivF()
    d = k.load(write("walk", data), io_pal=pal_path)
    assert [(f.is_shadow, f.height) for f in d.frames] == shape + [(0, 0)]
    assert d.frames[-1].width == 9
    for frame, f in zip(frames, d.frames):
        assert frame_values(f)[1] == frame_model(frame)[1]


def test_run_of_zero_colors_has_no_index_bytes(write, pal_path):
    frame = Frame(width=9, rows=[[(2, 0, []), (1, 1, [9]), (0, 0, [])], [(3, 1, [4])]])
    k = zaviv.KivF()
    d = k.load(write("walk", anim_bytes([frame])), io_pal=pal_path)
    assert snapshot(d)[3] == [frame_model(frame)]


def test_file_ending_after_frame_count(write, pal_path):
    k = zaviv.KivF()
    d = k.load(write("walk", anim_bytes(stored_count=3)), io_pal=pal_path)
    assert d is k.data()
    assert snapshot(d)[:4] == (0, 3, False, [((0,) * 8, [])] * 3)
    assert images(k.get_frame_buffer()) == [(0, 0, 0, 0, 4, b"")] * 3


@pytest.mark.parametrize("data", [b"", b"\x07", b"\x07\x01\x02", b"FAT"])
def test_file_shorter_than_four_bytes(write, pal_path, data):
    k = zaviv.KivF()
    assert k.load(write("walk", data), io_pal=pal_path) is None
    assert snapshot(k.data())[:4] == (int.from_bytes(data, "little"), 0, False, [])


def test_color_profile_has_no_effect(write, pal_path):
    path = write("two", EXAMPLE_TWO)
    results = []
    for profile in (0, 7):
        k = zaviv.KivF()
        d = k.load(path, profile, pal_path)
        results.append((snapshot(d), colors(d.palette), images(k.get_frame_buffer())))
    assert results[0] == results[1]


def test_second_load_fills_the_same_kivdata(write, pal_path):
    k = zaviv.KivF()
    d = k.load(write("one", EXAMPLE_ONE), io_pal=pal_path)
    assert k.load(write("two", EXAMPLE_TWO), io_pal=pal_path) is d
    assert snapshot(d)[3] == EXAMPLE_TWO_FRAMES
    assert images(k.get_frame_buffer()) == EXAMPLE_TWO_IMAGES


def test_kivf_gone_after_one_expression(write, pal_path):
    d = zaviv.KivF().load(write("one", EXAMPLE_ONE), io_pal=pal_path)
    assert (d.frames, d.info.frame_count, d.palette.location()) == ([], 1, pal_path)


def test_load_signature(write, pal_path):
    path = write("one", EXAMPLE_ONE)
    k, positional = zaviv.KivF(), zaviv.KivF()
    d = k.load(file_name=path, io_pal=pal_path)
    assert snapshot(d) == snapshot(positional.load(path, 0, pal_path))
    assert snapshot(d) == (100, 1, False, EXAMPLE_ONE_FRAMES, pal_path, 10)
    with pytest.raises(TypeError):
        k.load(pathlib.Path(path))
    with pytest.raises(TypeError):
        k.load(path, io_pal=pathlib.Path(pal_path))


# The frames that begin inside a file are at most ceil(bytes after the count / 14); at
# most 65536 more may lie past its end.
@pytest.mark.parametrize("stored, background, tail, past_end", [
    (65536, False, 0, None),
    (65537, False, 0, 65537),
    (65535, True, 0, None),
    (65536, True, 0, 65537),
    (65538, False, 15, None),
    (65539, False, 15, 65537),
    (65537, False, 14, None),
    (65538, False, 14, 65537),
    (0xFFFFFFFF, True, 0, 0x100000000),
])
def test_frame_count_bound(write, pal_path, stored, background, tail, past_end):
    k = zaviv.KivF()
    d = k.load(write("one", EXAMPLE_ONE), io_pal=pal_path)
    before, pictures = (snapshot(d), colors(d.palette)), images(k.get_frame_buffer())
    data = anim_bytes(stored_count=stored, magic=background, flag=1) + bytes(tail)
    path = write("many", data)
    total = stored + background
    if past_end is None:
        assert k.load(path, io_pal=pal_path) is d
        assert (d.info.frame_count, len(d.frames), len(k.get_frame_buffer())) == (total, total, total)
        return
    with pytest.raises(ValueError) as error:
        k.load(path, io_pal=pal_path)
    assert str(error.value) == f"frame_count {total} is more than the file holds: at least {past_end} frames " \
                               "would lie past its end, and at most 65536 may"
    # A load that raises changes nothing: the previous file is there as it was.
    assert ((snapshot(d), colors(d.palette)), images(k.get_frame_buffer())) == (before, pictures)


# Each load decodes its file as a fresh KivF would: nothing of the previous file leaks.
TALL = Frame(width=1, rows=[[(0, 1, [3])]] * 300)
FRESH_CASES = {
    "background-then-plain": (anim_bytes([Frame(width=1)], background=Frame(width=2)),
                              anim_bytes([Frame(width=3)]), lambda d: (d.has_background, len(d.frames)),
                              (False, 1)),
    "shadow-then-tall": (anim_bytes([Frame(width=1, shadow=True, rows=[[]])]), anim_bytes([TALL]),
                         lambda d: (d.frames[0].height, frame_values(d.frames[0])[1][299]), (300, (1, [(0, 1, [3])]))),
    "long-then-short": (anim_bytes([Frame(width=1)], speed=0xAABBCCDD), b"\x05\x00",
                        lambda d: (d.info.speed, d.info.frame_count), (5, 0)),
    "short-count": (anim_bytes([Frame(width=1)] * 7, speed=0xAABBCCDD), b"\x01\0\0\0\x01\0\0\0\0\x02",
                    lambda d: (d.info.speed, d.info.frame_count, len(d.frames)), (1, 2, 2)),
}


@pytest.mark.parametrize("first, second, what, expected", FRESH_CASES.values(), ids=FRESH_CASES)
def test_each_load_starts_afresh(write, pal_path, first, second, what, expected):
    k = zaviv.KivF()
    k.load(write("first", first), io_pal=pal_path)
    path = write("second", second)
    k.load(path, io_pal=pal_path)
    assert what(k.data()) == expected
    fresh = zaviv.KivF()
    fresh.load(path, io_pal=pal_path)
    assert snapshot(k.data()) == snapshot(fresh.data())
    assert images(k.get_frame_buffer()) == images(fresh.get_frame_buffer())


@pytest.mark.parametrize("bad_palette, message", [
    (palette_bytes([], count=0), "ERROR: Invalid color count: 0"),
    (None, "ERROR: Could not open palette file: {}"),
], ids=["count-0", "missing"])
def test_palette_that_fails_leaves_no_colors_of_a_previous_load(write, tmp_path, pal_path, bad_palette, message,
                                                                  capfd):
    # A reused KivF gives what a fresh one gives: no colours, no images, None.
    bad = write("bad.pal", bad_palette) if bad_palette is not None else str(tmp_path / "bad.pal")
    fresh = zaviv.KivF()
    assert fresh.load(write("two", EXAMPLE_TWO), io_pal=bad) is None
    k = zaviv.KivF()
    d = k.load(write("one", EXAMPLE_ONE), io_pal=pal_path)
    capfd.readouterr()
    assert k.load(write("two", EXAMPLE_TWO), io_pal=bad) is None
    assert capfd.readouterr().err == message.format(bad) + "\nERROR: No palette data available!\n"
    assert (colors(d.palette), k.get_frame_buffer()) == ([], [])
    assert snapshot(d) == snapshot(fresh.data())


def test_load_that_raises_changes_nothing(write, pal_path):
    # Images over the budget: refused after decoding, before anything is put in place.
    k = zaviv.KivF()
    d = k.load(write("one", EXAMPLE_ONE), io_pal=pal_path)
    before = snapshot(d), colors(d.palette), images(k.get_frame_buffer())
    with pytest.raises(MemoryError):
        k.load(write("huge", anim_bytes([Frame(width=65535, height_word=32767)], reference=b"x.pal")),
               io_pal=pal_path)
    assert (snapshot(d), colors(d.palette), images(k.get_frame_buffer())) == before


def test_absolute_reference_is_not_followed(write, tmp_path, palette256, capfd):
    # The palette exists at the absolute path: a hostile file must not get it read.
    target = write("secret/a.pal", palette256[1])
    k = zaviv.KivF()
    assert k.load(write("p/anim", anim_bytes([Frame(rows=[[(0, 1, [1])]])], reference=target.encode()))) is None
    assert capfd.readouterr().err == (f"ERROR: Could not open palette file: {target}\n"
                                      "ERROR: No palette data available!\n")
    assert (colors(k.data().palette), k.data().palette.location()) == ([], target)
    # The same palette by a relative reference, and with ".." in it, is found.
    assert k.load(write("p/q/anim", anim_bytes([Frame(rows=[[(0, 1, [1])]])], reference=b"../../secret/a.pal")))


def test_only_a_regular_file_is_read(write, tmp_path, pal_path):
    # A FIFO without a writer would block and a device never end: each gives None at
    # once and leaves the KivF as a path that cannot be opened does. In a fresh
    # interpreter, so that a load that blocks fails the test instead of hanging it.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    one = write("one", EXAMPLE_ONE)
    r = run_python(f"""
import zaviv
k = zaviv.KivF()
d = k.load({one!r}, io_pal={pal_path!r})
before = (d.info.speed, len(d.frames), len(k.get_frame_buffer()))
for path in [{str(fifo)!r}, "/dev/zero", "/dev/stdin", {str(tmp_path)!r}]:
    assert k.load(path, io_pal={pal_path!r}) is None, path
    assert (d.info.speed, len(d.frames), len(k.get_frame_buffer())) == before, path
print("ok")
""", stdin=subprocess.PIPE)
    assert (r.returncode, r.stdout, r.stderr) == (0, "ok\n", "")


@pytest.mark.parametrize("call", [
    lambda k, ok, pal: k.load("anim\0.bak"),
    lambda k, ok, pal: k.load(ok, io_pal=pal + "\0x"),
    lambda k, ok, pal: k.load(ok, 0, "\0"),
    lambda k, ok, pal: zaviv.PalF().load(pal + "\0x"),
], ids=["load", "io_pal", "io_pal-only-null", "palette-load"])
def test_path_with_a_null_byte_is_refused(write, pal_path, call):
    k = zaviv.KivF()
    ok = write("anim", EXAMPLE_ONE)
    with pytest.raises(ValueError) as e:
        call(k, ok, pal_path)
    assert str(e.value) == "embedded null byte"
    assert k.data().frames == []
