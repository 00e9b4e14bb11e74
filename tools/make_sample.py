#!/usr/bin/env python3
"""Draws the sample animations and their palette, and writes them as files.

    python tools/make_sample.py [DEST]        (default: out/sample)

DEST becomes a small project:

    DEST/pal/ball.pal           the palette: 8 colours
    DEST/anims/bounce           a striped ball bouncing, 8 frames
    DEST/anims/bounce_shadow    its shadow on the ground, 8 shadow frames

Both animations name their palette as pal/ball.pal, relative to DEST, so zaviv finds it
on its own. Offsets place each frame's top-left pixel relative to the point on the
ground below the ball (x to the right, y down). The files are built byte by byte with
tools/kivbytes.py; nothing comes from elsewhere.
"""
import math
import sys
from pathlib import Path
from typing import List, Optional, Sequence, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kivbytes  # noqa: E402

# A drawing: rows of palette indices, None where the frame is transparent.
Pixels = List[List[Optional[int]]]

PALETTE = [
    (0, 0, 0, 0),            # 0: unused
    (70, 20, 35, 255),       # 1: outline
    (150, 30, 45, 255),      # 2: red, shaded
    (210, 55, 55, 255),      # 3: red
    (240, 110, 95, 255),     # 4: red, lit
    (255, 225, 205, 255),    # 5: highlight
    (245, 245, 240, 255),    # 6: stripe
    (190, 190, 200, 255),    # 7: stripe, shaded
]
REFERENCE = b"pal/ball.pal"
SPEED = 80  # the renderer in examples/ shows it as milliseconds per frame
FRAME_COUNT = 8
BOUNCE_HEIGHT = 32


def ellipse(width: int, height: int, paint) -> Pixels:
    """A filled ellipse; paint(nx, ny, edge) gives the index of a pixel inside it, whose
    centre is at (nx, ny) in the unit circle; edge is true on its outline."""
    def inside(x: int, y: int) -> bool:
        nx, ny = (x + 0.5) / width * 2 - 1, (y + 0.5) / height * 2 - 1
        return 0 <= x < width and 0 <= y < height and nx * nx + ny * ny <= 1

    pixels: Pixels = []
    for y in range(height):
        row: List[Optional[int]] = []
        for x in range(width):
            if not inside(x, y):
                row.append(None)
                continue
            edge = not all(inside(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            row.append(paint((x + 0.5) / width * 2 - 1, (y + 0.5) / height * 2 - 1, edge))
        pixels.append(row)
    return pixels


def ball(width: int, height: int, turn: float) -> Pixels:
    """The ball lit from the upper left, with a stripe turned by `turn` radians."""
    def paint(nx: float, ny: float, edge: bool) -> int:
        if edge:
            return 1
        light = -0.55 * nx - 0.65 * ny + 0.5 * math.sqrt(max(0.0, 1 - nx * nx - ny * ny))
        if abs(nx * math.cos(turn) + ny * math.sin(turn)) < 0.2:
            return 6 if light > 0.2 else 7
        return 5 if light > 0.85 else 4 if light > 0.55 else 3 if light > 0.1 else 2
    return ellipse(width, height, paint)


def shadow(width: int, height: int) -> Pixels:
    return ellipse(width, height, lambda nx, ny, edge: 1)


def encode_rows(pixels: Pixels) -> List[kivbytes.Row]:
    """Each row as runs of consecutive drawn pixels. Gaps and runs longer than a byte
    holds are split; a run of no pixels carries a long gap."""
    rows = []
    for line in pixels:
        runs: kivbytes.Row = []
        end = 0  # where the last run ended
        x = 0
        while x < len(line):
            if line[x] is None:
                x += 1
                continue
            start = x
            while x < len(line) and line[x] is not None:
                x += 1
            gap = start - end
            while gap > 255:
                runs.append((255, 0, []))
                gap -= 255
            colors = [c for c in line[start:x] if c is not None]
            for i in range(0, len(colors), 255):
                runs.append((gap if i == 0 else 0, len(colors[i:i + 255]), colors[i:i + 255]))
            end = x
        assert len(runs) <= 255, "a row holds at most 255 runs"
        rows.append(runs)
    return rows


def frame(pixels: Pixels, x_offset: int, y_offset: int, shadow_frame: bool = False) -> kivbytes.Frame:
    f = kivbytes.Frame(width=len(pixels[0]) if pixels else 0, rows=encode_rows(pixels), shadow=shadow_frame,
                       x_offset=x_offset, y_offset=y_offset)
    f.frame_size = len(f.encode())  # the length of the frame's own record
    return f


def bounce() -> List[Tuple[Pixels, int, int]]:
    """The ball's frames with their offsets: squashed on the ground, stretched while
    fast, round at the top."""
    frames = []
    for i in range(FRAME_COUNT):
        t = i / FRAME_COUNT
        lift = round(BOUNCE_HEIGHT * (1 - (2 * t - 1) ** 2))
        width, height = (24, 16) if i == 0 else (18, 22) if lift < 20 else (20, 20)
        frames.append((ball(width, height, i * math.pi / FRAME_COUNT), -(width // 2), -(lift + height)))
    return frames


def bounce_shadow() -> List[Tuple[Pixels, int, int]]:
    """The shadow of each frame of bounce(): smaller while the ball is high."""
    frames = []
    for i in range(FRAME_COUNT):
        t = i / FRAME_COUNT
        lift = BOUNCE_HEIGHT * (1 - (2 * t - 1) ** 2)
        width = 24 - round(lift * 10 / BOUNCE_HEIGHT)
        height = 6 if lift < 20 else 4
        frames.append((shadow(width, height), -(width // 2), -(height // 2)))
    return frames


def write_sample(dest: Path) -> Tuple[Path, Path, Path]:
    """Writes the sample project into dest; gives (palette, bounce, bounce_shadow)."""
    palette = dest / "pal" / "ball.pal"
    anims = dest / "anims"
    palette.parent.mkdir(parents=True, exist_ok=True)
    anims.mkdir(parents=True, exist_ok=True)
    palette.write_bytes(kivbytes.palette_bytes(PALETTE))
    (anims / "bounce").write_bytes(kivbytes.anim_bytes(
        [frame(p, x, y) for p, x, y in bounce()], speed=SPEED, reference=REFERENCE))
    (anims / "bounce_shadow").write_bytes(kivbytes.anim_bytes(
        [frame(p, x, y, shadow_frame=True) for p, x, y in bounce_shadow()], speed=SPEED, reference=REFERENCE))
    return palette, anims / "bounce", anims / "bounce_shadow"


def main(argv: Sequence[str]) -> int:
    dest = Path(argv[0]) if argv else Path(__file__).resolve().parents[1] / "out" / "sample"
    for path in write_sample(dest):
        print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
