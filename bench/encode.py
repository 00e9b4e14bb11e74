"""Times the image writers of zaviv_tools._native (PNG, animated PNG, GIF, the sheet's
PNG from index images) against the writers that `zaviv render` uses today (Pillow's) on
the same frames of the benchmark corpus: CPU time of one process and bytes written.

    .venv/bin/python bench/encode.py                    # 300 sprites, 5 large files
    .venv/bin/python bench/encode.py --sprites 2000

The frames are loaded and turned into index images (each frame's distinct colours, as
the index renderer gives them) before any timing; each writer encodes into memory, so
that the figures are the encoders' alone. "today" is Animation.write_apng / write_gif
and Pillow's PNG writer at its default level on each RGBA frame and on the sheet.
"""
import argparse
import glob
import io
import sys
import time
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fixtures"))
sys.path.insert(0, str(ROOT / "bench"))

import zaviv_tools  # noqa: E402
from zaviv_tools import _native  # noqa: E402
from zaviv_tools.sheet import pack  # noqa: E402
import corpus  # noqa: E402


def index_image(frame):
    rgba = np.asarray(frame.image, dtype=np.uint8).reshape(-1, 4)
    if rgba.size == 0:
        return frame.width, frame.height, frame.x_offset, frame.y_offset, [], b""
    words, first, index = np.unique(rgba.view(np.uint32)[:, 0], return_index=True, return_inverse=True)
    if len(words) > 256:
        return frame.width, frame.height, frame.x_offset, frame.y_offset, [], rgba.tobytes()
    table = [tuple(int(v) for v in rgba[i]) for i in first]
    return frame.width, frame.height, frame.x_offset, frame.y_offset, table, index.astype(np.uint8).tobytes()


def timed(work):
    cpu = time.process_time()
    size = work()
    return time.process_time() - cpu, size


def measure(files):
    animations = [zaviv_tools.load(f) for f in files]
    frames = [[index_image(f) for f in a.frames] for a in animations]
    ms = [[a.frame_ms] * len(a.frames) for a in animations]
    sheets = [pack([(f.width, f.height) for f in a.frames], 8) for a in animations]

    def pillow(image):
        out = io.BytesIO()
        image.save(out, format="PNG")
        return len(out.getvalue())

    def today_frames():
        return sum(pillow(f.image) for a in animations for f in a.frames if not f.empty)

    def native_frames():
        return sum(len(_native.png(i)) for fs in frames for i in fs if i[0] and i[1])

    def written(write):
        """Bytes that write(animation, file) writes for every animation."""
        total = 0
        for a in animations:
            out = io.BytesIO()
            write(a, out)
            total += len(out.getvalue())
        return total

    def today_apng():
        return written(lambda a, out: a.write_apng(out))

    def native_apng_and_frames():
        return sum(len(apng) + sum(len(f) for f in own if f)
                   for a, fs, d in zip(animations, frames, ms)
                   for apng, own in [_native.animation(fs, tuple(a.canvas()), d)])

    def today_gif():
        return written(lambda a, out: a.write_gif(out))

    def native_gif():
        return sum(len(_native.gif(fs, tuple(a.canvas()), d)) for a, fs, d in zip(animations, frames, ms))

    def today_sheet():
        total = 0
        for a, (places, size) in zip(animations, sheets):
            image = Image.new("RGBA", size)
            for f, place in zip(a.frames, places):
                if not f.empty:
                    image.paste(f.image, place)
            total += pillow(image)
        return total

    def native_sheet():
        return sum(len(_native.sheet(fs, places, *size)) for fs, (places, size) in zip(frames, sheets))

    rows = [("frames: Pillow PNG, RGBA", today_frames), ("frames: png", native_frames),
            ("apng: Pillow", today_apng), ("apng + frames: animation", native_apng_and_frames),
            ("gif: Pillow", today_gif), ("gif: gif", native_gif),
            ("sheet: Pillow PNG, RGBA", today_sheet), ("sheet: sheet", native_sheet)]
    print(f"{'writer':<28} {'cpu s':>7} {'MB':>8}")
    for name, work in rows:
        cpu, size = timed(work)
        print(f"{name:<28} {cpu:7.2f} {size / 1e6:8.2f}", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sprites", type=int, default=300, help="sprite animations (300)")
    ap.add_argument("--large", type=int, default=5, help="files of large frames (5)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="corpus folder (build/bench)")
    args = ap.parse_args()
    base = corpus.build(Path(args.cache), 2000, 5, 0, 1)
    for name, pattern, count in (("sprites", "sprites/g*/s*", args.sprites), ("large", "large/g*/l*", args.large)):
        files = sorted(glob.glob(str(base / pattern)))[:count]
        print(f"{name}: {len(files)} files")
        measure(files)


if __name__ == "__main__":
    main()
