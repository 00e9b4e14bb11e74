"""What a render records so that a build tells an edit from what render wrote: digests
of pixels and of files, and a render id, stamped into every PNG file of the render and
named by its sheet.json, which is written last and so commits the set."""
import hashlib
import json
import struct
import zlib
from typing import TYPE_CHECKING, Any, Optional

from . import _native
from ._files import open_regular
from ._types import PathLike

if TYPE_CHECKING:
    from PIL import Image

# The keyword of the PNG text chunk that carries the render id.
KEYWORD = b"zaviv-render"
SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Where the chunk after IHDR starts: the signature, then IHDR's length, type, 13 bytes
# of data and CRC.
AFTER_IHDR = 8 + 4 + 4 + 13 + 4
# The chunks before the image data are read up to this many bytes for the stamp.
MAX_HEAD = 1 << 20


def _digest(data: bytes) -> str:
    return hashlib.blake2b(data, digest_size=16).hexdigest()


def pixels_digest(image: "Image.Image") -> str:
    """A digest of what an image shows: its size and RGBA pixels, every fully
    transparent pixel taken as (0, 0, 0, 0), since an editor may save those with any
    colour and a build takes none of them. Taken by the package's extension, as the
    digests of a load's frames are (_native.Loaded.pixel_digests)."""
    rgba = image if image.mode == "RGBA" else image.convert("RGBA")
    return _native.pixels_digest(rgba.width, rgba.height, rgba.tobytes())


def indices_digest(width: int, height: int, indices: bytes) -> str:
    """A digest of the palette indices that a frame's pixels paint (one byte a pixel, 0
    in a gap): an edit of an index alone, to another entry of the same colour, shows in
    it and not in pixels_digest."""
    return _digest(f"{width}x{height}:".encode() + indices)


def file_digest(data: bytes) -> str:
    """A digest of a file's bytes."""
    return _digest(data)


def render_id(what: Any) -> str:
    """The id of a render: a digest of what it shows (a JSON value), so that two renders
    of the same animation with the same options have the same id and their files are
    interchangeable, and any other two differ."""
    return _digest(json.dumps(what, sort_keys=True).encode())[:16]


def stamped(png: bytes, id: str) -> bytes:
    """png with a text chunk that carries the render id, right after IHDR."""
    if not png.startswith(SIGNATURE) or png[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    data = KEYWORD + b"\0" + id.encode("ascii")
    chunk = struct.pack(">I", len(data)) + b"tEXt" + data + struct.pack(">I", zlib.crc32(b"tEXt" + data))
    return png[:AFTER_IHDR] + chunk + png[AFTER_IHDR:]


def stamp_of(path: PathLike) -> Optional[str]:
    """The render id that the PNG file at path carries; None when it carries none (an
    editor drops the chunks it does not know) or is no PNG file."""
    with open_regular(path) as f:
        if f.read(8) != SIGNATURE:
            return None
        while f.tell() < MAX_HEAD:
            head = f.read(8)
            if len(head) < 8:
                return None
            length, kind = struct.unpack(">I4s", head)
            if kind in (b"IDAT", b"IEND"):
                return None
            if kind == b"tEXt" and length <= 256:
                keyword, _, text = f.read(length).partition(b"\0")
                if keyword == KEYWORD:
                    return text.decode("ascii", "replace")
                f.seek(4, 1)
            else:
                f.seek(length + 4, 1)
    return None


__all__ = ["file_digest", "indices_digest", "pixels_digest", "render_id", "stamp_of", "stamped"]
