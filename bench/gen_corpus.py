"""A folder of sprite animations for the render benchmarks, made with kivbytes from a
seeded generator (bench/corpus.py's shapes), so that every run measures the same bytes:

    .venv/bin/python bench/gen_corpus.py --kind drawn --seed 1 --files 300
    .venv/bin/python bench/gen_corpus.py --kind typical --seed 1 --files 1000

Two kinds of pixels:
- typical: bench/corpus.py's sprites, whose runs are slices of random bytes: every pixel
  a palette colour at random (noise, which no compressor shrinks);
- drawn: the same shapes drawn as pixel art is: each animation uses 10 to 40 colours of
  its palette, in streaks of one colour 1 to 12 pixels long; entry 0 of each palette is
  clear and keeps a colour (the key colour of a paint program's palette).

Prints the folder (below --cache, one per kind, size and seed; made once). It holds
pal/gNN.pal and gNN/sNNNN, the palettes one level above the animations that name them,
as in bench/corpus.py.
"""
import argparse
import json
import random
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fixtures"))
sys.path.insert(0, str(ROOT / "bench"))

import corpus  # noqa: E402

KINDS = ("drawn", "typical")
POOL = 1 << 14  # bytes of one drawn animation's streaks, which its runs are cut from
HEADER = 4  # bytes of a palette file before its colours
VERSION = 2  # of this generator, on top of bench/corpus.py's


def drawn_pool(rng: random.Random) -> bytes:
    """Streaks of 10 to 40 colours (palette entries 1 to 255), 1 to 12 pixels each."""
    colours = rng.sample(range(1, 256), rng.randint(10, 40))
    pool = bytearray()
    while len(pool) < POOL:
        pool += bytes([rng.choice(colours)]) * rng.randint(1, 12)
    return bytes(pool[:POOL])


def build(cache: Path, kind: str, files: int, seed: int) -> Path:
    """The corpus folder, generated unless it is complete."""
    root = cache / f"{kind}-v{corpus.GENERATOR_VERSION}.{VERSION}-f{files}-seed{seed}"
    if (root / "manifest.json").exists():
        return root
    print(f"generating {root.name} (once; cached)", file=sys.stderr, flush=True)
    rng = random.Random(seed)
    noise = rng.randbytes(1 << 16)

    def make(rng: random.Random, pool: bytes):  # type: ignore[no-untyped-def]
        return corpus.sprite_animation(rng, drawn_pool(rng) if kind == "drawn" else noise)

    entries = corpus.write_set(root, "sprites", files, corpus.GROUPS, make, rng, noise)
    if kind == "drawn":
        for palette in (root / "sprites" / "pal").iterdir():
            colours = bytearray(palette.read_bytes())
            colours[HEADER + 3] = 0  # entry 0's alpha
            palette.write_bytes(bytes(colours))
    (root / "manifest.json").write_text(json.dumps({"sprites": entries}))
    return root


def animations(root: Path) -> Path:
    """The folder of the animations, which render walks."""
    return root / "sprites"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kind", choices=KINDS, default="drawn", help="what the pixels are (drawn)")
    ap.add_argument("--files", type=int, default=300, help="animations (300)")
    ap.add_argument("--seed", type=int, default=1, help="generator seed (1)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="where corpora are kept (build/bench)")
    args = ap.parse_args()
    print(animations(build(Path(args.cache), args.kind, args.files, args.seed)))


if __name__ == "__main__":
    main()
