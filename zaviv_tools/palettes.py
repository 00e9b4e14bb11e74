"""Palette files in the formats that users bring, and zaviv's own.

A palette is a list of (red, green, blue, alpha) tuples. Formats, by name:

    zaviv      zaviv's binary palette: count, colour model field, RGBA records (.pal)
    gpl        GIMP palette (.gpl), RGB, or RGBA with a "Channels: RGBA" line
    jasc       JASC-PAL text palette (also named .pal), RGB
    act        Adobe colour table (.act), 768 bytes or 772 with count and transparent index
    paintnet   Paint.NET palette (.txt), AARRGGBB
    hex        one RRGGBB per line (.hex)
    png        a swatch image: one square per colour (.png)
"""
from __future__ import annotations

import os
import re
import struct
import warnings
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from PIL import Image

from . import _budget, errors
from ._files import open_regular, writing
from ._types import Color, PathLike
from .errors import BudgetError, ZavivError

FORMATS = ("zaviv", "gpl", "jasc", "act", "paintnet", "hex", "png")
EXTENSIONS = {".pal": "zaviv", ".gpl": "gpl", ".act": "act", ".txt": "paintnet", ".hex": "hex", ".png": "png"}
MAX_COLORS = 256
PAINTNET_SHOWN = 96  # the colours Paint.NET's palette window holds
SWATCH_COLUMNS = 16
SWATCH_CELL = 16
# The text chunk that tells a swatch's colour count, so that a reader knows where the
# colours end (a colour may be transparent black) and keeps repeated colours.
SWATCH_KEY = "zaviv:colors"
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
# The largest palette file read: far above the largest of 256 colours in any format (a
# text palette with a name on every line is some tens of kilobytes), so that a large
# file named as a palette is refused from its size, before it is read and split.
MAX_PALETTE_FILE = 1 << 20


class PaletteError(ZavivError):
    """A file that is not a palette of the expected format, or colours that a format
    cannot hold."""


def detect_format(path: PathLike, data: Optional[bytes] = None) -> str:
    """The format of the palette file at path: by its content where that tells (text
    headers, PNG signature, zaviv's layout, .act sizes), else by its extension.
    Raises PaletteError when neither tells."""
    if data is None:
        data = _palette_bytes(path)
    ext = os.path.splitext(os.fsdecode(path))[1].lower()
    if data.startswith(b"GIMP Palette"):
        return "gpl"
    if data.startswith(b"JASC-PAL"):
        return "jasc"
    if data.startswith(PNG_MAGIC):
        return "png"
    if data[:4] == b"RIFF" and data[8:12] == b"PAL ":
        raise PaletteError(f"{os.fsdecode(path)}: a RIFF palette, which zaviv does not read")
    act_size = len(data) in (768, 772)
    if len(data) >= 4:
        count = struct.unpack_from("<H", data)[0]
        # 768 and 772 bytes are also the size of a zaviv palette of 191 or 192 colours.
        if 1 <= count <= MAX_COLORS and len(data) == 4 + 4 * count and not (act_size and ext == ".act"):
            return "zaviv"
    if act_size:
        return "act"
    text = _text(data)
    if text is not None:
        lines = _lines(text, comment=";")
        if lines and all(re.fullmatch(r"[0-9a-fA-F]{8}", line) for line in lines):
            return "paintnet"
        if lines and all(re.fullmatch(r"#?[0-9a-fA-F]{6}", line) for line in _lines(text, comment=None)):
            return "hex"
    if ext in EXTENSIONS:
        return EXTENSIONS[ext]
    raise PaletteError(f"{os.fsdecode(path)}: not a palette file of a known format ({', '.join(FORMATS)})")


def _palette_bytes(path: PathLike) -> bytes:
    # The file's bytes, once its size shows that it may be a palette.
    with open_regular(path) as f:
        size = os.fstat(f.fileno()).st_size
        if size > MAX_PALETTE_FILE:
            raise PaletteError(f"{os.fsdecode(path)}: {size} bytes, too large for a palette file (at most "
                               f"{MAX_PALETTE_FILE})")
        return f.read(MAX_PALETTE_FILE + 1)


def read_palette(path: PathLike, format: Optional[str] = None) -> List[Color]:
    """The colours of the palette file at path, in the given format or the one
    detect_format finds. Raises OSError when the file cannot be read and PaletteError
    when it is not a palette of that format."""
    data = _palette_bytes(path)
    return _colors(os.fsdecode(path), data, format or detect_format(path, data))


def _colors(name: str, data: bytes, fmt: str) -> List[Color]:
    # The colours of data, the bytes of the palette file name, in format fmt.
    if fmt not in FORMATS:
        raise PaletteError(f"unknown palette format {fmt!r}; choose from {', '.join(FORMATS)}")
    try:
        colors = _READERS[fmt](data)
    except BudgetError as e:
        raise PaletteError(f"{name}: {e}") from None
    except (ValueError, struct.error, OSError, Image.DecompressionBombError) as e:
        raise PaletteError(f"{name}: not a {fmt} palette: {e}") from None
    if not colors:
        raise PaletteError(f"{name}: the {fmt} palette holds no colours")
    return colors


def color_model(path: PathLike) -> Optional[int]:
    """The colour model field of the zaviv palette file at path; None for a file of
    another format or one that cannot be read."""
    return palette_facts(path)[1]


def palette_facts(path: PathLike) -> Tuple[Optional[int], Optional[int]]:
    """From one read of the palette file at path: how many colours it holds, and its
    colour model field when it is a zaviv palette; None for what cannot be read."""
    try:
        data = _palette_bytes(path)
        fmt = detect_format(path, data)
        count = len(_colors(os.fsdecode(path), data, fmt))
    except (OSError, PaletteError):
        return None, None
    return count, int(struct.unpack_from("<H", data, 2)[0]) if fmt == "zaviv" else None


def write_palette(colors: Sequence[Color], path: PathLike, format: Optional[str] = None,
                  strict: bool = False, named: bool = False) -> List[str]:
    """Writes colours to path in format (default: by the extension of path; .pal is
    zaviv's own). Gives warnings about what the format cannot hold and drops (alpha,
    colours beyond what the program shows); with strict=True raises PaletteError with
    the first of them instead, before anything is written. Colours that a format cannot
    hold at all (more than 256 in a zaviv or .act palette, none) always raise. A missing
    folder is made. named as in _files.writing: path is what the user named as the
    output, which may be a link or a device."""
    name = os.fsdecode(path)
    fmt = format or EXTENSIONS.get(os.path.splitext(name)[1].lower())
    if fmt is None:
        raise PaletteError(f"{name}: cannot tell the format from the extension; name one of {', '.join(FORMATS)}")
    if fmt not in FORMATS:
        raise PaletteError(f"unknown palette format {fmt!r}; choose from {', '.join(FORMATS)}")
    for i, c in enumerate(colors):
        if len(c) != 4 or not all(isinstance(v, int) and 0 <= v <= 255 for v in c):
            raise PaletteError(f"colour {i} is {tuple(c)!r}, not four values from 0 to 255")
    if not colors:
        raise PaletteError("a palette needs at least one colour")
    if fmt in ("zaviv", "act") and len(colors) > MAX_COLORS:
        raise PaletteError(f"a {fmt} palette holds at most {MAX_COLORS} colours, not {len(colors)}")
    warnings = _losses(colors, fmt)
    if strict and warnings:
        raise PaletteError(warnings[0])
    data = _WRITERS[fmt](colors)
    if isinstance(data, Image.Image):
        from PIL import PngImagePlugin  # here: importing it executes Pillow, which a render need not
        info = PngImagePlugin.PngInfo()
        info.add_text(SWATCH_KEY, str(len(colors)))
        with writing(path, named=named) as f:
            data.save(f, format="PNG", pnginfo=info)
    else:
        with writing(path, named=named) as f:
            f.write(data)
    return warnings


def swatch(colors: Sequence[Color], cell: int = SWATCH_CELL) -> Image.Image:
    """The colours as squares of cell pixels, 16 to a row, entry 0 at the top left;
    every square holds its colour's four channels unchanged."""
    rows = (len(colors) + SWATCH_COLUMNS - 1) // SWATCH_COLUMNS
    _budget.check(min(len(colors), SWATCH_COLUMNS) * cell, rows * cell, 1, "the swatch image")
    image = Image.new("RGBA", (min(len(colors), SWATCH_COLUMNS) * cell, rows * cell), (0, 0, 0, 0))
    for i, c in enumerate(colors):
        x, y = (i % SWATCH_COLUMNS) * cell, (i // SWATCH_COLUMNS) * cell
        image.paste(tuple(c), (x, y, x + cell, y + cell))
    return image


def _losses(colors: Sequence[Color], fmt: str) -> List[str]:
    losses = []
    translucent = [i for i, c in enumerate(colors) if c[3] != 255]
    if fmt == "act":
        # Its transparent index holds the first fully clear colour.
        clear = [i for i in translucent if colors[i][3] == 0][:1]
        translucent = [i for i in translucent if i not in clear]
    if fmt in ("jasc", "act", "hex") and translucent:
        losses.append(f"a {fmt} palette holds no alpha: the alpha of {len(translucent)} of {len(colors)} colours "
                      f"({_entries(translucent)}) is dropped and they become opaque")
    if fmt == "paintnet" and len(colors) > PAINTNET_SHOWN:
        losses.append(f"Paint.NET shows only the first {PAINTNET_SHOWN} of {len(colors)} colours")
    return losses


# A warning names this many entries, then how many more.
NAMED_ENTRIES = 8


def _entries(indices: Sequence[int]) -> str:
    named = ", ".join(str(i) for i in indices[:NAMED_ENTRIES])
    more = f" and {len(indices) - NAMED_ENTRIES} more" if len(indices) > NAMED_ENTRIES else ""
    return f"entr{'y' if len(indices) == 1 else 'ies'} {named}{more}"


def _text(data: bytes) -> Optional[str]:
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError:
        return None


def _lines(text: str, comment: Optional[str]) -> List[str]:
    """The non-blank lines, stripped, without those starting with comment."""
    stripped = (line.strip() for line in text.splitlines())
    return [line for line in stripped if line and not (comment and line.startswith(comment))]


def _byte(text: str) -> int:
    value = int(text)
    if not 0 <= value <= 255:
        raise ValueError(f"{value} is not a colour value from 0 to 255")
    return value


def _rgb_lines(lines: Iterable[str]) -> List[Color]:
    colors = []
    for line in lines:
        fields = line.split()
        if len(fields) < 3:
            raise ValueError("a colour line holds fewer than the 3 numbers R G B")
        r, g, b = (_byte(v) for v in fields[:3])
        colors.append((r, g, b, 255))
    return colors


def _read_zaviv(data: bytes) -> List[Color]:
    # Records are red, green, blue, alpha whatever the colour model field says, as the
    # module's loader of animations reads them; a short file gives what it holds.
    count = struct.unpack_from("<H", data)[0]
    if not 1 <= count <= MAX_COLORS:
        raise ValueError(f"its colour count is {count}, not 1 to {MAX_COLORS}")
    # Colours past the end of a short file read as zeros.
    records = data[4:4 + 4 * count].ljust(4 * count, b"\0")
    return [tuple(records[i:i + 4]) for i in range(0, len(records), 4)]  # type: ignore[misc]


def zaviv_palette(colors: Sequence[Color], model: int = 0) -> bytes:
    """The bytes of a zaviv palette file of colors, with the colour model field model."""
    return struct.pack("<HH", len(colors), model) + b"".join(bytes(c) for c in colors)


def _write_zaviv(colors: Sequence[Color]) -> bytes:
    return zaviv_palette(colors)


# The header line of a GIMP palette whose colours carry alpha (as pixel editors write
# them): each colour line is then R G B A.
GPL_RGBA = re.compile(r"Channels\s*:\s*RGBA\s*$", re.IGNORECASE)


def _read_gpl(data: bytes) -> List[Color]:
    lines = data.decode("utf-8", errors="replace").splitlines()
    if not lines or not lines[0].startswith("GIMP Palette"):
        raise ValueError("it does not start with 'GIMP Palette'")
    body = _lines("\n".join(lines[1:]), comment="#")
    with_alpha = any(GPL_RGBA.match(line) for line in body)
    body = [line for line in body if not re.match(r"(Name|Columns|Channels)\s*:", line, re.IGNORECASE)]
    if not with_alpha:
        return _rgb_lines(body)
    colors = []
    for line in body:
        fields = line.split()
        if len(fields) < 4:
            raise ValueError("a colour line holds fewer than the 4 numbers R G B A of 'Channels: RGBA'")
        r, g, b, a = (_byte(v) for v in fields[:4])
        colors.append((r, g, b, a))
    return colors


def _write_gpl(colors: Sequence[Color]) -> bytes:
    """A GIMP palette; with a line "Channels: RGBA" and the alpha of every colour when
    one is not opaque."""
    with_alpha = any(c[3] != 255 for c in colors)
    # Four lines before the colours either way: readers that stop after 259 lines (Pillow)
    # still read 256 colours.
    lines = ["GIMP Palette", "Name: zaviv", f"Columns: {SWATCH_COLUMNS}", "Channels: RGBA" if with_alpha else "#"]
    lines += [f"{r:3d} {g:3d} {b:3d}" + (f" {a:3d}" if with_alpha else "") + f"\tIndex {i}"
              for i, (r, g, b, a) in enumerate(colors)]
    return ("\n".join(lines) + "\n").encode()


def _read_jasc(data: bytes) -> List[Color]:
    lines = _lines(data.decode("ascii"), comment=None)
    if len(lines) < 3 or lines[0] != "JASC-PAL":
        raise ValueError("it does not start with 'JASC-PAL'")
    count = int(lines[2])
    colors = _rgb_lines(lines[3:3 + count])
    if len(colors) != count:
        raise ValueError(f"it announces {count} colours and holds {len(colors)}")
    return colors


def _write_jasc(colors: Sequence[Color]) -> bytes:
    lines = ["JASC-PAL", "0100", str(len(colors))] + [f"{r} {g} {b}" for r, g, b, _ in colors]
    return ("\r\n".join(lines) + "\r\n").encode()


def _read_act(data: bytes) -> List[Color]:
    if len(data) not in (768, 772):
        raise ValueError(f"it is {len(data)} bytes long, not 768 or 772")
    colors: List[Color] = [(data[i], data[i + 1], data[i + 2], 255) for i in range(0, 768, 3)]
    if len(data) == 772:
        count, transparent = struct.unpack_from(">HH", data, 768)
        colors = colors[:count] if 0 < count <= MAX_COLORS else colors
        if transparent < len(colors):
            colors[transparent] = colors[transparent][:3] + (0,)
    return colors


def _write_act(colors: Sequence[Color]) -> bytes:
    clear = [i for i, c in enumerate(colors) if c[3] == 0]
    table = b"".join(bytes(c[:3]) for c in colors).ljust(768, b"\0")
    return table + struct.pack(">HH", len(colors), clear[0] if clear else 0xFFFF)


def _read_paintnet(data: bytes) -> List[Color]:
    colors: List[Color] = []
    for line in _lines(data.decode("utf-8-sig"), comment=";"):
        if not re.fullmatch(r"[0-9a-fA-F]{8}", line):
            raise ValueError(f"expected AARRGGBB, got {line!r}")
        a, r, g, b = bytes.fromhex(line)
        colors.append((r, g, b, a))
    return colors


def _write_paintnet(colors: Sequence[Color]) -> bytes:
    lines = ["; Paint.NET palette written by zaviv", "; one colour per line, AARRGGBB"]
    lines += [f"{a:02X}{r:02X}{g:02X}{b:02X}" for r, g, b, a in colors]
    return ("\r\n".join(lines) + "\r\n").encode()


def _read_hex(data: bytes) -> List[Color]:
    colors: List[Color] = []
    for line in _lines(data.decode("utf-8-sig"), comment=None):
        if not re.fullmatch(r"#?[0-9a-fA-F]{6}", line):
            raise ValueError(f"expected RRGGBB, got {line!r}")
        r, g, b = bytes.fromhex(line.lstrip("#"))
        colors.append((r, g, b, 255))
    return colors


def _write_hex(colors: Sequence[Color]) -> bytes:
    return "".join(f"{r:02x}{g:02x}{b:02x}\n" for r, g, b, _ in colors).encode()


def _read_png(data: bytes) -> List[Color]:
    import io
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", Image.DecompressionBombWarning)
        with Image.open(io.BytesIO(data), formats=["PNG"]) as im:
            _budget.check(im.width, im.height, 1, "the swatch image")
            image = im.convert("RGBA")
            count = im.info.get(SWATCH_KEY)
    if count is not None:
        # A swatch of ours: one square per colour, 16 to a row.
        n = int(count) if str(count).isdigit() else 0
        columns = min(n, SWATCH_COLUMNS)
        if not 1 <= n <= MAX_COLORS or image.width % columns or image.width < columns \
                or image.height < (n + columns - 1) // columns * (image.width // columns):
            raise ValueError(f"its size {image.size} does not fit {errors.excerpt(count)} colours")
        cell = image.width // columns
        return [image.getpixel(((i % columns) * cell, (i // columns) * cell)) for i in range(n)]
    # Any other image: its distinct colours in the order they first appear, row by row,
    # which reads a strip of one pixel per colour as well as a grid of squares. Counted
    # first, so that a large photo costs no loop over its pixels.
    if image.getcolors(MAX_COLORS) is None:
        raise ValueError(f"it has more than {MAX_COLORS} distinct colours")
    seen: List[Color] = []
    known = set()
    for pixel in image.getdata():
        if pixel not in known:
            known.add(pixel)
            seen.append(pixel)
    return seen


_READERS = {"zaviv": _read_zaviv, "gpl": _read_gpl, "jasc": _read_jasc, "act": _read_act,
            "paintnet": _read_paintnet, "hex": _read_hex, "png": _read_png}
_WRITERS: Dict[str, Callable[[Sequence[Color]], Union[bytes, Image.Image]]] = {
    "zaviv": _write_zaviv, "gpl": _write_gpl, "jasc": _write_jasc, "act": _write_act,
    "paintnet": _write_paintnet, "hex": _write_hex, "png": swatch}
