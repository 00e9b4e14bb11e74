"""The writer's kept folders (_files.keeping): an animation's output folders opened once
for all its files, with the checks of a folder opened for each file, and nothing left
open after; and the extension's writer of whole files, which follows the same rules."""
import contextlib
import os
import signal
import stat

import pytest

from zaviv_tools._files import journal, keeping, output_folder, signature, write_file, write_files


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("kept", [False, True], ids=["each-file", "kept"])
def test_a_link_on_the_way_is_refused_alike(tmp_path, kept):
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "out/a").mkdir(parents=True)
    (tmp_path / "out/a/frames").symlink_to(tmp_path / "elsewhere")
    with keeping() if kept else contextlib.nullcontext():
        write_file(tmp_path / "out/a/sheet.png", b"sheet", tmp_path / "out")
        with pytest.raises(OSError) as raised:
            write_file(tmp_path / "out/a/frames/frame_000.png", b"frame", tmp_path / "out")
    assert str(raised.value) == f"[Errno 40] Symbolic link, not written through: '{tmp_path}/out/a/frames'"
    assert (tmp_path / "out/a/sheet.png").read_bytes() == b"sheet"
    assert os.listdir(tmp_path / "elsewhere") == []


def test_a_kept_folder_replaced_by_a_link_is_not_followed_and_nothing_stays_open(tmp_path):
    before = open_descriptors()
    with keeping():
        write_file(tmp_path / "out/a/frames/frame_000.png", b"0", tmp_path / "out")
        # Another process moves the folder away and leaves a link in its place.
        os.rename(tmp_path / "out/a", tmp_path / "moved")
        (tmp_path / "elsewhere").mkdir()
        (tmp_path / "out/a").symlink_to(tmp_path / "elsewhere")
        write_file(tmp_path / "out/a/frames/frame_001.png", b"1", tmp_path / "out")
        with output_folder(tmp_path / "out/a/frames", tmp_path / "out") as folder:
            assert sorted(os.listdir(folder)) == ["frame_000.png", "frame_001.png"]
        assert open_descriptors() > before
    assert sorted(os.listdir(tmp_path / "moved/frames")) == ["frame_000.png", "frame_001.png"]
    assert os.listdir(tmp_path / "elsewhere") == []
    assert open_descriptors() == before


# --- the extension's writer of whole files (write_files) against write_file ------------------


def one_by_one(folder, files, root):
    for name, data in files:
        write_file(folder / name, data, root)


WRITERS = pytest.mark.parametrize("write", [one_by_one, write_files], ids=["write_file", "write_files"])


@WRITERS
@pytest.mark.parametrize("planted, message", [
    ("link", "Symbolic link, not written through"),
    ("fifo", "Not a regular file, not written into"),
    ("folder", "Not a regular file, not written into"),
])
def test_a_name_that_is_no_regular_file_is_refused_after_the_files_before_it(tmp_path, write, planted, message):
    victim = tmp_path / "victim.png"
    victim.write_bytes(b"precious")
    out = tmp_path / "out"
    out.mkdir()
    spot = out / "b.png"
    {"link": lambda: spot.symlink_to(victim), "fifo": lambda: os.mkfifo(spot), "folder": spot.mkdir}[planted]()
    with journal() as noted, pytest.raises(OSError) as raised:
        write(out, [("a.png", b"a"), ("b.png", b"b"), ("c.png", b"c")], tmp_path)
    assert (raised.value.strerror, raised.value.filename) == (message, str(spot))
    assert sorted(os.listdir(out)) == ["a.png", "b.png"]
    assert ((out / "a.png").read_bytes(), victim.read_bytes()) == (b"a", b"precious")
    assert noted == {str(out / "a.png"): signature(os.stat(out / "a.png"))}


@WRITERS
def test_a_file_replaced_keeps_its_bits_a_new_one_takes_the_umask_and_both_are_journalled(tmp_path, write):
    (tmp_path / "old.png").write_bytes(b"old")
    (tmp_path / "old.png").chmod(0o640)
    mask = os.umask(0o077)
    try:
        with journal() as noted:
            write(tmp_path, [("old.png", b"new"), ("fresh.png", b"fresh")], tmp_path)
    finally:
        os.umask(mask)
    assert [(n, (tmp_path / n).read_bytes(), stat.S_IMODE((tmp_path / n).stat().st_mode))
            for n in sorted(os.listdir(tmp_path))] == [("fresh.png", b"fresh", 0o600), ("old.png", b"new", 0o640)]
    assert noted == {str(tmp_path / n): signature(os.stat(tmp_path / n)) for n in ("old.png", "fresh.png")}


def test_signals_while_the_extension_writes_leave_every_file_whole_and_no_new_file(tmp_path):
    # The handler's exception reaches the writer only where Python's own would take it:
    # after a file is closed, before its rename, or between two files.
    class Interrupted(Exception):
        pass

    armed = []

    def interrupt(signum, frame):
        if armed:  # once a round: the exception is raised within the try that takes it
            armed.clear()
            raise Interrupted()
    old, new = b"o" * 300_000, b"n" * 300_000
    names = [f"f{i:02d}.png" for i in range(20)]
    for name in names:
        (tmp_path / name).write_bytes(old)
    previous = signal.signal(signal.SIGALRM, interrupt)
    interrupted = 0
    try:
        for _ in range(30):
            try:
                armed.append(True)
                signal.setitimer(signal.ITIMER_REAL, 0.0003, 0.0003)
                write_files(tmp_path, [(n, new) for n in names], tmp_path)
                armed.clear()
            except Interrupted:
                interrupted += 1
            signal.setitimer(signal.ITIMER_REAL, 0)
            assert sorted(os.listdir(tmp_path)) == names
            assert {(tmp_path / n).read_bytes() in (old, new) for n in names} == {True}
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert interrupted
