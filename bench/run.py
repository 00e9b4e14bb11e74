"""Measures zaviv on whole folders of animations against the least any decoder must do.

    .venv/bin/python bench/run.py            # full corpus, 5 rounds (a few minutes)
    .venv/bin/python bench/run.py --quick    # small corpus, 3 rounds (seconds)

See bench/README.md for what is measured and why.
"""
import argparse
import ctypes
import ctypes.util
import gc
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "fixtures"))
sys.path.insert(0, str(ROOT / "bench"))

import corpus  # noqa: E402

MB = 1e6


class Entry:
    """One animation of the corpus, with the paths its save writes to."""

    def __init__(self, base: Path, out: Path, e: dict):
        self.path = str(base / e["path"])
        self.images = e["images"]
        self.bytes = e["bytes"]
        self.model = e["model"]
        self.out = str(out / e["path"])
        self.out_root = str(out / e["project"])
        self.out_palette = str(out / e["palette"])
        self.source_palette = str(base / e["palette"])


class Clock:
    """Wall and CPU seconds of this process, summed over the stretches between start()
    and stop(). CPU time leaves out the time that other work on a shared machine takes
    the processor away; it still counts the kernel's work for this process (page
    faults, reads, writes)."""

    def __init__(self):
        self.wall = self.cpu = 0.0

    def start(self):
        self._wall, self._cpu = time.perf_counter(), time.process_time()

    def stop(self):
        self.wall += time.perf_counter() - self._wall
        self.cpu += time.process_time() - self._cpu


# Each pass walks the whole set once and measures on its clock. Every result is kept
# until the next file replaces it, as a caller that looks at one file at a time would
# keep it.

def read(path):
    with open(path, "rb", buffering=0) as f:
        return f.read()


def floor_pass(entries, clock, allocate=bytearray, palette=False):
    """Read the file; allocate and write its zeroed RGBA images, one object each.
    bytearray(n) is malloc + memset: every byte is written, whatever memory the
    allocator hands out."""
    clock.start()
    for e in entries:
        data = (read(e.path), read(e.source_palette) if palette else None)
        images = [allocate(n) for n in e.images]
    clock.stop()
    del data, images


def floor_palette_pass(entries, clock):
    """The floor plus reading the file's palette: the two files that every load opens."""
    floor_pass(entries, clock, palette=True)


def floor_calloc_pass(entries, clock):
    """The floor with bytes(n), which is calloc: on fresh pages (from mmap, or the top
    of the heap) calloc writes nothing, so it can undercut a write pass. Reported, not
    used as the floor."""
    floor_pass(entries, clock, allocate=bytes)


def load_pass(entries, clock):
    import zaviv
    clock.start()
    for e in entries:
        k = zaviv.KivF()
        k.load(e.path)
    clock.stop()
    del k


def render_pass(entries, clock):
    """load, then get_frame_buffer() and every image's pixels."""
    import zaviv
    clock.start()
    for e in entries:
        k = zaviv.KivF()
        k.load(e.path)
        images = [img.pixels for img in k.get_frame_buffer()]
    clock.stop()
    del k, images


def tools_load_pass(entries, clock):
    """zaviv_tools.load: the package's Animation with its Pillow images, from its own
    extension."""
    import zaviv_tools
    clock.start()
    for e in entries:
        animation = zaviv_tools.load(e.path)
    clock.stop()
    del animation


def save_pass(entries, clock):
    """save of every loaded animation; only the save is timed."""
    import zaviv
    for e in entries:
        k = zaviv.KivF()
        k.load(e.path)
        clock.start()
        k.save(e.out, e.out_root, e.out_palette)
        clock.stop()


def write_once(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        if os.write(fd, data) != len(data):
            raise OSError(f"short write to {path}")
    finally:
        os.close(fd)


def save_floor_pass(entries, clock):
    """The bytes that save writes (the animation file and its palette file, which the
    warm-up checks are equal to the sources), one open, write and close per file."""
    for e in entries:
        anim, pal = read(e.path), read(e.source_palette)
        clock.start()
        write_once(e.out, anim)
        write_once(e.out_palette, pal)
        clock.stop()


PASSES = {
    "floor": floor_pass,
    "floor_calloc": floor_calloc_pass,
    "floor_palette": floor_palette_pass,
    "load": load_pass,
    "render": render_pass,
    "tools_load": tools_load_pass,
    "save_floor": save_floor_pass,
    "save": save_pass,
}
LABELS = {
    "floor": "floor: read + bytearray(n) per image",
    "floor_calloc": "  (info) read + bytes(n), calloc",
    "floor_palette": "  (info) floor + read its palette",
    "load": "load",
    "render": "load + get_frame_buffer + pixels",
    "tools_load": "zaviv_tools.load (ratio: x the line above)",
    "save_floor": "floor: one write per output file",
    "save": "save",
}
FLOOR_OF = {"floor_calloc": "floor", "floor_palette": "floor", "load": "floor", "render": "floor",
            "tools_load": "render", "save": "save_floor"}


def pin_malloc():
    """Fixes glibc's heap policy for this process: blocks below 32 MiB come from the
    heap and freed memory stays there for reuse. By default glibc moves its mmap and
    trim thresholds as blocks come and go, so whether a pass gets fresh pages (and pays
    a page fault per 4 kB) depends on what ran before it; pinned, the floor and every
    path reuse memory alike, round after round."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    m_trim_threshold, m_mmap_threshold = -1, -3
    if not (libc.mallopt(m_mmap_threshold, 32 << 20) and libc.mallopt(m_trim_threshold, 1 << 30)):
        sys.exit("bench: mallopt refused the heap policy; run with --system-malloc")


def warm_up(entries):
    """One untimed pass that also checks the results: every file loads to the images
    the manifest gives, and save writes back exactly the source bytes, so the save
    floor writes what save writes."""
    import zaviv
    for e in entries:
        k = zaviv.KivF()
        if k.load(e.path) is None:
            sys.exit(f"bench: {e.path} did not load")
        sizes = [len(img.pixels) for img in k.get_frame_buffer()]
        if sizes != e.images:
            sys.exit(f"bench: {e.path} rendered {sizes}, expected {e.images}")
        Path(e.out).parent.mkdir(parents=True, exist_ok=True)
        Path(e.out_palette).parent.mkdir(parents=True, exist_ok=True)
        k.save(e.out, e.out_root, e.out_palette)
        for made, source in ((e.out, e.path), (e.out_palette, e.source_palette)):
            if Path(made).read_bytes() != Path(source).read_bytes():
                sys.exit(f"bench: save wrote {made} unlike {source}")


def measure(entries, rounds, names):
    """Runs every pass once per round, rotating their order from round to round, and
    gives each pass's clock per round."""
    clocks = {n: [] for n in names}
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for n in order:
            clock = Clock()
            gc.collect()
            gc.disable()
            try:
                PASSES[n](entries, clock)
            finally:
                gc.enable()
            clocks[n].append(clock)
    return clocks


def memory_probe(path):
    """Run in a child: how far resident memory rises above where it stood before one
    load of path, in kB: after the load, with get_frame_buffer() held, and with every
    pixels read once and held as well. The peak is the kernel's high-water mark of this
    process's memory (VmHWM), reset to the current size just before the load (ru_maxrss
    would not do: a child made by fork inherits its parent's peak)."""
    import zaviv

    def status(field):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets VmHWM to VmRSS
    except OSError:
        pass  # then the peak may be start-up's, which is smaller than any load here
    base = status("VmRSS")
    k = zaviv.KivF()
    k.load(path)
    loaded = status("VmHWM") - base
    held = k.get_frame_buffer()
    buffers = status("VmHWM") - base
    images = [img.pixels for img in held]
    rendered = status("VmHWM") - base
    print(json.dumps({"load": loaded, "buffers": buffers, "render": rendered, "images": len(images)}))


def probe(e):
    out = subprocess.run([sys.executable, __file__, "--memory-probe", e.path], capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout)


def report(name, entries, clocks, rounds):
    n_in = sum(e.bytes for e in entries)
    n_px = sum(sum(e.images) for e in entries) / 4
    print(f"\n== {name}: {len(entries)} files, {n_in / MB:.1f} MB in, {n_px / 1e6:.1f} Mpx out "
          f"({n_px * 4 / MB:.0f} MB RGBA); medians of {rounds} rounds; rates and us/file from CPU time")
    print(f"{'path':<38} {'wall s':>7} {'cpu s':>7} {'in MB/s':>8} {'out Mpx/s':>9} {'us/file':>8} "
          f"{'x floor':>7} {'(wall)':>7}")
    for n, cs in clocks.items():
        cpu = statistics.median(c.cpu for c in cs)
        wall = statistics.median(c.wall for c in cs)
        ratio = wall_ratio = ""
        if FLOOR_OF.get(n) in clocks:
            # Each round against the floor of the same round, then the median.
            floors = clocks[FLOOR_OF[n]]
            ratio = f"{statistics.median(c.cpu / f.cpu for c, f in zip(cs, floors)):.2f}"
            wall_ratio = f"{statistics.median(c.wall / f.wall for c, f in zip(cs, floors)):.2f}"
        print(f"{LABELS[n]:<38} {wall:7.3f} {cpu:7.3f} {n_in / MB / cpu:8.1f} {n_px / 1e6 / cpu:9.1f} "
              f"{cpu / len(entries) * 1e6:8.1f} {ratio:>7} {wall_ratio:>7}")
    biggest = max(entries, key=lambda e: sum(e.images))
    m = probe(biggest)
    model, images = biggest.model / 2**20, sum(biggest.images) / 2**20
    print(f"memory of one load ({Path(biggest.path).name}, {biggest.bytes / 1024:.0f} kB file), peak above the "
          f"baseline: load +{m['load'] / 1024:.1f} MB, with get_frame_buffer() held +{m['buffers'] / 1024:.1f} MB, "
          f"and every pixels read +{m['render'] / 1024:.1f} MB")
    print(f"  estimate: model ~{model:.1f} MB + images {images:.1f} MB (shared by the KivF and every "
          f"get_frame_buffer()) = {model + images:.1f} MB; + one bytes copy of each = {model + 2 * images:.1f} MB")


def output_parent(cache, needed):
    """Where save writes: a memory file system when there is one with room for needed
    bytes. On a disk, save and its floor alike would mostly wait for it (ext4 writes out
    a truncated file when it is closed, and may discard the blocks it frees), which is
    not what is measured."""
    shm = Path("/dev/shm")
    if shm.is_dir() and os.access(shm, os.W_OK):
        st = os.statvfs(shm)
        if st.f_bavail * st.f_frsize > 2 * needed:
            return shm
    cache.mkdir(parents=True, exist_ok=True)
    return cache


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sprites", type=int, help="sprite animations in the corpus (2000)")
    ap.add_argument("--large", type=int, help="files of 1024x768 frames (50)")
    ap.add_argument("--tiny", type=int, help="animations of one 8x8 frame: what a load costs beyond its pixels (500)")
    ap.add_argument("--rounds", type=int, help="measured rounds; medians are reported (5)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (1)")
    ap.add_argument("--quick", action="store_true", help="defaults of 200 sprites, 5 large files, 3 rounds")
    ap.add_argument("--sets", default="sprites,large,tiny", help="corpus sets to measure (sprites,large,tiny)")
    ap.add_argument("--paths", default=",".join(PASSES), help=f"passes to run ({','.join(PASSES)})")
    ap.add_argument("--system-malloc", action="store_true",
                    help="leave glibc's heap policy as it is instead of pinning it (see pin_malloc)")
    ap.add_argument("--cache", default=str(ROOT / "build" / "bench"), help="corpus folder (build/bench)")
    ap.add_argument("--out", help="where save writes, in a new folder removed afterwards (default: /dev/shm when "
                                  "there is one, else the corpus folder)")
    ap.add_argument("--memory-probe", metavar="FILE", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.memory_probe:
        return memory_probe(args.memory_probe)
    defaults = (200, 5, 50, 3) if args.quick else (2000, 50, 500, 5)
    for option, default in zip(("sprites", "large", "tiny", "rounds"), defaults):
        if getattr(args, option) is None:
            setattr(args, option, default)

    names = [n for n in args.paths.split(",") if n]
    sets = [n for n in args.sets.split(",") if n]
    for kind, given, known in (("paths", names, PASSES), ("sets", sets, ("sprites", "large", "tiny"))):
        if set(given) - set(known):
            ap.error(f"unknown {kind}: {', '.join(sorted(set(given) - set(known)))}")

    cache = Path(args.cache)
    base = corpus.build(cache, args.sprites, args.large, args.tiny, args.seed)
    manifest = json.loads((base / "manifest.json").read_text())
    needed = sum(e["bytes"] for name in sets for e in manifest[name])
    out = Path(tempfile.mkdtemp(prefix="zaviv-bench-", dir=args.out or output_parent(cache, needed)))
    if not args.system_malloc:
        pin_malloc()
    import zaviv
    print(f"zaviv {zaviv.__version__}, Python {sys.version.split()[0]}, corpus {base.name}, "
          f"heap {'as glibc sets it' if args.system_malloc else 'pinned: reused, never trimmed'}")
    print(f"save writes below {out}")
    try:
        for name in sets:
            entries = [Entry(base, out, e) for e in manifest[name]]
            warm_up(entries)
            report(name, entries, measure(entries, args.rounds, names), args.rounds)
    finally:
        shutil.rmtree(out)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"\npeak resident memory of this process: {peak:.0f} MB")


if __name__ == "__main__":
    main()
