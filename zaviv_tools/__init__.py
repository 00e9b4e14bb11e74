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
import importlib
import importlib.machinery
import importlib.util
import sys
from typing import TYPE_CHECKING, Any, List, Optional, Sequence

import zaviv as _zaviv

__version__: str = _zaviv.__version__


class _PillowOnFirstUse:
    """Finds Pillow's Image module with a loader that executes it when one of its names
    is first used rather than when a room imports it: a render, whose images the core
    encodes, uses none, and Pillow is most of what a command of one file would cost
    before it works. A process that imported it before keeps it as it is."""

    @staticmethod
    def find_spec(name: str, path: Optional[Sequence[str]] = None, target: Any = None) -> Any:
        if name != "PIL.Image":
            return None
        found = importlib.machinery.PathFinder.find_spec(name, path)
        if found is not None and found.loader is not None:
            found.loader = importlib.util.LazyLoader(found.loader)
        return found


if "PIL.Image" not in sys.modules:
    sys.meta_path.insert(0, _PillowOnFirstUse)

if TYPE_CHECKING:
    from ._types import Canvas, Frame
    from .animation import OUTPUTS, Animation, LoadError, frame_ms, load
    from .builder import BuildError, BuildOptions, BuildResult, build
    from .errors import ZavivError
    from .palettes import FORMATS, PaletteError, detect_format, read_palette, write_palette
    from .pillow_plugin import register_pillow

# The module of each public name. A name is imported when it is first used, so that the
# command, which imports only what its subcommand needs, does not start by importing
# Pillow and every room of the package.
_HOMES = {
    "Canvas": "_types", "Frame": "_types",
    "OUTPUTS": "animation", "Animation": "animation", "LoadError": "animation", "frame_ms": "animation",
    "load": "animation",
    "BuildError": "builder", "BuildOptions": "builder", "BuildResult": "builder", "build": "builder",
    "ZavivError": "errors",
    "FORMATS": "palettes", "PaletteError": "palettes", "detect_format": "palettes", "read_palette": "palettes",
    "write_palette": "palettes",
    "register_pillow": "pillow_plugin",
}


def __getattr__(name: str) -> Any:
    home = _HOMES.get(name)
    if home is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f"{__name__}.{home}"), name)
    globals()[name] = value
    return value


def __dir__() -> List[str]:
    return sorted({*globals(), *_HOMES})


__all__ = ["Animation", "BuildError", "BuildOptions", "BuildResult", "Canvas", "FORMATS", "Frame", "LoadError",
           "OUTPUTS", "PaletteError", "build", "detect_format", "frame_ms", "load", "read_palette", "register_pillow",
           "write_palette", "ZavivError", "__version__"]
