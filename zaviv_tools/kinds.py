"""What a file is, told by its first bytes: the one place that decides, so that every
command names a wrong input the same way and says which command takes it."""
import os
from typing import Optional

from . import _native
from ._files import open_regular
from ._types import PathLike
from .palettes import PNG_MAGIC, PaletteError, detect_format

# Enough for every signature below and for the layout of a palette's header.
PREFIX = 64
ANIMATION = "animation"
# References are file paths; a longer length field is taken for another format.
MAX_REFERENCE = 4096
# Fewer bytes than these (with the magic header, without) say too little to judge by
# anything but the magic.
MIN_PREFIX, MIN_MAGIC_PREFIX = 8, 16
# kind: (what it is, as a message says it; the next step for a file of that kind)
KINDS = {
    "png": ("a PNG image", "zaviv build makes animations from images"),
    "gif": ("a GIF image", "zaviv build makes animations from images"),
    "jpeg": ("a JPEG image", "zaviv build makes animations from images"),
    "webp": ("a WebP image", "zaviv build makes animations from images"),
    "bmp": ("a BMP image", "zaviv build makes animations from images"),
    "json": ("a JSON file", "zaviv build makes animations from the sheets that zaviv render writes"),
    "plist": ("a property list", "zaviv build makes animations from property-list sheets"),
    "palette": ("a zaviv palette file", "zaviv palette show lists its colours"),
}


def plausible_animation(prefix: bytes) -> bool:
    """Whether the first bytes of a file can start an animation: the header's reference
    length is small and what is seen of the reference is a path (no control bytes). The
    format has no signature: this is all there is to judge by."""
    header = _native.header(prefix)
    if len(prefix) < (MIN_MAGIC_PREFIX if header.magic else MIN_PREFIX):
        return header.magic
    if header.reserved or header.reference_size > MAX_REFERENCE:
        return False
    return all(b >= 0x20 and b != 0x7F for b in header.reference)


def kind_of(path: PathLike) -> Optional[str]:
    """The kind of the file at path: one of KINDS, ANIMATION for a plausible animation
    header, None for a file of no kind known here. Raises the OSError of a file that
    cannot be read."""
    with open_regular(path) as f:
        head = f.read(PREFIX)
        size = os.fstat(f.fileno()).st_size
    text = head.lstrip()
    if head.startswith(PNG_MAGIC):
        return "png"
    if head[:6] in (b"GIF87a", b"GIF89a"):
        return "gif"
    if head[:3] == b"\xff\xd8\xff":
        return "jpeg"
    if head[:4] == b"RIFF" and head[8:12] == b"WEBP":
        return "webp"
    if head[:2] == b"BM" and len(head) >= 14 and int.from_bytes(head[2:6], "little") == size:
        return "bmp"
    if head.startswith(b"bplist") or (text.startswith(b"<?xml") and b"plist" in head.lower()):
        return "plist"
    # Text: an animation whose reference is 123 or 91 bytes long starts with "{" or "[",
    # and then with zero bytes.
    if text[:1] in (b"{", b"[") and b"\0" not in head:
        return "json"
    layout = _palette_layout(path, size)
    if layout is not None:
        # Both layouts at once (an animation of speed 100 and 404 bytes reads as a
        # palette of 100 colours): what decodes as an animation is one.
        return ANIMATION if decodes(layout) else "palette"
    return ANIMATION if plausible_animation(head[:32]) else None


def decodes(data: bytes) -> bool:
    """Whether data decodes as an animation: its header whole, at least one frame, and
    every frame's rows read without a damaged count."""
    header = _native.header(data)
    if header.bytes_missing or not header.stored_count + header.has_background:
        return False
    try:
        _native.counts(data)
    except ValueError:
        return False
    return True


def _palette_layout(path: PathLike, size: int) -> Optional[bytes]:
    # The file's bytes when they have the binary layout of zaviv's palettes (count,
    # model, records); only that layout counts: an animation is never taken for a text
    # palette.
    if size > 4 + 4 * 256:
        return None
    with open_regular(path) as f:
        data = f.read()
    try:
        return data if detect_format(os.fsdecode(path), data) == "zaviv" else None
    except PaletteError:
        return None


def not_an_animation(path: PathLike) -> Optional[str]:
    """The reason why the file at path is given to a command that reads animations in
    vain, for the line that names the file: `this is a PNG image, not an animation file:
    <next step>`; None for what may be an animation."""
    kind = kind_of(path)
    if kind is None or kind == ANIMATION:
        return None
    what, next_step = KINDS[kind]
    return f"this is {what}, not an animation file: {next_step}"


def an_animation(path: PathLike) -> Optional[str]:
    """The reason why the file at path is given to zaviv build in vain: it is an
    animation already. None for any other file."""
    if kind_of(path) != ANIMATION:
        return None
    return f"{os.fsdecode(path)} is an animation file: zaviv render reads it (and writes the frames and the sheet " \
           "that zaviv build reads back)"


__all__ = ["ANIMATION", "KINDS", "an_animation", "decodes", "kind_of", "not_an_animation", "plausible_animation"]
