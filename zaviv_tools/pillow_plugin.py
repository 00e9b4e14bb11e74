"""A Pillow plugin: zaviv animations as multi-frame images.

After `register_pillow()`, `Image.open(path)` opens an animation as format "ZAVIV":
`n_frames` counted frames, each an RGBA image of the animation's canvas with the frame
placed by its offsets, `info["duration"]` in milliseconds (from the speed value),
`info["loop"]` 0, and the raw values in `info`: "speed", "x_offset", "y_offset",
"shadow" of the current frame, and "anchor" on the canvas. The palette is the one the
animation names, found as the module finds it.

The format has no signature: a file is taken for an animation when its header is
plausible (a reference length and reference that make sense). The format is
registered after Pillow's own, so every file that Pillow knows opens as before.

Saving, `im.save(path, format="ZAVIV", save_all=True, append_images=[...])`, builds
the animation with zaviv_tools.build: each image is a canvas, cut to its visible
pixels and placed from the anchor point. The palette file goes to path + ".pal"
(`palette_out=` chooses), and the animation names it relative to its own folder
(`root=` chooses), so that opening path finds it. Options: `duration` (ms; the speed
value, the first one of a list), `speed`, `palette`, `colors`, `anchor`, `shadow`,
`background`, `exact`, `dither`, as build takes them. As with Pillow's own formats,
`anchor`, `speed` and `duration` not given are taken from the image's `info`: an
animation opened here, and frames copied out of it, are saved at their own anchor and
speed. An animation is saved to a
path only: the palette file is written beside it.
"""
import os
from typing import IO, Any, List, Union

from PIL import Image, ImageFile, ImageSequence

from . import _budget
from .animation import Animation, LoadError, load
from .kinds import plausible_animation

FORMAT = "ZAVIV"
# The values of info that a save takes when it is not given them.
SAVED_INFO = ("anchor", "speed", "duration")


class ZavivImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "zaviv sprite animation"
    _close_exclusive_fp_after_loading = False

    def _open(self) -> None:
        assert self.fp is not None
        if not plausible_animation(self.fp.read(32)):
            raise SyntaxError("not a zaviv animation")
        try:
            self._animation = self._load()
        except (LoadError, OSError) as e:
            # Only SyntaxError lets Pillow go on to other formats.
            raise SyntaxError(f"not a zaviv animation that renders: {e}") from e
        if not self._animation.frames:
            raise SyntaxError("a zaviv animation without counted frames")
        # Each frame is drawn on its canvas when it is loaded, one at a time: the size
        # is checked as Pillow's own plugins check theirs, and against the budget.
        canvas = self._animation.canvas()
        self._mode = "RGBA"
        self._size = (canvas.width, canvas.height)
        Image._decompression_bomb_check(self._size)
        _budget.check(canvas.width, canvas.height, 1, "the canvas")
        self.tile = []
        self._frame = 0
        self.info["speed"] = self._animation.speed
        self.info["anchor"] = canvas.anchor
        self.info["duration"] = self._animation.frame_ms
        self.info["loop"] = 0
        self._show(0)

    def _load(self) -> Animation:
        # The palette is found from the animation's path, so a file object must have one.
        name = self.filename or getattr(self.fp, "name", "")
        if not isinstance(name, (str, bytes)) or not os.path.isfile(name):
            raise OSError("an animation opens from a file path, from which its palette is found")
        return load(os.fsdecode(name))

    @property
    def n_frames(self) -> int:
        return len(self._animation.frames)

    @property
    def is_animated(self) -> bool:
        return len(self._animation.frames) > 1

    def seek(self, frame: int) -> None:
        if not self._seek_check(frame):
            return
        self._seek(frame)

    def _seek(self, frame: int) -> None:
        self._show(frame)
        self._im = None

    def _show(self, frame: int) -> None:
        self._frame = frame
        shown = self._animation.frames[frame]
        self.info.update(x_offset=shown.x_offset, y_offset=shown.y_offset, shadow=shown.shadow)

    def load(self) -> Any:
        if self._im is None:
            canvas = self._animation.canvas()
            shown = self._animation.frames[self._frame]
            placed = Image.new("RGBA", self.size, (0, 0, 0, 0))
            if not shown.empty:
                placed.paste(shown.image, (shown.x_offset - canvas.left, shown.y_offset - canvas.top))
            self.im = placed.im
        return super().load()

    def tell(self) -> int:
        return self._frame


def _save_frames(im: Image.Image, frames: List[Image.Image], filename: Union[str, bytes]) -> None:
    from .builder import BuildOptions, build
    # As Pillow's own plugins do: what the save is not given falls back to the image's
    # info, so that an animation opened here, and frames copied out of it, keep their
    # anchor and speed.
    # A speed or duration given replaces both.
    timed = "speed" in im.encoderinfo or "duration" in im.encoderinfo
    info = {**{k: im.info[k] for k in SAVED_INFO if k in im.info and not (timed and k != "anchor")},
            **im.encoderinfo}
    if not filename:
        raise ValueError("a zaviv animation is saved to a file path: its palette file goes beside it")
    speed = info.get("speed")
    duration = info.get("duration")
    if speed is None and duration is not None:
        first = duration[0] if isinstance(duration, (list, tuple)) else duration
        speed = int(round(first))
    given = {k: info[k] for k in BuildOptions.names() if k in info and k != "speed"}
    build(frames, os.fsdecode(filename), BuildOptions(speed=speed, **given))


def _save(im: Image.Image, fp: IO[bytes], filename: Union[str, bytes]) -> None:
    _save_frames(im, [im.convert("RGBA")], filename)


def _save_all(im: Image.Image, fp: IO[bytes], filename: Union[str, bytes]) -> None:
    frames = []
    current = im.tell()
    for sequence in [im] + list(im.encoderinfo.get("append_images", [])):
        frames += [frame.convert("RGBA") for frame in ImageSequence.Iterator(sequence)]
    im.seek(current)
    _save_frames(im, frames, filename)


def register_pillow() -> None:
    """Registers format "ZAVIV" with Pillow for opening and saving. Pillow's own formats
    are registered first (Image.init), so that they are tried before it."""
    Image.init()
    Image.register_open(FORMAT, ZavivImageFile, plausible_animation)
    Image.register_save(FORMAT, _save)
    Image.register_save_all(FORMAT, _save_all)


__all__ = ["FORMAT", "ZavivImageFile", "register_pillow"]
