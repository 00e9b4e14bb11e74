"""Plain values of what zaviv decoded and of what kivbytes encodes, so that tests compare
whole animations with == and a failure shows the difference."""
from typing import Optional, Sequence

from kivbytes import Frame

FRAME_FIELDS = ("frame_size", "height", "is_shadow", "width", "y_offset", "x_offset", "unk1", "unk2")


def frame_values(f):
    """A KivFrame view as (header fields, [(block_count, [(offset, color_count, colors)])])."""
    rows = [(s.block_count, [(b.offset, b.color_count, b.colors) for b in s.blocks]) for s in f.pixel_sets]
    return tuple(getattr(f, name) for name in FRAME_FIELDS), rows


def snapshot(d):
    """Everything a KivData holds but its palette colours."""
    return (d.info.speed, d.info.frame_count, d.has_background, [frame_values(f) for f in d.frames],
            d.palette.location(), d.palette.location_size())


def images(images_list):
    """KivFrameBufferObjects as tuples of their attributes."""
    return [(o.width, o.height, o.offset_x, o.offset_y, o.channels, o.pixels) for o in images_list]


def colors(palette):
    return [(c.r, c.g, c.b, c.a) for c in palette.colors()]


def frame_model(frame: Frame):
    """What a loader that is not in shadow mode decodes from frame: one row per element of
    its rows, a shadow frame's runs without colours."""
    rows = [(len(row), [(offset, count, [] if frame.shadow else list(cs)) for offset, count, cs in row])
            for row in frame.rows]
    header = (frame.frame_size, len(frame.rows), int(frame.shadow), frame.width, frame.y_offset, frame.x_offset,
              frame.unk1, frame.unk2)
    return header, rows


def anim_model(frames: Sequence[Frame], speed: int, location: str, location_size: int,
               background: Optional[Frame] = None):
    """The snapshot of kivbytes.anim_bytes(frames, speed, ..., background) after a load."""
    every = list(frames) + ([background] if background is not None else [])
    return (speed, len(every), background is not None, [frame_model(f) for f in every], location, location_size)


# Elements of a KivData, for tables of attribute edits: (element, attribute, value).
def data(d):
    return d


def info(d):
    return d.info


def frame0(d):
    return d.frames[0]


def row0(d):
    return d.frames[0].pixel_sets[0]


def block0(d):
    return d.frames[0].pixel_sets[0].blocks[0]


def apply(d, edits):
    for element, attribute, value in edits:
        setattr(element(d), attribute, value)
