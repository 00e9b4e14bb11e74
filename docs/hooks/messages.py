"""MkDocs hook: the core's messages in the manual's tables in the core's own words, taken
at build time from its one table of causes (through zaviv_tools._native), so that the
manual cannot drift from what the core says.

    <!-- line: CANNOT_OPEN_PALETTE <path> -->      `ERROR: Could not open palette file: <path>`
    <!-- message: FRAME_COUNT_MISMATCH 5; 3 -->    `frame_count is 5 but the animation holds 3 frames`

The values follow the cause's name, separated by semicolons (a value may hold commas and
spaces). A page that holds `<!-- every cause -->` must show every cause of the table at
least once: a cause added to the table and shown nowhere on it fails the build. A marker
that names no cause fails it too."""
import re
from typing import Any, List, Match

from zaviv_tools import _native

MARKER = re.compile(r"<!-- (line|message): ([A-Z_]+)\s*(.*?)\s*-->")
EVERY = "<!-- every cause -->"


def on_page_markdown(markdown: str, **_: Any) -> str:
    return shown(markdown)


def shown(markdown: str) -> str:
    """The page with each marker replaced by the core's words."""
    if EVERY in markdown:
        missing = unshown(markdown)
        if missing:
            raise ValueError(f"the page of every cause shows none of {', '.join(missing)}: add a row for each")
    return MARKER.sub(_words, markdown.replace(EVERY, ""))


def unshown(markdown: str) -> List[str]:
    """The causes of the core's table that no marker of the page names, in its order."""
    marked = {m.group(2) for m in MARKER.finditer(markdown)}
    return [cause.name for cause in _native.Error if cause != _native.Error.NONE and cause.name not in marked]


def _words(m: Match[str]) -> str:
    try:
        cause = _native.Error[m.group(2)]
    except KeyError:
        raise ValueError(f"{m.group(0)} names no cause of the core's table") from None
    values = [value.strip() for value in m.group(3).split(";")] if m.group(3) else []
    text = _native.line(cause, values) if m.group(1) == "line" else _native.message(cause, values)
    return f"`{text}`"
