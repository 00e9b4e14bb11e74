"""zaviv palette usage, swap, move, reorder, remap and merge (zaviv_tools.palette_ops):
each checked by rendering every animation of a project before and after, and a failure
in the middle of writing leaves every file as it was."""
import os
import signal
from pathlib import Path

import pytest

import zaviv_tools
from zaviv_tools import _files, diff, palette_ops
from kivbytes import Frame, anim_bytes, palette_bytes, solid_palette
from projects import zaviv

# Entries 5 and 6 hold one colour, as a palette may on purpose.
COLORS = solid_palette(8)
COLORS[6] = COLORS[5]


def frames(*rows):
    return [Frame(width=4, rows=[[(0, len(r), list(r))] for r in rows], x_offset=-2, y_offset=-1),
            Frame(width=3, rows=[[(0, 3, [])]], shadow=True)]


@pytest.fixture
def project(tmp_path):
    """pal/a.pal used by anims/walk, anims/run (from the root's pal/ while it lies two
    folders down) and anims/still (entry 0 only); pal/b.pal, the same colours, by
    anims/other."""
    files = {
        "pal/a.pal": palette_bytes(COLORS),
        "pal/b.pal": palette_bytes(COLORS),
        "pal/c.gpl": b"GIMP Palette\n1 2 3\n",
        "anims/walk": anim_bytes(frames([1, 2, 3, 4], [5, 6, 7, 7]), speed=80, reference=b"pal/a.pal"),
        "anims/deep/er/run": anim_bytes(frames([2, 2, 1], [6, 6, 6, 6]), reference=b"pal/a.pal",
                                        background=Frame(width=2, rows=[[(0, 2, [3, 5])]])),
        "anims/still": anim_bytes(frames([0, 0]), reference=b"pal/a.pal"),
        "anims/other": anim_bytes(frames([1, 2, 3, 4], [5, 6]), reference=b"pal/b.pal"),
    }
    for name, data in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(data)
    return tmp_path


def state(root: Path):
    """Every file's bytes, and every animation's RGBA pixels as it renders."""
    files = {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}
    looks = {}
    for name in files:
        if name.startswith("anims/"):
            a = zaviv_tools.load(root / name)
            looks[name] = [(f.image.tobytes(), f.x_offset, f.y_offset) for f in [*a.frames, a.background] if f]
    return files, looks


OPERATIONS = [
    ("swap", lambda p: palette_ops.swap(p, 1, 2, [os.path.dirname(p) + "/../anims"]),
     {"pal/a.pal", "anims/walk", "anims/deep/er/run"}),
    ("move", lambda p: palette_ops.move(p, 7, 1, [os.path.dirname(p) + "/../anims"]),
     {"pal/a.pal", "anims/walk", "anims/deep/er/run"}),
    ("reorder", lambda p: palette_ops.reorder(p, [7, 6, 5, 4, 3, 2, 1, 0], [os.path.dirname(p) + "/../anims"]),
     {"pal/a.pal", "anims/walk", "anims/deep/er/run", "anims/still"}),
    ("merge", lambda p: palette_ops.merge_equal(p, [os.path.dirname(p) + "/../anims"]),
     {"anims/walk", "anims/deep/er/run"}),
]


@pytest.mark.parametrize("name, plan, written", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_an_operation_rewrites_the_users_and_each_looks_exactly_as_before(project, name, plan, written):
    files, looks = state(project)
    made = plan(str(project / "pal" / "a.pal"))
    assert {os.path.relpath(c.path, project) for c in made.changes} == written and made.found == 3
    palette_ops.apply(made)
    files_after, looks_after = state(project)
    assert looks_after == looks
    assert {n for n in files if files[n] != files_after[n]} == written
    assert not list(project.rglob(".*.part"))


def test_indices_move_as_asked_and_no_other(project):
    palette_ops.apply(palette_ops.swap(project / "pal" / "a.pal", 1, 2, [project / "anims"]))
    walk = diff.read_indices(project / "anims" / "walk").frames[0]
    assert list(walk.values) == [2, 1, 3, 4, 5, 6, 7, 7]
    assert zaviv_tools.read_palette(project / "pal" / "a.pal")[1:3] == [COLORS[2], COLORS[1]]


def test_remap_paints_one_entry_with_another_and_leaves_the_palette(project):
    files, looks = state(project)
    palette_ops.apply(palette_ops.remap(project / "pal" / "a.pal", {3: 1, 7: 0}, [project / "anims"]))
    after, _ = state(project)
    assert {n for n in files if files[n] != after[n]} == {"anims/walk", "anims/deep/er/run"}
    assert list(diff.read_indices(project / "anims" / "walk").frames[0].values) == [1, 2, 1, 4, 5, 6, 0, 0]
    assert diff.read_indices(project / "anims" / "deep" / "er" / "run").background.values[0] == 1


def test_dry_run_lists_every_file_and_writes_none(project):
    files, _ = state(project)
    run = zaviv("palette", "swap", project / "pal" / "a.pal", "1", "2", project / "anims", "--dry-run")
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.splitlines() == [
        f"would write {project}/pal/a.pal: entry 1 #01fe07ff -> #02fd0eff, entry 2 #02fd0eff -> #01fe07ff",
        f"would write {project}/anims/walk: 2 pixels: 1 -> 2 (1), 2 -> 1 (1)",
        f"would write {project}/anims/deep/er/run: 3 pixels: 1 -> 2 (1), 2 -> 1 (2)",
        f"would write 3 files; 3 animations use {project}/pal/a.pal"]
    assert state(project)[0] == files
    run = zaviv("palette", "merge", project / "pal" / "a.pal", project / "anims")
    assert run.stdout.splitlines()[-1] == f"wrote 2 files; 3 animations use {project}/pal/a.pal"


def test_usage_lists_the_users_and_their_pixels(project):
    run = zaviv("palette", "usage", project / "pal" / "a.pal", project / "anims")
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.splitlines() == [
        f"{project}/anims/still: 0 (2)",
        f"{project}/anims/walk: 1 (1), 2 (1), 3 (1), 4 (1), 5 (1), 6 (1), 7 (2)",
        f"{project}/anims/deep/er/run: 1 (1), 2 (2), 3 (1), 5 (1), 6 (4)",
        f"3 animations use {project}/pal/a.pal; entries painted: 0 (2), 1 (2), 2 (3), 3 (2), 4 (1), 5 (2), "
        "6 (5), 7 (2)"]


@pytest.mark.parametrize("failing", [1, 2, 3])
def test_a_failure_halfway_puts_back_every_file(project, monkeypatch, failing):
    """The failing'th rename of a new file over its target fails: the renames before it
    are undone, and every file holds its old bytes."""
    files, _ = state(project)
    plan = palette_ops.reorder(project / "pal" / "a.pal", [7, 6, 5, 4, 3, 2, 1, 0], [project / "anims"])
    real, calls = os.replace, []

    def replace(src, dst, **kw):
        if src.endswith(".part") and not dst.endswith(".part"):
            calls.append(dst)
            if len(calls) == failing:
                raise OSError(28, "No space left on device", dst)
        return real(src, dst, **kw)

    monkeypatch.setattr(_files.os, "replace", replace)
    with pytest.raises(OSError, match="No space left on device"):
        palette_ops.apply(plan)
    monkeypatch.undo()
    assert state(project)[0] == files
    assert not list(project.rglob(".*.part"))


@pytest.fixture
def foreground_sigint():
    """SIGINT raises KeyboardInterrupt, as in a foreground process, whatever the test
    runner inherited (one started in the background has SIGINT ignored)."""
    held = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, held)


def test_ctrl_c_during_the_renames_undoes_them_then_interrupts(project, monkeypatch, foreground_sigint):
    files, _ = state(project)
    plan = palette_ops.swap(project / "pal" / "a.pal", 1, 2, [project / "anims"])
    real, calls = os.replace, []

    def replace(src, dst, **kw):
        calls.append(dst)
        if len(calls) == 2:
            signal.raise_signal(signal.SIGINT)
        return real(src, dst, **kw)

    monkeypatch.setattr(_files.os, "replace", replace)
    with pytest.raises(KeyboardInterrupt):
        palette_ops.apply(plan)
    monkeypatch.undo()
    assert state(project)[0] == files
    assert not list(project.rglob(".*.part"))


def test_a_file_saved_since_the_plan_is_not_written_over_and_nothing_is(project):
    plan = palette_ops.swap(project / "pal" / "a.pal", 1, 2, [project / "anims"])
    (project / "anims" / "walk").write_bytes(anim_bytes(frames([1]), reference=b"pal/a.pal"))
    files, _ = state(project)
    with pytest.raises(OSError, match="Changed since it was read, not written over"):
        palette_ops.apply(plan)
    assert state(project)[0] == files


@pytest.mark.parametrize("args, message", [
    (["swap", "pal/a.pal", "1", "8", "anims"],
     "zaviv: error: entry 8 is not in the palette, which holds entries 0 to 7\n"),
    (["reorder", "pal/a.pal", "anims", "--order", "0,1,2"],
     "zaviv: error: the order must hold every entry from 0 to 7 once\n"),
    (["remap", "pal/a.pal", "anims", "--map", "1:9"],
     "zaviv: error: entry 9 is not in the palette, which holds entries 0 to 7\n"),
    (["merge", "anims/walk", "anims"],
     "zaviv: error: anims/walk: not a palette file of a known format (zaviv, gpl, jasc, act, paintnet, hex, png)\n"),
    (["usage", "pal/c.gpl", "anims"],
     "zaviv: error: pal/c.gpl: not a zaviv palette (.pal), the only kind that animations name\n"),
], ids=["swap-outside", "order", "remap-outside", "not-a-palette", "not-zaviv"])
def test_refusals_are_one_line_and_write_nothing(project, args, message):
    files, _ = state(project)
    run = zaviv("palette", *args, cwd=project)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", message)
    assert state(project)[0] == files


def test_an_animation_cut_short_is_refused_not_rewritten(project):
    walk = project / "anims" / "walk"
    walk.write_bytes(walk.read_bytes()[:-2])
    files, _ = state(project)
    run = zaviv("palette", "swap", "pal/a.pal", "1", "2", "anims", cwd=project)
    assert (run.returncode, run.stdout, run.stderr) == (
        1, "", "zaviv: error: anims/walk: the file is cut short: 2 bytes missing at its end\n")
    assert state(project)[0] == files
