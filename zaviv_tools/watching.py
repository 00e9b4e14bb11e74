"""Watching a project: which saved files ask for which work, and the loop that waits for
saves (through watchfiles) and hands each quiet batch of them to the caller's work.

A project is the animations below some paths and the render folders that `zaviv render`
writes for them below one output folder, each at the animation's path below the
inputs' deepest common folder. A save of an animation or a palette asks for a render
(which renders only what changed since, by its stamps); a save of a render folder's
frame file or sheet asks for a build of that folder back to its animation. What the
work itself writes is not taken for a save: the files of the project are noted as the
watch found them, each file a batch took as the batch read it, and each file the work
wrote or removed as the writer's journal says it left it; a change that leaves a file
as noted is passed over. A save made while the work runs is not noted, so it is the
next batch's, even one of a file that the work wrote before it.
"""
import os
import threading
from dataclasses import dataclass
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple

from ._files import Signature, journal, signature
from ._outputs import FRAMES, SHEET_IMAGE, SHEET_JSON, is_frame_name
from .batch import find_inputs, relative_to

# A batch is handed over once the files have been quiet this long (a paint program's
# save of a few files is one batch), and at the latest after this many times as long.
QUIET_MS = 300
LONGEST_BATCH = 8
WAKE_MS = 500


@dataclass(frozen=True)
class Project:
    """The animations below paths (pattern as render's --glob) and their render folders
    below out."""

    paths: Tuple[str, ...]
    out: str
    pattern: Optional[str] = None

    def animations(self) -> Tuple[str, List[str]]:
        """The inputs' deepest common folder and the animations, as render finds them."""
        return find_inputs(list(self.paths), self.pattern)

    def animation_of(self, folder: str) -> Optional[str]:
        """The animation whose render folder is folder; None when it is none of them."""
        base, animations = self.animations()
        for animation in animations:
            if os.path.abspath(os.path.join(self.out, relative_to(base, animation))) == os.path.abspath(folder):
                return animation
        return None


@dataclass(frozen=True)
class Work:
    """What a batch of saves asks for: render folders to build back (each with its
    animation); sources: whether an animation or a palette was saved, which asks for a
    render (as does a build that wrote its animation)."""

    builds: Tuple[Tuple[str, str], ...]
    sources: bool


def _render_folder(out: str, path: str) -> Optional[str]:
    # The render folder that path is the sheet or a frame file of; None for anything else.
    name, folder = os.path.basename(path), os.path.dirname(path)
    if name == SHEET_IMAGE:
        found = folder
    elif is_frame_name(name) and os.path.basename(folder) == FRAMES:
        found = os.path.dirname(folder)
    else:
        return None
    inside = os.path.commonpath([os.path.abspath(found), os.path.abspath(out)]) == os.path.abspath(out)
    return found if inside and os.path.isfile(os.path.join(found, SHEET_JSON)) else None


def work_for(project: Project, saved: Iterable[str]) -> Work:
    """The work that the saves of the files saved ask for."""
    out = os.path.abspath(project.out)
    folders: Dict[str, str] = {}
    sources = False
    for path in saved:
        absolute = os.path.abspath(path)
        if os.path.commonpath([absolute, out]) == out:
            folder = _render_folder(project.out, path)
            animation = None if folder is None else project.animation_of(folder)
            if folder is not None and animation is not None:
                folders[folder] = animation
        else:
            sources = True
    return Work(tuple(sorted(folders.items())), sources)


def _now(path: str) -> Optional[Signature]:
    # The file at path as it is now; None when there is none.
    try:
        return signature(os.stat(path, follow_symlinks=False))
    except OSError:
        return None


def _noted(roots: Sequence[str]) -> Dict[str, Optional[Signature]]:
    # Every file below roots as it is now.
    noted = {}
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.abspath(os.path.join(folder, name))
                noted[path] = _now(path)
    return noted


def check(project: Project) -> None:
    """Raises FileNotFoundError naming the first of the project's paths that is not
    there: a watch of it would see nothing, and the watcher's own words name no path."""
    for path in project.paths:
        os.stat(path)


def watch(project: Project, act: Callable[[Work], None], quiet_ms: int = QUIET_MS,
          stop: Optional[threading.Event] = None, ready: Optional[Callable[[], None]] = None) -> None:
    """Calls act with the work of each batch of saves below the project's paths and its
    output folder until stop is set (or KeyboardInterrupt, which is raised). ready is
    called once, when the watch has begun. Raises what check raises, before anything."""
    import watchfiles

    check(project)
    roots = [os.path.abspath(p) for p in (*project.paths, project.out)]
    os.makedirs(project.out, exist_ok=True)
    noted = _noted(roots)
    began = False
    # An empty batch comes every WAKE_MS: the first tells that the system's watches are
    # set, before which a save would go unseen.
    for changes in watchfiles.watch(*roots, step=quiet_ms, debounce=quiet_ms * LONGEST_BATCH, stop_event=stop,
                                    rust_timeout=WAKE_MS, yield_on_timeout=True, raise_interrupt=True):
        if not began and ready is not None:
            ready()
        began = True
        seen = {path: _now(path) for _, path in changes}
        saved = sorted(path for path, now in seen.items() if now != noted.get(path))
        if not saved:
            continue
        noted.update(seen)
        work = work_for(project, saved)
        if work.builds or work.sources:
            with journal() as wrote:
                act(work)
            noted.update(wrote)


__all__ = ["LONGEST_BATCH", "Project", "QUIET_MS", "Work", "watch", "work_for"]
