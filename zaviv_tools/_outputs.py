"""The names of what `zaviv render` writes into an animation's folder, and of the stamp
that render and the gallery write beside it: the one table that every module and the
gallery's templates take them from.

    frames/frame_000.png ...   each frame (frame_name), frames/background.png the background
    animation.png              the animated PNG
    animation.gif              the animated GIF
    sheet.png, sheet.json      the sprite sheet and its JSON, written last
    .zaviv-stamp               what the outputs were made from (see current.py)
"""
import re

FRAMES = "frames"
# The names that render gives the files in frames/, and the only ones it removes.
FRAME_NAME = re.compile(r"frame_(\d{3,})\.png")
BACKGROUND_NAME = "background.png"
APNG = "animation.png"
GIF = "animation.gif"
ANIMATED = (APNG, GIF)
SHEET_IMAGE = "sheet.png"
SHEET_JSON = "sheet.json"
# What render writes into an animation's folder.
RENDERED = {SHEET_JSON, SHEET_IMAGE, FRAMES, *ANIMATED}
STAMP = ".zaviv-stamp"


def frame_name(index: int) -> str:
    """The file name of the counted frame index in frames/."""
    return f"frame_{index:03d}.png"


def is_frame_name(name: str) -> bool:
    """Whether name is one that write_frames gives (a user's frame_003 (copy).png is not)."""
    match = FRAME_NAME.fullmatch(name)
    return name == BACKGROUND_NAME or (match is not None and frame_name(int(match.group(1))) == name)


__all__ = ["ANIMATED", "APNG", "BACKGROUND_NAME", "FRAMES", "FRAME_NAME", "GIF", "RENDERED", "SHEET_IMAGE",
           "SHEET_JSON", "STAMP", "frame_name", "is_frame_name"]
