"""The Python side of zaviv_tools: load and its errors, the module's messages collected
per load, `zaviv info`, and the Pillow plugin."""
import copy
import dataclasses
import json
import os
import pickle
import threading

import pytest
from PIL import Image, ImageSequence, UnidentifiedImageError

import zaviv_tools
from zaviv_tools import _native
from drawings import rgba
from kivbytes import Frame, anim_bytes, palette_bytes
from projects import MIXED, PALETTE, Drawing, walker, write_project, zaviv


def test_load_gives_images_offsets_flags_speed_and_palette(tmp_path):
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    animation = zaviv_tools.load(project / "anims/mixed")
    assert [(rgba(f.image), f.x_offset, f.y_offset, f.shadow) for f in animation.frames] == \
           [(rgba(d.image()), d.x, d.y, d.shadow) for d in MIXED.frames]
    b = animation.background
    assert (rgba(b.image), b.x_offset, b.y_offset, b.shadow) == (rgba(MIXED.background.image()), 7, -9, False)
    assert (animation.speed, animation.frame_ms, animation.palette, animation.palette_reference) == \
           (0, 100, PALETTE, "pal/p.pal")
    assert animation.palette_path == str((project / "pal/p.pal").resolve())
    assert animation.warnings == []
    assert animation.canvas() == zaviv_tools.Canvas(-3, -2, 9, 8)
    assert [rgba(c) for c in animation.canvas_frames()] == [rgba(c) for c in MIXED.canvases()]


def test_a_loaded_frame_is_a_frame_whose_image_is_made_when_first_asked_for(tmp_path):
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    frames = zaviv_tools.load(project / "anims/mixed").frames
    # Sizes (a frame of no pixels too) without an image made; then the image of the pixels.
    assert [(f.width, f.height, f.empty) for f in frames] == [(*d.size, not all(d.size)) for d in MIXED.frames]
    assert [(f.image.mode, f.image.size, rgba(f.image)) for f in frames] == \
           [("RGBA", d.size, rgba(d.image())) for d in MIXED.frames]
    first = frames[0]
    plain = zaviv_tools.Frame(first.image.copy(), first.x_offset, first.y_offset, first.shadow, first.runs)
    assert first == plain and plain == first
    assert [pickle.loads(pickle.dumps(first)), copy.deepcopy(first)] == [plain, plain]
    moved = dataclasses.replace(first, x_offset=first.x_offset + 1)
    assert (moved.image, moved.x_offset, moved != first) == (first.image, first.x_offset + 1, True)


def test_frames_written_again_leave_no_frame_of_the_earlier_animation(tmp_path):
    # A folder that held a longer animation holds the shorter one's frames only, so
    # that a build from the folder takes no stale frame.
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED, "anims/one": Drawing(frames=MIXED.frames[:1])})
    out = tmp_path / "frames"
    zaviv_tools.load(project / "anims/mixed").write_frames(out)
    assert "background.png" in os.listdir(out)
    written = zaviv_tools.load(project / "anims/one").write_frames(out)
    assert sorted(os.listdir(out)) == sorted(p.name for p in written) == ["frame_000.png"]


def test_frames_replaced_after_a_load_are_written_as_they_now_are(tmp_path):
    # The writers encode the loaded model while the frames are the ones it gave; a frame
    # replaced since is written from its new image, in every output.
    import dataclasses
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    animation = zaviv_tools.load(project / "anims/mixed")
    first = animation.frames[0]
    painted = Image.new("RGBA", first.image.size, (1, 2, 3, 255))
    animation.frames[0] = dataclasses.replace(first, image=painted)
    animation.write(tmp_path / "out", outputs=("frames", "apng"))
    with Image.open(tmp_path / "out/frames/frame_000.png") as written:
        assert rgba(written) == rgba(painted)
    with Image.open(tmp_path / "out/animation.png") as apng:
        canvas = animation.canvas()
        placed = apng.convert("RGBA").crop((first.x_offset - canvas.left, first.y_offset - canvas.top,
                                            first.x_offset - canvas.left + first.width,
                                            first.y_offset - canvas.top + first.height))
        assert rgba(placed) == rgba(painted)


@pytest.mark.parametrize("make, error, text", [
    (lambda p: None, FileNotFoundError, "No such file or directory"),
    (lambda p: p.mkdir(), IsADirectoryError, "Is a directory"),
    # A FIFO without a writer: opened, it would wait for ever.
    (os.mkfifo, OSError, "Not a regular file"),
])
def test_a_path_that_cannot_be_read_raises_the_os_error(tmp_path, make, error, text):
    make(tmp_path / "anim")
    with pytest.raises(error) as caught:
        zaviv_tools.load(tmp_path / "anim")
    assert (caught.value.strerror, caught.value.filename) == (text, str(tmp_path / "anim"))


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_a_file_without_read_permission_raises_permission_error(tmp_path):
    (tmp_path / "anim").write_bytes(walker(1).bytes())
    (tmp_path / "anim").chmod(0)
    with pytest.raises(PermissionError):
        zaviv_tools.load(tmp_path / "anim")


# Each file that the module renders nothing of, with the core's cause, the reason and
# its ERROR lines.
NOT_RENDERED = [
    (anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])], reference=b"pal/missing.pal"), "REFERENCE_NOT_FOUND",
     "no palette: 'pal/missing.pal' was not found beside the animation or above it (--palette PAL names one)",
     ["ERROR: Could not open palette file: ", "ERROR: No palette data available!"]),
    (anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])], reference=b"pal"), "CANNOT_OPEN_PALETTE",
     "no palette: 'pal' found at '{root}/pal' is not a palette file",
     ["ERROR: Could not open palette file: {root}/pal", "ERROR: No palette data available!"]),
    (anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])], reference=b"bad.pal"), "INVALID_COLOR_COUNT",
     "no palette: 'bad.pal' found at '{root}/bad.pal' is not a palette file",
     ["ERROR: Invalid color count: 0", "ERROR: No palette data available!"]),
    (anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])], reference=b"/none/p.pal"), "ABSOLUTE_REFERENCE",
     "no palette: '/none/p.pal' is absolute, which is not followed",
     ["ERROR: Could not open palette file: /none/p.pal", "ERROR: No palette data available!"]),
    (anim_bytes([], reference=b"pal/p.pal"), "NO_FRAMES", "the animation holds no frames", []),
    # An empty reference names the folder itself, which the search finds.
    (b"", "NO_FRAMES", "the animation holds no frames", ["ERROR: Could not open palette file: {root}"]),
    (anim_bytes([], reference=b"pal/p.pal", stored_count=65537), "DAMAGED_FRAME_COUNT",
     "frame_count 65537 is more than the file holds: at least 65537 frames would lie past its end, and at most "
     "65536 may", []),
    # A search that fails (a link to itself) ends the load with the system's words.
    (anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])], reference=b"loop/p.pal"), "FILE_SYSTEM",
     "Too many levels of symbolic links: {root}/loop/p.pal", []),
    (anim_bytes([Frame(width=65535, height=32767)], reference=b"pal/p.pal"), "IMAGE_BUDGET",
     "frame images need 8589541380 bytes, more than the limit of 268435456", []),
]


@pytest.mark.parametrize("data, cause, reason, errors", NOT_RENDERED)
def test_what_renders_nothing_raises_load_error_with_the_modules_lines(tmp_path, data, cause, reason, errors):
    root = write_project(tmp_path / "p", {"anim": data})
    (root / "bad.pal").write_bytes(palette_bytes([]))
    (root / "loop").symlink_to("loop")
    with pytest.raises(zaviv_tools.LoadError) as caught:
        zaviv_tools.load(root / "anim")
    assert isinstance(caught.value, ValueError)
    assert (str(caught.value), caught.value.errors) == \
           (reason.format(root=root), [e.format(root=root) for e in errors])
    assert _native.load(str(root / "anim")).cause == getattr(_native.Error, cause)


# What is counted is the bytes read past the end, as zero: a zero read where the height
# or a run count was makes fewer rows or runs to read.
@pytest.mark.parametrize("cut, missing, past_end", [
    (0, 0, 0),
    (1, 1, 0),  # the last index
    (5, 2, 0),  # unk2, then the one row's run count: no runs
    (17, 13, 0),  # all of the last frame's header but a byte: no rows
    (18, 14, 1),  # the whole last frame: it begins at the end
])
def test_a_file_cut_short_is_told_with_the_bytes_it_lacks(tmp_path, cut, missing, past_end):
    data = anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])] * 2, reference=b"pal/p.pal")
    root = write_project(tmp_path / "p", {"anim": data[:len(data) - cut]})
    loaded = _native.load(str(root / "anim"))
    assert (loaded.cause, loaded.bytes_missing, loaded.frames_past_end) == (_native.Error.NONE, missing, past_end)
    told = [w for w in zaviv_tools.load(root / "anim").warnings if not w.startswith("ERROR: ")]
    assert told == ([f"the file is cut short: {missing} byte{'' if missing == 1 else 's'} read past its end, "
                     "as zero"] if missing else [])


def test_render_and_info_warn_of_a_file_cut_short(tmp_path):
    data = anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])], reference=b"pal/p.pal")
    write_project(tmp_path / "p", {"anim": data[:-1]})
    warning = "warning: p/anim: the file is cut short: 1 byte read past its end, as zero\n"
    r = zaviv("render", "p/anim", "--out", "out", "--only", "frames", cwd=tmp_path)
    assert (r.returncode, r.stderr) == (0, warning)
    r = zaviv("info", "p/anim", "--json", cwd=tmp_path)
    (described,) = json.loads(r.stdout)["animations"]
    assert (r.returncode, r.stderr, described["bytes_missing"]) == (0, warning, 1)


def test_an_absolute_reference_is_not_searched_for(tmp_path):
    root = write_project(tmp_path / "p", {"anim": Drawing(walker(1).frames, reference=b"/none/p.pal")})
    with pytest.raises(zaviv_tools.LoadError, match="^no palette: '/none/p.pal' is absolute, which is not followed$"):
        zaviv_tools.load(root / "anim")


def test_a_palette_given_is_used_in_any_format_and_a_missing_one_raises(tmp_path):
    root = write_project(tmp_path / "p", {"anim": Drawing(walker(1).frames, reference=b"elsewhere.pal")})
    (tmp_path / "p.hex").write_text("".join("%02x%02x%02x\n" % c[:3] for c in PALETTE))
    animation = zaviv_tools.load(root / "anim", tmp_path / "p.hex")
    assert animation.palette == [c[:3] + (255,) for c in PALETTE]
    assert (animation.palette_path, animation.palette_reference) == (str(tmp_path / "p.hex"), "elsewhere.pal")
    with pytest.raises(FileNotFoundError):
        zaviv_tools.load(root / "anim", tmp_path / "none.pal")
    (tmp_path / "bad.pal").write_bytes(palette_bytes([]) + bytes(4))
    with pytest.raises(zaviv_tools.LoadError, match="^no palette: '.*bad.pal' is not a palette file$"):
        zaviv_tools.load(root / "anim", tmp_path / "bad.pal")


def test_each_load_collects_its_own_messages_and_writes_nothing_to_standard_error(tmp_path, capfd):
    # Loads in threads at once, each of a file whose palette reference names a folder:
    # each load gets the lines of its own file, none of another's.
    count = 4
    root = write_project(tmp_path / "p", {f"anim{i}": Drawing(walker(1).frames, reference=f"pal{i}".encode())
                                          for i in range(count)})
    seen = {}

    def load_many(i):
        (root / f"pal{i}").mkdir()
        for _ in range(20):
            with pytest.raises(zaviv_tools.LoadError) as caught:
                zaviv_tools.load(root / f"anim{i}")
            seen.setdefault(i, set()).add(tuple(caught.value.errors))

    threads = [threading.Thread(target=load_many, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == {i: {(f"ERROR: Could not open palette file: {root}/pal{i}", "ERROR: No palette data available!")}
                    for i in range(count)}
    assert capfd.readouterr().err == ""


def test_info_json_gives_header_frames_palette_search_and_errors(tmp_path):
    write_project(tmp_path / "p", {"anims/mixed": MIXED, "anims/lost": Drawing(MIXED.frames[:1], speed=7,
                                                                                 reference=b"pal/lost.pal")})
    r = zaviv("info", "p/anims/mixed", "p/anims/lost", "p/anims/none", "--json", cwd=tmp_path)
    assert r.returncode == 1  # two of them do not render
    mixed, lost, none = json.loads(r.stdout)["animations"]
    assert none == {"path": "p/anims/none", "error": "No such file or directory"}
    # The errors on standard error too, each naming its file once.
    assert r.stderr == ("error: p/anims/lost: no palette: 'pal/lost.pal' was not found beside the animation or "
                        "above it (--palette PAL names one)\nerror: p/anims/none: No such file or directory\n")
    frames = [f.encoded() for f in MIXED.frames]
    assert mixed == {
        "path": "p/anims/mixed", "magic": True, "speed": 0, "frame_count": 4, "stored_count": 4,
        "has_background": True,
        "palette": {"reference": "pal/p.pal", "reference_size": 10, "found": str(tmp_path / "p/pal/p.pal"),
                    "given": None, "loaded": True},
        "frames": [{"width": d.size[0], "height": d.size[1], "x_offset": d.x, "y_offset": d.y, "shadow": d.shadow,
                    "runs": sum(len(row) for row in f.rows), "frame_size": f.frame_size}
                   for d, f in zip(MIXED.frames, frames)],
        "background": {"width": 2, "height": 1, "x_offset": 7, "y_offset": -9, "shadow": False, "runs": 1,
                       "frame_size": 19},
        "warnings": [], "bytes_missing": 0, "truncated": None, "error": None}
    # Without its palette, the frames are still told.
    assert (lost["magic"], lost["speed"], lost["frame_count"], len(lost["frames"]), lost["palette"]["found"],
            lost["palette"]["loaded"], lost["error"], lost["warnings"]) == \
           (False, 7, 1, 1, None, False, "no palette: 'pal/lost.pal' was not found beside the animation or above it "
                                         "(--palette PAL names one)",
            ["ERROR: Could not open palette file: ", "ERROR: No palette data available!"])

    r = zaviv("info", "p/anims/mixed", cwd=tmp_path)
    assert r.returncode == 0
    assert r.stdout.splitlines()[:3] == [
        "p/anims/mixed", "  speed 0, 4 frames, a background frame, magic header",
        f"  palette reference 'pal/p.pal' (10 bytes): found at {tmp_path / 'p/pal/p.pal'}"]


@pytest.fixture
def registered():
    zaviv_tools.register_pillow()
    yield
    for registry in (Image.OPEN, Image.MIME, Image.EXTENSION):
        registry.pop("ZAVIV", None)
    if "ZAVIV" in Image.ID:
        Image.ID.remove("ZAVIV")


def test_pillow_opens_an_animation_with_its_frames_on_the_canvas(tmp_path, registered):
    root = write_project(tmp_path / "p", {"mixed": MIXED})
    with Image.open(root / "mixed") as im:
        assert (im.format, im.mode, im.size, im.n_frames, im.is_animated) == ("ZAVIV", "RGBA", (9, 8), 4, True)
        assert (im.info["duration"], im.info["loop"], im.info["speed"], im.info["anchor"]) == (100, 0, 0, (3, 2))
        seen = [(rgba(f), f.info["x_offset"], f.info["y_offset"], f.info["shadow"], f.tell())
                for f in ImageSequence.Iterator(im)]
        assert seen == [(rgba(c), d.x, d.y, d.shadow, i) for i, (c, d) in enumerate(zip(MIXED.canvases(),
                                                                                         MIXED.frames))]
        im.seek(2)
        assert (im.tell(), rgba(im)) == (2, rgba(MIXED.canvases()[2]))
        with pytest.raises(EOFError):
            im.seek(4)
    with Image.open(root / "mixed", formats=["ZAVIV"]) as im:
        assert im.n_frames == 4


def test_pillow_still_opens_its_own_formats_and_refuses_what_is_neither(tmp_path, registered):
    assert Image.ID[-1] == "ZAVIV"  # tried after Pillow's own formats
    Image.new("RGBA", (3, 2), (1, 2, 3, 4)).save(tmp_path / "a.png")
    with Image.open(tmp_path / "a.png") as im:
        assert (im.format, rgba(im)) == ("PNG", bytes([1, 2, 3, 4]) * 6)
    with pytest.raises(UnidentifiedImageError):
        Image.open(tmp_path / "a.png", formats=["ZAVIV"])
    (tmp_path / "notes").write_text("plain text is no animation\n")
    with pytest.raises(UnidentifiedImageError):
        Image.open(tmp_path / "notes")
    # Plausible, but its palette is nowhere: no image, and no other error either.
    write_project(tmp_path / "p", {"lost": Drawing(walker(1).frames, reference=b"pal/lost.pal")})
    with pytest.raises(UnidentifiedImageError):
        Image.open(tmp_path / "p/lost")


def test_info_says_when_the_palette_search_found_a_folder(tmp_path):
    # An empty reference names the animation's own folder, which the search finds.
    (tmp_path / "anim").write_bytes(b"")
    r = zaviv("info", tmp_path / "anim")
    assert f"  palette reference '' (0 bytes): found at {tmp_path} (a folder, not a palette file)" in r.stdout
