"""Loading an animation into Python values and writing it out as images.

`load` turns an animation file into an `Animation`: Pillow images, offsets, shadow flags,
speed and palette, with the module's own messages as warnings or, when nothing can be
rendered, as a `LoadError`.
"""
from __future__ import annotations

import dataclasses
import io
import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple

from PIL import Image

from . import _budget, _native
from ._digests import file_digest, indices_digest, pixels_digest, render_id, stamped
from ._files import open_regular, output_folder, remove_below, write_file, write_files
from ._outputs import APNG, BACKGROUND_NAME, FRAMES, GIF, JOURNAL, SHEET_JSON, frame_name, is_frame_name
from ._types import DEFAULT_FRAME_MS, Canvas, Color, Frame, Frames, PathLike, canvas_of
from .errors import BuildError, ZavivError
from .images import rgba
from .indices import Base, resolve
from .kinds import not_an_animation
from .palettes import detect_format, palette_facts, read_palette
from .sheet import sheet_files, write_sheet

if TYPE_CHECKING:
    from .builder import BuildResult

MAX_FRAME_MS = 60000
# Browsers play a GIF frame shorter than this at 100 ms.
GIF_SHORTEST_MS = 20
# Everything that the render command can write, in the order it writes it.
OUTPUTS = ("frames", "apng", "gif", "sheet")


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
    # A digest of the file as loaded: what a render records, and what save leaves as it
    # is when nothing was changed.
    source_digest: Optional[str] = field(default=None, repr=False, compare=False)
    _canvases: Optional[List[Image.Image]] = field(default=None, init=False, repr=False, compare=False)
    _as_loaded: Tuple[Optional[Frame], ...] = field(default=(), init=False, repr=False, compare=False)
    _palette_facts: Optional[Tuple[Optional[int], Optional[int]]] = field(default=None, init=False, repr=False,
                                                                         compare=False)
    _indices: Optional[List[bytes]] = field(default=None, init=False, repr=False, compare=False)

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
            # Held as long as the animation is: charged for the command's scope.
            _budget.charge(width, height, len(self.frames), "the frames on their canvas")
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

    def write_frames(self, folder: PathLike, root: Optional[PathLike] = None) -> List[Path]:
        """Writes frame_000.png, ... and background.png, each exactly as rendered, into
        folder (created when missing); gives the files written. A frame without pixels
        gets no file: a PNG image cannot be empty. Files of an earlier rendering that
        this one does not write are removed: those named exactly as this method names
        them (frame_NNN.png, background.png), nothing else. root is the output tree
        (default: folder): below it no link is followed (see _files.writing)."""
        files = None
        core = self._core()
        if core is not None:
            files = core.pngs(None, [], True, self._entries())[1]
        out = Path(os.fsdecode(folder))
        made = self._frame_files(files, None)
        self._put_frames(out, made, out if root is None else root)
        return [out / name for name in made]

    def _frame_files(self, files: Optional[List[Optional[bytes]]], id: Optional[str]) -> Dict[str, bytes]:
        # Each frame file's bytes by its name in frames/ (a frame without pixels gets none).
        made: Dict[str, bytes] = {}
        for i, (name, f) in enumerate(self._named()):
            if f.empty:
                continue
            encoded = None if files is None else files[i]
            if encoded is None:
                encoded = _saved(f.image, format="PNG")
            made[name] = encoded if id is None else stamped(encoded, id)
        return made

    @staticmethod
    def _put_frames(out: Path, made: Dict[str, bytes], tree: PathLike) -> None:
        # The frame files written (in one call of the extension's writer), and those of an
        # earlier rendering that are not removed.
        write_files(out, list(made.items()), tree)
        with output_folder(out, tree) as opened:
            for stale in sorted(os.listdir(opened)):
                if is_frame_name(stale) and stale not in made:
                    remove_below(opened, stale, str(out))

    def _named(self) -> List[Tuple[str, Frame]]:
        # Every frame with the name of its file in frames/, the background last.
        named = [(frame_name(i), f) for i, f in enumerate(self.frames)]
        if self.background is not None:
            named.append((BACKGROUND_NAME, self.background))
        return named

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

    def write_apng(self, path: PathLike, frame_ms: Optional[int] = None, root: Optional[PathLike] = None) -> None:
        """Writes the canvas frames as an animated PNG, exact in colour and alpha, each
        shown for frame_ms milliseconds (default: from the speed), looping. root as in
        write_frames (default: path's folder)."""
        write_file(path, self._apng(frame_ms), root)

    def _apng(self, frame_ms: Optional[int]) -> bytes:
        core = self._core()
        if core is not None:
            return core.pngs(self._native_canvas(), self._delays(frame_ms), False, self._entries())[0] or b""
        first, *rest = self._animated()
        # Each frame replaces the one before, transparent pixels included: written over
        # without blending. (Disposal to the background would make Pillow merge an
        # empty frame into the one before it.)
        return _saved(first, format="PNG", save_all=True, append_images=rest, duration=self._ms(frame_ms), loop=0,
                      disposal=0, blend=0)

    def write_gif(self, path: PathLike, frame_ms: Optional[int] = None, root: Optional[PathLike] = None) -> None:
        """Writes the canvas frames as an animated GIF, looping. A pixel is transparent
        (alpha 0) or opaque; colours are exact when the frames use at most 255 of them,
        else Pillow reduces them. From a load, each frame has a table of its own colours
        and is exact with at most 255 of them; delays are in hundredths of a second, the
        rounding carried from frame to frame. root as in write_apng."""
        write_file(path, self._gif(frame_ms), root)

    def _gif(self, frame_ms: Optional[int]) -> bytes:
        ms = self._ms(frame_ms)
        if ms < GIF_SHORTEST_MS:
            said = f"the GIF's frames last {ms} ms: browsers play a GIF frame under {GIF_SHORTEST_MS} ms at 100 ms"
            if said not in self.warnings:
                self.warnings.append(said)
        core = self._core()
        if core is not None:
            return core.gif(self._native_canvas(), self._delays(frame_ms))
        frames, options = gif_frames(self._animated())
        return _saved(frames[0], format="GIF", save_all=True, append_images=frames[1:], duration=self._ms(frame_ms),
                      loop=0, disposal=2, **options)

    def write_sheet(self, folder: PathLike, columns: int = 8, frame_ms: Optional[int] = None,
                    name: Optional[str] = None, root: Optional[PathLike] = None) -> Dict[str, Any]:
        """Writes sheet.png and sheet.json into folder (created when missing); gives the
        JSON document. name is the animation's name in it (default: the file name); root
        as in write_frames."""
        return self._write_sheet(folder, columns, frame_ms, name, self._record(columns, frame_ms, name), root)

    def _write_sheet(self, folder: PathLike, columns: int, frame_ms: Optional[int], name: Optional[str],
                     record: Dict[str, Any], root: Optional[PathLike]) -> Dict[str, Any]:
        return write_sheet(folder, self.frames, self.background, root=root,
                           **self._sheet_options(columns, frame_ms, name, record))

    def _sheet_options(self, columns: int, frame_ms: Optional[int], name: Optional[str],
                       record: Dict[str, Any]) -> Dict[str, Any]:
        # What sheet.sheet_files takes beside the folder and the frames.
        found = None
        if self.palette_path is not None:
            found = os.path.relpath(os.path.abspath(self.palette_path), os.path.dirname(os.path.abspath(self.path)))
        return dict(speed=self.speed, palette=self.palette, palette_path=self.palette_path,
                    palette_reference=self.palette_reference, palette_count=self._count(),
                    palette_model=self._model(), palette_found=found, name=name or os.path.basename(self.path),
                    columns=columns, frame_ms=self._ms(frame_ms), encode=self._sheet_encoder(), record=record)

    def pixel_digests(self) -> Dict[str, str]:
        """The digest of each frame's pixels as render records them, by the frame's file
        name in frames/ (the background's last): what a build compares frame files and
        sheet cells with."""
        core = self._core()
        if core is not None:
            return dict(zip((name for name, _ in self._named()), core.pixel_digests()))
        return {name: pixels_digest(f.image) for name, f in self._named()}

    def shown_digests(self) -> Dict[str, Tuple[str, Optional[str]]]:
        """Each frame's digests of its pixels and of the indices it paints (None where
        unknown), by the frame's file name in frames/: what render's check for unbuilt
        edits compares the files with."""
        digests = self.pixel_digests()
        return {name: (d, i) for (name, d), i in zip(digests.items(), self._indices_digests())}

    def _record(self, columns: int, frame_ms: Optional[int], name: Optional[str]) -> Dict[str, Any]:
        """What render records for a build to tell edits by: each frame's pixel digest
        (the background's last), the render id, which the outputs are stamped with, and
        the digest of the animation file rendered."""
        digests = list(self.pixel_digests().values())
        shown = [[d, f.x_offset, f.y_offset, f.shadow] for d, (_, f) in zip(digests, self._named())]
        id = render_id([shown, self.speed, self.palette_reference, columns, self._ms(frame_ms),
                        name or os.path.basename(self.path)])
        # The values of sheet.json that a build takes as edits when they change.
        values = {"speed": self.speed, "duration": self._ms(frame_ms),
                  "offsets": [[f.x_offset, f.y_offset] for _, f in self._named()]}
        return {"id": id, "frames": [{"pixels": d, "indices": i, "file": None}
                                     for d, i in zip(digests, self._indices_digests())],
                "files": {}, "animation": self.source_digest, "values": values, "preview": self._preview(),
                "palette": None if self.palette_path is None else _file_digest_of(self.palette_path)}

    def _preview(self) -> bool:
        """Whether the palette rendered with is not the one the animation's own search
        finds (a render with --palette): its colours are not the project's to write."""
        if self.palette_path is None or not self.palette_reference:
            return True
        try:
            found = _native.find_palette(os.fsencode(self.path), os.fsencode(self.palette_reference))
        except OSError:
            return True
        return found is None or not os.path.exists(self.palette_path) or not os.path.samefile(found, self.palette_path)

    def _indices_digests(self) -> List[Optional[str]]:
        # Each frame's digest of the indices it paints (None for a shadow frame, which
        # paints none, and for frames not from a load), to tell an edit of an index alone.
        named = self._named()
        if self._core() is None:
            return [None] * len(named)
        return [None if f.shadow else indices_digest(f.width, f.height, plane)
                for (_, f), plane in zip(named, self._planes())]

    def _sheet_encoder(self) -> Optional[Callable[[List[Tuple[int, int]], Tuple[int, int]], bytes]]:
        native = self._core()
        if native is None:
            return None
        entries = self._entries()
        return lambda places, size: native.sheet(places, size[0], size[1], entries)

    def write(self, folder: PathLike, outputs: Sequence[str] = OUTPUTS, columns: int = 8,
              frame_ms: Optional[int] = None, name: Optional[str] = None,
              root: Optional[PathLike] = None) -> List[str]:
        """Writes the chosen outputs into folder: frames/ (frames), animation.png (apng),
        animation.gif (gif), sheet.png with sheet.json (sheet; name as in write_sheet).
        root is the output tree that folder lies in (default: folder itself): below it,
        no symbolic link is followed and no FIFO or device written into; such a name
        fails with OSError naming it. Gives the files written, relative to folder, with
        "/" between their parts.

        The PNG files carry the render's id, and sheet.json, written last, records it
        with the digests of what was written. Before any of them, the sheet.json to come
        is written as the journal (JOURNAL), removed when sheet.json is in place: a
        render cut short leaves it, naming every file that render was writing, so that
        the next render writes over them and a build tells them from edits."""
        unknown = set(outputs) - set(OUTPUTS)
        if unknown:
            raise ValueError(f"unknown outputs: {', '.join(sorted(unknown))}; choose from {', '.join(OUTPUTS)}")
        out = Path(os.fsdecode(folder))
        tree = out if root is None else root
        record = self._record(columns, frame_ms, name)
        # The animation rendered, named from the folder (kept out of the render id: the
        # same render written elsewhere gives the same images).
        record["source"] = os.path.relpath(self.path, out) if self.path else None
        core = self._core()
        files = None
        apng = None
        if core is not None and "frames" in outputs and "apng" in outputs:
            # One compression serves both the frame files and the animated PNG.
            apng, files = core.pngs(self._native_canvas(), self._delays(frame_ms), True, self._entries())
        made: Dict[str, bytes] = {}
        if "frames" in outputs:
            if files is None and core is not None:
                files = core.pngs(None, [], True, self._entries())[1]
            made = self._frame_files(files, record["id"])
            for entry, (file_name, _) in zip(record["frames"], self._named()):
                entry["file"] = file_digest(made[file_name]) if file_name in made else None
        encoders: List[Tuple[str, str, Callable[[], bytes]]] = [
            ("apng", APNG, lambda: apng or self._apng(frame_ms)),
            ("gif", GIF, lambda: self._gif(frame_ms))]
        animated = []
        for output, file_name, encode in encoders:
            if output in outputs:
                data = encode()
                animated.append((file_name, data))
                record["files"][file_name] = file_digest(data)
        sheet: List[Tuple[str, bytes]] = []
        if "sheet" in outputs:
            sheet = sheet_files(out, self.frames, self.background,
                                **self._sheet_options(columns, frame_ms, name, record))[0]
            write_file(out / JOURNAL, dict(sheet)[SHEET_JSON], tree)
        if "frames" in outputs:
            self._put_frames(out / FRAMES, made, tree)
        # Into the animation's folder in one call, sheet.json last.
        write_files(out, animated + sheet, tree)
        if sheet:
            with output_folder(out, tree) as opened:
                remove_below(opened, JOURNAL, str(out))
        return [f"{FRAMES}/{n}" for n in made] + [file_name for file_name, _ in animated + sheet]

    def save(self, path: PathLike, *, nearest: bool = False, palette_out: Optional[PathLike] = None) -> "BuildResult":
        """Writes the animation to the file path through the builder, as it now is: the
        frames' images (edited in place or replaced) and offsets, shadow flags,
        background, speed and palette colours. Every pixel keeps the index it was loaded
        with where it shows the colour it was loaded with; a changed pixel takes the
        entry of its colour (the lowest of several equal ones, said in a warning); a
        colour that no entry holds is an error, or with nearest the nearest entry. The
        palette goes where the animation's reference finds it from path (the file it was
        loaded with when path is the file loaded), or to palette_out, written only when
        its colours changed; the animation only when its bytes do. Loaded and saved
        without a change, the file comes back byte for byte and nothing is written.

        Raises what zaviv_tools.build raises: BuildError (also for edited palette
        colours that a save to another path would write into the palette file this
        animation was loaded with: palette_out names where they go), OSError."""
        loaded = self.native.colours if self.native is not None else self.palette
        count = self._entries()
        model = self._model()
        colors = list(loaded[:count])
        written = list(self.palette[:count])
        cells = [self._indexed(f, i, colors, nearest) for i, f in enumerate((*self.frames, self.background))
                 if f is not None]
        unchanged = self._core() is not None and self.native is not None and self.speed == self.native.speed \
            and self._pixels_as_loaded()
        frames = Frames(cells[:len(self.frames)], cells[len(self.frames)] if self.background is not None else None,
                        self.speed, self.palette_reference or None, palette_colors=colors, color_model=model,
                        palette_used=self.palette_path, source_digest=self.source_digest if unchanged else None,
                        palette_written=written)
        if written != colors and palette_out is None:
            self._refuse_palette_elsewhere(path)
        # Named from the folder above both, so that the search from path finds it.
        root = None if palette_out is None else os.path.commonpath(
            [os.path.dirname(os.path.abspath(os.fsdecode(path))), os.path.abspath(os.fsdecode(palette_out))])
        from .builder import build  # here: a render, which never saves, need not import the builder
        return build(frames, path, exact=not nearest, palette_out=palette_out, root=root)

    def _indexed(self, frame: Frame, i: int, colors: List[Color], nearest: bool) -> Frame:
        # The frame with the indices it paints (indices.py), its base the frame as loaded.
        if frame.indices is not None or frame.shadow or self.native is None:
            return frame
        loaded = self.native.frames[i] if i < len(self.native.frames) else None
        base = None
        if loaded is not None and loaded.pixels is not None and loaded.width and loaded.height:
            base = Base((loaded.width, loaded.height), self._planes()[i], bytes(loaded.pixels))
        where = "the background frame" if frame is self.background else f"frame {i}"
        done = resolve(frame.image, colors, base, nearest, where)
        self.warnings += [n for n in done.notes if n not in self.warnings]
        return dataclasses.replace(frame, image=done.image, indices=done.indices)

    def _planes(self) -> List[bytes]:
        if self._indices is None:
            self._indices = self.native.indices() if self.native is not None else []
        return self._indices

    def _pixels_as_loaded(self) -> bool:
        # Whether every frame's image still shows the pixels it was loaded with (an image
        # edited in place is the same object with other pixels).
        assert self.native is not None
        for f, loaded in zip((*self.frames, self.background), self.native.frames):
            if f is not None and f.width and f.height and loaded.pixels is not None and \
                    rgba(f.image).tobytes() != bytes(loaded.pixels):
                return False
        return True

    def _refuse_palette_elsewhere(self, path: PathLike) -> None:
        """Refuses a save to another file than the one loaded whose edited palette
        colours would go into the palette file that this animation was loaded with."""
        if self.palette_path is None or not self.palette_reference:
            return
        target = os.path.abspath(os.fsdecode(path))
        if os.path.exists(target) and os.path.samefile(target, self.path):
            return
        found = _native.find_palette(os.fsencode(target), os.fsencode(self.palette_reference))
        if found is not None and os.path.exists(self.palette_path) and os.path.samefile(found, self.palette_path):
            raise BuildError(f"the palette colours were edited, and {target} finds the palette file that "
                             f"{self.path} was loaded with, {self.palette_path}: give palette_out= to write the "
                             "copy's palette elsewhere, or save to the file loaded")

    def _facts(self) -> Tuple[Optional[int], Optional[int]]:
        # The palette file's palette_facts, the file read once for all that asks.
        if self._palette_facts is None:
            self._palette_facts = (None, None) if self.palette_path is None else palette_facts(self.palette_path)
        return self._palette_facts

    def _count(self) -> Optional[int]:
        # How many colours the palette file holds (None when unknown): a build that may
        # not read the file takes that many of the recorded colours.
        return self._facts()[0]

    def _model(self) -> Optional[int]:
        # The palette file's colour model field, when it is a zaviv palette.
        return self._facts()[1]

    def _entries(self) -> int:
        """How many of the palette's entries the PNG files carry, in order, so that their
        pixel values are the animation's indices: the palette file's, else all 256."""
        return self._count() or len(self.palette)

    def _ms(self, given: Optional[int]) -> int:
        return self.frame_ms if given is None else given


def _saved(image: Image.Image, **options: Any) -> bytes:
    # The file that Pillow writes for image, as bytes, for the one writer to write.
    buffer = io.BytesIO()
    image.save(buffer, **options)
    return buffer.getvalue()


def _file_digest_of(path: str) -> Optional[str]:
    # A file as loaded (None when it cannot be read): the animation's, which a build of it
    # unedited leaves as it is, whatever its bytes (another writer's layout of the runs),
    # and the palette file's, which tells a build whether it changed since the render.
    try:
        with open_regular(path) as f:
            return file_digest(f.read())
    except OSError:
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
    is read by the core, any other by read_palette and its colours handed over. The
    frames it decoded are checked against the budget before anything in Python is made
    of them (a file of 14 bytes a frame holds a million frames of no pixels).

    A file whose frames decode is an animation, whatever its first bytes look like; one
    that loads as nothing is named by them (kinds.py) when they tell another kind.

    Raises what open raises when path cannot be read, LoadError for a file that is of
    another kind (an image, a sheet, a palette), BudgetError for more frames than the
    budget holds, and read_palette's errors."""
    name = os.fsencode(os.fspath(path))
    if palette is None:
        loaded = _native.load(name)
    else:
        given = os.fsdecode(palette)
        if detect_format(given) == "zaviv":
            loaded = _native.load(name, os.fsencode(given))
        else:
            loaded = _native.load(name, os.fsencode(given), read_palette(given))
    damaged = loaded.cause == _native.Error.DAMAGED_FRAME_COUNT
    decoded = 0 if damaged else loaded.stored_count + loaded.has_background
    if loaded.cause != _native.Error.NONE and not decoded:
        other = not_an_animation(path)
        if other is not None:
            raise LoadError(other)
    _budget.check_frames(decoded, "the animation")
    return loaded


def _image_of(frame: _native.LoadedFrame) -> Image.Image:
    size = (frame.width, frame.height)
    pixels = frame.pixels
    if pixels is None or not frame.width or not frame.height:
        return Image.new("RGBA", size)
    # The image reads the core's pixels in place (Pillow copies them before any change);
    # Pillow's types know bytes only, its code any buffer.
    return Image.frombuffer("RGBA", size, pixels, "raw", "RGBA", 0, 1)  # type: ignore[arg-type]


class _Loaded(Frame):
    """A frame as a load gave it, whose image is made of the core's pixels when it is
    first asked for: a render that the core encodes whole makes none, and never executes
    Pillow. In all else a Frame (a copy or a pickle is one)."""

    def __init__(self, *args: Any, loaded: Optional[_native.LoadedFrame] = None, **kwargs: Any) -> None:
        object.__setattr__(self, "_loaded", loaded)
        super().__init__(*args, **kwargs)

    @property
    def image(self) -> Image.Image:
        made = self.__dict__.get("_image")
        if made is None:
            made = _image_of(self.__dict__["_loaded"])
            self.__dict__["_image"] = made
        return made

    @image.setter
    def image(self, value: Optional[Image.Image]) -> None:
        # The dataclass's own __init__ sets it: None until it is made.
        self.__dict__["_image"] = value

    @property
    def width(self) -> int:
        loaded = self.__dict__["_loaded"]
        return self.image.width if loaded is None else int(loaded.width)

    @property
    def height(self) -> int:
        loaded = self.__dict__["_loaded"]
        return self.image.height if loaded is None else int(loaded.height)

    def __eq__(self, other: object) -> bool:
        # Equal to a Frame of the same values, as a Frame is.
        if not isinstance(other, Frame):
            return NotImplemented
        compared = [f.name for f in dataclasses.fields(Frame) if f.compare]
        return [getattr(self, n) for n in compared] == [getattr(other, n) for n in compared]

    __hash__ = Frame.__hash__

    def __reduce__(self) -> Tuple[Any, ...]:
        return Frame, (self.image, self.x_offset, self.y_offset, self.shadow, self.runs, self.indices)


def _frame(frame: _native.LoadedFrame) -> Frame:
    return _Loaded(None, frame.x_offset, frame.y_offset, frame.shadow, frame.runs, loaded=frame)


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
        warnings=warnings, native=loaded, source_digest=_file_digest_of(path))
