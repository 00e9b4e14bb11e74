"""Work on many files: finding them, spreading them over processes, and reporting as
batch tools do (a progress bar, one line per failure, a summary, an exit status).

The module holds the interpreter lock while it works, so processes, not threads, are
what lets a batch use several cores.
"""
import fnmatch
import functools
import os
import sys
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field
from typing import Callable, Iterator, List, Optional, Protocol, Sequence, Tuple, TypeVar

from tqdm import tqdm  # type: ignore[import-untyped]



class Named(Protocol):
    """A job: anything with the name that its lines show."""

    @property
    def name(self) -> str: ...


Job = TypeVar("Job", bound=Named)


@dataclass(frozen=True)
class Outcome:
    """What became of one file: name as the lines show it, error (one line) when it
    failed, and the warnings of a file that went through."""

    name: str
    error: Optional[str] = None
    warnings: List[str] = field(default_factory=list)


def default_jobs() -> int:
    """The number of CPUs this process may use."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _wanted(name: str, pattern: Optional[str]) -> bool:
    # Without a pattern, a file without an extension; hidden files never.
    if name.startswith("."):
        return False
    return fnmatch.fnmatch(name, pattern) if pattern else not os.path.splitext(name)[1]


def find_inputs(paths: Sequence[str], pattern: Optional[str] = None) -> Tuple[str, List[str]]:
    """The files that paths name: a file as it is given, a folder walked (hidden entries
    left out) for the files whose names match pattern (default: files without an
    extension). Gives the deepest folder common to the inputs (a file counts by its
    folder) and the files, each once, in the order found."""
    files: List[str] = []
    for path in paths:
        if os.path.isdir(path):
            for folder, dirs, names in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith("."))
                files += [os.path.join(folder, n) for n in sorted(names) if _wanted(n, pattern)]
        else:
            files.append(path)
    unique = list(dict.fromkeys(os.path.normpath(f) for f in files))
    folders = [os.path.abspath(p if os.path.isdir(p) else os.path.dirname(p) or ".") for p in paths]
    return os.path.commonpath(folders) if folders else os.getcwd(), unique


def relative_to(base: str, path: str) -> str:
    """path below base, where the output of path goes."""
    return os.path.relpath(os.path.abspath(path), base)


def _guarded(worker: Callable[[Job], Outcome], job: Job) -> Outcome:
    # A fault in one file must not end the batch: it becomes that file's error line.
    try:
        return worker(job)
    except Exception as e:  # noqa: BLE001
        return Outcome(job.name, f"{type(e).__name__}: {e}")


def _outcomes(jobs: Sequence[Job], work: Callable[[Job], Outcome], processes: int) -> Iterator[Outcome]:
    if processes <= 1 or len(jobs) <= 1:
        yield from map(work, jobs)
        return
    with ProcessPoolExecutor(max_workers=min(processes, len(jobs))) as pool:
        # In order, so that the lines come out the same however the work is spread.
        yield from pool.map(work, jobs)


def run(jobs: Sequence[Job], worker: Callable[[Job], Outcome], processes: int, done: str, noun: str,
        seen: Optional[Callable[[Outcome], None]] = None) -> int:
    """Runs worker on every job over processes processes (worker must be a module-level
    function and the jobs picklable, to reach other processes). A progress bar on standard
    error, shown only on a terminal; per file `warning: <name>: <text>` and
    `error: <name>: <reason>` lines; then `<done> N of M <noun>, K failed` on standard
    output. seen, when given, gets every outcome in this process, in the order of the
    jobs. Gives the exit status: 0 when every job succeeded, else 1; nothing to do is a
    failure too, since it mostly means a wrong folder."""
    if not jobs:
        print(f"zaviv: error: no {noun} found in what was given", file=sys.stderr)
        print(f"{done} 0 of 0 {noun}, 0 failed")
        return 1
    failed = 0
    work = functools.partial(_guarded, worker)
    with tqdm(total=len(jobs), desc=noun, unit="file", file=sys.stderr, disable=None, dynamic_ncols=True) as bar:
        for outcome in _outcomes(jobs, work, processes):
            if seen is not None:
                seen(outcome)
            for warning in outcome.warnings:
                tqdm.write(f"warning: {outcome.name}: {warning}", file=sys.stderr)
            if outcome.error is not None:
                failed += 1
                tqdm.write(f"error: {outcome.name}: {outcome.error}", file=sys.stderr)
            bar.update()
    print(f"{done} {len(jobs) - failed} of {len(jobs)} {noun}, {failed} failed")
    return 1 if failed else 0


__all__ = ["Named", "Outcome", "default_jobs", "find_inputs", "relative_to", "run"]
