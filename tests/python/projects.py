"""Small animation projects written byte by byte (kivbytes), with what rendering must
make of them computed from their drawings alone; and the `zaviv` command that the
tests run as a user would."""
import io
import os
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional, Tuple

from PIL import Image

import make_sample
from drawings import drawing
from kivbytes import anim_bytes, palette_bytes, solid_palette

ZAVIV = str(Path(sys.executable).parent / "zaviv")

# 256 distinct colours; entry 2 is half transparent and entry 4 fully, to see alpha kept.
PALETTE = solid_palette()
PALETTE[2] = PALETTE[2][:3] + (128,)
PALETTE[4] = PALETTE[4][:3] + (0,)


def zaviv_process(*args, cwd=None) -> subprocess.CompletedProcess:
    """The installed `zaviv` command, run as a user runs it."""
    return subprocess.run([ZAVIV, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=600)


def zaviv(*args, cwd=None) -> subprocess.CompletedProcess:
    """The command line `zaviv ARGS`, with its exit status and output: run in this
    process through the command's main function, or with more than one job as its own
    process, whose workers are processes."""
    argv = [str(a) for a in args]
    jobs = [argv[i + 1] for i, a in enumerate(argv[:-1]) if a in ("-j", "--jobs")]
    if any(j != "1" for j in jobs):
        return zaviv_process(*argv, cwd=cwd)
    return _in_process(argv, cwd)


def _in_process(argv: List[str], cwd) -> subprocess.CompletedProcess:
    # What a call may change in this process and a process of its own would drop: the
    # standard streams (at the descriptors too, where the core writes its messages), the
    # working folder, the environment and the signal handlers. Without --jobs the
    # command takes one job per CPU; here it takes one, as the workers are processes.
    from zaviv_tools import batch, cli

    saved = (sys.stdout, sys.stderr, os.dup(1), os.dup(2), os.getcwd(), dict(os.environ),
             signal.getsignal(signal.SIGINT), signal.getsignal(signal.SIGTERM), batch.default_jobs)
    captured = [tempfile.TemporaryFile(), tempfile.TemporaryFile()]
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        for fd, file in zip((1, 2), captured):
            os.dup2(file.fileno(), fd)
        sys.stdout, sys.stderr = (io.TextIOWrapper(io.FileIO(fd, "w", closefd=False), encoding="utf-8",
                                                   write_through=True) for fd in (1, 2))
        batch.default_jobs = lambda: 1
        if cwd is not None:
            os.chdir(cwd)
        try:
            code = cli.main(argv)
        except SystemExit as e:  # argparse: --help, --version and usage errors
            if isinstance(e.code, str):
                print(e.code, file=sys.stderr)
            code = e.code if isinstance(e.code, int) else 0 if e.code is None else 1
        sys.stdout.flush()
        sys.stderr.flush()
    finally:
        sys.stdout, sys.stderr = saved[0], saved[1]
        os.dup2(saved[2], 1)
        os.dup2(saved[3], 2)
        os.close(saved[2])
        os.close(saved[3])
        os.chdir(saved[4])
        os.environ.clear()
        os.environ.update(saved[5])
        signal.signal(signal.SIGINT, saved[6])
        signal.signal(signal.SIGTERM, saved[7])
        batch.default_jobs = saved[8]
    out, err = ((f.seek(0), f.read().decode("utf-8"))[1] for f in captured)
    for f in captured:
        f.close()
    return subprocess.CompletedProcess(["zaviv", *argv], code, out, err)


@dataclass
class Drawn:
    """A frame as drawn: rows of palette indices (None: transparent), its offsets."""
    pixels: List[List[Optional[int]]]
    x: int
    y: int
    shadow: bool = False

    @property
    def size(self) -> Tuple[int, int]:
        return (len(self.pixels[0]) if self.pixels else 0), len(self.pixels)

    def image(self) -> Image.Image:
        if not all(self.size):
            return Image.new("RGBA", self.size)
        return drawing(self.pixels, self.shadow, PALETTE)

    def encoded(self):
        return make_sample.frame(self.pixels, self.x, self.y, shadow_frame=self.shadow)


@dataclass
class Drawing:
    """An animation as drawn, and what its outputs must hold."""
    frames: List[Drawn]
    background: Optional[Drawn] = None
    speed: int = 0
    reference: bytes = b"pal/p.pal"
    extra: List[Drawn] = field(default_factory=list)

    def bytes(self) -> bytes:
        return anim_bytes([f.encoded() for f in self.frames], speed=self.speed, reference=self.reference,
                          background=self.background.encoded() if self.background else None)

    def canvas(self) -> Tuple[int, int, int, int]:
        """left, top, width, height of the frames with pixels."""
        shown = [f for f in self.frames if all(f.size)]
        left, top = min(f.x for f in shown), min(f.y for f in shown)
        return (left, top, max(f.x + f.size[0] for f in shown) - left, max(f.y + f.size[1] for f in shown) - top)

    def canvases(self) -> List[Image.Image]:
        left, top, width, height = self.canvas()
        out = []
        for f in self.frames:
            c = Image.new("RGBA", (width, height))
            if all(f.size):
                c.paste(f.image(), (f.x - left, f.y - top))
            out.append(c)
        return out


# Offsets on both sides of the anchor, a frame without pixels far away, a shadow frame,
# colours with alpha, a background frame and a speed of 0.
MIXED = Drawing(
    frames=[Drawn([[1, 2, None], [None, 3, 4]], -3, -2),
            Drawn([], 100, 100),
            Drawn([[5], [6]], 5, 4),
            Drawn([[1, 1]], 0, 0, shadow=True)],
    background=Drawn([[7, 8]], 7, -9),
    speed=0)


def walker(seed: int) -> Drawing:
    """A small animation that differs with seed."""
    return Drawing(frames=[Drawn([[seed % 200 + 10 + i, None, 3], [1, seed % 7 + 1, None]], -1 - i, -2 + seed % 3)
                           for i in range(3)], speed=50 + seed)


def write_project(root: Path, animations: dict) -> Path:
    """Writes pal/p.pal and each {relative path: Drawing} below root; gives root."""
    (root / "pal").mkdir(parents=True, exist_ok=True)
    (root / "pal/p.pal").write_bytes(palette_bytes(PALETTE))
    for rel, d in animations.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(d if isinstance(d, bytes) else d.bytes())
    return root


# A palette of four colours: a frame that paints index 9 paints outside it.
SMALL_PALETTE = PALETTE[:4]
DAMAGED = anim_bytes([make_sample.frame([[1, 2]], 0, 0)], reference=b"pal/p.pal", stored_count=100000)


def write_gallery_project(root: Path) -> Path:
    """A project for the gallery: two folders of animations, one with shadow frames and a
    background frame, one whose palette is missing, a damaged one, one that paints an
    index outside its palette, and names with characters that mean something in HTML
    and in URLs."""
    write_project(root, {"anims/walk": walker(1), "anims/run": walker(2), "anims/mixed": MIXED,
                         "odd/<script>": walker(3), "odd/a#b%c d&e": walker(4),
                         "odd/lost": Drawing(frames=[Drawn([[1]], 0, 0)], reference=b"pal/none.pal"),
                         "odd/damaged": DAMAGED,
                         "odd/outside": Drawing(frames=[Drawn([[1, 9, 2]], -1, -1)], reference=b"pal/small.pal")})
    (root / "pal/small.pal").write_bytes(palette_bytes(SMALL_PALETTE))
    return root
