"""A project whose palette holds colours twice on purpose and entries that no frame
uses, and the module's own reading of an animation's indices: what the tests of the
index-true edit loop (test_tools_indices.py, test_interop.py) share."""
import zaviv
from kivbytes import Frame, anim_bytes, palette_bytes
from projects import zaviv as run

A, B, C, D = (200, 30, 30, 255), (30, 200, 30, 255), (30, 30, 200, 255), (220, 220, 40, 255)
# Entries 10 to 13 repeat 2 to 5; 6 to 9 and 14 are used by no frame; 15 is half clear.
PALETTE = [(0, 0, 0, 0), (0, 0, 0, 255), A, B, C, D, (90, 10, 90, 255), (10, 90, 90, 255), (1, 2, 3, 255),
           (4, 5, 6, 255), A, B, C, D, (7, 8, 9, 255), (128, 128, 128, 128)]
GRIDS = [
    [[10, 11, None, 12], [13, 10, 11, None], [None, 12, 13, 10]],
    [[11, 11, 12, 12], [None, 13, 13, None], [10, None, None, 10]],
    [[2, 3, None, 4], [5, 2, 3, None], [None, 4, 5, 15]],
]


def frame_of(grid, x=-2, y=-3):
    """A frame of rows of palette indices (None: a gap)."""
    rows = []
    for row in grid:
        runs, gap, run_ = [], 0, None
        for value in row + [None]:
            if value is None:
                if run_ is not None:
                    runs.append((run_[0], len(run_[1]), run_[1]))
                    run_ = None
                gap += 1
            else:
                if run_ is None:
                    run_, gap = (gap, []), 0
                run_[1].append(value)
        rows.append(runs)
    return Frame(width=len(grid[0]), rows=rows, x_offset=x, y_offset=y)


def grids(path):
    """Each frame's palette indices as the module loads them (None: a gap)."""
    kivf = zaviv.KivF()
    data = kivf.load(str(path))
    assert data is not None
    out = []
    for frame in data.frames:
        grid = []
        for row in frame.pixel_sets:
            cells, x = [None] * frame.width, 0
            for block in row.blocks:
                x += block.offset
                for index in block.colors:
                    cells[x] = index
                    x += 1
            grid.append(cells)
        out.append(grid)
    return out


def changed(edits):
    """GRIDS with edits {frame: {(x, y): index}} made."""
    out = [[list(row) for row in grid] for grid in GRIDS]
    for frame, pixels in edits.items():
        for (x, y), index in pixels.items():
            out[frame][y][x] = index
    return out


def write_project(root):
    """The project: pal/dup.pal and anims/bob, drawn with GRIDS."""
    (root / "pal").mkdir(parents=True)
    (root / "anims").mkdir()
    (root / "pal/dup.pal").write_bytes(palette_bytes(PALETTE))
    (root / "anims/bob").write_bytes(anim_bytes([frame_of(g) for g in GRIDS], speed=100,
                                                reference=b"pal/dup.pal"))
    assert grids(root / "anims/bob") == GRIDS
    return root


def rendered(project, *options):
    work = project.parent / "work"
    done = run("render", project / "anims/bob", "-o", work, "--jobs", "1", *options)
    assert done.returncode == 0, done.stderr
    return work / "bob"
