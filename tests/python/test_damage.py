"""Damaged and hostile files. Every prefix and every single-byte change of the fixtures,
crafted files with huge counts and sizes, and palettes that are no regular files: a load
gives its data (None when nothing was rendered) or fails with ValueError or MemoryError,
and never crashes, blocks or takes much memory.

The loads run in a child interpreter (conftest.run_python), so that a crash fails one
test instead of ending the run. The child imports this module and calls the functions
below whose names start with child_; each prints one JSON line for the parent.

Under ZAVIV_SANITIZED (set by scripts/test-sanitizers, which runs this suite with an
ASan build) the limit on resident memory is not checked: ASan's shadow memory and
quarantine make the figure meaningless there, and the fuzzers check memory under ASan
with their own limit instead.
"""
import hashlib
import json
import os
import re
import resource
from pathlib import Path

import pytest

import zaviv
from conftest import run_python
from kivbytes import Frame, anim_bytes, palette_bytes, solid_palette
from kivmodel import colors, frame_values, images, snapshot
from seeds import seeds  # the fuzzers' seeds: fixtures with every kind of frame

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]

FIXTURES = dict(seeds())
SANITIZED = bool(os.environ.get("ZAVIV_SANITIZED"))
PAL = "pal/a.pal"  # the reference that the fixtures' palette is found under

FRAME_COUNT_ERROR = re.compile(r"frame_count (\d+) is more than the file holds: at least (\d+) frames would lie "
                               r"past its end, and at most 65536 may")
IMAGE_BUDGET_ERROR = re.compile(r"frame images need (\d+) bytes, more than the limit of 268435456")


def frame_count_error(count, past_end):
    return f"frame_count {count} is more than the file holds: at least {past_end} frames would lie past its end, " \
           "and at most 65536 may"


def image_budget_error(needed):
    return f"frame images need {needed} bytes, more than the limit of 268435456"


# --- in the child ----------------------------------------------------------------------

def digest(value):
    return hashlib.sha256(repr(value).encode()).hexdigest()[:16]


def model(data):
    try:
        return snapshot(data)
    except UnicodeDecodeError as e:  # location() of a stored reference that is not UTF-8
        return e.object, data.palette.location_size(), [frame_values(f) for f in data.frames], \
            data.info.speed, data.info.frame_count, data.has_background


def load_outcome(path, io_pal):
    """(kind, digest of everything the KivF holds afterwards) for one load with a fresh
    KivF, after checking what holds for every outcome."""
    k = zaviv.KivF()
    try:
        d = k.load(path, io_pal=io_pal)
    except ValueError as e:
        assert FRAME_COUNT_ERROR.fullmatch(str(e)), str(e)
        return "ValueError", digest(str(e))
    except MemoryError as e:
        assert IMAGE_BUDGET_ERROR.fullmatch(str(e)), str(e)
        return "MemoryError", digest(str(e))
    data, shown = k.data(), images(k.get_frame_buffer())
    state = model(data), shown, colors(data.palette)
    assert d is None or d is data
    assert data.info.frame_count == len(data.frames)
    if d is None:  # nothing rendered: no frames, or no colours
        assert shown == [] and (data.frames == [] or colors(data.palette) == [])
        return "None", digest(state)
    frames = [(f.width, f.height) for f in data.frames]
    assert [(w, h) for w, h, *_ in shown] == frames
    assert [len(pixels) for *_, pixels in shown] == [w * h * 4 for w, h in frames]
    return "data", digest(state)


def child_loads(folder, io_pal):
    print(json.dumps([load_outcome(str(p), io_pal) for p in sorted(Path(folder).iterdir())]))


def child_palette_loads(folder):
    out = []
    for p in map(str, sorted(Path(folder).iterdir())):
        pal = zaviv.PalF()
        result = pal.load(p)
        assert result in (1, -2) and len(pal.colors()) == (256 if result == 1 else 0)
        out.append((result, digest(colors(pal))))
    print(json.dumps(out))


def child_peak(path, io_pal):
    """Loads once and reports the outcome and the process's peak resident memory."""
    if not SANITIZED:  # a regression must fail with a MemoryError, not eat the machine
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    k = zaviv.KivF()
    try:
        d = k.load(path, io_pal=io_pal)
        result = ["None" if d is None else "data", len(k.data().frames)]
    except (ValueError, MemoryError) as e:
        result = [type(e).__name__, str(e)]
    print(json.dumps([result, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024]))


# --- in the test -----------------------------------------------------------------------

def in_child(function, *args):
    r = run_python(f"import sys; sys.path[:0] = [{str(HERE)!r}]; import test_damage; "
                   f"test_damage.{function}(*{args!r})")
    assert r.returncode == 0, r.stderr[-3000:]
    return json.loads(r.stdout)


@pytest.fixture
def project(tmp_path, write, palette256):
    """A folder with the palette at pal/a.pal and room for animations in anims/."""
    write(PAL, palette256[1])
    (tmp_path / "anims").mkdir()
    return tmp_path


def write_all(folder, variants):
    """Writes the variants into folder, which is new, as files whose names sort in their order."""
    folder.mkdir()
    for i, data in enumerate(variants):
        (folder / f"{i:05}").write_bytes(data)
    return str(folder)


def stored_reference(data):
    start = 9 if data[:4] == b"FATZ" else 0
    size = int.from_bytes(data[start + 4:start + 8], "little")
    return data[start + 8:start + 8 + size].split(b"\0")[0].decode()


def load_all(project, variants, via, original):
    """Loads each variant of original, the palette named by io_pal or found from the
    stored reference, which names the palette file for original."""
    reference = stored_reference(original)
    if reference and not (project / reference).exists():
        (project / reference).parent.mkdir(parents=True, exist_ok=True)
        (project / reference).write_bytes((project / PAL).read_bytes())
    io_pal = str(project / PAL) if via == "io_pal" else ""
    return in_child("child_loads", write_all(project / "anims" / "variants", variants), io_pal)


def renders(name, via):
    """Whether the unchanged fixture loads with a palette and gives images."""
    data = FIXTURES[name]
    return name != "no_frames" and (via == "io_pal" or stored_reference(data) != "")


VIA = ["io_pal", "search"]
KINDS = {"data", "None", "ValueError", "MemoryError"}


@pytest.mark.parametrize("via", VIA)
@pytest.mark.parametrize("name", FIXTURES)
def test_every_prefix_loads_as_if_the_rest_were_zero(project, name, via):
    data = FIXTURES[name]
    prefixes = [data[:n] for n in range(len(data) + 1)]
    # Reads past the end give zero, and the zeros never ask to read more than the whole file did.
    padded = [p + bytes(len(data)) for p in prefixes]
    got = load_all(project, prefixes + padded, via, data)
    assert got[:len(prefixes)] == got[len(prefixes):]
    assert got[-1][0] == ("data" if renders(name, via) else "None")


def single_byte_changes(data):
    for offset in range(len(data)):
        for new in {data[offset] ^ 0xFF, 0x00, 0xFF} - {data[offset]}:
            yield data[:offset] + bytes([new]) + data[offset + 1:]


@pytest.mark.parametrize("via", VIA)
@pytest.mark.parametrize("name", ["example_one", "example_two", "shadow_then_ordinary"])
def test_every_single_byte_change(project, name, via):
    variants = list(single_byte_changes(FIXTURES[name]))
    kinds = [kind for kind, _ in load_all(project, variants, via, FIXTURES[name])]
    assert len(kinds) == len(variants) and set(kinds) <= KINDS
    assert ("data" in kinds) == renders(name, via)


@pytest.mark.parametrize("colors_in_file", [256, 3])
def test_every_prefix_of_a_palette_loads_as_if_the_rest_were_zero(tmp_path, colors_in_file):
    data = palette_bytes(solid_palette(colors_in_file))
    prefixes = [data[:n] for n in range(len(data) + 1)]
    padded = [p + bytes(len(data)) for p in prefixes]
    got = in_child("child_palette_loads", write_all(tmp_path / "v", prefixes + padded))
    assert got[:len(prefixes)] == got[len(prefixes):]
    # A count cut to its low byte, or to nothing, reads as 0 for 256 and is refused.
    refused = 2 if colors_in_file == 256 else 1
    assert [result for result, _ in got[:len(prefixes)]] == [-2] * refused + [1] * (len(prefixes) - refused)


def test_every_single_byte_change_of_a_palette(tmp_path):
    variants = list(single_byte_changes(palette_bytes(solid_palette(3))))
    results = [result for result, _ in in_child("child_palette_loads", write_all(tmp_path / "v", variants))]
    assert len(results) == len(variants) and set(results) == {1, -2}


REGRESSIONS = sorted((ROOT / "fuzz" / "regressions").iterdir())


@pytest.mark.parametrize("via", VIA)
def test_inputs_the_fuzzers_found(project, via):
    kinds = [kind for kind, _ in load_all(project, [p.read_bytes() for p in REGRESSIONS], via, b"")]
    assert len(kinds) == len(REGRESSIONS) and set(kinds) <= KINDS


# --- crafted files: huge counts and sizes, within 1 MiB ---------------------------------

MiB = 1 << 20
HEADER_ONLY = Frame(width=1, height=0)
IN_FILE = (MiB - 12) // 14  # header-only frames that fit in a 1 MiB file
TALLEST = Frame(width=0, rows=[[]] * 32767)  # the tallest ordinary frame: 0x8000 is the shadow bit
WIDEST = Frame(width=65535, height_word=0xFFFF, rows=[[]] * 255)


def frames_to_fill(frame: Frame, before=()):
    """The frames before, then as many copies of frame as fit in a file of 1 MiB."""
    head = len(anim_bytes(before))
    return list(before) + [frame] * ((MiB - head) // len(frame.encode()))


def deep_after_shadow(width):
    """A 1 x 1 shadow frame, then frames whose height word 0x7FFF reads as 255 rows in
    shadow mode, width wide, filling 1 MiB; with the outcome of their load."""
    frames = frames_to_fill(Frame(width=width, height_word=0x7FFF, rows=[[]] * 255),
                            before=[Frame(width=1, shadow=True, rows=[[(0, 1, [])]])])
    needed = 4 + (len(frames) - 1) * width * 255 * 4
    return anim_bytes(frames), \
        ["data", len(frames)] if needed <= 1 << 28 else ["MemoryError", image_budget_error(needed)]


# name: () -> (file, expected outcome), built only in the test that uses it. Every file is
# at most 1 MiB.
CRAFTED = {
    "count 0xFFFFFFFF": lambda: (anim_bytes(stored_count=0xFFFFFFFF),
                                 ["ValueError", frame_count_error(0xFFFFFFFF, 0xFFFFFFFF)]),
    "count 0xFFFFFFFF and background": lambda: (anim_bytes(stored_count=0xFFFFFFFF, magic=True, flag=1),
                                                ["ValueError", frame_count_error(1 << 32, 1 << 32)]),
    "most frames": lambda: (anim_bytes([HEADER_ONLY] * IN_FILE, stored_count=IN_FILE + 65536),
                            ["data", IN_FILE + 65536]),
    "one frame too many": lambda: (anim_bytes([HEADER_ONLY] * IN_FILE, stored_count=IN_FILE + 65537),
                                   ["ValueError", frame_count_error(IN_FILE + 65537, 65537)]),
    # The height word 0xFFFF has the shadow bit: 255 rows of 65535 pixels, four within the limit.
    "four 65535 x 65535 headers": lambda: (anim_bytes([WIDEST] * 4), ["data", 4]),
    "five 65535 x 65535 headers": lambda: (anim_bytes([WIDEST] * 5),
                                           ["MemoryError", image_budget_error(5 * 65535 * 255 * 4)]),
    "65535 x 32767 frame": lambda: (anim_bytes([Frame(width=65535, height=32767)]),
                                    ["MemoryError", image_budget_error(65535 * 32767 * 4)]),
    "images at the limit": lambda: (anim_bytes([Frame(width=65535, rows=[[(0, 255, [1] * 255)]] * 1024)]),
                                    ["data", 1]),
    "tallest frames": lambda: (anim_bytes(frames_to_fill(TALLEST)), ["data", len(frames_to_fill(TALLEST))]),
    "reference length 0xFFFFFFFF": lambda: (anim_bytes(reference=bytes(MiB - 13), ref_size=0xFFFFFFFF),
                                            ["None", 0]),
    "deep rows after a shadow frame": lambda: deep_after_shadow(1),
    "deep wide rows after a shadow frame": lambda: deep_after_shadow(65535),
    "rows full of one-colour runs": lambda: (anim_bytes([Frame(width=255, rows=[[(0, 1, [9])] * 255] * 1368)]),
                                             ["data", 1]),
    "rows full of shadow runs": lambda: (
        anim_bytes([Frame(width=255, shadow=True, rows=[[(0, 1, [])] * 255] * 255)] * 8), ["data", 8]),
}


@pytest.mark.parametrize("name", CRAFTED)
def test_crafted_file_loads_within_512_mib_or_fails_cleanly(project, name):
    data, expected = CRAFTED[name]()
    assert len(data) <= MiB
    path = project / "anims" / "crafted"
    path.write_bytes(data)
    result, peak = in_child("child_peak", str(path), str(project / PAL))
    assert result == expected
    if not SANITIZED:
        assert peak < 512 * MiB


def test_huge_reference_length_takes_only_the_bytes_there(project):
    data = anim_bytes(reference=PAL.encode(), ref_size=0xFFFFFFFF, frames=[Frame(width=1)])
    path = project / "anims" / "walk"
    path.write_bytes(data)
    k = zaviv.KivF()
    assert k.load(str(path)) is None  # the frame count was taken into the reference: no frames
    d = k.data()
    assert (d.palette.location(), d.palette.location_size(), d.info.frame_count) == (PAL, 0xFFFFFFFF, 0)
    assert colors(d.palette) == solid_palette()


# --- palettes that are no regular files ---------------------------------------------------

NO_PALETTE = "ERROR: No palette data available!\n"


def make_fifo(project):
    os.mkfifo(project / "pal" / "fifo")
    return "pal/fifo", str((project / "pal" / "fifo").resolve())


def dev_zero(project):
    return "/dev/zero", "/dev/zero"


@pytest.mark.parametrize("make", [make_fifo, dev_zero], ids=["fifo", "dev_zero"])
@pytest.mark.parametrize("via", ["PalF.load", "io_pal", "search"])
def test_palette_that_is_no_regular_file_fails_at_once(project, make, via):
    reference, path = make(project)
    if via == "PalF.load":
        code, out, err = f"print(zaviv.PalF().load({path!r}))", "-1\n", ""
    else:
        # Searched upwards from anims/a/b, where the reference does not resolve, to the project.
        anim = project / "anims" / "a" / "b" / "walk"
        anim.parent.mkdir(parents=True)
        anim.write_bytes(anim_bytes([Frame(width=1)], reference=reference.encode()))
        io_pal = path if via == "io_pal" else ""
        code, out, err = f"print(zaviv.KivF().load({str(anim)!r}, io_pal={io_pal!r}))", "None\n", NO_PALETTE
    r = run_python("import zaviv; " + code)  # a load that blocks runs into the child's time limit
    assert (r.returncode, r.stdout, r.stderr) == (0, out, f"ERROR: Could not open palette file: {path}\n" + err)
