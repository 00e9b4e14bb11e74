"""Times `zaviv build` on the benchmark's corpus rebuilt from its own sheets, and counts
how many animations come back identical.

    .venv/bin/python bench/build.py                        # 2000 sprites, 50 large, 500 tiny
    .venv/bin/python bench/build.py --sprites 300 --large 10 --tiny 100 --jobs 1,2

Steps: `zaviv render --only sheet` of every animation (not timed), then in this process,
per sheet, the time split between reading the sheet (JSON, Pillow decoding the PNG and
cutting its cells), making the pixel bytes, the native build (pixels to the model and
the model to the file's bytes) and, for comparison, encoding the finished model alone;
then the whole `zaviv build` command with each --jobs; then the round trip: every rebuilt
animation loaded and compared with its original (images wherever alpha is not 0, sizes,
offsets, shadow flags, background, speed), and the files that are byte for byte the
original (and apart from the frame_size fields, which the corpus leaves 0 and the builder
fills). The corpus is made by bench/corpus.py, as bench/run.py makes it.
"""
import argparse
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image, ImageChops

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fixtures"))
sys.path.insert(0, str(ROOT / "bench"))

import zaviv_tools  # noqa: E402
from zaviv_tools import _native, builder, quantize  # noqa: E402
import corpus  # noqa: E402
from run import output_parent  # noqa: E402

ZAVIV = str(Path(sys.executable).parent / "zaviv")
SETS = ("sprites", "large", "tiny")


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class Clock:
    """Sums CPU time per named step."""

    def __init__(self):
        self.cpu = {}

    def __call__(self, step, work, *args):
        start = time.process_time()
        result = work(*args)
        self.cpu[step] = self.cpu.get(step, 0.0) + time.process_time() - start
        return result


def native_images(frames):
    return ([builder.native_image(c) for c in frames.cells],
            None if frames.background is None else builder.native_image(frames.background))


def time_steps(sheets, count_pixels):
    """The in-process split over every sheet; gives CPU seconds per step."""
    clock = Clock()
    pixels = 0
    for sheet in sheets:
        frames = clock("read sheet (JSON, Pillow)", sheets.read_sheet, sheet)
        palette = clock("palette file", quantize.recorded_palette, frames)
        images, background = clock("pixel bytes (tobytes)", native_images, frames)
        built = clock("native build", _native.build, images, background, palette, frames.speed, False)
        reference = frames.reference or ""
        clock("native build", built.encoded, reference)
        clock("encode the built model alone", built.encoded, reference)
        pixels += count_pixels(frames)
    return clock.cpu, pixels


def photo(size=1024):
    """A photo-like RGBA image made by code: smooth gradients with noise, so that nearly
    every pixel has a colour of its own (over 600,000 distinct colours at 1024)."""
    red = ImageChops.add(Image.linear_gradient("L").resize((size, size)), Image.effect_noise((size, size), 8), 1, -32)
    green = Image.linear_gradient("L").resize((size, size)).rotate(90)
    blue = ImageChops.add(Image.radial_gradient("L").resize((size, size)), Image.effect_noise((size, size), 24), 1,
                          -100)
    return Image.merge("RGB", (red, green, blue)).convert("RGBA")


def time_photo(work):
    """One build of a photo: every distinct colour goes through the colour table once."""
    image = photo()
    colors = len(image.getcolors(image.width * image.height))
    cpu = time.process_time()
    result = zaviv_tools.build(image, work / "photo" / "anim", colors=256)
    cpu = time.process_time() - cpu
    print(f"photo: {image.width}x{image.height}, {colors} distinct colours, zaviv_tools.build with --colors 256: "
          f"cpu {cpu:.1f} s ({len(result.colors)} palette colours)")


def shown(frame):
    image = frame.image
    alpha = image.getchannel("A").point(lambda a: 255 if a else 0)
    visible = Image.new("RGBA", image.size)
    visible.paste(image, mask=alpha)
    return image.size, frame.x_offset, frame.y_offset, frame.shadow, visible.tobytes()


def same(a, b):
    backgrounds = [x.background for x in (a, b)]
    return (a.speed == b.speed and [shown(f) for f in a.frames] == [shown(f) for f in b.frames]
            and (backgrounds[0] is None) == (backgrounds[1] is None)
            and (backgrounds[0] is None or shown(backgrounds[0]) == shown(backgrounds[1])))


def without_frame_sizes(data: bytes, like: bytes) -> bytes:
    """data with the frame_size fields zeroed where like, a file that the builder wrote
    (its frame_size fields are true), has them: the corpus writes 0 there."""
    at = 9 if like[:4] == b"FATZ" else 0
    at += 8 + struct.unpack_from("<I", like, at + 4)[0] + 4
    out = bytearray(data)
    while at + 4 <= len(like):
        size = struct.unpack_from("<I", like, at)[0]
        out[at:at + 4] = bytes(4)
        if size < 14:
            break
        at += size
    return bytes(out)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sprites", type=int, default=2000, help="sprite animations in the corpus (2000)")
    ap.add_argument("--large", type=int, default=50, help="files of 1024x768 frames (50)")
    ap.add_argument("--tiny", type=int, default=500, help="files of one 8x8 frame (500)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (1)")
    ap.add_argument("--jobs", default="1,2", help="comma-separated numbers of processes for zaviv build (1,2)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="corpus folder (build/bench)")
    args = ap.parse_args()

    root = corpus.build(Path(args.cache), args.sprites, args.large, args.tiny, args.seed)
    work = Path(tempfile.mkdtemp(prefix="zaviv-build-", dir=output_parent(Path(args.cache), 2 << 30)))
    try:
        print(f"corpus {root.name}; load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
        time_photo(work)
        for name in SETS:
            if not any((root / name).glob("g*/*")):
                continue
            sheets_dir = work / "sheets" / name
            subprocess.run([ZAVIV, "render", str(root / name), "--out", str(sheets_dir), "--only", "sheet",
                            "--jobs", "2"], check=True, stdout=subprocess.DEVNULL)
            sheets = sorted(str(p) for p in sheets_dir.glob("g*/*/sheet.json"))
            print(f"\n{name}: {len(sheets)} sheets")
            cpu, pixels = time_steps(sheets, lambda f: sum(c.image.width * c.image.height for c in
                                                            f.cells + ([f.background] if f.background else [])))
            total = sum(v for k, v in cpu.items() if k != "encode the built model alone")
            print(f"  {'step, in one process':<34} {'cpu s':>8} {'share':>6}")
            for step, seconds in cpu.items():
                share = f"{100 * seconds / total:5.0f}%" if step != "encode the built model alone" else ""
                print(f"  {step:<34} {seconds:8.2f} {share:>6}")
            print(f"  native build / encode alone: {cpu['native build'] / cpu['encode the built model alone']:.2f}x;"
                  f" {pixels / 1e6:.0f} Mpx, {pixels / cpu['native build'] / 1e6:.0f} Mpx/s built")
            out = None
            for jobs in [int(j) for j in args.jobs.split(",")]:
                out = work / f"rebuilt-{jobs}" / name
                cpu_before, wall = children_cpu(), time.perf_counter()
                subprocess.run([ZAVIV, "build", str(sheets_dir), "-o", str(out), "--jobs", str(jobs)], check=True,
                               stdout=subprocess.DEVNULL)
                wall, cpu_used = time.perf_counter() - wall, children_cpu() - cpu_before
                print(f"  zaviv build --jobs {jobs:<3} {'':13} wall {wall:7.1f} s, cpu {cpu_used:7.1f} s")
            identical = equal_bytes = equal_but_sizes = 0
            for sheet in sheets:
                rel = Path(sheet).parent.relative_to(sheets_dir)
                original = root / name / rel
                rebuilt = out / rel
                identical += same(zaviv_tools.load(original), zaviv_tools.load(rebuilt))
                old, new = original.read_bytes(), rebuilt.read_bytes()
                equal_bytes += old == new
                equal_but_sizes += without_frame_sizes(old, new) == without_frame_sizes(new, new)
            print(f"  round trip: {identical} of {len(sheets)} come back identical; {equal_bytes} of them byte "
                  f"for byte the original file, {equal_but_sizes} apart from the frame_size fields")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
