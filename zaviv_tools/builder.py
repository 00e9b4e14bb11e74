"""The build: frames from a sprite sheet, a folder of PNG files, animated images or PIL
images, mapped onto a palette and written by the module's own writer
(zaviv_tools._native builds, KivF.save writes).

Where the frames come from:

    our own sheet       (sheet.json with meta["zaviv"], from `zaviv render`): exact;
                        every frame at its size and offset, shadow flags, background,
                        the stored speed and the palette recorded there (sheet.py)
    another tool's sheet  hash or array form: frame, rotated, trimmed,
                        spriteSourceSize, sourceSize, duration, anchor / pivot
    images              each one a canvas (an animated GIF, APNG or WebP gives all its
                        frames), trimmed to its visible pixels and placed by the anchor
                        (images.py)

Which palette the frames are mapped onto (quantize.py):

    palette=...         the colours given (a file in any format read_palette reads, or
                        (r, g, b, a) tuples): exact matches, else the nearest colour
    colors=N            a new palette: the visible colours themselves when there are at
                        most N, else Pillow's quantizer over all frames together
    neither             for our own sheet, the palette file it records (its colours as
                        the loader renders them); otherwise a new palette of up to 256
"""
import argparse
import dataclasses
import os
from dataclasses import dataclass, field
from typing import Any, List, Optional, Sequence, Tuple, Union

from PIL import Image

from . import _native
from ._files import open_regular
from ._paths import inside
from ._types import Color, Frame, Frames, PathLike
from .animation import DEFAULT_FRAME_MS
from .errors import BuildError
from .images import Source, read_images
from .palettes import MAX_COLORS, keep_color_model, read_palette
from .quantize import new_palette, recorded_palette
from .sheet import SHEET_IMAGE, SHEET_JSON, read_sheet

MAX_SPEED = 0xFFFFFFFF
PALETTE_SUFFIX = ".pal"
RENDERED_ANIMATIONS = ("animation.png", "animation.gif")  # what zaviv render writes beside its sheet
Palette = Union[PathLike, Sequence[Color]]


@dataclass(frozen=True)
class BuildOptions:
    """How a build goes, beside its sources and its output: built once (from the command
    line, the plugin's save options or build()'s keywords) and passed down.

    palette: the colours to map onto (a file in any format read_palette reads, or
    (r, g, b, a) tuples); colors: make a new palette of at most that many instead (the
    two exclude each other); neither: our own sheet's recorded palette, else a new one
    of up to 256. exact: refuse a colour that the palette lacks instead of taking the
    nearest. dither: dither onto a new palette that has fewer colours than the frames.

    palette_out: where the palette file goes (default: where our own sheet's reference,
    taken from root, finds it; else out + ".pal"); root: the folder that the animation
    names its palette from (default: out's folder). speed: the stored value (default:
    the input's duration in ms, else 100). anchor: the anchor point (x, y) on each
    canvas, for images and other tools' sheets (default: the middle of the bottom
    edge). shadow: mark every counted frame a shadow frame. background: an image whose
    visible pixels become the background frame, placed from the same anchor as the
    frames (for a sheet: the anchor of its first frame)."""

    palette: Optional[Palette] = None
    colors: Optional[int] = None
    palette_out: Optional[PathLike] = None
    root: Optional[PathLike] = None
    speed: Optional[int] = None
    anchor: Optional[Tuple[int, int]] = None
    shadow: bool = False
    background: Optional[Source] = None
    exact: bool = False
    dither: bool = False

    def __post_init__(self) -> None:
        if self.palette is not None and self.colors is not None:
            raise BuildError("give either a palette or a number of colours, not both")
        if self.colors is not None and not 1 <= self.colors <= MAX_COLORS:
            raise BuildError(f"colors must be from 1 to {MAX_COLORS}, not {self.colors}")
        if self.speed is not None and not 0 <= self.speed <= MAX_SPEED:
            raise BuildError(f"speed must be from 0 to {MAX_SPEED}, not {self.speed}")

    @classmethod
    def names(cls) -> Tuple[str, ...]:
        return tuple(f.name for f in dataclasses.fields(cls))

    @classmethod
    def from_args(cls, args: argparse.Namespace) -> "BuildOptions":
        """The options of a command line whose parser names them as these fields do."""
        return cls(**{name: getattr(args, name) for name in cls.names()})


@dataclass
class BuildResult:
    """What a build wrote: the animation file, the palette file and the reference that
    the animation stores for it, the bytes of each frame as written, and warnings (a
    colour approximated; a palette that the module's search will not find)."""

    animation: str
    palette: str
    reference: str
    frame_sizes: List[int]
    colors: List[Color]
    warnings: List[str] = field(default_factory=list)


def _refuse_render_output(path: str) -> None:
    """Raises BuildError for what zaviv render wrote beside a sheet, given among images:
    read as canvases they would build a different animation without a word (a sheet
    folder taken as a folder of images, the sheet image as one frame, the frames at
    their own sizes as canvases, the animated images with the anchor moved to the
    bottom middle). The sheet is what rebuilds the animation."""
    def holds_sheet(folder: str) -> bool:
        return os.path.isfile(os.path.join(folder, SHEET_JSON))

    folder = path if os.path.isdir(path) else os.path.dirname(path)
    if path.lower().endswith(".json"):
        reason = "a sheet builds one animation on its own"
    elif os.path.isdir(path) and holds_sheet(path):
        reason = "a folder of zaviv render builds one animation on its own, from its sheet"
    elif os.path.isfile(path) and holds_sheet(folder) and os.path.basename(path) == SHEET_IMAGE:
        reason = f"this is the image of the sheet {os.path.join(folder, SHEET_JSON)}: build from that sheet"
    elif os.path.isfile(path) and holds_sheet(folder) and os.path.basename(path) in RENDERED_ANIMATIONS:
        reason = (f"an animated image of zaviv render, whose canvas does not record the anchor: build from the "
                  f"sheet {os.path.join(folder, SHEET_JSON)}, which does")
    elif os.path.basename(folder) == "frames" and holds_sheet(os.path.dirname(folder)):
        reason = ("the frames of zaviv render are each at their own size, not canvases: build from the sheet "
                  f"{os.path.join(os.path.dirname(folder), SHEET_JSON)}")
    else:
        return
    raise BuildError(f"{path}: {reason} (zaviv build SHEET -o OUT; a folder of sheets builds them all)")


def _images(sources: Sequence[Source], anchor: Optional[Tuple[int, int]]) -> Frames:
    for source in sources:
        if not isinstance(source, Image.Image):
            _refuse_render_output(os.fsdecode(source))
    return read_images(sources, anchor)


def read_sources(sources: Union[Frames, Source, Sequence[Source]], anchor: Optional[Tuple[int, int]] = None,
                 root: Optional[PathLike] = None) -> Frames:
    """The frames of sources: Frames as they are, a sheet (its JSON file, or a folder
    with sheet.json in it; the files it names read below its folder or root), else
    images in order (read_images)."""
    if isinstance(sources, Frames):
        return sources
    listed = [sources] if isinstance(sources, (str, bytes, os.PathLike, Image.Image)) else list(sources)
    if len(listed) == 1 and not isinstance(listed[0], Image.Image):
        path = os.fsdecode(listed[0])
        if os.path.isdir(path) and os.path.isfile(os.path.join(path, SHEET_JSON)):
            return read_sheet(os.path.join(path, SHEET_JSON), anchor, root)
        if path.lower().endswith((".json", ".plist")):
            return read_sheet(path, anchor, root)
    return _images(listed, anchor)


def native_image(cell: Frame) -> Tuple[int, int, int, int, bool, bytes]:
    """The frame as _native.build takes one: width, height, offsets, shadow, RGBA."""
    image = cell.image if cell.image.mode == "RGBA" else cell.image.convert("RGBA")
    return image.width, image.height, cell.x_offset, cell.y_offset, cell.shadow, image.tobytes()


def approximation_warning(pixels: int, distance: int) -> str:
    told = "1 pixel is" if pixels == 1 else f"{pixels} pixels are"
    return f"{told} not in the palette and took the nearest colour (largest squared RGBA distance {distance})"


def _palette(frames: Frames, options: BuildOptions) -> List[Color]:
    palette = options.palette
    chosen: Optional[List[Color]] = None
    if isinstance(palette, (str, bytes, os.PathLike)):
        chosen = read_palette(palette)
    elif palette is not None:
        chosen = [(r, g, b, a) for r, g, b, a in palette]
    elif options.colors is None:
        chosen = recorded_palette(frames)
    if chosen is None:
        chosen = new_palette(frames, options.colors or MAX_COLORS, options.dither)
    return chosen


def build(sources: Union[Frames, Source, Sequence[Source]], out: PathLike, options: Optional[BuildOptions] = None,
          **given: Any) -> BuildResult:
    """Builds the animation file out from sources (a sheet, image files, folders of them,
    PIL images, or Frames placed exactly; see read_sources) and writes its palette.
    options, or BuildOptions' fields as keywords (given), say how.

    Raises BuildError for contradicting options and inputs that lack what they need,
    ValueError naming frame, row or pixel for what the format cannot hold (and with
    exact, a colour not in the palette), MemoryError for images beyond the renderer's
    budget, OSError for a file that cannot be read or written, PaletteError for a
    palette file of no known format."""
    if options is None:
        options = BuildOptions(**given)
    elif given:
        options = dataclasses.replace(options, **given)
    if os.path.isdir(out):
        raise BuildError(f"the output {os.fsdecode(out)} is a folder; name the animation file to write")
    frames = read_sources(sources, options.anchor, options.root)
    if options.shadow:
        frames.cells = [dataclasses.replace(c, shadow=True) for c in frames.cells]
    if options.background is not None:
        back = _images([options.background], options.anchor or frames.anchor)
        if len(back.cells) != 1:
            raise BuildError(f"the background is one image, not {len(back.cells)} frames")
        frames.background = back.cells[0]
    chosen = _palette(frames, options)
    speed = options.speed
    if speed is None:
        speed = DEFAULT_FRAME_MS if frames.speed is None else frames.speed
    built = _native.build([native_image(c) for c in frames.cells],
                          None if frames.background is None else native_image(frames.background), chosen, speed,
                          options.exact)

    target = os.path.abspath(os.fsdecode(out))
    base = os.path.abspath(os.fsdecode(options.root)) if options.root is not None else os.path.dirname(target)
    if options.palette_out is not None:
        palette_target = os.path.abspath(os.fsdecode(options.palette_out))
    elif options.palette is None and options.colors is None and frames.reference:
        # Named by the sheet: written only below the root (or the animation's folder).
        palette_target = inside(frames.reference, [base], "meta.zaviv.palette.reference")
    else:
        palette_target = target + PALETTE_SUFFIX
    for folder in {os.path.dirname(target), os.path.dirname(palette_target)}:
        os.makedirs(folder, exist_ok=True)
    failure = built.save(os.fsencode(target), os.fsencode(base), os.fsencode(palette_target))
    if failure is not None:
        raise OSError(failure)
    if frames.color_model and options.palette is None and options.colors is None:
        # The recorded palette written back as it was: render then build gives the file back.
        keep_color_model(palette_target, frames.color_model)
    warnings = list(frames.warnings)
    if built.approximated:
        warnings.append(approximation_warning(built.approximated, built.max_distance))
    if os.path.commonpath([base, os.path.dirname(target)]) != base:
        warnings.append(f"the module's search will not find the palette {palette_target} from {target}: the root "
                        f"{base} is not a folder above it")
    with open_regular(target) as written:
        reference = os.fsdecode(_native.header(written.read()).reference)
    return BuildResult(target, palette_target, reference, list(built.frame_sizes),
                       list(chosen), warnings)


__all__ = ["BuildError", "BuildOptions", "BuildResult", "build", "read_sources"]
