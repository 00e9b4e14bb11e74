"""Palette files: each format written and read back through `zaviv palette convert`,
the files that other programs write read by content, and what a format cannot hold."""
import os
import struct

import pytest
from PIL import Image

import zaviv_tools
from kivbytes import palette_bytes
from projects import zaviv

# Opaque colours, a half-transparent one and a fully transparent one.
COLORS = [(0, 0, 0, 255), (255, 128, 1, 255), (10, 20, 30, 128), (200, 201, 202, 0), (9, 8, 7, 255)]
OPAQUE = [c[:3] + (255,) for c in COLORS]
# The transparent index of an .act keeps one fully transparent colour.
ACT = [c[:3] + (0 if c[3] == 0 else 255,) for c in COLORS]
DROPPED = "a {} palette holds no alpha: the alpha of {} of 5 colours ({}) is dropped and they " \
          "become opaque"


@pytest.mark.parametrize("fmt, name, read_back, warning", [
    ("zaviv", "out.pal", COLORS, None),
    ("gpl", "out.gpl", COLORS, None),
    ("jasc", "out.pal", OPAQUE, DROPPED.format("jasc", 2, "entries 2, 3")),
    ("act", "out.act", ACT, DROPPED.format("act", 1, "entry 2")),
    ("paintnet", "out.txt", COLORS, None),
    ("hex", "out.hex", OPAQUE, DROPPED.format("hex", 2, "entries 2, 3")),
    ("png", "out.png", COLORS, None),
])
def test_each_format_both_ways(tmp_path, fmt, name, read_back, warning):
    (tmp_path / "in.pal").write_bytes(palette_bytes(COLORS))
    r = zaviv("palette", "convert", "in.pal", name, "--to", fmt, cwd=tmp_path)
    assert (r.returncode, r.stdout) == (0, f"in.pal -> {name}: 5 colours\n")
    assert r.stderr == ("" if warning is None else f"zaviv: warning: {warning}\n")
    # Found again by its content: the JASC palette, named .pal like ours, too.
    assert zaviv_tools.detect_format(tmp_path / name) == fmt
    assert zaviv_tools.read_palette(tmp_path / name) == read_back
    r = zaviv("palette", "convert", name, "back.pal", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert zaviv_tools.read_palette(tmp_path / "back.pal", "zaviv") == read_back

    if warning is not None:
        r = zaviv("palette", "convert", "in.pal", "strict." + fmt, "--to", fmt, "--strict", cwd=tmp_path)
        assert (r.returncode, r.stderr) == (1, f"zaviv: error: {warning}\n")
        assert not (tmp_path / f"strict.{fmt}").exists()


def test_convert_makes_a_missing_folder_and_strict_leaves_none(tmp_path):
    (tmp_path / "in.pal").write_bytes(palette_bytes(COLORS))
    r = zaviv("palette", "convert", "in.pal", "new/deeper/out.hex", "--strict", cwd=tmp_path)
    assert (r.returncode, r.stderr, os.path.exists(tmp_path / "new")) == \
           (1, f"zaviv: error: {DROPPED.format('hex', 2, 'entries 2, 3')}\n", False)
    r = zaviv("palette", "convert", "in.pal", "new/deeper/out.hex", cwd=tmp_path)
    assert r.returncode == 0 and zaviv_tools.read_palette(tmp_path / "new/deeper/out.hex") == OPAQUE


def test_gimp_palettes_with_alpha_are_read_and_written_with_it(tmp_path):
    # As pixel editors write them: a Channels line, then R G B A and a name.
    (tmp_path / "a.gpl").write_text("GIMP Palette\nName: team\nChannels: RGBA\n#\n0 0 0 0 clear\n"
                                    "255 128 1 255\tOrange\n10 20 30 128 Shade\n")
    assert zaviv_tools.read_palette(tmp_path / "a.gpl") == [(0, 0, 0, 0), (255, 128, 1, 255), (10, 20, 30, 128)]
    (tmp_path / "in.pal").write_bytes(palette_bytes(COLORS))
    assert zaviv("palette", "convert", "in.pal", "out.gpl", cwd=tmp_path).returncode == 0
    assert (tmp_path / "out.gpl").read_text().splitlines()[:6] == [
        "GIMP Palette", "Name: zaviv", "Columns: 16", "Channels: RGBA", "  0   0   0 255\tIndex 0",
        "255 128   1 255\tIndex 1"]
    # Opaque colours keep the three numbers that every GIMP reads.
    (tmp_path / "in.pal").write_bytes(palette_bytes(OPAQUE))
    assert zaviv("palette", "convert", "in.pal", "opaque.gpl", cwd=tmp_path).returncode == 0
    assert (tmp_path / "opaque.gpl").read_text().splitlines()[3:5] == ["#", "  0   0   0\tIndex 0"]


GIMP = """GIMP Palette
Name: Two tones
Columns: 4
# a comment
  0   0   0\tBlack
255\t128  1 Orange glow

"""
PAINTNET = "; paint.net Palette File\n; Lines that start with a semicolon are comments\nFF000000\n80FF8001\n"


@pytest.mark.parametrize("name, data, fmt", [
    ("a.gpl", GIMP.encode(), "gpl"),
    ("a.txt", GIMP.encode(), "gpl"),
    ("a.pal", b"JASC-PAL\n0100\n2\n0 0 0\n255 128 1\n", "jasc"),
    ("a.pal", b"JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n255 128 1\r\n", "jasc"),
    ("a.txt", PAINTNET.encode(), "paintnet"),
    ("a.dat", b"#000000\n#ff8001\n", "hex"),
    ("a.hex", b"000000\r\nFF8001\r\n", "hex"),
    ("a.act", bytes([0, 0, 0, 255, 128, 1]) + bytes(762) + struct.pack(">HH", 2, 0xFFFF), "act"),
    # Written by a program with the colour model field 1: the records are still RGBA.
    ("a.bin", palette_bytes([(0, 0, 0, 255), (255, 128, 1, 255)], model=1), "zaviv"),
])
def test_files_of_other_programs_are_read_by_their_content(tmp_path, name, data, fmt):
    (tmp_path / name).write_bytes(data)
    colors = [(0, 0, 0, 255), (255, 128, 1, 128 if fmt == "paintnet" else 255)]
    assert zaviv_tools.detect_format(tmp_path / name) == fmt
    assert zaviv_tools.read_palette(tmp_path / name) == colors


def test_an_act_of_768_bytes_holds_256_colours_and_a_png_without_our_count_its_distinct_colours(tmp_path):
    (tmp_path / "a.act").write_bytes(bytes(range(256)) * 3)
    colors = zaviv_tools.read_palette(tmp_path / "a.act")
    assert len(colors) == 256 and colors[:2] == [(0, 1, 2, 255), (3, 4, 5, 255)]
    strip = Image.new("RGBA", (4, 1))
    strip.putdata([(1, 2, 3, 255), (4, 5, 6, 7), (1, 2, 3, 255), (0, 0, 0, 0)])
    strip.save(tmp_path / "strip.png")
    assert zaviv_tools.read_palette(tmp_path / "strip.png") == [(1, 2, 3, 255), (4, 5, 6, 7), (0, 0, 0, 0)]


@pytest.mark.parametrize("name, data, message", [
    ("a.dat", b"hello\n", "{path}: not a palette file of a known format (zaviv, gpl, jasc, act, paintnet, hex, png)"),
    ("a.pal", b"RIFF\x10\0\0\0PAL data", "{path}: a RIFF palette, which zaviv does not read"),
    ("a.pal", palette_bytes([]), "{path}: not a zaviv palette: its colour count is 0, not 1 to 256"),
    ("a.gpl", b"GIMP Palette\n1 2\n", "{path}: not a gpl palette: a colour line holds fewer than the 3 numbers "
                                       "R G B"),
    ("a.gpl", b"GIMP Palette\n1 2 300\n", "{path}: not a gpl palette: 300 is not a colour value from 0 to 255"),
    ("a.pal", b"JASC-PAL\n0100\n3\n1 2 3\n", "{path}: not a jasc palette: it announces 3 colours and holds 1"),
    ("a.txt", b"; only a comment\n", "{path}: the paintnet palette holds no colours"),
])
def test_what_is_not_a_palette_is_refused_with_the_reason(tmp_path, name, data, message):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(zaviv_tools.PaletteError) as caught:
        zaviv_tools.read_palette(path)
    assert str(caught.value) == message.format(path=path)
    r = zaviv("palette", "show", path)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"zaviv: error: {message.format(path=path)}\n")


@pytest.mark.parametrize("colors, name, fmt, message", [
    ([(1, 2, 3, 255)] * 257, "a.pal", None, "a zaviv palette holds at most 256 colours, not 257"),
    ([(1, 2, 3, 255)] * 257, "a.act", None, "a act palette holds at most 256 colours, not 257"),
    ([], "a.pal", None, "a palette needs at least one colour"),
    ([(1, 2, 3, 255)], "a.pal", "bmp", "unknown palette format 'bmp'; choose from zaviv, gpl, jasc, act, paintnet, "
                                       "hex, png"),
    ([(1, 2, 3, 255)], "a.colors", None, "{path}: cannot tell the format from the extension; name one of zaviv, gpl, "
                                         "jasc, act, paintnet, hex, png"),
])
def test_what_a_format_cannot_hold_at_all_is_refused_before_writing(tmp_path, colors, name, fmt, message):
    path = tmp_path / name
    with pytest.raises(zaviv_tools.PaletteError) as caught:
        zaviv_tools.write_palette(colors, path, fmt)
    assert str(caught.value) == message.format(path=path)
    assert not path.exists()


def test_paintnet_beyond_96_colours_is_a_warning_and_strict_refuses(tmp_path):
    colors = [(i, i, i, 255) for i in range(100)]
    assert zaviv_tools.write_palette(colors, tmp_path / "a.txt") == ["Paint.NET shows only the first 96 of 100 colours"]
    assert zaviv_tools.read_palette(tmp_path / "a.txt") == colors
    with pytest.raises(zaviv_tools.PaletteError, match="^Paint.NET shows only the first 96 of 100 colours$"):
        zaviv_tools.write_palette(colors, tmp_path / "b.txt", strict=True)


def test_show_lists_the_colours_and_draws_the_swatch(tmp_path):
    (tmp_path / "p.pal").write_bytes(palette_bytes(COLORS))
    r = zaviv("palette", "show", "p.pal", "--out", "swatch.png", "--cell", "2", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["p.pal: zaviv, 5 colours",
                                     "    0  #000000ff    0   0   0 255",
                                     "    1  #ff8001ff  255 128   1 255",
                                     "    2  #0a141e80   10  20  30 128",
                                     "    3  #c8c9ca00  200 201 202   0",
                                     "    4  #090807ff    9   8   7 255"]
    swatch = Image.open(tmp_path / "swatch.png")
    assert swatch.size == (10, 2)
    assert [swatch.getpixel((2 * i + 1, 1)) for i in range(5)] == COLORS
