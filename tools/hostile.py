"""Small files that ask for a lot of memory, made byte by byte, and a run that measures what
a command takes on them: for the tests of the image budget and for bench/budget.py."""
import json
import os
import resource
import struct
import subprocess
import tempfile
import time
import zlib
from pathlib import Path
from typing import List, Optional, Tuple, Union

PathLike = Union[str, "os.PathLike[str]"]


def growing_gif(frames: int = 26, far: int = 8990) -> bytes:
    """An animated GIF whose screen is 1 x 1 and whose frames after the first are one
    pixel each at (far, far): a decoder that grows its canvas to show them makes every
    frame (far + 1) x (far + 1)."""
    # Header, a 1 x 1 screen with a table of 2 colours, and the table.
    data = b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + bytes(3) + b"\xff\xff\xff"
    for i in range(frames):
        place = 0 if i == 0 else far
        # One pixel of index 0, LZW with 2-bit codes: clear, 0, end in 3 bits each.
        data += b"\x2c" + struct.pack("<HHHHB", place, place, 1, 1, 0) + b"\x02\x02\x44\x01\x00"
    return data + b"\x3b"


def png(width: int, height: int, pixel: bytes = b"\x10\x20\x30\xff") -> bytes:
    """An RGBA PNG of width x height, clear but for one pixel in its middle; written row
    by row, so that a large one costs its compressed size, not its pixels."""
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    deflate = zlib.compressobj(9)
    clear = bytes(1 + 4 * width)
    middle = bytearray(clear)
    middle[1 + 4 * (width // 2):5 + 4 * (width // 2)] = pixel
    parts: List[bytes] = []
    for y in range(height):
        parts.append(deflate.compress(bytes(middle) if y == height // 2 else clear))
    parts.append(deflate.flush())
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b""))


def whole_sheet_cells(folder: PathLike, cells: int = 850, side: int = 4096) -> Path:
    """A sheet of zaviv render's form (sheet.json and its side x side sheet.png, in
    folder) whose every frame is a cell that covers the whole sheet image, each kept
    whole as a frame; gives the JSON's path."""
    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    (out / "sheet.png").write_bytes(png(side, side))
    frames = {f"cell{i:04d}": {"frame": {"x": 0, "y": 0, "w": side, "h": side}, "spriteSourceSize": {"x": 0, "y": 0}}
              for i in range(cells)}
    meta = {"image": "sheet.png", "zaviv": {"anchor": {"x": 0, "y": 0}, "speed": 100}}
    (out / "sheet.json").write_text(json.dumps({"frames": frames, "meta": meta}))
    return out / "sheet.json"


def sparse_folder(folder: PathLike, count: int = 12, side: int = 8000) -> Path:
    """A folder of count PNGs of side x side pixels with one visible pixel each."""
    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    data = png(side, side)
    for i in range(count):
        (out / f"frame_{i:02d}.png").write_bytes(data)
    return out


def empty_frames(count: int = 1_200_000, reference: bytes = b"pal/a.pal") -> bytes:
    """An animation of count frames of 0 x 0 pixels: 14 bytes a frame, so that 17 MB
    holds 1,200,000 of them."""
    frame = struct.pack("<IHHhhBB", 0, 0, 0, 0, 0, 0, 1)
    ref = reference + b"\0"
    return struct.pack("<II", 100, len(ref)) + ref + struct.pack("<I", count) + frame * count


def ordered_sheet(folder: PathLike, count: int = 10_000) -> Path:
    """A hash sheet of count 1 x 1 cells whose order an `animations` list gives (in
    the keys' reverse order), with its 1 x 1 image; gives the JSON's path."""
    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    (out / "sheet.png").write_bytes(png(1, 1))
    keys = [f"f{i}" for i in range(count)]
    frames = {k: {"frame": {"x": 0, "y": 0, "w": 1, "h": 1}} for k in keys}
    document = {"frames": frames, "animations": {"all": keys[::-1]}, "meta": {"image": "sheet.png"}}
    (out / "sheet.json").write_text(json.dumps(document))
    return out / "sheet.json"


def long_palette(size: int = 40 << 20) -> bytes:
    """A text palette of size bytes of short lines: far past any palette of 256 colours."""
    line = b"1 2 3\n"
    return b"GIMP Palette\n" + line * (size // len(line))


def nested_json(size: int = 200_000) -> bytes:
    """JSON of size bytes that is nothing but arrays inside arrays."""
    return b"[" * (size // 2) + b"]" * (size // 2)


def measured(args: List[str], cwd: PathLike, address_space: Optional[int] = None) -> Tuple[int, bytes, int, float]:
    """Runs the command args in cwd, its address space limited to address_space bytes
    when given: its exit status, standard error, peak resident memory in bytes (the
    child's own ru_maxrss) and wall time in seconds. Standard output is dropped."""
    def limit() -> None:
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        child = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=err, preexec_fn=limit)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return child.returncode, err.read(), usage.ru_maxrss * 1024, seconds
