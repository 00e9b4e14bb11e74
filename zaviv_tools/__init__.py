"""zaviv_tools: load, render, build, inspect and convert zaviv animations and palettes
from Python, and the `zaviv` command.

    import zaviv_tools
    animation = zaviv_tools.load("anims/walk")          # raises LoadError with the reason
    animation.write_apng("walk.png")
    zaviv_tools.build("out/walk", "anims/walk")         # from what `zaviv render` wrote, edited
    animation.frames[0] = zaviv_tools.Frame(image, 0, -8)
    animation.save("anims/walk")                        # only what changed is written
    colors = zaviv_tools.read_palette("walk.gpl")
"""
import zaviv as _zaviv

__version__: str = _zaviv.__version__

from ._types import Canvas, Frame  # noqa: E402
from .animation import OUTPUTS, Animation, LoadError, frame_ms, load  # noqa: E402
from .builder import BuildError, BuildOptions, BuildResult, build  # noqa: E402
from .errors import ZavivError  # noqa: E402
from .palettes import FORMATS, PaletteError, detect_format, read_palette, write_palette  # noqa: E402
from .pillow_plugin import register_pillow  # noqa: E402

__all__ = ["Animation", "BuildError", "BuildOptions", "BuildResult", "Canvas", "FORMATS", "Frame", "LoadError",
           "OUTPUTS", "PaletteError", "build", "detect_format", "frame_ms", "load", "read_palette", "register_pillow",
           "write_palette", "ZavivError", "__version__"]
