#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus, built from the project's own fixtures, into
fuzz/corpus/seed (removing any other file there). Usage: fuzz/make_corpus.py [out_dir]"""
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "fixtures"), str(ROOT / "tests" / "support")]

from seeds import seeds  # noqa: E402


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "fuzz" / "corpus" / "seed"
    out.mkdir(parents=True, exist_ok=True)
    files = dict(seeds())
    for stale in set(p.name for p in out.iterdir()) - set(files):
        (out / stale).unlink()
    for name, data in files.items():
        if not (out / name).exists() or (out / name).read_bytes() != data:
            (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
