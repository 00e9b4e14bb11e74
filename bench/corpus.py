"""The benchmark corpus: sprite animations and large-frame files, made with kivbytes
from a seeded generator, so that every run on every machine measures the same bytes.

Layout of a corpus folder (one per generator version, size and seed):

    sprites/pal/gNN.pal       one palette per group, found by the upward search
    sprites/gNN/sNNNN         the animations of group NN; their reference is pal/gNN.pal,
                              which is missing next to them and found one level up
    large/pal/g00.pal
    large/g00/lNNNN           files of 1024x768 frames
    tiny/pal/gNN.pal
    tiny/gNN/tNNNN            one 8x8 frame each: what a load costs beyond its pixels
    manifest.json             written last: a corpus without it is rebuilt

Each manifest entry gives what the benchmark needs to check and to size its floor:
the file, its palette and project root (relative to the corpus folder), its size, the
RGBA size of each of its frame images and an estimate of the loaded model's heap.
"""
import json
import math
import random
import shutil
import sys
from pathlib import Path

from kivbytes import Frame, anim_bytes, palette_bytes

GENERATOR_VERSION = 3
GROUPS = 20  # palettes per set (one for the large files)
MAX_RUN = 255  # color_count is one byte

# sizeof of the model's elements (64-bit) and the heap chunk of one allocation (glibc:
# 8 bytes of header, 16-byte granules, 32 bytes at least); used for the model estimate.
FRAME_BYTES, ROW_BYTES, RUN_BYTES = 40, 40, 40


def heap_chunk(n: int) -> int:
    return 0 if n == 0 else max(32, (n + 8 + 15) // 16 * 16)


def split_runs(rng, pool, left, span, runs):
    """runs runs separated by gaps of 1 to 3 transparent pixels, covering span pixels
    from column left."""
    gaps = [rng.randint(1, 3) for _ in range(runs - 1)]
    fill = span - sum(gaps)
    if fill < runs:
        runs, gaps, fill = 1, [], span
    base, extra = divmod(fill, runs)
    row = []
    offset = left
    for i in range(runs):
        n = base + (i < extra)
        start = rng.randrange(len(pool) - n)
        row.append((offset, n, pool[start:start + n]))
        offset = gaps[i] if i < runs - 1 else 0
    return row


def shaped_rows(rng, pool, width, height, fullness):
    """Rows of a sprite-like shape: an ellipse whose rows cover fullness of the width at
    the middle, each row 1 to 6 runs (more only where a run would exceed 255 pixels)."""
    rows = []
    middle = (height - 1) / 2
    for y in range(height):
        t = (y - middle) / (middle + 1)
        span = max(1, min(width, int(width * fullness * math.sqrt(1 - t * t))))
        runs = max(rng.randint(1, 6), -(-span // (MAX_RUN - 3)))
        left = min(MAX_RUN, (width - span) // 2 + rng.randint(0, (width - span) // 8 + 1))
        left = min(left, width - span)
        rows.append(split_runs(rng, pool, left, span, runs))
    return rows


def model_estimate(frames):
    """Bytes of the loaded model: the frame vector and each frame's rows on the heap;
    each row's runs (8-byte aligned) and each ordinary run's colour indices packed in
    the load's arena, of which only what is handed out is ever touched."""
    total = heap_chunk(FRAME_BYTES * len(frames))
    arena = 0
    for f in frames:
        total += heap_chunk(ROW_BYTES * len(f.rows))
        for row in f.rows:
            if row:
                arena = (arena + 7) // 8 * 8 + RUN_BYTES * len(row)
            if not f.shadow:
                arena += sum(n for _, n, _ in row)
    return total + arena


def palette(rng):
    return palette_bytes([(rng.randrange(256), rng.randrange(256), rng.randrange(256), 255) for _ in range(256)])


def sprite_animation(rng, pool):
    """4 to 20 frames of 30x30 to 160x160; about one file in five ends in shadow frames,
    one in ten carries the magic header and a large, mostly filled background frame."""
    base_w, base_h = rng.randint(30, 160), rng.randint(30, 160)
    count = rng.randint(4, 20)
    kind = rng.random()
    shadows = count // 3 if kind < 0.2 else 0
    frames = []
    for i in range(count):
        w = min(160, max(30, base_w + rng.randint(-8, 8)))
        h = min(160, max(30, base_h + rng.randint(-8, 8)))
        frames.append(Frame(width=w, rows=shaped_rows(rng, pool, w, h, rng.uniform(0.6, 1.0)),
                            shadow=i >= count - shadows, x_offset=-(w // 2), y_offset=-h))
    background = None
    if kind > 0.9:
        w, h = rng.randint(320, 640), rng.randint(200, 480)
        background = Frame(width=w, rows=shaped_rows(rng, pool, w, h, 1.4))
    return frames, background


def large_animation(rng, pool):
    """Two mostly filled 1024x768 frames."""
    return [Frame(width=1024, rows=shaped_rows(rng, pool, 1024, 768, 1.5)) for _ in range(2)], None


def tiny_animation(rng, pool):
    return [Frame(width=8, rows=shaped_rows(rng, pool, 8, 8, 1.0))], None


def write_set(root, name, files, groups, make, rng, pool):
    """Writes files animations of one set, spread over groups palettes (fewer when
    there are fewer files), and gives their manifest entries."""
    entries = []
    groups = min(groups, max(1, files))
    for g in range(groups):
        pal = root / name / "pal" / f"g{g:02d}.pal"
        pal.parent.mkdir(parents=True, exist_ok=True)
        pal.write_bytes(palette(rng))
    for i in range(files):
        g = i % groups
        frames, background = make(rng, pool)
        data = anim_bytes(frames, speed=rng.randint(50, 200), reference=f"pal/g{g:02d}.pal".encode(),
                          background=background)
        path = root / name / f"g{g:02d}" / f"{name[0]}{i:04d}"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        every = frames + ([background] if background else [])
        entries.append({
            "path": str(path.relative_to(root)),
            "palette": f"{name}/pal/g{g:02d}.pal",
            "project": name,
            "bytes": len(data),
            "images": [f.width * len(f.rows) * 4 for f in every],
            "model": model_estimate(every),
        })
        if (i + 1) % 200 == 0:
            print(f"  {name}: {i + 1}/{files}", file=sys.stderr, flush=True)
    return entries


def build(cache: Path, sprites: int, large: int, tiny: int, seed: int) -> Path:
    """The corpus folder for these sizes and seed, generated unless it is complete.
    Corpora of earlier generator versions are removed."""
    root = cache / f"corpus-v{GENERATOR_VERSION}-s{sprites}-l{large}-t{tiny}-seed{seed}"
    if (root / "manifest.json").exists():
        return root
    for old in cache.glob("corpus-v*"):
        if old == root or not old.name.startswith(f"corpus-v{GENERATOR_VERSION}-"):
            shutil.rmtree(old)
    print(f"generating corpus {root.name} (once; cached)", file=sys.stderr, flush=True)
    rng = random.Random(seed)
    pool = rng.randbytes(1 << 16)
    manifest = {
        "sprites": write_set(root, "sprites", sprites, GROUPS, sprite_animation, rng, pool),
        "large": write_set(root, "large", large, 1, large_animation, rng, pool),
        "tiny": write_set(root, "tiny", tiny, GROUPS, tiny_animation, rng, pool),
    }
    (root / "manifest.json").write_text(json.dumps(manifest))
    return root

