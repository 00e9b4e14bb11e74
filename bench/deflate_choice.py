"""Chooses the compression library of the PNG writer by measurement: what the writer
compresses for the benchmark's corpus, with zlib, libdeflate and ISA-L at their fast
levels. Bytes and CPU time, in one process.

    .venv/bin/python bench/deflate_choice.py                  # 300 sprites, 4 large files
    .venv/bin/python bench/deflate_choice.py --sprites 2000

The buffers are the PNG scanlines (a filter byte, then the pixels) of each frame, the
background frame included, as the writer makes them: one index a pixel where the
image's colours fit 256 entries, else RGBA. (A sheet holds the same pixels in longer
rows, and compresses alike.)

zlib is Python's own module (the system's zlib); libdeflate is Debian's shared library
through ctypes, called as the writer called it (one compressor a level, zlib format);
ISA-L is the `isal` package from PyPI (its own build of ISA-L, 2.32.1 in isal 1.9.1; the
writer links Debian's 2.30.0), stateless zlib streams as the writer makes them. All
compress the same buffers in the same order; the rendering is done before any timing,
and each figure is the least of three passes.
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
from isal import isal_zlib

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fixtures"))
sys.path.insert(0, str(ROOT / "bench"))

import zaviv_tools  # noqa: E402
import corpus  # noqa: E402

PASSES = 3


def scanlines(image):
    """The image's PNG scanlines as the writer makes them, filter type 0, and whether
    they are indexed."""
    rgba = np.asarray(image.convert("RGBA"), dtype=np.uint8)
    height, width = rgba.shape[:2]
    colours, index = np.unique(rgba.reshape(-1, 4).view(np.uint32)[:, 0], return_inverse=True)
    indexed = len(colours) <= 256
    rows = index.astype(np.uint8).reshape(height, width) if indexed else rgba.reshape(height, width * 4)
    return np.hstack([np.zeros((height, 1), np.uint8), rows]).tobytes(), indexed


def buffers_of(files):
    """Scanlines of every frame with pixels, the background included, as (bytes, indexed)."""
    out = []
    for f in files:
        animation = zaviv_tools.load(f)
        frames = list(animation.frames) + ([animation.background] if animation.background else [])
        out.extend(scanlines(frame.image) for frame in frames if not frame.empty)
    return out


class LibDeflate:
    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("deflate") or "libdeflate.so.0")
        self.lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
        self.lib.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]
        self.lib.libdeflate_zlib_compress_bound.restype = ctypes.c_size_t
        self.lib.libdeflate_zlib_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        self.lib.libdeflate_zlib_compress.restype = ctypes.c_size_t
        self.lib.libdeflate_zlib_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                      ctypes.c_void_p, ctypes.c_size_t]

    def level(self, level):
        def compress(buffers):
            c = self.lib.libdeflate_alloc_compressor(level)
            total = 0
            for b in buffers:
                bound = self.lib.libdeflate_zlib_compress_bound(c, len(b))
                out = ctypes.create_string_buffer(bound)
                total += self.lib.libdeflate_zlib_compress(c, b, len(b), out, bound)
            self.lib.libdeflate_free_compressor(c)
            return total
        return compress


def zlib_level(level):
    return lambda buffers: sum(len(zlib.compress(b, level)) for b in buffers)


def isal_level(level):
    return lambda buffers: sum(len(isal_zlib.compress(b, level)) for b in buffers)


def measure(compress, buffers):
    best = None
    for _ in range(PASSES):
        cpu = time.process_time()
        size = compress(buffers)
        cpu = time.process_time() - cpu
        best = cpu if best is None else min(best, cpu)
    return size, best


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
    codecs = [("zlib", 1, zlib_level(1)), ("zlib", 6, zlib_level(6)), ("libdeflate", 1, libdeflate.level(1)),
              ("libdeflate", 2, libdeflate.level(2))] + [("isa-l", n, isal_level(n)) for n in range(4)]
    for name, files in sets.items():
        found = buffers_of(files)
        for kind, buffers in (("indexed", [b for b, i in found if i]), ("rgba", [b for b, i in found if not i])):
            if not buffers:
                continue
            raw = sum(len(b) for b in buffers)
            print(f"{name}, {kind}: {len(files)} files, {len(buffers)} images, {raw / 1e6:.1f} MB of scanlines")
            print(f"  {'library':<12} {'level':>5} {'MB':>8} {'cpu s':>7} {'MB/s in':>8}")
            for label, level, compress in codecs:
                size, cpu = measure(compress, buffers)
                print(f"  {label:<12} {level:>5} {size / 1e6:8.3f} {cpu:7.3f} {raw / 1e6 / cpu:8.0f}", flush=True)


if __name__ == "__main__":
    main()
