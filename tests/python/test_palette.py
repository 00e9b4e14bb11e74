import itertools
import os
import pathlib

import pytest

import zaviv
from conftest import run_python
from kivbytes import palette_bytes, solid_palette

OPAQUE_BLACK = (0, 0, 0, 255)
SOLID = solid_palette()
EXTRA = (1, 2, 3, 4)  # a colour that no palette file of these tests holds


def rgba(colors):
    return [(c.r, c.g, c.b, c.a) for c in colors]


@pytest.fixture
def load(write):
    """load(data, model=0, into=None) -> (palette, result): writes data to a new file and
    loads it into `into` or a new palette whose colour model is set to model first."""
    files = itertools.count()

    def _load(data, model=0, into=None):
        p = zaviv.PalF() if into is None else into
        p.color_model(model)
        return p, p.load(write(f"p{next(files)}.pal", data))

    return _load


@pytest.fixture
def entries(load):
    """entries(n) -> n PalFColor objects, SOLID's colours repeated as often as needed."""
    solid = load(palette_bytes(SOLID))[0].colors()

    def _entries(n):
        return (solid * (n // 256 + 1))[:n]

    return _entries


def test_new_palette_is_empty():
    p = zaviv.PalF()
    assert (p.colors(), p.location(), p.location_size(), p.color_model()) == ([], "", 0, 0)


# --- load ------------------------------------------------------------------------------

@pytest.mark.parametrize("n", [1, 255, 256])
def test_load_pads_to_256_with_opaque_black(load, capfd, n):
    p, result = load(palette_bytes(SOLID[:n]))
    assert result == 1
    assert rgba(p.colors()) == SOLID[:n] + [OPAQUE_BLACK] * (256 - n)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("data, count", [
    (b"", 0),
    (palette_bytes(SOLID[:1], count=0), 0),
    (palette_bytes(SOLID + [EXTRA]), 257),
    (palette_bytes(SOLID, count=65535), 65535),
])
def test_load_refuses_count_and_keeps_entries(load, entries, capfd, data, count):
    p = zaviv.PalF()
    p.colors(entries(3))
    assert load(data, into=p)[1] == -2
    assert rgba(p.colors()) == SOLID[:3]
    assert capfd.readouterr() == ("", f"ERROR: Invalid color count: {count}\n")


@pytest.mark.parametrize("data, colors", [
    # Records cut by the end of the file: the missing bytes read as zero.
    (palette_bytes(SOLID[:3])[:4 + 6], [SOLID[0], SOLID[1][:2] + (0, 0), (0, 0, 0, 0)]),
    (palette_bytes(SOLID[:2])[:4], [(0, 0, 0, 0)] * 2),
    # The count's high byte and the model field are missing too: count 5.
    (b"\x05", [(0, 0, 0, 0)] * 5),
])
def test_truncated_file_reads_missing_bytes_as_zero(load, capfd, data, colors):
    p, result = load(data)
    assert result == 1
    assert rgba(p.colors()) == colors + [OPAQUE_BLACK] * (256 - len(colors))
    assert capfd.readouterr() == ("", "")


def test_model_field_of_the_file_has_no_effect(load):
    loads = [load(palette_bytes(SOLID[:7], model=field)) for field in (0, 1, 0xFFFF)]
    assert [r for _, r in loads] == [1, 1, 1]
    assert rgba(loads[1][0].colors()) == rgba(loads[0][0].colors()) == rgba(loads[2][0].colors())


@pytest.mark.parametrize("model, first", [
    (0, (10, 20, 30, 40)),
    (1, (30, 20, 10, 40)),
    (2, (10, 20, 30, 40)),
    (-1, (10, 20, 30, 40)),
    (257, (10, 20, 30, 40)),  # model 1 in its low 16 bits, but load compares all 32
])
def test_colour_model_1_reads_blue_green_red_alpha(load, model, first):
    p, result = load(palette_bytes([(10, 20, 30, 40)]), model=model)
    assert result == 1
    assert rgba(p.colors())[:2] == [first, OPAQUE_BLACK]


def test_load_replaces_every_entry_and_is_repeatable(load, entries):
    p = zaviv.PalF()
    p.colors(entries(300))
    data = palette_bytes(SOLID[5:7])
    assert load(data, into=p)[1] == 1
    first = rgba(p.colors())
    assert first == SOLID[5:7] + [OPAQUE_BLACK] * 254
    assert load(data, into=p)[1] == 1
    assert rgba(p.colors()) == first


def test_load_follows_symlinks(load, write, tmp_path):
    link = tmp_path / "link.pal"
    link.symlink_to(write("real.pal", palette_bytes(SOLID)))
    p = zaviv.PalF()
    assert p.load(str(link)) == 1
    assert rgba(p.colors()) == SOLID


@pytest.mark.parametrize("make_path", [
    lambda tmp: str(tmp / "missing" / "a.pal"),
    lambda tmp: str(tmp / "a.pal"),
    lambda tmp: str(tmp),  # a directory
    lambda tmp: os.devnull,  # a device
])
def test_load_of_what_is_no_readable_regular_file(entries, capfd, tmp_path, make_path):
    path = make_path(tmp_path)
    p = zaviv.PalF()
    p.colors(entries(2))
    assert p.load(path) == -1
    assert rgba(p.colors()) == SOLID[:2]
    assert capfd.readouterr() == ("", f"ERROR: Could not open palette file: {path}\n")


def test_load_of_a_fifo_does_not_wait_for_a_writer(tmp_path):
    # In a subprocess with a time limit: a load that blocks fails the test, not the run.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    r = run_python(f"import zaviv; print(zaviv.PalF().load({str(fifo)!r}))")
    assert (r.returncode, r.stdout, r.stderr) == (0, "-1\n", f"ERROR: Could not open palette file: {fifo}\n")


# --- save ------------------------------------------------------------------------------

@pytest.mark.parametrize("n, load_result", [(0, -2), (1, 1), (255, 1), (256, 1)])
def test_save_writes_count_model_and_every_record(load, entries, tmp_path, n, load_result):
    p = zaviv.PalF()
    p.colors(entries(n))
    p.color_model(3)
    path = str(tmp_path / "out.pal")
    p.save(path)
    data = pathlib.Path(path).read_bytes()
    assert data == palette_bytes(rgba(entries(n)), model=3, count=n)
    assert len(data) == 4 + 4 * n
    assert load(data)[1] == load_result


@pytest.mark.parametrize("n", [257, 300, 65536])
def test_save_of_more_colors_than_a_file_holds_writes_nothing(entries, tmp_path, capfd, n):
    # Such a file would hold a count that no load accepts.
    p = zaviv.PalF()
    p.colors(entries(n))
    folder = tmp_path / "out"
    folder.mkdir()
    old = folder / "old.pal"
    old.write_bytes(b"old palette")
    for path in (old, folder / "new.pal"):
        p.save(str(path))
        assert capfd.readouterr().err == f"ERROR: Invalid color count: {n}\n"
    assert list(folder.iterdir()) == [old] and old.read_bytes() == b"old palette"


@pytest.mark.parametrize("model, field", [
    (0, b"\x00\x00"), (1, b"\x01\x00"), (-1, b"\xff\xff"), (0x12345, b"\x45\x23"),
    (2**31 - 1, b"\xff\xff"), (-2**31, b"\x00\x00"),
])
def test_save_writes_low_16_bits_of_the_colour_model(tmp_path, model, field):
    p = zaviv.PalF()
    p.color_model(model)
    p.save(str(tmp_path / "out.pal"))
    assert (tmp_path / "out.pal").read_bytes() == b"\x00\x00" + field


def test_colour_model_1_round_trip_swaps_on_every_load(load, tmp_path):
    original = palette_bytes([(10, 20, 30, 40)] + SOLID[1:], model=1)
    p, _ = load(original, model=1)
    path = tmp_path / "saved.pal"
    p.save(str(path))
    # Written in r, g, b, a order whatever the model; the model field says 1.
    assert path.read_bytes() == palette_bytes([(30, 20, 10, 40)] + [(b, g, r, a) for r, g, b, a in SOLID[1:]],
                                              model=1)
    assert p.load(str(path)) == 1
    assert rgba(p.colors()) == [(10, 20, 30, 40)] + SOLID[1:]


def test_save_truncates_an_existing_file(entries, write):
    path = write("old.pal", bytes(5000))
    p = zaviv.PalF()
    p.colors(entries(1))
    p.save(path)
    assert pathlib.Path(path).read_bytes() == palette_bytes(SOLID[:1])


def test_save_into_missing_directory_writes_nothing(entries, capfd, tmp_path):
    path = str(tmp_path / "missing" / "out.pal")
    p = zaviv.PalF()
    p.colors(entries(2))
    assert p.save(path) is None
    assert capfd.readouterr() == ("", f"ERROR: Could not open palette file for writing: {path}\n")
    assert not (tmp_path / "missing").exists()


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full to make writes fail")
def test_save_reports_failed_write(entries, capfd):
    p = zaviv.PalF()
    p.colors(entries(256))
    p.save("/dev/full")
    assert capfd.readouterr() == ("", "ERROR: Could not write palette file: /dev/full\n")


@pytest.mark.parametrize("call", ["load", "save"])
def test_path_object_is_refused(tmp_path, call):
    with pytest.raises(TypeError):
        getattr(zaviv.PalF(), call)(tmp_path / "a.pal")
    assert list(tmp_path.iterdir()) == []


# --- get_color -------------------------------------------------------------------------

@pytest.mark.parametrize("n, index", [(0, 0), (3, -1), (3, 3), (256, 256), (256, -2**31), (1, 2**31 - 1)])
def test_get_color_out_of_bounds(entries, capfd, n, index):
    p = zaviv.PalF()
    p.colors(entries(n))
    with pytest.raises(IndexError) as e:
        p.get_color(index)
    assert str(e.value) == "Color index out of bounds"
    assert capfd.readouterr() == ("", f"ERROR: Color index out of bounds: {index}\n")
    assert rgba(p.colors()) == rgba(entries(n))


@pytest.mark.parametrize("index", [0, 1, 255])
def test_get_color_gives_the_entry(load, index):
    p, _ = load(palette_bytes(SOLID))
    assert rgba([p.get_color(index)]) == [SOLID[index]]


@pytest.mark.parametrize("index", [2**31, -2**31 - 1, 1.0])
def test_get_color_refuses_index_outside_int32(entries, capfd, index):
    p = zaviv.PalF()
    p.colors(entries(3))
    with pytest.raises(TypeError):
        p.get_color(index)
    assert capfd.readouterr() == ("", "")


def test_color_results_are_copies(load, entries):
    p, _ = load(palette_bytes(SOLID))
    color, listed = p.get_color(0), p.colors()
    assert listed[0] is not p.colors()[0]
    listed.clear()
    assert len(p.colors()) == 256
    p.colors(entries(6)[5:])
    assert rgba([color]) == [SOLID[0]]


@pytest.mark.parametrize("channel", ["r", "g", "b", "a"])
def test_color_channels_are_read_only(load, channel):
    c = load(palette_bytes(SOLID))[0].get_color(9)
    with pytest.raises(AttributeError):
        setattr(c, channel, 5)
    assert rgba([c]) == [SOLID[9]]


# --- colors setter ---------------------------------------------------------------------

@pytest.mark.parametrize("wrap", [list, tuple, lambda cs: (c for c in cs), lambda cs: map(lambda c: c, cs)])
def test_colors_accepts_sequences_and_iterables_of_colors(entries, wrap):
    c1, c2 = entries(256)[7:9]
    p = zaviv.PalF()
    p.colors(wrap([c1, c2]))
    assert rgba(p.colors()) == [SOLID[7], SOLID[8]]


def test_colors_with_an_empty_list_clears(entries):
    p = zaviv.PalF()
    p.colors(entries(4))
    p.colors([])
    assert p.colors() == []


@pytest.mark.parametrize("make", [
    lambda c: [1, 2], lambda c: "ab", lambda c: b"ab", lambda c: 5, lambda c: None, lambda c: [c, 1],
])
def test_colors_refuses_what_is_no_sequence_of_colors(entries, make):
    p = zaviv.PalF()
    p.colors(entries(2))
    with pytest.raises(TypeError):
        p.colors(make(entries(1)[0]))
    assert rgba(p.colors()) == SOLID[:2]


# --- accessor pairs --------------------------------------------------------------------

@pytest.mark.parametrize("value, read", [
    ("pal/a.pal", "pal/a.pal"), ("", ""), ("pal/\u00e4.pal", "pal/\u00e4.pal"),
    (b"abc", "abc"), (bytearray(b"abc"), "abc"), ("a\0b", "a\0b"),
])
def test_location_round_trip(value, read):
    p = zaviv.PalF()
    assert p.location(value) is None
    assert type(p.location()) is str and p.location() == read


def test_location_that_is_not_utf8_cannot_be_read():
    p = zaviv.PalF()
    p.location(b"a\xffb")
    with pytest.raises(UnicodeDecodeError):
        p.location()
    p.location(b"ok")
    assert p.location() == "ok"


def test_overloads_refuse_other_arguments_listing_both_signatures():
    p = zaviv.PalF()
    p.location("kept")
    with pytest.raises(TypeError) as e:
        p.location(1)
    assert str(e.value) == ("location(): incompatible function arguments. The following argument types are supported:\n"
                            "    1. (self: zaviv.PalF, arg0: str) -> None\n"
                            "    2. (self: zaviv.PalF) -> str\n"
                            f"\nInvoked with: {p!r}, 1")
    for args in [(pathlib.Path("a"),), (None,), ("a", "b")]:
        with pytest.raises(TypeError):
            p.location(*args)
    assert p.location() == "kept"


@pytest.mark.parametrize("name, accepted, refused", [
    ("location_size", [0, 1, 255, 256, 65535, 0xFFFFFFFF], [-1, 2**32, 1.0, "1"]),
    ("color_model", [-2**31, -1, 0, 1, 65535, 2**31 - 1], [2**31, -2**31 - 1, 1.0, "1"]),
])
def test_integer_accessors(name, accepted, refused):
    p = zaviv.PalF()
    accessor = getattr(p, name)
    for value in accepted:
        assert accessor(value) is None
        assert accessor() == value
    for value in refused:
        with pytest.raises(TypeError) as e:
            accessor(value)
        assert f"{name}(): incompatible function arguments" in str(e.value)
        assert accessor() == accepted[-1]


def test_load_and_save_take_the_path_from_their_argument_alone(load, write, tmp_path):
    p = zaviv.PalF()
    p.location(write("named.pal", palette_bytes(SOLID[:1])))
    p.location_size(7)
    assert load(palette_bytes(SOLID), model=1, into=p)[1] == 1
    p.save(str(tmp_path / "saved.pal"))
    assert (p.location(), p.location_size(), p.color_model()) == (str(tmp_path / "named.pal"), 7, 1)
    assert (tmp_path / "named.pal").read_bytes() == palette_bytes(SOLID[:1])
    assert len((tmp_path / "saved.pal").read_bytes()) == 4 + 4 * 256
