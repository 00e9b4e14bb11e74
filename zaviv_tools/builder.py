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
from typing import Any, List, Optional, Sequence, Tuple, Union, cast

from PIL import Image

from . import _budget, _native
from ._digests import file_digest, stamp_of
from ._files import open_regular, write_file
from ._outputs import ANIMATED, SHEET_JSON
from ._paths import inside
from ._types import DEFAULT_FRAME_MS, Color, Frame, Frames, PathLike
from .edits import one_render_folder, read_render
from .errors import BuildError, ZavivError
from .images import Source, image_files, read_images
from .kinds import an_animation
from .palettes import MAX_COLORS, color_model, detect_format, read_palette, zaviv_palette
from .quantize import new_palette, recorded_palette
from .sheet import read_sheet

MAX_SPEED = 0xFFFFFFFF
PALETTE_SUFFIX = ".pal"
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
    nearest: an edited frame of a render folder whose pixel shows a colour that no
    palette entry holds takes the nearest entry (said with the count) instead of
    failing.

    palette_out: where the palette file goes (default: where our own sheet's reference,
    taken from root, finds it; else out + ".pal"); root: the folder that the animation
    names its palette from (default: out's folder). speed: the stored value (default:
    the input's duration in ms, else 100). anchor: the anchor point (x, y) on each
    canvas, for images and other tools' sheets (default: the middle of the bottom
    edge). shadow: mark every counted frame a shadow frame. background: an image whose
    visible pixels become the background frame, placed from the same anchor as the
    frames (for a sheet: the anchor of its first frame). tree: the output tree that out
    lies in (default: out's folder), below which no symbolic link is followed and no
    FIFO or device written into (see _files.writing)."""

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
    tree: Optional[PathLike] = None
    nearest: bool = False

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
        return cls(**{name: getattr(args, name) for name in cls.names() if hasattr(args, name)})


@dataclass
class BuildResult:
    """What a build made: the animation file, the palette file and the reference that
    the animation stores for it, the bytes of each frame as written, warnings (a colour
    approximated; a palette that the module's search will not find; files of a render
    that look like edits and are not read), the files it wrote and, for a folder of
    zaviv render, the frames taken from edited files."""

    animation: str
    palette: str
    reference: str
    frame_sizes: List[int]
    colors: List[Color]
    warnings: List[str] = field(default_factory=list)
    written: List[str] = field(default_factory=list)  # the files written: none when both held what was built
    # For a folder of zaviv render: the frames taken from an edited file, and from which
    # (empty when none was edited); None for other sources.
    edits: Optional[List[str]] = None


def _refuse_render_output(path: str) -> None:
    """Raises BuildError for an animated image that zaviv render wrote beside a sheet,
    given among images: read as canvases, its frames would be placed with the anchor
    moved to the bottom middle, without a word. The folder is what rebuilds the
    animation."""
    folder = os.path.dirname(path)
    if os.path.basename(path) in ANIMATED and os.path.isfile(os.path.join(folder, SHEET_JSON)):
        raise BuildError(f"{path}: an animated image of zaviv render, whose canvas does not record the anchor: "
                         f"build from the folder {folder or os.curdir}, which does (zaviv build FOLDER -o OUT)")
    kind = an_animation(path) if os.path.isfile(path) else None
    if kind is not None:
        raise BuildError(kind)
    for file in image_files(path) if os.path.isdir(path) else [path]:
        if file.lower().endswith(".png") and stamp_of(file) is not None:
            # Cut to its pixels, a frame file of render holds no place on the canvas;
            # its sheet is what records each one's (built from above: read_render).
            raise BuildError(f"{file}: a frame file of zaviv render, cut to its pixels, whose place on the canvas "
                             f"only the render's {SHEET_JSON} records: render with the sheet (zaviv render ANIMATION "
                             "--only frames,sheet) and build from that folder")


def _carried_anchor(sources: Sequence[Source]) -> Optional[Tuple[int, int]]:
    """The anchor that every source carries in info["anchor"], as Pillow images of a
    zaviv animation (and their copies) do; None when any lacks it or they differ."""
    carried = {s.info.get("anchor") if isinstance(s, Image.Image) else None for s in sources}
    if len(carried) != 1:
        return None
    point = carried.pop()
    if isinstance(point, tuple) and len(point) == 2 and all(type(v) is int for v in point):
        return point[0], point[1]
    return None


def _images(sources: Sequence[Source], anchor: Optional[Tuple[int, int]]) -> Frames:
    for source in sources:
        if not isinstance(source, Image.Image):
            _refuse_render_output(os.fsdecode(source))
    frames = read_images(sources, anchor or _carried_anchor(sources))
    # Canvases of one animation share a size: images of several sizes without an anchor
    # are most likely frames cut to their pixels, whose offsets are lost.
    sizes = {s.size for s in sources if isinstance(s, Image.Image)}
    if len(sizes) > 1 and anchor is None and _carried_anchor(sources) is None:
        frames.warnings.append(f"images of {len(sizes)} sizes given without positions: each is taken as a canvas "
                               f"with the anchor at {frames.anchor}, the middle of the first one's bottom edge "
                               "(give Frame values, as load gives them, to keep their offsets)")
    return frames


def read_sources(sources: Union[Frames, Source, Frame, Sequence[Union[Source, Frame]]],
                 anchor: Optional[Tuple[int, int]] = None, root: Optional[PathLike] = None,
                 nearest: bool = False, target: Optional[str] = None) -> Frames:
    """The frames of sources: Frames as they are; Frame values (as load gives them)
    placed by their offsets; a folder of zaviv render (the folder, its sheet.json or
    sheet.png, its frames/ folder or files in it), each frame from where it was edited
    (edits.py; nearest as in BuildOptions; target, the animation file to write, is
    the base of its edits when it is the file rendered); another sheet (its JSON file
    or property list; the files it names read below its folder or root); else images
    in order (read_images)."""
    if isinstance(sources, Frames):
        return sources
    single = isinstance(sources, (str, bytes, os.PathLike, Image.Image, Frame))
    listed = cast(List[Union[Source, Frame]], [sources] if single else list(sources))  # type: ignore[arg-type]
    if listed and all(isinstance(s, Frame) for s in listed):
        return Frames([s for s in listed if isinstance(s, Frame)])
    if any(isinstance(s, Frame) for s in listed):
        raise BuildError("give either Frame values or images, not both")
    given: List[Source] = [s for s in listed if not isinstance(s, Frame)]
    paths = [os.fsdecode(s) for s in given if not isinstance(s, Image.Image)]
    if paths and len(paths) == len(given):
        folder, mixed = one_render_folder(paths)
        if folder is not None:
            return read_render(folder, root, nearest, target)
        if mixed:
            raise BuildError(f"{paths[0]}: a folder of zaviv render builds one animation on its own (zaviv build "
                             "FOLDER -o OUT; a folder of such folders builds them all)")
        if len(paths) == 1 and paths[0].lower().endswith((".json", ".plist")):
            return read_sheet(paths[0], anchor, root)
    return _images(given, anchor)


def native_image(cell: Frame) -> Tuple[int, int, int, int, bool, bytes]:
    """The frame as _native.build takes one: width, height, offsets, shadow, RGBA."""
    image = cell.image if cell.image.mode == "RGBA" else cell.image.convert("RGBA")
    return image.width, image.height, cell.x_offset, cell.y_offset, cell.shadow, image.tobytes()


def approximation_warning(pixels: int, distance: int) -> str:
    told = "1 pixel is" if pixels == 1 else f"{pixels} pixels are"
    return f"{told} not in the palette and took the nearest colour (largest squared RGBA distance {distance})"


def _palette(frames: Frames, options: BuildOptions, current: Optional[str]) -> List[Color]:
    """The colours the frames are built with. current: the palette file that frames
    which carry their indices go to, whose colours, as they are now, stay (a palette
    changed since the render is never undone; an index past its end stays, as the
    format allows); a missing one takes those of the palette file rendered with, where
    it may be read, else the colours recorded."""
    palette = options.palette
    chosen: Optional[List[Color]] = None
    if isinstance(palette, (str, bytes, os.PathLike)):
        chosen = read_palette(palette)
    elif palette is not None:
        chosen = [(r, g, b, a) for r, g, b, a in palette]
    elif current is not None:
        hint = frames.palette_file if frames.palette_file is not None and os.path.isfile(frames.palette_file) else None
        chosen = _current_colors(current) or (hint and _current_colors(hint)) or list(frames.palette_colors or [])
    elif options.colors is None:
        chosen = recorded_palette(frames)
    if chosen is None:
        chosen = new_palette(frames, options.colors or MAX_COLORS, options.dither)
    return chosen


def _merged(frames: Frames, now: Sequence[Color], palette: str) -> List[Color]:
    """The palette file's colours now with the entries that the render folder changed
    (frames.palette_edit) against the colours rendered: three ways, so that a change
    made to the file since the render stays. Raises BuildError for an entry changed on
    both sides to different colours, naming both files."""
    assert frames.palette_edit is not None
    edited_in, edited = frames.palette_edit
    base = list(frames.palette_colors or [])
    out = list(now)
    for i, (was, new) in enumerate(zip(base, edited)):
        if new == was or i >= len(out):
            continue
        if out[i] not in (was, new):
            raise BuildError(f"palette entry {i} was changed both in {edited_in} and in {palette} since the render: "
                             "keep one of the two")
        out[i] = new
    return out


def _current_colors(path: str) -> Optional[List[Color]]:
    try:
        return read_palette(path)
    except (OSError, ZavivError):
        return None


def build(sources: Union[Frames, Source, Frame, Sequence[Union[Source, Frame]]], out: PathLike,
          options: Optional[BuildOptions] = None, **given: Any) -> BuildResult:
    """Builds the animation file out from sources (a folder of zaviv render, a sheet,
    image files, folders of them, PIL images, or Frame values as load gives them,
    placed by their offsets; see read_sources) and writes its palette. Only what
    changed is written: a file that already holds what was built is left as it is.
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
    # The images a build holds are charged to the budget until it ends.
    with _budget.scope():
        return _build(sources, out, options)


def _build(sources: Union[Frames, Source, Frame, Sequence[Union[Source, Frame]]], out: PathLike,
           options: BuildOptions) -> BuildResult:
    if os.path.isdir(out):
        raise BuildError(f"the output {os.fsdecode(out)} is a folder; name the animation file to write")
    frames = read_sources(sources, options.anchor, options.root, options.nearest, os.path.abspath(os.fsdecode(out)))
    if options.shadow:
        frames.cells = [dataclasses.replace(c, shadow=True) for c in frames.cells]
    if options.background is not None:
        back = _images([options.background], options.anchor or frames.anchor)
        if len(back.cells) != 1:
            raise BuildError(f"the background is one image, not {len(back.cells)} frames")
        frames.background = back.cells[0]
    target = os.path.abspath(os.fsdecode(out))
    base = os.path.abspath(os.fsdecode(options.root)) if options.root is not None else os.path.dirname(target)
    palette_target, reference = _palette_place(frames, options, target, base)
    cells = frames.cells + ([frames.background] if frames.background is not None else [])
    indices = [c.indices for c in cells] if options.palette is None and options.colors is None else []
    chosen = _palette(frames, options, palette_target if any(i is not None for i in indices) else None)
    if frames.palette_edit is not None and indices:
        frames.palette_written = _merged(frames, chosen, palette_target)
    speed = options.speed
    if speed is None:
        speed = DEFAULT_FRAME_MS if frames.speed is None else frames.speed
    built = _native.build([native_image(c) for c in frames.cells],
                          None if frames.background is None else native_image(frames.background), chosen, speed,
                          options.exact, indices)
    if os.path.exists(palette_target) and os.path.exists(target) and os.path.samefile(palette_target, target):
        raise BuildError(f"the palette would be written over the animation itself: {palette_target}")
    # The output tree of each file, as the one writer takes it: below base no folder is
    # followed through a link; a palette that the search finds above it, only its name.
    palette_tree = base if os.path.commonpath([palette_target, base]) == base else None
    model = frames.color_model if options.palette is None and options.colors is None else None
    written = []
    # Only what changed is written: a build of what render wrote, unedited, writes nothing.
    colors = chosen if frames.palette_written is None else frames.palette_written
    if _differs(palette_target, colors, model):
        write_file(palette_target, zaviv_palette(colors, model or 0), palette_tree)
        written.append(palette_target)
    encoded = built.encoded(reference)
    if not _unedited(frames, options, target) and not _holds(target, encoded):
        write_file(target, encoded, options.tree)
        written.insert(0, target)
    warnings = list(frames.warnings)
    if built.approximated:
        warnings.append(approximation_warning(built.approximated, built.max_distance))
    found = _native.find_palette(os.fsencode(target), os.fsencode(reference))
    # The search reports the folders as it met them: the same file by another path (a
    # link that the user's own path goes through) is the file written.
    if found is None or not _same_file(found, palette_target):
        warnings.append(f"the module's search will not find the palette {palette_target} from {target}: "
                        + (f"it finds {found} first" if found else f"the root {base} is not a folder above it"))
    return BuildResult(target, palette_target, reference, list(built.frame_sizes), list(colors), warnings,
                       written, frames.edits)


def _reference(palette: str, base: str) -> str:
    # As the module's writer forms it: from the paths with their links resolved.
    return os.path.relpath(os.path.realpath(palette), os.path.realpath(base)).replace(os.sep, "/")


def _same_file(a: Union[str, bytes], b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _palette_place(frames: Frames, options: BuildOptions, target: str, base: str) -> Tuple[str, str]:
    """Where the palette file goes and the reference that the animation stores for it.
    Named by palette_out: there, named from base. For our own sheet mapped onto its own
    palette: the file that the module's search finds from the target for the recorded
    reference, else a new one at that reference below base. Otherwise a new target +
    ".pal". A new file that would come before the palette that the search finds now,
    for animations below base, is refused: it would change their palette. A zaviv
    palette file given as palette below base is shared: named, never copied (one
    outside base is copied to target + ".pal"). A palette_out outside base is refused:
    the animation would name it by a reference that climbs out, which no build
    follows."""
    if options.palette_out is not None:
        palette = os.path.abspath(os.fsdecode(options.palette_out))
        return palette, _below(palette, base, "--palette-out")
    given = options.palette
    if isinstance(given, (str, bytes, os.PathLike)) and detect_format(os.fsdecode(given)) == "zaviv":
        palette = os.path.abspath(os.fsdecode(given))
        if not _climbs(_reference(palette, base)):
            return palette, _reference(palette, base)
    if options.palette is None and options.colors is None and frames.reference:
        found = _searched(frames, target)
        if found is not None:
            return found, frames.reference
        # Named by the sheet: written only below the root (or the animation's folder).
        palette = inside(frames.reference, [base], "meta.zaviv.palette.reference")
    else:
        palette = target + PALETTE_SUFFIX
    reference = _reference(palette, base)
    if not os.path.exists(palette):
        shadowed = _native.find_palette(os.fsencode(os.path.join(base, "-")), os.fsencode(reference))
        if shadowed is not None:
            raise BuildError(f"a new palette file {palette} would come before {shadowed} in the search of every "
                             f"animation below {base} that names {reference!r}: give --palette-out {palette} to "
                             f"write it all the same, or -o where the search finds {shadowed}")
    return palette, reference


def _climbs(reference: str) -> bool:
    return reference == os.pardir or reference.startswith(os.pardir + "/")


def _below(palette: str, base: str, option: str) -> str:
    """The reference of a palette file named by option: refused (BuildError) when it
    lies outside base, which the animation names its palette from."""
    reference = _reference(palette, base)
    if _climbs(reference):
        raise BuildError(f"{option} {palette} lies outside {base}, the folder that the animation names its palette "
                         "from: give --root a folder above both")
    return reference


def _searched(frames: Frames, target: str) -> Optional[str]:
    """The palette file that the module's search finds from target for the reference
    that frames record, when it may be written over: a zaviv palette file (a sheet's
    reference could name any file above the output, such as a dotfile in the home
    folder) and, for a reference that climbs out (".."), only the very file that the
    frames were loaded with (Animation.save); a sheet's is never followed out."""
    reference = frames.reference or ""
    found = _native.find_palette(os.fsencode(target), os.fsencode(reference))
    if found is None:
        return None
    found = os.path.abspath(found)
    if os.pardir in os.path.normpath(reference).split(os.sep):
        used = frames.palette_used
        if used is None or not os.path.exists(used) or not os.path.samefile(found, used):
            return None
    try:
        if detect_format(found) == "zaviv":
            return found
    except (OSError, ZavivError):
        pass
    raise BuildError(f"the palette that the animation's search finds from {target}, {found}, is not a zaviv palette "
                     "file: name the palette file to write with --palette-out")


def _differs(palette: str, colors: Sequence[Color], model: Optional[int]) -> bool:
    """Whether the palette file lacks or holds other colours than colors, or (when the
    sheet recorded one) another colour model field."""
    try:
        return read_palette(palette) != list(colors) or (model is not None and color_model(palette) != model)
    except (OSError, ZavivError):
        return True


def _unedited(frames: Frames, options: BuildOptions, target: str) -> bool:
    """Whether target is the very animation file that the frames are, unedited (an
    unedited render folder, a load saved without a change), and no option changes it:
    then it stays as it is, even where another writer laid out its runs otherwise than
    the builder would."""
    if frames.source_digest is None:
        return False
    if options.speed is not None or options.shadow or options.background is not None or \
            options.palette is not None or options.colors is not None:
        return False
    try:
        with open_regular(target) as f:
            return file_digest(f.read()) == frames.source_digest
    except OSError:
        return False


def _holds(path: str, data: bytes) -> bool:
    try:
        with open_regular(path) as f:
            return f.read() == data
    except OSError:
        return False


__all__ = ["BuildError", "BuildOptions", "BuildResult", "build", "read_sources"]
