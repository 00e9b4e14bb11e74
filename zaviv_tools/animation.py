"""Loading an animation into Python values and writing it out as images.

`load` turns an animation file into an `Animation`: Pillow images, offsets, shadow flags,
speed and palette, with the module's own messages as warnings or, when nothing can be
rendered, as a `LoadError`.
"""
import contextlib
import os
import re
import struct
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

from PIL import Image

import zaviv

from . import _budget
from ._capture import native_stderr
from ._files import open_regular, writing
from ._types import Canvas, Color, Frame, PathLike, canvas_of
from .errors import ZavivError
from .palettes import read_palette
from .sheet import write_sheet

MAGIC = b"FATZ"
# Shown when the speed value cannot be taken as milliseconds per frame.
DEFAULT_FRAME_MS = 100
MAX_FRAME_MS = 60000
# Everything that the render command can write, in the order it writes it.
OUTPUTS = ("frames", "apng", "gif", "sheet")
# The names write_frames gives, and the only ones it removes.
FRAME_NAME = re.compile(r"frame_(\d{3,})\.png")
BACKGROUND_NAME = "background.png"


class LoadError(ZavivError):
    """An animation that cannot be rendered. str() is the reason in one line; `errors`
    holds the ERROR lines that the module printed while trying."""

    def __init__(self, reason: str, errors: Sequence[str] = ()) -> None:
        super().__init__(reason)
        self.reason = reason
        self.errors = list(errors)


class Header(NamedTuple):
    """The fields in front of the frames, as the loader reads them: bytes past the end
    of the file read as zero."""

    magic: bool
    background: bool
    speed: int
    reference_size: int
    reference: bytes  # up to its first zero byte, as far as the file holds it
    stored_count: int  # the counted frames, the background frame left out

    @property
    def reference_text(self) -> str:
        """The reference as a file name (undecodable bytes kept as surrogates)."""
        return os.fsdecode(self.reference)


def parse_header(data: bytes) -> Header:
    """The header of an animation file from its first bytes (all of them up to the end
    of the reference, when there are that many; fewer read as zeros beyond)."""
    magic = data[:4] == MAGIC
    at = 9 if magic else 0
    padded = data + bytes(max(0, at + 8 - len(data)))
    speed, size = struct.unpack_from("<II", padded, at)
    reference = data[at + 8:at + 8 + size]
    end = at + 8 + size
    count = struct.unpack("<I", (data[end:end + 4] + bytes(4))[:4])[0]
    return Header(magic, magic and padded[8] != 0, speed, size, reference.split(b"\0", 1)[0], count)


def read_header(path: PathLike) -> Header:
    """The header of the animation file at path. Raises OSError (FileNotFoundError,
    IsADirectoryError, PermissionError, "Not a regular file") when it cannot be read."""
    with open_regular(path) as f:
        start = f.read(17)
        size = struct.unpack_from("<I", start + bytes(17), 13 if start[:4] == MAGIC else 4)[0]
        # The length field may claim up to 4 GiB; only what the file holds is read.
        rest = f.read(min(size + 4, os.fstat(f.fileno()).st_size))
    return parse_header(start + rest)


def find_palette(animation: PathLike, reference: bytes) -> Optional[str]:
    """Where the loader's search finds the palette that reference names: below the
    animation's directory, then below each ancestor, nearest first; the first path that
    exists, resolved; None when there is none, and for an absolute reference, which the
    loader does not follow."""
    if os.path.isabs(reference):
        return None
    directory = os.path.dirname(os.path.abspath(os.fsencode(animation)))
    while True:
        candidate = os.path.join(directory, reference)
        if os.path.exists(candidate):
            return os.fsdecode(os.path.realpath(candidate))
        parent = os.path.dirname(directory)
        if parent == directory:
            return None
        directory = parent


def frame_ms(speed: int) -> int:
    """The speed value taken as milliseconds per frame; 100 when it is 0 or above 60000."""
    return speed if 0 < speed <= MAX_FRAME_MS else DEFAULT_FRAME_MS


@dataclass
class Animation:
    """A loaded and rendered animation."""

    path: str
    frames: List[Frame]  # the counted frames, in order
    background: Optional[Frame]
    speed: int  # as stored; zaviv gives it no meaning, the writers take it as ms per frame
    palette: List[Color]  # the colours the frames were rendered with (256 entries)
    palette_path: Optional[str]  # the palette file loaded
    palette_reference: str  # the reference stored in the file
    warnings: List[str] = field(default_factory=list)  # the module's messages while loading
    _canvases: Optional[List[Image.Image]] = field(default=None, init=False, repr=False, compare=False)

    @property
    def frame_ms(self) -> int:
        return frame_ms(self.speed)

    def canvas(self) -> Canvas:
        return canvas_of(self.frames)

    def _placed(self) -> List[Image.Image]:
        if self._canvases is None:
            left, top, width, height = self.canvas()
            _budget.check(width, height, len(self.frames), "the frames on their canvas")
            self._canvases = []
            for f in self.frames:
                placed = Image.new("RGBA", (width, height), (0, 0, 0, 0))
                if not f.empty:
                    placed.paste(f.image, (f.x_offset - left, f.y_offset - top))
                self._canvases.append(placed)
        return self._canvases

    def canvas_frames(self) -> List[Image.Image]:
        """Every counted frame on a transparent image of the canvas's size, placed by its
        offsets, so that the anchor has the same position in each."""
        return [image.copy() for image in self._placed()]

    def write_frames(self, folder: PathLike) -> List[Path]:
        """Writes frame_000.png, ... and background.png, each exactly as rendered, into
        folder (created when missing); gives the files written. A frame without pixels
        gets no file: a PNG image cannot be empty. Files of an earlier rendering that
        this one does not write are removed: those named exactly as this method names
        them (frame_NNN.png, background.png), nothing else."""
        out = Path(os.fsdecode(folder))
        out.mkdir(parents=True, exist_ok=True)
        named = [(frame_name(i), f) for i, f in enumerate(self.frames)]
        if self.background is not None:
            named.append((BACKGROUND_NAME, self.background))
        written = []
        for name, f in named:
            if not f.empty:
                with writing(out / name) as file:
                    f.image.save(file, format="PNG")
                written.append(out / name)
        for stale in sorted(out.iterdir()):
            if is_frame_name(stale.name) and stale not in written and stale.is_file() and not stale.is_symlink():
                stale.unlink()
        return written

    def _animated(self) -> List[Image.Image]:
        # An animated image needs a frame; an animation of a background frame alone
        # shows one transparent pixel.
        return self._placed() or [Image.new("RGBA", (1, 1), (0, 0, 0, 0))]

    def write_apng(self, path: PathLike, frame_ms: Optional[int] = None) -> None:
        """Writes the canvas frames as an animated PNG, exact in colour and alpha, each
        shown for frame_ms milliseconds (default: from the speed), looping."""
        first, *rest = self._animated()
        # Each frame replaces the one before, transparent pixels included: written over
        # without blending. (Disposal to the background would make Pillow merge an
        # empty frame into the one before it.)
        with writing(path) as f:
            first.save(f, format="PNG", save_all=True, append_images=rest, duration=self._ms(frame_ms), loop=0,
                       disposal=0, blend=0)

    def write_gif(self, path: PathLike, frame_ms: Optional[int] = None) -> None:
        """Writes the canvas frames as an animated GIF, looping. A pixel is transparent
        (alpha 0) or opaque; colours are exact when the frames use at most 255 of them,
        else Pillow reduces them."""
        frames, options = gif_frames(self._animated())
        with writing(path) as f:
            frames[0].save(f, format="GIF", save_all=True, append_images=frames[1:], duration=self._ms(frame_ms),
                           loop=0, disposal=2, **options)

    def write_sheet(self, folder: PathLike, columns: int = 8, frame_ms: Optional[int] = None,
                    name: Optional[str] = None) -> Dict[str, Any]:
        """Writes sheet.png and sheet.json into folder (created when missing); gives the
        JSON document. name is the animation's name in it (default: the file name)."""
        return write_sheet(folder, self.frames, self.background, speed=self.speed, palette=self.palette,
                           palette_path=self.palette_path, palette_reference=self.palette_reference,
                           palette_count=_palette_count(self.palette_path),
                           name=name or os.path.basename(self.path), columns=columns, frame_ms=self._ms(frame_ms))

    def write(self, folder: PathLike, outputs: Sequence[str] = OUTPUTS, columns: int = 8,
              frame_ms: Optional[int] = None) -> None:
        """Writes the chosen outputs into folder: frames/ (frames), animation.png (apng),
        animation.gif (gif), sheet.png with sheet.json (sheet)."""
        unknown = set(outputs) - set(OUTPUTS)
        if unknown:
            raise ValueError(f"unknown outputs: {', '.join(sorted(unknown))}; choose from {', '.join(OUTPUTS)}")
        out = Path(os.fsdecode(folder))
        out.mkdir(parents=True, exist_ok=True)
        if "frames" in outputs:
            self.write_frames(out / "frames")
        if "apng" in outputs:
            self.write_apng(out / "animation.png", frame_ms)
        if "gif" in outputs:
            self.write_gif(out / "animation.gif", frame_ms)
        if "sheet" in outputs:
            self.write_sheet(out, columns, frame_ms)

    def _ms(self, given: Optional[int]) -> int:
        return self.frame_ms if given is None else given


def frame_name(index: int) -> str:
    """The file name of the counted frame index in frames/."""
    return f"frame_{index:03d}.png"


def is_frame_name(name: str) -> bool:
    """Whether name is one that write_frames gives (a user's frame_003 (copy).png is not)."""
    match = FRAME_NAME.fullmatch(name)
    return name == BACKGROUND_NAME or (match is not None and frame_name(int(match.group(1))) == name)


def _palette_count(path: Optional[str]) -> Optional[int]:
    # How many colours the palette file holds, for the sheet: a build that may not read
    # the file takes that many of the recorded colours.
    if path is None:
        return None
    try:
        return len(read_palette(path))
    except (ZavivError, OSError):
        return None


def gif_frames(canvases: Sequence[Image.Image]) -> Tuple[List[Image.Image], Dict[str, Any]]:
    """The canvases as palette images sharing one palette, with the save options that go
    with them. With at most 255 visible colours, the palette is a transparent entry 0
    and those colours exactly; otherwise the canvases are given back for Pillow to
    reduce."""
    width, height = canvases[0].size
    _budget.check(width, height, len(canvases), "the GIF's strip of frames")
    strip = Image.new("RGBA", (width, height * len(canvases)))
    for i, c in enumerate(canvases):
        strip.paste(c, (0, i * height))
    counted: List[Tuple[int, Color]] = strip.getcolors(strip.width * strip.height) or []  # type: ignore[assignment]
    visible = sorted({c[:3] for _, c in counted if c[3]})
    if len(visible) > 255:
        return list(canvases), {}
    clear = strip.getchannel("A").point(lambda a: 255 if a == 0 else 0)
    palette: List[int] = []
    indices = Image.new("L", strip.size, 0)
    if visible:
        # Transparent pixels take a visible colour so that they add none; median cut
        # keeps every colour exactly when asked for no fewer than there are.
        rgb = strip.convert("RGB")
        rgb.paste(visible[0], mask=clear)
        quantized = rgb.quantize(colors=len(visible), method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        palette = (quantized.getpalette() or [])[:3 * len(visible)]
        indices = Image.frombytes("L", strip.size, quantized.tobytes()).point(lambda i: i + 1)
        indices.paste(0, mask=clear)
    indexed = Image.frombytes("P", strip.size, indices.tobytes())
    # Entry 0 must differ from every visible colour: Pillow's writer would merge the
    # two. Black when it can, which readers give for a cleared pixel as (0, 0, 0, 0).
    clear_color = next((v, 0, 0) for v in range(256) if (v, 0, 0) not in visible)
    indexed.putpalette(list(clear_color) + palette)
    return [indexed.crop((0, i * height, width, (i + 1) * height)) for i in range(len(canvases))], \
        {"transparency": 0}


class Native(NamedTuple):
    """What one native load left: the KivF (which owns the frames), its result, the
    lines printed meanwhile, and the reason when it failed."""

    kivf: zaviv.KivF
    data: Optional[zaviv.KivData]
    lines: List[str]
    failure: Optional[str]


def load_native(path: PathLike, palette: Optional[PathLike] = None) -> Native:
    """Runs the module's load on path (made absolute, so that the palette search may go
    up to the root), with palette, in any format that read_palette reads, as the palette
    file when given; failure is the reason when nothing was rendered."""
    path = os.fsdecode(path)
    kivf = zaviv.KivF()
    with _module_palette(palette) as given:
        with native_stderr() as lines:
            try:
                data = kivf.load(os.fsencode(os.path.abspath(path)), 0, given)
                failure = None
            except (ValueError, MemoryError, RuntimeError) as e:  # damaged counts and sizes, file-system errors
                data, failure = None, str(e)
    if data is None and failure is None:
        if not kivf.data().frames:
            failure = "the animation holds no frames"
        elif palette is not None:
            failure = f"no palette: {os.fsdecode(palette)!r} is not a palette file"
        else:
            reference = read_header(path).reference
            found = find_palette(path, reference)
            where = "is absolute, which is not followed" if os.path.isabs(reference) \
                else "was not found beside the animation or above it" if found is None \
                else f"found at {found!r} is not a palette file"
            failure = f"no palette: {os.fsdecode(reference)!r} {where}"
    return Native(kivf, data, lines, failure)


@contextlib.contextmanager
def _module_palette(palette: Optional[PathLike]) -> Iterator[str]:
    """The palette argument for the module's load: empty for none, palette itself when it
    is a palette file of the module's own format, else its colours written as one into a
    temporary folder for as long as the block runs (made only then: a load is in the
    middle of every batch)."""
    if palette is None:
        yield ""
        return
    from .palettes import detect_format, read_palette, write_palette
    palette = os.fsdecode(palette)
    if detect_format(palette) == "zaviv":
        yield palette
        return
    with tempfile.TemporaryDirectory(prefix="zaviv-") as scratch:
        converted = os.path.join(scratch, "palette.pal")
        write_palette(read_palette(palette), converted, format="zaviv")
        yield converted


def runs_of(frame: zaviv.KivFrame) -> int:
    """The number of runs in the rows of a loaded frame."""
    return sum(row.block_count for row in frame.pixel_sets)


def _frame(image: zaviv.KivFrameBufferObject, frame: zaviv.KivFrame) -> Frame:
    size = (image.width, image.height)
    picture = Image.frombytes("RGBA", size, image.pixels) if image.width and image.height \
        else Image.new("RGBA", size)
    return Frame(picture, image.offset_x, image.offset_y, bool(frame.is_shadow), runs_of(frame))


def load(path: PathLike, palette: Optional[PathLike] = None) -> Animation:
    """Loads and renders the animation at path. palette names the palette file to use
    instead of the one the animation refers to, in any format that read_palette reads.

    Raises FileNotFoundError, IsADirectoryError, PermissionError or OSError "Not a
    regular file" when path (or palette) cannot be read, PaletteError for a palette of
    no known format, and
    LoadError when the module renders nothing: no palette, no frames, a damaged frame
    count, images beyond the module's budget."""
    path = os.fsdecode(path)
    header = read_header(path)
    palette_path = None
    if palette is not None:
        palette_path = os.path.abspath(os.fsdecode(palette))
    native = load_native(path, palette_path)
    if native.data is None:
        raise LoadError(native.failure or "", [line for line in native.lines if line.startswith("ERROR:")])
    data = native.data
    images = native.kivf.get_frame_buffer()
    frames = [_frame(image, frame) for image, frame in zip(images, data.frames)]
    background = frames.pop() if data.has_background else None
    return Animation(
        path=path, frames=frames, background=background, speed=data.info.speed,
        palette=[(c.r, c.g, c.b, c.a) for c in data.palette.colors()],
        palette_path=palette_path or find_palette(path, header.reference),
        palette_reference=header.reference_text, warnings=native.lines)
