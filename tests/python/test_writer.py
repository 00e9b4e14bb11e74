"""KivF.save compared byte for byte with files that kivbytes builds: the palette
reference, the header, the frame fields the writer computes, and what it writes when
it refuses or fails."""
import os
import pathlib
import stat
import subprocess

import pytest

import zaviv
from conftest import run_python
from kivbytes import Frame, anim_bytes
from kivmodel import apply, block0, data, frame0, info

ONE = Frame(width=4, y_offset=-3, x_offset=1, frame_size=32, rows=[[(1, 2, [5, 6])], []])
FRAMES = [Frame(width=w, x_offset=-w, rows=[[(0, 1, [w])], [(w, 2, [1, 2]), (0, 0, [])]]) for w in (1, 2, 3)]


@pytest.fixture
def pal_path(write, palette256):
    return write("in/a.pal", palette256[1])


@pytest.fixture
def load(write, pal_path):
    """load(data) gives a KivF that loaded data (with the palette in/a.pal)."""
    def _load(data):
        k = zaviv.KivF()
        k.load(write("in/anim", data), io_pal=pal_path)
        return k
    return _load


def save(k, tmp_path, **paths):
    """Saves with project root tmp_path and palette tmp_path/out.pal unless told otherwise;
    gives the bytes of the animation file."""
    args = {"file_name": str(tmp_path / "out.anim"), "project_root": str(tmp_path),
            "palette_path": str(tmp_path / "out.pal"), **paths}
    assert k.save(**args) is None
    return pathlib.Path(args["file_name"]).read_bytes()


def files(tmp_path):
    """Every file below tmp_path with its bytes."""
    return {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}


@pytest.mark.parametrize("root, palette, reference, written", [
    ("p", "{t}/p/pal/a.pal", "pal/a.pal", "p/pal/a.pal"),
    ("{t}/p", "{t}/q/a.pal", "../q/a.pal", "q/a.pal"),
    ("{t}/p", "{t}/p/missing/../pal/a.pal", "pal/a.pal", "p/pal/a.pal"),  # written at the normalised path
    ("{t}/link", "p/pal/a.pal", "pal/a.pal", "p/pal/a.pal"),  # the link resolved
    ("{t}/r", "{t}/r", ".", "r"),  # equal paths, neither existing
    ("", "{t}/p/pal/a.pal", "", "p/pal/a.pal"),  # cannot be related
    ("{t}", "a.pal", "", "a.pal"),  # nothing of a.pal exists: it stays relative, so unrelated
], ids=["below", "sibling", "normalised", "symlink", "equal", "unrelated", "relative-unrelated"])
def test_palette_reference(tmp_path, load, monkeypatch, palette256, root, palette, reference, written):
    for d in ("p/pal", "q"):
        (tmp_path / d).mkdir(parents=True)
    (tmp_path / "link").symlink_to(tmp_path / "p")
    monkeypatch.chdir(tmp_path)
    k = load(anim_bytes([ONE], speed=100, reference=b"x"))
    data = save(k, tmp_path, project_root=root.format(t=tmp_path), palette_path=palette.format(t=tmp_path))
    assert data == anim_bytes([ONE], speed=100, reference=reference.encode())
    assert data[4:8] == (len(reference) + 1).to_bytes(4, "little")
    assert (tmp_path / written).read_bytes() == palette256[1]


MAGIC = b"FATZ\0\0\0\0\x01"
OUT = b"out.pal"  # the reference that save() below writes by default


@pytest.mark.parametrize("loaded, edits, expected", [
    (anim_bytes(FRAMES), [], anim_bytes(FRAMES, reference=OUT)),
    (anim_bytes(FRAMES[:2], background=FRAMES[2]), [],
     MAGIC + anim_bytes(FRAMES[:2], background=FRAMES[2], reference=OUT)[9:]),
    (anim_bytes(FRAMES), [(data, "has_background", True)],
     anim_bytes(FRAMES[:2], background=FRAMES[2], reference=OUT)),
    (anim_bytes(FRAMES[:2], background=FRAMES[2]), [(data, "has_background", False)],
     anim_bytes(FRAMES, reference=OUT)),
    (anim_bytes(FRAMES, magic=True, flag=0), [], anim_bytes(FRAMES, reference=OUT)),
    # Without the header a speed spelling "FATZ" would read back as the header itself.
    (anim_bytes(FRAMES, magic=True, flag=0, speed=int.from_bytes(b"FATZ", "little")), [],
     anim_bytes(FRAMES, magic=True, flag=0, speed=int.from_bytes(b"FATZ", "little"), reference=OUT)),
], ids=["plain", "background", "background-set", "background-cleared", "flag-0", "speed-spells-magic"])
def test_magic_header_and_stored_count(tmp_path, load, loaded, edits, expected):
    k = load(loaded)
    apply(k.data(), edits)
    assert save(k, tmp_path) == expected


TALL = [[(0, 1, [7])], [(2, 3, [1, 2, 3])]] * 150


@pytest.mark.parametrize("loaded, edits, written", [
    (FRAMES[:1], [(frame0, "is_shadow", 255)], [Frame(width=1, x_offset=-1, rows=FRAMES[0].rows, shadow=True)]),
    ([Frame(width=1, rows=[[(0, 1, [4])]], shadow=True)], [(block0, "color_count", 255)],
     [Frame(width=1, rows=[[(0, 255, [])]], shadow=True)]),
    ([Frame(rows=[[(0, 2, [4, 5])]])], [(block0, "color_count", 1)], [Frame(rows=[[(0, 1, [4])]])]),
    ([Frame(frame_size=9, rows=[[(0, 2, [4, 5])]])], [(frame0, "frame_size", 0xFFFFFFFF), (block0, "offset", 255)],
     [Frame(frame_size=0xFFFFFFFF, rows=[[(255, 2, [4, 5])]])]),
    ([Frame(unk1=7, unk2=9)], [], [Frame(unk1=0, unk2=1)]),
    (FRAMES, [(info, "frame_count", 1)], FRAMES[:1]),
    (FRAMES, [(info, "frame_count", 0)], []),
], ids=["shadow-255", "shadow-count", "fewer-colors", "frame-size", "unk", "frame-count-1", "frame-count-0"])
def test_frame_fields(tmp_path, load, loaded, edits, written):
    k = load(anim_bytes(loaded, speed=0xFFFFFFFF))
    apply(k.data(), edits)
    assert save(k, tmp_path) == anim_bytes(written, speed=0xFFFFFFFF, reference=OUT)


def test_height_word_of_300_rows(tmp_path, load):
    k = load(anim_bytes([Frame(width=2, rows=TALL)]))
    header = 4 + 4 + len(b"out.pal\0") + 4
    assert save(k, tmp_path)[header + 4:header + 6] == b"\x2c\x01"


def test_unk_bytes_are_set_in_memory(tmp_path, load):
    k = load(anim_bytes([Frame(unk1=7, unk2=9)] * 2))
    save(k, tmp_path)
    assert [(f.unk1, f.unk2) for f in k.data().frames] == [(0, 1)] * 2


def test_animation_file_that_cannot_be_opened(tmp_path, load, capfd):
    k = load(anim_bytes([Frame(unk1=7, unk2=9)]))
    capfd.readouterr()
    before = files(tmp_path)
    target = str(tmp_path / "missing" / "out.anim")
    assert k.save(target, str(tmp_path), str(tmp_path / "out.pal")) is None
    assert capfd.readouterr() == ("", f"ERROR: Could not open animation file for writing: {target}\n")
    assert files(tmp_path) == before
    assert (k.data().frames[0].unk1, k.data().frames[0].unk2) == (7, 9)


def test_palette_file_that_cannot_be_opened(tmp_path, load, capfd):
    k = load(anim_bytes(FRAMES))
    capfd.readouterr()
    palette = tmp_path / "missing" / "a.pal"
    assert save(k, tmp_path, palette_path=str(palette)) == anim_bytes(FRAMES, reference=b"missing/a.pal")
    assert capfd.readouterr().err == f"ERROR: Could not open palette file for writing: {palette}\n"
    assert not palette.parent.exists()


def test_write_failure_is_reported(tmp_path, load, palette256, capfd):
    k = load(anim_bytes(FRAMES))
    capfd.readouterr()
    assert k.save("/dev/full", str(tmp_path), str(tmp_path / "out.pal")) is None
    assert capfd.readouterr().err == "ERROR: Could not write animation file: /dev/full\n"
    assert (tmp_path / "out.pal").read_bytes() == palette256[1]


def row1_block2(d):
    return d.frames[0].pixel_sets[1].blocks[2]


def frame2_block0(d):
    return d.frames[2].pixel_sets[0].blocks[0]


def row1(d):
    return d.frames[0].pixel_sets[1]


def frame2(d):
    return d.frames[2]


def tall(d):
    return d.frames[3]


@pytest.mark.parametrize("edits, message", [
    ([(info, "frame_count", 5)], "frame_count is 5 but the animation holds 4 frames"),
    ([(info, "frame_count", 0), (data, "has_background", True)],
     "has_background is set on an animation without frames"),
    ([(row1_block2, "color_count", 5)],
     "frame 0, row 1, run 2: color_count is 5 but the run holds 3 colours"),
    ([(frame2_block0, "color_count", 2)],
     "frame 2, row 0, run 0: color_count is 2 but the run holds 1 colours"),
    # Each would be written as a file that reads back as something else.
    ([(row1, "block_count", 0)], "frame 0, row 1: block_count is 0 but the row holds 3 runs"),
    ([(row1, "block_count", 4)], "frame 0, row 1: block_count is 4 but the row holds 3 runs"),
    ([(frame0, "height", 1)], "frame 0: height is 1 but the frame holds 2 rows"),
    ([(frame0, "height", 0)], "frame 0: height is 0 but the frame holds 2 rows"),
    ([(tall, "is_shadow", 1)], "frame 3: a shadow frame of 300 rows; a shadow frame holds at most 255"),
    ([(frame2, "is_shadow", 1)],
     "frame 3: 300 rows after the shadow frame 2; a frame after a shadow frame holds at most 255"),
], ids=["frame-count", "background", "color-count", "color-count-one-more", "block-count-0", "block-count-4",
        "height-1", "height-0", "tall-shadow", "tall-after-shadow"])
def test_unwritable_data_writes_nothing(tmp_path, load, write, edits, message):
    frames = [Frame(rows=[[], [(0, 0, []), (0, 1, [1]), (0, 3, [1, 2, 3])]]), Frame(), Frame(rows=[[(0, 1, [9])]]),
              Frame(width=2, rows=TALL)]
    k = load(anim_bytes(frames))
    apply(k.data(), edits)
    write("old.anim", b"old animation")
    write("old.pal", b"old palette")
    before = files(tmp_path)
    for anim, palette in (("old.anim", "old.pal"), ("new.anim", "new.pal")):
        with pytest.raises(ValueError) as error:
            k.save(str(tmp_path / anim), str(tmp_path), str(tmp_path / palette))
        assert str(error.value) == message
    assert files(tmp_path) == before


def test_path_error_leaves_the_animation_file(tmp_path, load, write):
    k = load(anim_bytes(FRAMES))
    (tmp_path / "loop").symlink_to(tmp_path / "loop")
    old = write("old.anim", b"old animation")
    before = files(tmp_path)
    for root, palette in ((tmp_path / "loop" / "p", tmp_path / "a.pal"), (tmp_path, tmp_path / "loop" / "a.pal")):
        with pytest.raises(RuntimeError) as error:
            k.save(old, str(root), str(palette))
        looping = root if root.parent.name == "loop" else palette
        assert str(error.value) == f"filesystem error: status: Too many levels of symbolic links [{looping}]"
    assert files(tmp_path) == before


def test_save_signature(tmp_path, load):
    k = load(anim_bytes(FRAMES))
    with pytest.raises(TypeError):
        k.save(str(tmp_path / "a"))
    with pytest.raises(TypeError):
        k.save(str(tmp_path / "a"), str(tmp_path))
    with pytest.raises(TypeError):
        k.save(tmp_path / "a", str(tmp_path), str(tmp_path / "a.pal"))
    assert not (tmp_path / "a").exists()
    assert save(k, tmp_path, file_name=str(tmp_path / "a")) == anim_bytes(FRAMES, reference=OUT)


# --- a failed save destroys nothing -----------------------------------------------------

BIG = [Frame(width=200, rows=[[(0, 200, [i % 256] * 200)] for i in range(20)])]  # about 4 kB written

# Saves in a child process whose files may grow to `limit` bytes (SIGXFSZ ignored, so a
# write past it fails with EFBIG as on a full disk).
SAVE_WITH_LIMIT = """
import resource, signal, zaviv
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
k = zaviv.KivF()
assert k.load({source!r}, io_pal={palette!r}) is not None
resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, {limit}))
k.save({anim!r}, {root!r}, {out_palette!r})
"""


@pytest.mark.parametrize("limit, palette_written", [(2000, True), (500, False)])
def test_failed_save_keeps_the_old_files(tmp_path, write, pal_path, palette256, limit, palette_written):
    # Each file is replaced on its own: a palette that fits is written, an animation
    # that does not fit leaves the old one byte for byte, and no partial file is left.
    source = write("in/big", anim_bytes(BIG))
    out = tmp_path / "out"
    anim = write("out/anim", b"old animation")
    palette = write("out/a.pal", b"old palette")
    r = run_python(SAVE_WITH_LIMIT.format(source=source, palette=pal_path, limit=limit, anim=anim,
                                          root=str(out), out_palette=palette))
    expected = "" if palette_written else f"ERROR: Could not write palette file: {palette}\n"
    assert (r.returncode, r.stderr) == (0, expected + f"ERROR: Could not write animation file: {anim}\n")
    assert sorted(p.name for p in out.iterdir()) == ["a.pal", "anim"]
    assert pathlib.Path(anim).read_bytes() == b"old animation"
    assert pathlib.Path(palette).read_bytes() == (palette256[1] if palette_written else b"old palette")


def test_save_replaces_what_a_link_names_and_keeps_its_mode(tmp_path, load):
    k = load(anim_bytes(FRAMES))
    real = tmp_path / "real"
    real.mkdir()
    (real / "anim").write_bytes(b"old")
    (real / "anim").chmod(0o640)
    link = tmp_path / "anim"
    link.symlink_to(real / "anim")
    assert save(k, tmp_path, file_name=str(link)) == anim_bytes(FRAMES, reference=OUT)
    assert link.is_symlink() and os.readlink(link) == str(real / "anim")
    assert stat.S_IMODE((real / "anim").stat().st_mode) == 0o640
    assert sorted(p.name for p in real.iterdir()) == ["anim"]


def test_new_file_gets_the_mode_that_the_umask_leaves(tmp_path, load):
    k = load(anim_bytes(FRAMES))
    old = os.umask(0o027)
    try:
        save(k, tmp_path)
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "out.anim").stat().st_mode) == 0o640


@pytest.mark.parametrize("palette", ["{t}/a", "{t}/./sub/../a", "{t}/hard"],
                         ids=["same", "same-normalised", "hard-link"])
def test_palette_path_naming_the_animation_is_refused(tmp_path, load, write, palette):
    k = load(anim_bytes(FRAMES))
    anim = write("a", b"old animation")
    (tmp_path / "sub").mkdir()
    os.link(anim, tmp_path / "hard")
    before = files(tmp_path)
    palette = palette.format(t=tmp_path)
    with pytest.raises(ValueError) as e:
        k.save(anim, str(tmp_path), palette)
    assert str(e.value) == f"palette_path names the animation file itself: {palette}"
    assert files(tmp_path) == before


@pytest.mark.parametrize("args", [("a\0.bak", "{t}", "{t}/a.pal"), ("{t}/a", "{t}\0", "{t}/a.pal"),
                                  ("{t}/a", "{t}", "{t}/a.pal\0x")], ids=["file_name", "project_root", "palette_path"])
def test_save_path_with_a_null_byte_is_refused(tmp_path, load, args):
    k = load(anim_bytes(FRAMES))
    before = files(tmp_path)
    with pytest.raises(ValueError) as e:
        k.save(*(a.format(t=tmp_path) for a in args))
    assert str(e.value) == "embedded null byte"
    assert files(tmp_path) == before
    with pytest.raises(ValueError):
        zaviv.PalF().save(str(tmp_path / "p.pal\0x"))
    assert files(tmp_path) == before


@pytest.fixture
def closed_folder(tmp_path):
    """A folder that takes no new file while the files in it stay writable (the
    immutable attribute of a folder), for as long as the test runs."""
    folder = tmp_path / "closed"
    folder.mkdir()
    (folder / "out.anim").write_bytes(b"old animation")
    if subprocess.run(["chattr", "+i", str(folder)], capture_output=True).returncode != 0:
        pytest.skip("this file system or user cannot make a folder immutable")
    yield folder
    subprocess.run(["chattr", "-i", str(folder)], check=True)


def test_folder_that_takes_no_new_file_is_written_in_place(tmp_path, load, closed_folder):
    k = load(anim_bytes(FRAMES))
    assert save(k, tmp_path, file_name=str(closed_folder / "out.anim")) == anim_bytes(FRAMES, reference=OUT)
    assert sorted(p.name for p in closed_folder.iterdir()) == ["out.anim"]


def test_link_that_names_nothing_yet_is_written_through(tmp_path, load):
    # As a plain write would: the link stays, and the file it names is made.
    k = load(anim_bytes(FRAMES))
    link = tmp_path / "anim"
    link.symlink_to(tmp_path / "made")
    assert save(k, tmp_path, file_name=str(link)) == anim_bytes(FRAMES, reference=OUT)
    assert link.is_symlink() and (tmp_path / "made").read_bytes() == anim_bytes(FRAMES, reference=OUT)
