"""The writer's kept folders (_files.keeping): an animation's output folders opened once
for all its files, with the checks of a folder opened for each file, and nothing left
open after."""
import contextlib
import os

import pytest

from zaviv_tools._files import keeping, output_folder, write_file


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
