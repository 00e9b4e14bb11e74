"""Builds animation and palette files byte by byte, independently of zaviv.

Tests, fixtures, the sample animation, the benchmark corpus and the fuzz seeds all
come from here, so every file the project uses is made from bytes it writes itself.
"""
import struct
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

# A run: (offset, color_count, colors). colors is ignored in a shadow frame.
Run = Tuple[int, int, Sequence[int]]
Row = List[Run]


def palette_bytes(colors: Sequence[Tuple[int, int, int, int]], model: int = 0,
                  count: Optional[int] = None) -> bytes:
    """A palette file: count (default len(colors)), the colour model field, records."""
    n = len(colors) if count is None else count
    out = bytearray(struct.pack("<HH", n & 0xFFFF, model & 0xFFFF))
    for c in colors:
        out += bytes(c)
    return bytes(out)


@dataclass
class Frame:
    width: int = 0
    height: Optional[int] = None  # default: len(rows)
    rows: List[Row] = field(default_factory=list)
    shadow: bool = False
    y_offset: int = 0
    x_offset: int = 0
    frame_size: int = 0
    unk1: int = 0
    unk2: int = 1
    height_word: Optional[int] = None  # overrides the computed height word

    def encode(self) -> bytes:
        h = len(self.rows) if self.height is None else self.height
        word = self.height_word
        if word is None:
            word = ((h & 0xFF) | 0x8000) if self.shadow else h
        out = bytearray(struct.pack("<IHHhhBB", self.frame_size, word, self.width,
                                    self.y_offset, self.x_offset, self.unk1, self.unk2))
        for row in self.rows:
            out.append(len(row))
            for offset, count, colors in row:
                out += bytes([offset, count])
                if not self.shadow:
                    out += bytes(colors)
        return bytes(out)


def anim_bytes(frames: Sequence[Frame] = (), speed: int = 0, reference: bytes = b"",
               background: Optional[Frame] = None, magic: Optional[bool] = None,
               flag: Optional[int] = None, stored_count: Optional[int] = None,
               ref_size: Optional[int] = None, terminate: bool = True) -> bytes:
    """An animation file. With a background frame the magic header is written and the
    stored count leaves the background out, as the writer does. reference is stored
    with a terminating zero unless terminate is false; ref_size overrides its length."""
    has_magic = background is not None if magic is None else magic
    out = bytearray()
    if has_magic:
        out += b"FATZ" + bytes(4) + bytes([(1 if background is not None else 0) if flag is None else flag])
    ref = reference + (b"\0" if terminate else b"")
    out += struct.pack("<II", speed, len(ref) if ref_size is None else ref_size) + ref
    out += struct.pack("<I", len(frames) if stored_count is None else stored_count)
    for f in frames:
        out += f.encode()
    if background is not None:
        out += background.encode()
    return bytes(out)


def solid_palette(n: int = 256) -> List[Tuple[int, int, int, int]]:
    """n distinct opaque colours: entry i is (i, 255 - i, (i * 7) % 256, 255)."""
    return [(i, 255 - i, (i * 7) % 256, 255) for i in range(n)]


# The first worked example: speed 100, palette pal/a.pal, one frame of two rows.
EXAMPLE_ONE = anim_bytes(
    [Frame(width=4, y_offset=-3, x_offset=1, frame_size=32, rows=[[(1, 2, [5, 6])], []])],
    speed=100, reference=b"pal/a.pal")

# The second: magic header, a shadow frame and a background frame.
EXAMPLE_TWO = anim_bytes(
    [Frame(width=3, shadow=True, rows=[[(0, 3, [])], []])],
    speed=10, reference=b"",
    background=Frame(width=1, rows=[[(0, 1, [7])]]))
