"""zaviv watch, driven by real saves in a temporary project: a frame file saved is built
back, an animation saved is rendered again, a frame edited differently in its file and
in the sheet is build's refusal and no lost edit, and Ctrl-C ends the watch. The time
bounds are generous: the machine may be busy."""
import json
import queue
import signal
import subprocess
import threading
import time

import pytest
from PIL import Image

from zaviv_tools import _files, diff, watching
from kivbytes import Frame, anim_bytes, palette_bytes, solid_palette
from projects import ZAVIV

COLORS = solid_palette(8)
BOUND = 90  # seconds that any one step may take on a busy machine


def walk(speed=100, first=1, frames=2):
    rows = [[(0, 4, [first, 1, 2, 2])], [(0, 4, [3, 3, 4, 4])]]
    return anim_bytes([Frame(width=4, rows=rows, x_offset=i) for i in range(frames)], speed=speed,
                      reference=b"pal/a.pal")


class Watch:
    """`zaviv watch anims -o work` in the project, its output read line by line."""

    def __init__(self, root):
        # SIGINT as a foreground job has it, whatever the test runner inherited (a runner
        # started in the background has it ignored, and so would the watch).
        self.process = subprocess.Popen([ZAVIV, "watch", "anims", "-o", "work", "--quiet-ms", "200"], cwd=root,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.lines: "queue.Queue[str]" = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.rstrip("\n")) for line in self.process.stdout],
                         daemon=True).start()
        self.seen = []

    def wait_for(self, start: str) -> str:
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=1)
            except queue.Empty:
                continue
            self.seen.append(line)
            if line.startswith(start):
                return line
        raise AssertionError(f"no line starting {start!r} in {BOUND} s; saw {self.seen}")


def until(check, what):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise AssertionError(f"{what} did not happen in {BOUND} s")


def paint(path, xy, color):
    with Image.open(path) as im:
        image = im.convert("RGBA")
    image.putpixel(xy, color)
    image.save(path)


@pytest.fixture
def project(tmp_path):
    (tmp_path / "anims" / "pal").mkdir(parents=True)
    (tmp_path / "anims" / "pal" / "a.pal").write_bytes(palette_bytes(COLORS))
    (tmp_path / "anims" / "walk").write_bytes(walk())
    watch = Watch(tmp_path)
    yield tmp_path, watch
    if watch.process.poll() is None:
        watch.process.kill()
        watch.process.wait()


def test_saves_are_built_back_and_rendered_and_ctrl_c_ends_the_watch(project):
    root, watch = project
    watch.wait_for("zaviv watch: watching")
    anim, frames = root / "anims" / "walk", root / "work" / "walk" / "frames"
    before = anim.read_bytes()

    # A frame file saved: built back to the animation, its pixel as the index of its colour.
    paint(frames / "frame_000.png", (3, 1), COLORS[6])
    until(lambda: anim.read_bytes() != before, "the build of the saved frame")
    assert list(diff.read_indices(anim).frames[0].values) == [1, 1, 2, 2, 3, 3, 4, 6]
    watch.wait_for("zaviv watch: done in")

    # The animation saved elsewhere: rendered again.
    anim.write_bytes(walk(first=7))
    until(lambda: Image.open(frames / "frame_000.png").convert("RGBA").getpixel((0, 0)) == COLORS[7],
          "the render of the saved animation")
    watch.wait_for("zaviv watch: done in")

    # Frame 1 edited one way in its file and another in the sheet: build's refusal, and
    # the animation as it was.
    held = anim.read_bytes()
    cell = json.loads((root / "work" / "walk" / "sheet.json").read_text())["frames"]["1"]["frame"]
    paint(frames / "frame_001.png", (0, 0), COLORS[5])
    paint(root / "work" / "walk" / "sheet.png", (cell["x"], cell["y"]), COLORS[4])
    refusal = watch.wait_for("error: ")
    assert "frame 1" in refusal, refusal
    watch.wait_for("zaviv watch: done in")
    assert anim.read_bytes() == held
    assert Image.open(frames / "frame_001.png").convert("RGBA").getpixel((0, 0)) == COLORS[5]

    watch.process.send_signal(signal.SIGINT)
    assert watch.process.wait(timeout=BOUND) == 0
    assert watch.wait_for("zaviv watch: stopped")


@pytest.mark.parametrize("saved, builds, sources", [
    (["work/walk/frames/frame_000.png"], (("work/walk", "anims/walk"),), False),
    (["work/walk/sheet.png", "work/walk/frames/frame_001.png"], (("work/walk", "anims/walk"),), False),
    (["anims/pal/a.pal"], (), True),
    (["work/walk/animation.gif", "work/walk/notes.txt", "work/other/sheet.png"], (), False),
], ids=["frame", "sheet-and-frame", "palette", "other-files"])
def test_which_saves_ask_for_which_work(tmp_path, monkeypatch, saved, builds, sources):
    monkeypatch.chdir(tmp_path)
    for name in ("anims/walk", "work/walk/sheet.json", "work/other/sheet.json"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(walk() if name == "anims/walk" else b"{}")
    work = watching.work_for(watching.Project(("anims",), "work"), saved)
    assert (work.builds, work.sources) == (builds, sources)


def test_a_path_that_is_not_there_is_one_line_before_anything_runs(tmp_path):
    run = subprocess.run([ZAVIV, "watch", "missing", "-o", "out"], cwd=tmp_path, capture_output=True, text=True,
                         timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", "zaviv: error: No such file or directory: missing\n")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("user_saves_too", [True, False], ids=["saved-while-the-work-ran", "own-write-only"])
def test_the_works_own_writes_are_passed_over_and_a_save_meanwhile_is_not(tmp_path, monkeypatch, user_saves_too):
    # The first batch's work writes the animation through zaviv's writer, and a user may
    # save it again right after, before the work ends: that save is the next batch's. (Of
    # another size: a save in place within the same tick of the file system's clock, of
    # the same size, cannot be told from the work's own write by its signature.)
    monkeypatch.chdir(tmp_path)
    (tmp_path / "anims" / "pal").mkdir(parents=True)
    (tmp_path / "anims" / "pal" / "a.pal").write_bytes(palette_bytes(COLORS))
    animation = tmp_path / "anims" / "walk"
    animation.write_bytes(walk())
    batches, ready, stop = [], threading.Event(), threading.Event()

    def act(work):
        batches.append(work)
        if len(batches) == 1:
            _files.write_file(animation, walk(first=5))
            if user_saves_too:
                animation.write_bytes(walk(first=6, frames=3))

    thread = threading.Thread(target=watching.watch, args=(watching.Project(("anims",), "work"), act, 50, stop,
                                                           ready.set))
    thread.start()
    try:
        assert ready.wait(BOUND)
        animation.write_bytes(walk(first=7))
        until(lambda: batches, "the first batch")
        if user_saves_too:
            until(lambda: len(batches) == 2, "the batch of the save made meanwhile")
        else:
            time.sleep(2)  # many quiet spans: the own write's events have come by now
        assert len(batches) == (2 if user_saves_too else 1)
    finally:
        stop.set()
        thread.join(BOUND)
