"""Chooses the compression library of the PNG writer by measurement: the benchmark
corpus's frames, as index images into each frame's own colour table (the scanlines that
the PNG writer compresses: a filter byte, then one byte a pixel), compressed with zlib
and with libdeflate at levels 1 to 6. Bytes and CPU time of one process.

    .venv/bin/python bench/deflate_choice.py                  # 300 sprites, 4 large files
    .venv/bin/python bench/deflate_choice.py --sprites 2000

zlib is Python's own zlib module (the system's zlib); libdeflate is Debian's shared
library through ctypes, called as the PNG writer calls it (one compressor a level, its
zlib format). Both compress the same buffers in the same order; the rendering and the
indexing are done before any timing.
"""
import argparse
import ctypes
import ctypes.util
import glob
import sys
import time
import zlib
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(ROOT / "bench"))

import zaviv_tools  # noqa: E402
import corpus  # noqa: E402

LEVELS = range(1, 7)


def scanlines(files):
    """Each frame of each file as PNG scanlines of indices, filter type 0."""
    out = []
    for f in files:
        for frame in zaviv_tools.load(f).frames:
            if frame.empty:
                continue
            rgba = np.asarray(frame.image, dtype=np.uint8)
            _, index = np.unique(rgba.reshape(-1, 4).view(np.uint32)[:, 0], return_inverse=True)
            rows = index.astype(np.uint8).reshape(frame.height, frame.width)
            out.append(np.hstack([np.zeros((frame.height, 1), np.uint8), rows]).tobytes())
    return out


class LibDeflate:
    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("deflate") or "libdeflate.so.0")
        self.lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
        self.lib.libdeflate_zlib_compress_bound.restype = ctypes.c_size_t
        self.lib.libdeflate_zlib_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        self.lib.libdeflate_zlib_compress.restype = ctypes.c_size_t
        self.lib.libdeflate_zlib_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                      ctypes.c_void_p, ctypes.c_size_t]

    def measure(self, buffers, level):
        c = self.lib.libdeflate_alloc_compressor(level)
        total = 0
        cpu = time.process_time()
        for b in buffers:
            bound = self.lib.libdeflate_zlib_compress_bound(c, len(b))
            out = ctypes.create_string_buffer(bound)
            total += self.lib.libdeflate_zlib_compress(c, b, len(b), out, bound)
        cpu = time.process_time() - cpu
        self.lib.libdeflate_free_compressor(ctypes.c_void_p(c))
        return total, cpu


def zlib_measure(buffers, level):
    cpu = time.process_time()
    total = sum(len(zlib.compress(b, level)) for b in buffers)
    return total, time.process_time() - cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sprites", type=int, default=300, help="sprite animations (300)")
    ap.add_argument("--large", type=int, default=4, help="files of large frames (4 of 5)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="corpus folder (build/bench)")
    args = ap.parse_args()
    base = corpus.build(Path(args.cache), 2000, 5, 0, 1)
    sets = {"sprites": sorted(glob.glob(str(base / "sprites" / "g*" / "s*")))[:args.sprites],
            "large": sorted(glob.glob(str(base / "large" / "g*" / "l*")))[:args.large]}
    libdeflate = LibDeflate()
    for name, files in sets.items():
        buffers = scanlines(files)
        raw = sum(len(b) for b in buffers)
        print(f"{name}: {len(files)} files, {len(buffers)} frames, {raw / 1e6:.1f} MB of scanlines")
        print(f"{'library':<12} {'level':>5} {'MB':>8} {'cpu s':>7} {'MB/s in':>8}")
        for label, measure in (("zlib", zlib_measure), ("libdeflate", libdeflate.measure)):
            for level in LEVELS:
                size, cpu = measure(buffers, level)
                print(f"{label:<12} {level:>5} {size / 1e6:8.3f} {cpu:7.2f} {raw / 1e6 / cpu:8.0f}", flush=True)


if __name__ == "__main__":
    main()
