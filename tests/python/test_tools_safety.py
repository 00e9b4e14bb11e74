"""zaviv_tools against hostile files and careless runs: the one writer, the path rule for
what a sheet names, the image budget, signals, and errors that stay one line."""
import json
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path
from typing import Any

import hostile
import pytest
from PIL import Image

import zaviv_tools
from zaviv_tools import batch
from zaviv_tools._files import keeping, write_file, writing
from zaviv_tools.errors import line
from kivbytes import Frame, anim_bytes, palette_bytes, solid_palette
from projects import MIXED, PALETTE, ZAVIV, walker, write_project, zaviv

# Set by scripts/test-sanitizers: ASan reserves its shadow memory up front, so that no
# limit on the address space can hold there (the one-line outcome is still checked).
SANITIZED = bool(os.environ.get("ZAVIV_SANITIZED"))


def limited(args, fsize=None, address_space=None, cwd=None, **popen):
    """Runs the zaviv command in a child under the given limits (bytes); a file-size
    limit makes a write fail with EFBIG instead of ending the process."""
    address_space = None if SANITIZED else address_space

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    return subprocess.run([ZAVIV, *map(str, args)], cwd=cwd, capture_output=True, preexec_fn=limit, timeout=600,
                          **popen)


def whole(path):
    """Whether the image or JSON file at path decodes to its end."""
    if path.suffix == ".json":
        json.loads(path.read_text())
    else:
        with Image.open(path) as image:
            for i in range(getattr(image, "n_frames", 1)):
                image.seek(i)
                image.load()
    return True


def alive(pid):
    """Whether the process runs (an ended one that nobody reaped yet does not)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def temporaries(folder):
    return sorted(str(p) for p in Path(folder).rglob("*.part"))


# --- the one writer ---------------------------------------------------------------------


def test_an_interrupted_write_keeps_the_old_file_and_leaves_nothing(tmp_path):
    target = tmp_path / "out.bin"
    target.write_bytes(b"old")
    for interrupt in (KeyboardInterrupt, OSError(28, "No space left on device")):
        with pytest.raises(type(interrupt) if isinstance(interrupt, Exception) else interrupt):
            with writing(target) as f:
                f.write(b"new, half")
                raise interrupt
        assert target.read_bytes() == b"old"
        assert os.listdir(tmp_path) == ["out.bin"]


def test_a_signal_just_after_the_new_file_is_made_leaves_nothing(tmp_path, monkeypatch):
    # A signal's handler runs between two steps of Python in the main thread, whichever
    # thread took the signal: here, as the open has made the file and returns.
    real_open = os.open

    def open_then_interrupted(name, flags, *args, **kwargs):
        fd = real_open(name, flags, *args, **kwargs)
        if flags & os.O_CREAT:
            os.close(fd)
            raise KeyboardInterrupt
        return fd
    monkeypatch.setattr(os, "open", open_then_interrupted)
    with pytest.raises(KeyboardInterrupt):
        write_file(tmp_path / "out.bin", b"new")
    assert os.listdir(tmp_path) == []


def test_a_signal_between_two_folders_of_the_walk_is_reported_as_itself(tmp_path, monkeypatch):
    # The walk down from the root closes each folder once it holds the next: a signal's
    # exception just after a close must not make the cleanup close it again (EBADF would
    # stand in for the interruption, and a killed render report a failed file).
    real_close = os.close
    interrupted = []

    def close_then_interrupted(fd):
        real_close(fd)
        if not interrupted:
            interrupted.append(fd)
            raise KeyboardInterrupt
    monkeypatch.setattr(os, "close", close_then_interrupted)
    with pytest.raises(KeyboardInterrupt):
        write_file(tmp_path / "a/b/out.bin", b"new", root=tmp_path)
    assert interrupted and not (tmp_path / "a/b/out.bin").exists()


def test_the_writer_keeps_permission_bits_and_follows_a_link_only_where_the_user_named_it(tmp_path):
    real = tmp_path / "real.pal"
    real.write_bytes(b"old")
    real.chmod(0o640)
    link = tmp_path / "link.pal"
    link.symlink_to(real)
    with pytest.raises(OSError) as refused:
        write_file(link, b"new")
    assert (line(refused.value), real.read_bytes()) == (f"Symbolic link, not written through: {link}", b"old")
    with writing(link, named=True) as f:
        f.write(b"new")
    assert (link.is_symlink(), real.read_bytes(), stat.S_IMODE(real.stat().st_mode)) == (True, b"new", 0o640)
    mask = os.umask(0o027)
    try:
        write_file(tmp_path / "fresh", b"x")
    finally:
        os.umask(mask)
    assert stat.S_IMODE((tmp_path / "fresh").stat().st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["fresh", "link.pal", "real.pal"]


def run_briefly(args, cwd):
    """The zaviv command in a process of its own, given a minute: a write that waits on a
    FIFO fails the test instead of hanging it."""
    return subprocess.run([ZAVIV, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=60)


RENDER = ["render", "p/anims/walk", "--out", "out", "-j", "1", "--only"]


@pytest.mark.parametrize("args, planted, kind, message", [
    (RENDER + ["sheet"], "out/walk/sheet.json", "link", "error: p/anims/walk: Symbolic link, not written through: {}"),
    (RENDER + ["frames"], "out/walk/frames/frame_000.png", "link",
     "error: p/anims/walk: Symbolic link, not written through: {}"),
    (RENDER + ["frames"], "out/walk/frames", "folder", "error: p/anims/walk: Symbolic link, not written through: {}"),
    (RENDER + ["gif"], "out", "root", None),  # the folder the user named is followed
    (RENDER + ["frames"], "out/walk/frames/frame_000.png", "fifo",
     "error: p/anims/walk: Not a regular file, not written into: {}"),
    (["gallery", "p/anims", "-o", "site", "-j", "1"], "site/index.html", "link",
     "zaviv: error: Symbolic link, not written through: {}"),
    (["gallery", "p/anims", "-o", "site", "-j", "1"], "site/index.html", "fifo",
     "zaviv: error: Not a regular file, not written into: {}"),
    (["build", "img.png", "-o", "b/walk"], "b/walk", "link", "error: img.png: Symbolic link, not written through: {}"),
    (["build", "img.png", "-o", "b/walk"], "b/walk.pal", "link",
     "error: img.png: Symbolic link, not written through: {}"),
    (["build", "img.png", "-o", "b/walk"], "b", "folder", None),  # -o's own folders are the user's
])
def test_no_output_is_written_through_a_link_or_into_a_fifo(tmp_path, args, planted, kind, message):
    write_project(tmp_path / "p", {"anims/walk": walker(3)})
    Image.new("RGBA", (4, 4), (9, 9, 9, 255)).save(tmp_path / "img.png")
    victim = tmp_path / "victim"
    victim.mkdir()
    (victim / "frame_000.png").write_bytes(b"precious")
    (victim / "frame_005.png").write_bytes(b"precious too")
    before = {p.name: p.read_bytes() for p in victim.iterdir()}
    spot = tmp_path / planted
    spot.parent.mkdir(parents=True, exist_ok=True)
    if args[0] == "gallery":  # a site as shipped carries the mark of a site the gallery wrote
        (tmp_path / "site/.zaviv-gallery").write_bytes(b"")
    if kind == "fifo":
        os.mkfifo(spot)
    else:
        spot.symlink_to(victim if kind in ("folder", "root") else victim / "frame_000.png")
    r = run_briefly(args, tmp_path)
    if message is None:
        assert (r.returncode, r.stderr) == (0, "")
        return
    shown = spot if args[0] == "build" else planted
    assert (r.returncode, r.stderr.splitlines()) == (1, [message.format(shown)])
    assert {p.name: p.read_bytes() for p in victim.iterdir()} == before
    assert temporaries(tmp_path) == []


def test_a_render_under_a_file_size_limit_keeps_earlier_outputs_whole(tmp_path):
    project = write_project(tmp_path / "p", {"anims/walk": walker(3)})
    assert zaviv("render", project / "anims/walk", "--out", tmp_path / "out").returncode == 0
    out = tmp_path / "out/walk"
    before = {p: p.read_bytes() for p in out.rglob("*") if p.is_file()}
    # Another palette: every output would change, and none can be written whole.
    (project / "pal/p.pal").write_bytes(palette_bytes([(c[2], c[0], c[1], 255) for c in solid_palette()]))
    r = limited(["render", project / "anims/walk", "--out", tmp_path / "out"], fsize=200)
    assert r.returncode == 1 and b"Traceback" not in r.stderr
    assert r.stderr.decode().splitlines()[0] == f"error: {project / 'anims/walk'}: File too large"
    # A file small enough was replaced whole; every other one is the earlier file.
    after = {p: p.read_bytes() for p in out.rglob("*") if p.is_file()}
    assert after.keys() == before.keys()
    replaced = [p for p in after if after[p] != before[p]]
    assert all(len(after[p]) <= 200 and whole(p) for p in replaced)
    assert len(replaced) < len(after)
    assert temporaries(tmp_path) == []


def test_palette_convert_under_a_file_size_limit_keeps_the_old_palette(tmp_path):
    (tmp_path / "in.gpl").write_text("GIMP Palette\n" + "".join(f"{i} {i} {i}\n" for i in range(256)))
    old = palette_bytes(solid_palette(3))
    (tmp_path / "out.pal").write_bytes(old)
    r = limited(["palette", "convert", "in.gpl", "out.pal"], fsize=500, cwd=tmp_path)
    assert (r.returncode, r.stderr.decode()) == (1, "zaviv: error: File too large\n")
    assert (tmp_path / "out.pal").read_bytes() == old
    assert sorted(os.listdir(tmp_path)) == ["in.gpl", "out.pal"]


def test_a_render_removes_only_the_frame_files_it_names(tmp_path):
    project = write_project(tmp_path / "p", {"anims/walk": walker(3)})
    frames = tmp_path / "out/walk/frames"
    frames.mkdir(parents=True)
    kept = ["frame_003 (copy).png", "frame_002-edited.png", "frame_0001.png", "frame_001.PNG", "notes.txt"]
    for name in kept + ["frame_040.png", "frame_1000.png", "background.png"]:
        (frames / name).write_bytes(b"user")
    assert zaviv("render", project / "anims/walk", "--out", tmp_path / "out").returncode == 0
    written = [f.name for f in frames.iterdir() if f.name not in kept]
    assert sorted(written) == [f"frame_{i:03d}.png" for i in range(len(walker(3).frames))]
    assert all((frames / name).read_bytes() == b"user" for name in kept)


# --- what a sheet may name --------------------------------------------------------------


@pytest.fixture
def sheet(tmp_path):
    """A sheet of zaviv render at tmp_path/r/mixed, with a victim file beside the folders;
    gives a function that rewrites a field of the sheet and builds it to tmp_path/q."""
    project = write_project(tmp_path / "p", {"anims/mixed": MIXED})
    assert zaviv("render", project / "anims/mixed", "--out", tmp_path / "r", "--only", "sheet").returncode == 0
    (tmp_path / "victim").write_bytes(b"precious")
    path = tmp_path / "r/mixed/sheet.json"
    original = json.loads(path.read_text())

    def build(change, *extra):
        document = json.loads(json.dumps(original))
        change(document)
        path.write_text(json.dumps(document))
        return zaviv("build", path, "-o", tmp_path / "q/anims/mixed", *extra)
    return build


def _set(document, keys, value):
    for key in keys[:-1]:
        document = document[key]
    document[keys[-1]] = value


@pytest.mark.parametrize("keys, value, message", [
    (("meta", "image"), "../../victim", "meta.image: '../../victim' leads out of {r}"),
    (("meta", "image"), "/victim", "meta.image: '/victim' is not a relative path; a file names only paths below {r}"),
    (("meta", "zaviv", "palette", "reference"), "../../victim",
     "meta.zaviv.palette.reference: '../../victim' leads out of {q}"),
    (("meta", "zaviv", "palette", "reference"), "../../r/mixed/sheet.png",
     "meta.zaviv.palette.reference: '../../r/mixed/sheet.png' leads out of {q}"),
])
def test_a_sheet_that_names_a_path_outside_fails_and_touches_nothing(tmp_path, sheet, keys, value, message):
    def fill(text):
        return text.format(tmp=tmp_path, r=tmp_path / "r/mixed", q=tmp_path / "q/anims")
    r = sheet(lambda document: _set(document, keys, fill(value)))
    assert (r.returncode, r.stderr) == (1, f"error: {tmp_path / 'r/mixed/sheet.json'}: {fill(message)}\n")
    assert (tmp_path / "victim").read_bytes() == b"precious"
    assert Image.open(tmp_path / "r/mixed/sheet.png").size > (1, 1)
    assert not (tmp_path / "q").exists()


def test_a_palette_file_outside_is_not_read_and_the_recorded_colours_stand_for_it(tmp_path, sheet):
    # The file the sheet records lies outside its folder (render writes it so): without
    # --root above it, the build takes the colours the sheet recorded, as many as the file
    # held, and never opens the file; with --root, it reads it.
    changed = [(1, 2, 3, 255)] * 256
    (tmp_path / "p/pal/p.pal").write_bytes(palette_bytes(changed))
    r = sheet(lambda document: None)
    assert r.returncode == 0, r.stderr
    assert zaviv_tools.read_palette(tmp_path / "q/anims/pal/p.pal") == PALETTE
    # A palette file that the build finds is never written over with other colours; a
    # missing one is made at the reference below the root, with the file's colours.
    (tmp_path / "q/anims/pal/p.pal").unlink()
    r = sheet(lambda document: None, "--root", tmp_path)
    assert r.returncode == 0, r.stderr
    assert zaviv_tools.read_palette(tmp_path / "pal/p.pal") == changed


@pytest.mark.parametrize("keys, value, message", [
    (("meta", "zaviv", "speed"), 1 << 32, "meta.zaviv.speed is 4294967296, not from 0 to 4294967295"),
    (("meta", "zaviv", "speed"), -1, "meta.zaviv.speed is -1, not from 0 to 4294967295"),
    (("meta", "zaviv", "anchor", "x"), 1 << 31, "meta.zaviv: anchor.x is 2147483648, not from -2147483648 to "
                                                "2147483647"),
    (("meta", "zaviv", "anchor", "y"), 1e300, "meta.zaviv: anchor.y is 1e+300, not from -2147483648 to 2147483647"),
    (("meta", "zaviv", "anchor", "y"), "x" * 5000, "meta.zaviv: anchor.y is 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx..., "
                                                   "not a number"),
    (("meta", "zaviv", "palette", "count"), 257, "meta.zaviv.palette.count is 257, not from 1 to 256"),
])
def test_numbers_of_a_sheet_out_of_range_fail_naming_the_field(tmp_path, sheet, keys, value, message):
    # Each would reach the native build as a value it cannot take, or an error line
    # that quotes the whole value.
    r = sheet(lambda document: _set(document, keys, value))
    assert (r.returncode, r.stderr) == (1, f"error: {tmp_path / 'r/mixed/sheet.json'}: {message}\n")


# --- budgets, signals, names, small inputs -----------------------------------------------


def far_apart(offset):
    """58 bytes: two 1x1 frames at offsets -offset and offset - 1, and their palette."""
    return anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]], x_offset=-offset, y_offset=-offset),
                       Frame(width=1, rows=[[(0, 1, [2])]], x_offset=offset - 1, y_offset=offset - 1)],
                      speed=100, reference=b"pal/a.pal")


def apng_bomb():
    """A small APNG that claims 8 frames of a 9000 x 9000 canvas."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    frames = b"".join(chunk(b"fcTL", struct.pack(">IIIIIHHBB", 2 * i, 1, 1, 0, 0, 1, 10, 0, 0)) +
                      chunk(b"fdAT" if i else b"IDAT", (struct.pack(">I", 2 * i + 1) if i else b"") +
                            zlib.compress(b"\0" + bytes(4)))
                      for i in range(8))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 9000, 9000, 8, 6, 0, 0, 0)) +
            chunk(b"acTL", struct.pack(">II", 8, 0)) + frames + chunk(b"IEND", b""))


@pytest.mark.parametrize("args, message", [
    (["render", "far", "--out", "out", "--only", "apng"],
     "error: far: the frames on their canvas of 2 x 8000 x 8000 pixels would need 512000000 bytes, more than the "
     "limit of 268435456"),
    (["build", "bomb.png", "-o", "out/b"],
     "error: bomb.png: frames of 8 x 9000 x 9000 pixels would need 2592000000 bytes, more than the limit "
     "of 268435456"),
])
def test_image_bombs_are_refused_in_one_line_before_they_take_memory(tmp_path, args, message):
    (tmp_path / "far").write_bytes(far_apart(4000))
    (tmp_path / "pal").mkdir()
    (tmp_path / "pal/a.pal").write_bytes(palette_bytes(solid_palette(4)))
    (tmp_path / "bomb.png").write_bytes(apng_bomb())
    r = limited(args, address_space=1 << 30, cwd=tmp_path)
    assert (r.returncode, r.stderr.decode().splitlines()) == (1, [message])


# The address space the memory cases run in: room for the interpreter, Pillow and the
# module with one canvas of the budget, far less than what the files ask for.
ADDRESS_SPACE = 3 << 29
# What a refusal may take at its peak: the interpreter and its libraries, no image.
REFUSED_PEAK = 200 << 20


@pytest.mark.parametrize("make, source, message", [
    (lambda tmp: (tmp / "growing.gif").write_bytes(hostile.growing_gif()), "growing.gif",
     "error: growing.gif: frames of 26 x 8991 x 8991 pixels would need 8407160424 bytes, more than the limit of "
     "268435456"),
    (lambda tmp: hostile.whole_sheet_cells(tmp / "sheet"), "sheet",
     "error: sheet: frame 'cell0004' of 4096 x 4096 pixels would need 67108864 bytes beside the 268435456 held, "
     "more than the limit of 268435456"),
])
def test_a_small_file_that_asks_for_gigabytes_is_refused_at_once(tmp_path, make, source, message):
    make(tmp_path)
    # The sanitizers' runtime reserves more address space than any limit that tells.
    status, err, peak, _ = hostile.measured([ZAVIV, "build", source, "-o", "out/a"], tmp_path,
                                            None if SANITIZED else ADDRESS_SPACE)
    assert (status, err.decode().splitlines()) == (1, [message])
    assert peak < REFUSED_PEAK or SANITIZED


def test_a_folder_of_large_sparse_images_is_built_one_canvas_at_a_time(tmp_path):
    hostile.sparse_folder(tmp_path / "frames")
    status, err, peak, _ = hostile.measured([ZAVIV, "build", "frames", "-o", "out/a"], tmp_path,
                                            None if SANITIZED else ADDRESS_SPACE)
    assert (status, err) == (0, b"")
    # One 8000 x 8000 canvas (256 MB) at a time, not the twelve.
    assert peak < 2 * 256_000_000 or SANITIZED
    frames = zaviv_tools.load(tmp_path / "out/a").frames
    assert [(f.width, f.height, f.x_offset, f.y_offset) for f in frames] == [(1, 1, 0, -4000)] * 12


def test_the_plugin_checks_the_canvas_as_pillows_own_formats_do(tmp_path):
    zaviv_tools.register_pillow()
    (tmp_path / "pal").mkdir()
    (tmp_path / "pal/a.pal").write_bytes(palette_bytes(solid_palette(4)))
    (tmp_path / "far").write_bytes(far_apart(32768))
    with pytest.raises(Image.DecompressionBombError, match="65536 x 65536|4294967296 pixels"):
        Image.open(tmp_path / "far")
    (tmp_path / "near").write_bytes(far_apart(2))
    with Image.open(tmp_path / "near") as image:
        image.seek(1)
        assert (image.size, image.convert("RGBA").getpixel((3, 3))) == ((4, 4), solid_palette(4)[2])


def slow_render(tmp_path: Path, jobs: str, sigint: Any = signal.SIG_DFL) -> subprocess.Popen:
    """`zaviv render` of 8 large animations, started in tmp_path as the leader of a
    process group of its own and seen writing. SIGINT is at its default, as a terminal's
    foreground job has it, whatever the test runner inherited (a runner started in the
    background by a shell ignores it); sigint=SIG_IGN starts it as a background job."""
    big = anim_bytes([Frame(width=250, rows=[[(0, 250, [i % 7 + 1] * 250)] for _ in range(600)], x_offset=-i * 40)
                      for i in range(30)], speed=100, reference=b"pal/a.pal")
    (tmp_path / "in/pal").mkdir(parents=True)
    (tmp_path / "in/pal/a.pal").write_bytes(palette_bytes(solid_palette(8)))
    for i in range(8):
        (tmp_path / f"in/a{i}").write_bytes(big)
    command = subprocess.Popen([ZAVIV, "render", "in", "--out", "out", "--jobs", jobs], cwd=tmp_path,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, sigint))
    while not list((tmp_path / "out").rglob("*.png")):
        time.sleep(0.05)
    return command


@pytest.mark.parametrize("jobs, sent, group, status", [
    ("1", signal.SIGTERM, False, 128 + signal.SIGTERM),
    ("2", signal.SIGTERM, False, 128 + signal.SIGTERM),
    ("2", signal.SIGINT, True, 128 + signal.SIGINT),  # Ctrl-C: to the command and its workers
    ("2", signal.SIGKILL, False, -signal.SIGKILL),  # the workers end with their parent
])
def test_a_signal_ends_a_render_and_its_workers_and_leaves_no_temporaries(tmp_path, jobs, sent, group, status):
    command = slow_render(tmp_path, jobs)
    children = set(Path(f"/proc/{command.pid}/task/{command.pid}/children").read_text().split())
    if group:
        os.killpg(command.pid, sent)
    else:
        command.send_signal(sent)
    assert command.wait(timeout=60) == status
    # Nothing but the command's own lines: no traceback, no interpreter's report. Read
    # with a time limit: a worker that outlived the command would hold the pipe open.
    err = command.communicate(timeout=60)[1]
    assert [line for line in err.decode().splitlines() if not line.startswith("warning: ")] == []
    deadline = time.monotonic() + 10
    while any(alive(c) for c in children) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert [c for c in children if alive(c)] == []
    assert temporaries(tmp_path) == []


class EndedOnReport:
    """A job whose name, asked for its error line, is where the worker's end reaches it."""

    @property
    def name(self) -> str:
        raise batch.Ended(signal.SIGTERM)


def failing(job: Any) -> batch.Outcome:
    raise ValueError("damaged")


def test_a_worker_ends_wherever_its_end_reaches_it_while_busy():
    # Past the handler, the pool would take Ended for the job's result and give the
    # worker its next job, which no signal could then end.
    pid = os.fork()
    if pid == 0:
        try:
            batch._guarded(failing, EndedOnReport())
        finally:
            os._exit(0)
    assert os.waitpid(pid, 0)[1] >> 8 == 128 + signal.SIGTERM


def cut_off_in_setup(target: Path) -> batch.Outcome:
    # As a signal that comes as `with writing(...)` has made the file and __enter__
    # returns: the with statement never takes the writer, so no __exit__ removes it;
    # inside a keeping block, as a render's, which has ended by the time it is freed.
    with keeping():
        writer = writing(target)
        writer.__enter__()
        raise batch.Ended(signal.SIGTERM)


def test_a_worker_ended_as_a_writer_starts_leaves_no_new_file(tmp_path):
    pid = os.fork()
    if pid == 0:
        try:
            batch._guarded(cut_off_in_setup, tmp_path / "out.png")
        finally:
            os._exit(0)
    assert os.waitpid(pid, 0)[1] >> 8 == 128 + signal.SIGTERM
    assert os.listdir(tmp_path) == []


SIGNAL_AT_START = """
import os, signal, sys
from zaviv_tools import batch

def work(job):
    return batch.Outcome(job)

started = batch._start_worker

def interrupted_first():
    os.kill(os.getpid(), signal.SIGINT)  # a Ctrl-C before the worker's handlers are in place
    started()

batch._start_worker = interrupted_first
try:
    batch.run(["a", "b"], work, 2, "done", "jobs")
except BaseException as e:  # the pool breaks as its workers end
    print(type(e).__name__)
"""


def test_a_signal_that_reaches_a_worker_as_it_starts_ends_it_without_a_traceback(tmp_path):
    # The pool's own report of an exception in a worker's initializer is a traceback.
    run = subprocess.run([sys.executable, "-c", SIGNAL_AT_START], cwd=tmp_path, capture_output=True, timeout=120,
                         text=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert ("Traceback" not in run.stderr, run.stdout.split()) == (True, ["BrokenProcessPool"])


def test_a_render_started_in_the_background_goes_on_through_ctrl_c(tmp_path):
    # A shell starts a background command with SIGINT ignored; the Ctrl-C that reaches
    # its process group must not end its workers either.
    command = slow_render(tmp_path, "2", sigint=signal.SIG_IGN)
    os.killpg(command.pid, signal.SIGINT)
    out, err = command.communicate(timeout=120)
    assert (command.returncode, out.decode().splitlines()[-1]) == (0, "rendered 8 of 8 animations, 0 failed")
    assert temporaries(tmp_path) == []


def test_file_names_that_are_not_utf8_are_read_and_written_as_bytes_and_shown_escaped(tmp_path):
    folder = os.fsencode(tmp_path)
    os.mkdir(folder + b"/p\xff")
    os.mkdir(folder + b"/p\xff/pal")
    with open(folder + b"/p\xff/pal/a.pal", "wb") as f:
        f.write(palette_bytes(solid_palette(4)))
    with open(folder + b"/p\xff/anim\xfe", "wb") as f:
        f.write(far_apart(2))
    for args in (["info"], ["render", "--out", "out", "-j", "1"]):
        r = subprocess.run([ZAVIV, *args, "p\xff".encode("latin-1")], cwd=tmp_path, capture_output=True)
        assert (r.returncode, r.stderr) == (0, b""), args
        assert r.stdout.splitlines()[0] in (b"p\\xff/anim\\xfe", b"rendered 1 of 1 animations, 0 failed")
    assert os.path.isfile(folder + b"/out/anim\xfe/animation.png")


def test_an_anchor_fraction_beyond_every_coordinate_fails_naming_it(tmp_path):
    Image.new("RGBA", (2, 2), (9, 9, 9, 255)).save(tmp_path / "s.png")
    frame = {"frame": {"x": 0, "y": 0, "w": 2, "h": 2}, "sourceSize": {"w": 2, "h": 2}}
    for fraction, shown in ((1e308, "inf"), (2e9, "4000000000")):
        sheet = {"frames": {"a": dict(frame, anchor={"x": 0.5, "y": fraction})}, "meta": {"image": "s.png"}}
        (tmp_path / "s.json").write_text(json.dumps(sheet))
        r = zaviv("build", "s.json", "-o", "out/a", cwd=tmp_path)
        assert (r.returncode, r.stderr) == (
            1, f"error: s.json: frame 'a': anchor.y in pixels is {shown}, not "
               + ("a number\n" if shown == "inf" else "from -2147483648 to 2147483647\n"))


def test_a_palette_of_more_than_256_colours_is_one_usage_error(tmp_path):
    (tmp_path / "big.gpl").write_text("GIMP Palette\n" + "".join(f"{i % 256} {i // 256} 0\n" for i in range(300)))
    (tmp_path / "a").write_bytes(far_apart(2))
    for command in ("render", "build", "info"):
        source = ["x.png", "-o", "out/x"] if command == "build" else ["a"]
        r = zaviv(command, *source, "--palette", "big.gpl", cwd=tmp_path)
        assert r.returncode == 2 and r.stderr.endswith(
            f"zaviv {command}: error: --palette: big.gpl holds 300 colours; an animation's palette holds at most "
            "256\n"), command


@pytest.mark.parametrize("count", ["300", "0", "x"])
def test_a_swatch_whose_count_does_not_fit_is_one_error_line(tmp_path, count):
    info = __import__("PIL.PngImagePlugin", fromlist=["PngInfo"]).PngInfo()
    info.add_text("zaviv:colors", count)
    Image.new("RGBA", (32, 16)).save(tmp_path / "s.png", pnginfo=info)
    r = zaviv("palette", "show", "s.png", cwd=tmp_path)
    assert (r.returncode, r.stderr) == (
        1, f"zaviv: error: s.png: not a png palette: its size (32, 16) does not fit '{count}' colours\n")


def test_a_16_bit_greyscale_image_is_scaled_to_8_bits(tmp_path):
    Image.new("I;16", (2, 1), 0x8080).save(tmp_path / "grey.png")
    result = zaviv_tools.build(tmp_path / "grey.png", tmp_path / "a")
    assert (128, 128, 128, 255) in result.colors and (255, 255, 255, 255) not in result.colors


# --- names and texts from outside -------------------------------------------------------


FORGED = b"a\x1b[2J\nrendered 9 of 9 animations, 0 failed\xff"


def test_control_characters_and_bytes_in_names_are_escaped_one_line_per_failure(tmp_path):
    os.makedirs(os.fsencode(tmp_path / "p"))
    os.mkfifo(os.fsencode(tmp_path / "p") + b"/" + FORGED)  # fails: not a regular file
    shown = "p/a\\x1b[2J\\nrendered 9 of 9 animations, 0 failed\\xff"
    for args, out in ((["render", "p", "-j", "1"], ["rendered 0 of 1 animations, 1 failed"]), (["info", "p"], [])):
        r = subprocess.run([ZAVIV, *args], cwd=tmp_path, capture_output=True)
        assert not any(byte in r.stdout + r.stderr for byte in (b"\x1b", b"\xff")), args
        assert (r.returncode, r.stdout.decode().splitlines(), r.stderr.decode().splitlines()) == (
            1, out, [f"error: {shown}: Not a regular file"]), args


def test_one_hostile_file_fails_alone_and_no_link_out_of_the_folder_is_read(tmp_path):
    project = write_project(tmp_path / "p", {"anims/walk": walker(3)})
    frames = [Frame(width=1, rows=[[(0, 1, [1])]])]
    (project / "anims/long").write_bytes(anim_bytes(frames, reference=b"pal/" + b"\xff" * 300 + b".pal"))
    (tmp_path / "secret").write_bytes(b"PRIVATE KEY " * 20)
    (project / "anims/key").symlink_to(tmp_path / "secret")
    (project / "anims/same").symlink_to(project / "anims/walk")  # inside the folder: followed
    r = subprocess.run([ZAVIV, "info", "p"], cwd=tmp_path, capture_output=True)
    listed = [line for line in r.stdout.decode().splitlines() if not line.startswith(" ")]
    # A name too long for the system is found nowhere, and is shown once, cut.
    reference = "'pal/" + "\\udcff" * 300 + ".pal'"
    cut = reference[:126] + "..." + reference[-126:]
    assert (r.returncode, listed, r.stderr.decode().splitlines()) == (
        1, ["p/anims/long", "p/anims/same", "p/anims/walk"],
        [f"error: p/anims/long: no palette: {cut} was not found beside the animation or above it (--palette PAL "
         "names one)"])
    r = subprocess.run([ZAVIV, "gallery", "p", "-o", "site", "-j", "1"], cwd=tmp_path, capture_output=True)
    site = b"".join(p.read_bytes() for p in (tmp_path / "site").rglob("*") if p.is_file())
    assert r.returncode == 1 and b"PRIVATE" not in r.stdout + r.stderr + site
    assert b"\xff" not in r.stdout + r.stderr


@pytest.mark.parametrize("args", [
    ["palette", "convert", "in.gpl", "n" * 246 + ".pal"],
    ["palette", "show", "in.gpl", "--out", "n" * 246 + ".png"],
])
def test_a_file_of_a_250_byte_name_is_written(tmp_path, args):
    (tmp_path / "in.gpl").write_text("GIMP Palette\n1 2 3\n")
    r = zaviv(*args, cwd=tmp_path)
    assert (r.returncode, r.stderr) == (0, "")
    assert sorted(os.listdir(tmp_path)) == sorted(["in.gpl", args[-1]])


def test_palette_show_writes_its_swatch_into_the_device_it_is_given(tmp_path):
    (tmp_path / "in.gpl").write_text("GIMP Palette\n1 2 3\n")
    r = subprocess.run([ZAVIV, "palette", "show", "in.gpl", "--out", "/dev/stdout"], cwd=tmp_path,
                       capture_output=True, timeout=60)
    assert (r.returncode, r.stdout[:8], r.stderr) == (0, b"\x89PNG\r\n\x1a\n", b"")


def test_the_gif_writer_writes_a_250_byte_name(tmp_path):
    (tmp_path / "pal").mkdir()
    (tmp_path / "pal/a.pal").write_bytes(palette_bytes(solid_palette(4)))
    (tmp_path / "a").write_bytes(far_apart(2))
    target = tmp_path / ("n" * 246 + ".gif")
    zaviv_tools.load(tmp_path / "a").write_gif(target)
    assert whole(target) and temporaries(tmp_path) == []


# --- what the gallery removes -----------------------------------------------------------


def snapshot(folder):
    """Every file below folder with its bytes, links not followed."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(Path(folder).rglob("*"))
            if p.is_file() and not p.is_symlink()}


@pytest.mark.parametrize("link, to, status, told", [
    # The site's folder of animations, the frames of an animation gone, the palette pages.
    ("anim", "work", 1,
     "warning: {site}/anim: a symbolic link, left as it is: the gallery removes nothing through a link"),
    ("anim/old/frames", "work/old/frames", 0,
     "warning: {site}/anim/old/frames: a symbolic link, left as it is: the gallery removes nothing through a link"),
    ("palettes", "pages", 0,
     "warning: {site}/palettes: a symbolic link, left as it is: the gallery removes nothing through a link"),
])
def test_the_gallery_removes_nothing_through_a_link(tmp_path, link, to, status, told):
    # "old" has a palette of its own: its page is one to remove once it is gone.
    project = write_project(tmp_path / "p", {"walk": walker(1), "old": walker(5).bytes().replace(b"p.pal", b"q.pal")})
    shutil.copy(project / "pal/p.pal", project / "pal/q.pal")
    site = tmp_path / "site"
    assert zaviv("gallery", project, "-o", site).returncode == 0
    # What the links lead to: render's outputs of animations not in this gallery, and
    # the palette pages of another site.
    write_project(tmp_path / "other", {"old": walker(5), "walk": walker(1)})
    assert zaviv("render", tmp_path / "other", "--out", tmp_path / "work").returncode == 0
    shutil.copytree(site / "palettes", tmp_path / "pages")  # another site's pages, of the same names
    victims = {name: snapshot(tmp_path / name) for name in ("work", "pages")}
    # The site as received: "old" gone from the project, a link in place of a folder.
    os.remove(project / "old")
    shutil.rmtree(site / link)
    (site / link).symlink_to(tmp_path / to, target_is_directory=True)
    r = zaviv("gallery", project, "-o", site)
    assert {name: snapshot(tmp_path / name) for name in victims} == victims
    assert (r.returncode, [line for line in r.stderr.splitlines() if not line.startswith(f"error: {project}")]) == (
        status, [told.format(site=site)])


def test_a_site_copied_or_forged_is_written_into_and_nothing_is_removed_from_it(tmp_path):
    project = write_project(tmp_path / "p", {"walk": walker(1), "old": walker(5)})
    assert zaviv("gallery", project, "-o", tmp_path / "made").returncode == 0
    # Unpacked elsewhere, as an archive of a site is: its records name another folder.

    shutil.copytree(tmp_path / "made", tmp_path / "site", symlinks=True)
    os.remove(project / "old")
    before = snapshot(tmp_path / "site/anim/old")
    r = zaviv("gallery", project, "-o", tmp_path / "site")
    assert (r.returncode, snapshot(tmp_path / "site/anim/old")) == (0, before)
    # What the gallery writes again here is recorded as this site's: removed once gone.
    (project / "old").write_bytes(walker(5).bytes())
    assert zaviv("gallery", project, "-o", tmp_path / "site", "--force").returncode == 0
    os.remove(project / "old")
    assert zaviv("gallery", project, "-o", tmp_path / "site").returncode == 0
    assert not (tmp_path / "site/anim/old").exists()


# --- what a received render folder leads to ---------------------------------------------


@pytest.mark.parametrize("link, to, message", [
    ("frames/frame_001.png", "secret.png", "{folder}/frames/frame_001.png is a link that leads out of {folder}: "
                                           "not read"),
    ("frames", "outside", "{folder}/frames is a link that leads out of {folder}: not read"),
])
def test_a_render_folder_reads_nothing_that_a_link_leads_out_to(tmp_path, link, to, message):
    project = write_project(tmp_path / "p", {"walk": walker(3)})
    assert zaviv("render", project / "walk", "--out", tmp_path / "r", "--only", "frames,sheet").returncode == 0
    folder = tmp_path / "r/walk"
    shutil.copytree(folder, tmp_path / "untouched/walk")
    assert zaviv("build", tmp_path / "untouched/walk", "-o", tmp_path / "a/walk").returncode == 0
    (tmp_path / "outside").mkdir()
    Image.new("RGBA", (3, 3), (200, 0, 0, 255)).save(tmp_path / "secret.png")
    (tmp_path / "outside/private name.png").write_bytes((tmp_path / "secret.png").read_bytes())
    spot = folder / link
    if spot.is_dir():

        shutil.rmtree(spot)
    else:
        spot.unlink()
    spot.symlink_to(tmp_path / to)
    r = zaviv("build", folder, "-o", tmp_path / "b/walk")
    assert (r.returncode, r.stderr.splitlines()) == (0, [f"warning: {folder}: " + message.format(folder=folder)])
    assert "took" not in r.stdout and "private" not in r.stdout + r.stderr
    # Built from the sheet alone: as the folder before the link was planted builds.
    assert (tmp_path / "b/walk").read_bytes() == (tmp_path / "a/walk").read_bytes()


# --- bounds before the work -------------------------------------------------------------


def test_a_file_of_a_million_frames_of_no_pixels_is_refused_before_they_are_made(tmp_path):
    (tmp_path / "pal").mkdir()
    (tmp_path / "pal/a.pal").write_bytes(palette_bytes(solid_palette(4)))
    (tmp_path / "many").write_bytes(hostile.empty_frames())
    status, err, peak, _ = hostile.measured([ZAVIV, "render", "many", "--out", "out", "-j", "1"], tmp_path,
                                            None if SANITIZED else ADDRESS_SPACE)
    assert (status, err.decode().splitlines()) == (1, [
        "error: many: the animation of 1200000 frames, at 4096 bytes a frame, would need 4915200000 bytes, more "
        "than the limit of 268435456"])
    # The file's bytes and the core's model of its frames, no Python object per frame.
    assert peak < REFUSED_PEAK + 150 * 2**20 or SANITIZED


def test_a_palette_file_far_too_large_is_refused_from_its_size(tmp_path):
    (tmp_path / "pal").mkdir()
    (tmp_path / "pal/a.pal").write_bytes(hostile.long_palette())
    (tmp_path / "a").write_bytes(far_apart(2))
    found = f"'pal/a.pal' found at '{tmp_path}/pal/a.pal' is not a palette file"
    for args, expected, told in (
            (["gallery", "a", "-o", "site", "-j", "1"], 1, f"error: a: no palette: {found}"),
            (["render", "a", "--palette", "pal/a.pal"], 2,
             "zaviv render: error: --palette: pal/a.pal: 41943049 bytes, too large for a palette file (at most "
             "1048576)")):
        status, err, peak, _ = hostile.measured([ZAVIV, *args], tmp_path, None if SANITIZED else ADDRESS_SPACE)
        assert (status, err.decode().splitlines()[-1:]) == (expected, [told])
        assert peak < REFUSED_PEAK or SANITIZED


def test_the_order_of_a_hash_sheet_is_that_of_its_animations(tmp_path):
    hostile.ordered_sheet(tmp_path / "s", 3000)
    from zaviv_tools.builder import read_sources
    frames = read_sources(tmp_path / "s/sheet.json")
    assert frames.warnings == ["3000 of 3000 frames taken in the order of 'animations', not in the order of the keys"]


@pytest.mark.parametrize("planted", [".zaviv-stamp", "sheet.json"])
def test_deeply_nested_json_of_a_render_folder_counts_as_damaged(tmp_path, planted):
    project = write_project(tmp_path / "p", {"anims/walk": walker(3), "anims/run": walker(4)})
    assert zaviv("render", project / "anims", "--out", tmp_path / "out").returncode == 0
    for seed, force in ((5, []), (6, ["--force"])):
        (tmp_path / "out/walk" / planted).write_bytes(hostile.nested_json())
        (project / "anims/walk").write_bytes(walker(seed).bytes())  # a render writes it again
        r = zaviv("render", project / "anims", "--out", tmp_path / "out", *force)
        assert (r.returncode, r.stderr, r.stdout.splitlines()[-1]) == (
            0, "", f"rendered {2 if force else 1} of 2 animations{'' if force else ' (1 current)'}, 0 failed")
    r = zaviv("gallery", project / "anims", "-o", tmp_path / "site")
    (tmp_path / "site/anim/walk/.zaviv-stamp").write_bytes(hostile.nested_json())
    r = zaviv("gallery", project / "anims", "-o", tmp_path / "site")
    assert (r.returncode, r.stderr) == (0, "")
    (tmp_path / "out/walk/sheet.json").write_bytes(hostile.nested_json())
    with pytest.raises(zaviv_tools.BuildError, match=r"^not a sheet: JSON nested deeper than 64 levels$"):
        zaviv_tools.build(tmp_path / "out/walk/sheet.json", tmp_path / "b/walk")


# --- lines that reach the terminal ------------------------------------------------------


@pytest.mark.parametrize("mark", ["\u200e", "\u200f", "\u061c", "\ufeff", "\u200b", "\u2060", "\u202e", "\U000e0041"])
def test_marks_that_reorder_or_hide_text_are_escaped_in_every_line(tmp_path, mark):
    name = f"a{mark}b"
    os.mkfifo(tmp_path / name)  # fails: not a regular file
    r = subprocess.run([ZAVIV, "info", name], cwd=tmp_path, capture_output=True, text=True)
    code = ord(mark)
    escaped = f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}"
    assert (r.returncode, r.stderr.splitlines()) == (1, [f"error: a{escaped}b: Not a regular file"])


def test_every_control_and_format_character_is_escaped():
    import unicodedata

    from zaviv_tools.errors import printable
    unsafe = [chr(c) for c in range(0x110000) if unicodedata.category(chr(c)) in ("Cc", "Cf", "Zl", "Zp", "Cs")]
    assert [c for c in unsafe if printable(c) == c] == []


def test_a_long_path_in_a_line_is_cut_keeping_its_start_and_end():
    from zaviv_tools.errors import line
    path = "/p/" + "n" * 1000 + "/end.pal"
    assert line(OSError(36, "File name too long", path)) == (
        f"File name too long: /p/{'n' * 123}...{'n' * 118}/end.pal")


def test_the_module_reports_an_over_long_palette_reference_and_gives_none(tmp_path):
    (tmp_path / "long").write_bytes(anim_bytes([Frame(width=1, rows=[[(0, 1, [1])]])],
                                               reference=b"pal/" + b"\x1b\n" * 2000 + b".pal"))
    script = "import sys, zaviv; print(zaviv.KivF().load(sys.argv[1]))"
    r = subprocess.run([sys.executable, "-c", script, str(tmp_path / "long")], capture_output=True)
    lines = r.stderr.splitlines()
    assert (r.returncode, r.stdout, len(lines)) == (0, b"None\n", 2)
    assert lines[0] == b"ERROR: Could not open palette file: "
    assert lines[1] == b"ERROR: No palette data available!"


def test_a_warning_of_pillow_is_the_file_s_warning_line(tmp_path):
    # An animated PNG whose animation control chunk announces no frames.
    good = hostile.png(2, 2)
    actl = struct.pack(">I", 8) + b"acTL" + bytes(8) + struct.pack(">I", zlib.crc32(b"acTL" + bytes(8)))
    (tmp_path / "bad.png").write_bytes(good[:33] + actl + good[33:])
    r = zaviv("build", "bad.png", "-o", "out/a", cwd=tmp_path)
    assert (r.returncode, r.stderr.splitlines()) == (
        0, ["warning: bad.png: Invalid APNG, will use default PNG image if possible"])


# --- what a file is, and values kept ------------------------------------------------------


def test_an_animation_that_looks_like_a_palette_is_an_animation(tmp_path):
    # Speed 100 and 404 bytes: the first bytes read as a palette of 100 colours.
    frames = [Frame(width=174, rows=[[(0, 174, [i % 3 + 1] * 174)]]) for i in range(2)]
    data = anim_bytes(frames, speed=100, reference=b"pal/a.pal")
    assert len(data) == 404 and zaviv_tools.detect_format(tmp_path / "x", data) == "zaviv"
    (tmp_path / "pal").mkdir()
    (tmp_path / "pal/a.pal").write_bytes(palette_bytes(solid_palette(4)))
    (tmp_path / "a").write_bytes(data)
    assert len(zaviv_tools.load(tmp_path / "a").frames) == 2
    # What every command asks of a file's kind (diff, the palette's operations across a
    # project): the animation is one, a palette of the same size is still a palette.
    from zaviv_tools.kinds import kind_of
    (tmp_path / "p.pal").write_bytes(palette_bytes(solid_palette(100)))
    assert (kind_of(tmp_path / "a"), kind_of(tmp_path / "p.pal")) == ("animation", "palette")
    for args in (["info", "a"], ["render", "a", "--out", "out"], ["gallery", "a", "-o", "site"]):
        r = zaviv(*args, cwd=tmp_path)
        assert (r.returncode, r.stderr) == (0, ""), args


def test_pillow_copies_of_frames_are_built_at_the_anchor_they_carry(tmp_path):
    zaviv_tools.register_pillow()
    project = write_project(tmp_path / "p", {"a": walker(3)})
    copies = []
    with Image.open(project / "a") as image:
        for i in range(image.n_frames):
            image.seek(i)
            copies.append(image.copy())
    result = zaviv_tools.build(copies, tmp_path / "b")
    assert result.warnings == []

    def placed(path):
        return [(f.x_offset, f.y_offset, f.width, f.height) for f in zaviv_tools.load(path).frames]
    assert placed(tmp_path / "b") == placed(project / "a")


def test_frame_files_of_render_without_their_sheet_are_refused_with_the_way_out(tmp_path):
    project = write_project(tmp_path / "p", {"walk": walker(3)})
    assert zaviv("render", project / "walk", "--out", tmp_path / "r", "--only", "frames").returncode == 0
    frames = tmp_path / "r/walk/frames"
    for source in (frames, frames / "frame_001.png"):
        r = zaviv("build", source, "-o", tmp_path / "b/walk")
        named = f"{frames / 'frame_000.png'}: " if source == frames else ""
        assert (r.returncode, r.stderr) == (
            1, f"error: {source}: {named}a frame file of zaviv render, cut to its pixels, whose place on the canvas "
               "only the render's sheet.json records: render with the sheet (zaviv render ANIMATION --only "
               "frames,sheet) and build from that folder\n")
        assert not (tmp_path / "b").exists()
