"""Loading an animation into Python values and writing it out as images.

`load` turns an animation file into an `Animation`: Pillow images, offsets, shadow flags,
speed and palette, with the module's own messages as warnings or, when nothing can be
rendered, as a `LoadError`.
"""
import os
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from PIL import Image

from . import _budget, _native
from ._files import write_file, writing
from ._types import Canvas, Color, Frame, PathLike, canvas_of
from .errors import ZavivError
from .palettes import detect_format, read_palette
from .sheet import write_sheet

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
    # The load this came from: the writers encode its frames, as indices, in C++, as long
    # as frames and background are still the ones it gave. None for an Animation made of
    # images, which Pillow writes.
    native: Optional[_native.Loaded] = field(default=None, repr=False, compare=False)
    _canvases: Optional[List[Image.Image]] = field(default=None, init=False, repr=False, compare=False)
    _as_loaded: Tuple[Optional[Frame], ...] = field(default=(), init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        self._as_loaded = (*self.frames, self.background)

    def _core(self) -> Optional[_native.Loaded]:
        """The load whose model the writers encode, or None when the frames were replaced
        since (then Pillow writes the images as they now are)."""
        now = (*self.frames, self.background)
        if self.native is None or len(now) != len(self._as_loaded):
            return None
        return self.native if all(a is b for a, b in zip(now, self._as_loaded)) else None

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
        files = None
        core = self._core()
        if core is not None:
            files = core.pngs(None, [], True)[1]
        return self._write_frames(folder, files)

    def _write_frames(self, folder: PathLike, files: Optional[List[Optional[bytes]]]) -> List[Path]:
        # files: each frame's PNG file from the native encoder, the background last; None
        # to have Pillow write the frames' images.
        out = Path(os.fsdecode(folder))
        out.mkdir(parents=True, exist_ok=True)
        named = [(frame_name(i), f) for i, f in enumerate(self.frames)]
        if self.background is not None:
            named.append((BACKGROUND_NAME, self.background))
        written = []
        for i, (name, f) in enumerate(named):
            if f.empty:
                continue
            encoded = None if files is None else files[i]
            if encoded is not None:
                write_file(out / name, encoded)
            else:
                with writing(out / name) as file:
                    f.image.save(file, format="PNG")
            written.append(out / name)
        names = {path.name for path in written}
        for stale in sorted(out.iterdir()):
            if is_frame_name(stale.name) and stale.name not in names and stale.is_file() and not stale.is_symlink():
                stale.unlink()
        return written

    def _animated(self) -> List[Image.Image]:
        # An animated image needs a frame; an animation of a background frame alone
        # shows one transparent pixel.
        return self._placed() or [Image.new("RGBA", (1, 1), (0, 0, 0, 0))]

    def _native_canvas(self) -> Tuple[int, int, int, int]:
        # The budget holds for the canvas as for the Pillow writers' canvases.
        left, top, width, height = self.canvas()
        _budget.check(width, height, len(self.frames), "the frames on their canvas")
        return left, top, width, height

    def _delays(self, frame_ms: Optional[int]) -> List[int]:
        return [self._ms(frame_ms)] * len(self.frames)

    def write_apng(self, path: PathLike, frame_ms: Optional[int] = None) -> None:
        """Writes the canvas frames as an animated PNG, exact in colour and alpha, each
        shown for frame_ms milliseconds (default: from the speed), looping."""
        core = self._core()
        if core is not None:
            apng = core.pngs(self._native_canvas(), self._delays(frame_ms), False)[0]
            write_file(path, apng or b"")
            return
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
        else Pillow reduces them. From a load, each frame has a table of its own colours
        and is exact with at most 255 of them; delays are in hundredths of a second, the
        rounding carried from frame to frame."""
        core = self._core()
        if core is not None:
            write_file(path, core.gif(self._native_canvas(), self._delays(frame_ms)))
            return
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
                           name=name or os.path.basename(self.path), columns=columns, frame_ms=self._ms(frame_ms),
                           encode=self._sheet_encoder())

    def _sheet_encoder(self) -> Optional[Callable[[List[Tuple[int, int]], Tuple[int, int]], bytes]]:
        native = self._core()
        if native is None:
            return None
        return lambda places, size: native.sheet(places, size[0], size[1])

    def write(self, folder: PathLike, outputs: Sequence[str] = OUTPUTS, columns: int = 8,
              frame_ms: Optional[int] = None, name: Optional[str] = None) -> None:
        """Writes the chosen outputs into folder: frames/ (frames), animation.png (apng),
        animation.gif (gif), sheet.png with sheet.json (sheet; name as in write_sheet)."""
        unknown = set(outputs) - set(OUTPUTS)
        if unknown:
            raise ValueError(f"unknown outputs: {', '.join(sorted(unknown))}; choose from {', '.join(OUTPUTS)}")
        out = Path(os.fsdecode(folder))
        out.mkdir(parents=True, exist_ok=True)
        core = self._core()
        if core is not None and "frames" in outputs and "apng" in outputs:
            # One compression serves both the frame files and the animated PNG.
            apng, files = core.pngs(self._native_canvas(), self._delays(frame_ms), True)
            self._write_frames(out / "frames", files)
            write_file(out / "animation.png", apng or b"")
        else:
            if "frames" in outputs:
                self.write_frames(out / "frames")
            if "apng" in outputs:
                self.write_apng(out / "animation.png", frame_ms)
        if "gif" in outputs:
            self.write_gif(out / "animation.gif", frame_ms)
        if "sheet" in outputs:
            self.write_sheet(out, columns, frame_ms, name)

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


def truncation_warning(bytes_missing: int) -> Optional[str]:
    """The warning for a file that ends before what it holds does: how many bytes the
    load read past its end, as zero (a zero read for a count makes fewer to read, so
    these are not all that the file lacks). None when none were."""
    if not bytes_missing:
        return None
    return f"the file is cut short: {bytes_missing} byte{'' if bytes_missing == 1 else 's'} read past its end, as zero"


def load_native(path: PathLike, palette: Optional[PathLike] = None) -> _native.Loaded:
    """The core's load of path, with palette, in any format that read_palette reads, in
    place of the palette that the animation names: a palette of the core's own format
    is read by the core, any other by read_palette and its colours handed over.

    Raises what open raises when path cannot be read, and read_palette's errors."""
    name = os.fsencode(os.fspath(path))
    if palette is None:
        return _native.load(name)
    given = os.fsdecode(palette)
    if detect_format(given) == "zaviv":
        return _native.load(name, os.fsencode(given))
    return _native.load(name, os.fsencode(given), read_palette(given))


def _frame(frame: _native.LoadedFrame) -> Frame:
    size = (frame.width, frame.height)
    pixels = frame.pixels
    if pixels is None or not frame.width or not frame.height:
        return Frame(Image.new("RGBA", size), frame.x_offset, frame.y_offset, frame.shadow, frame.runs)
    # The image reads the core's pixels in place (Pillow copies them before any change);
    # Pillow's types know bytes only, its code any buffer.
    picture = Image.frombuffer("RGBA", size, pixels, "raw", "RGBA", 0, 1)  # type: ignore[arg-type]
    return Frame(picture, frame.x_offset, frame.y_offset, frame.shadow, frame.runs)


def load(path: PathLike, palette: Optional[PathLike] = None) -> Animation:
    """Loads and renders the animation at path. palette names the palette file to use
    instead of the one the animation refers to, in any format that read_palette reads.
    warnings holds the module's messages and, for a file cut short, how many bytes it
    lacks.

    Raises FileNotFoundError, IsADirectoryError, PermissionError or OSError "Not a
    regular file" when path (or palette) cannot be read, PaletteError for a palette of
    no known format, and
    LoadError when the module renders nothing: no palette, no frames, a damaged frame
    count, images beyond the module's budget."""
    path = os.fsdecode(path)
    palette_path = None if palette is None else os.path.abspath(os.fsdecode(palette))
    loaded = load_native(path, palette_path)
    if loaded.cause != _native.Error.NONE:
        raise LoadError(loaded.reason or "", loaded.messages)
    frames = [_frame(f) for f in loaded.frames]
    background = frames.pop() if loaded.has_background else None
    warnings = loaded.messages
    truncated = truncation_warning(loaded.bytes_missing)
    if truncated:
        warnings.append(truncated)
    return Animation(
        path=path, frames=frames, background=background, speed=loaded.speed, palette=loaded.colours,
        palette_path=palette_path or loaded.palette_file, palette_reference=loaded.reference_text,
        warnings=warnings, native=loaded)
