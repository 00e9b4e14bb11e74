"""Work on many files: finding them, spreading them over processes, and reporting as
batch tools do (a progress bar, one line per failure, a summary, an exit status).

The module holds the interpreter lock while it works, so processes, not threads, are
what lets a batch use several cores.
"""
import contextlib
import fnmatch
import functools
import os
import signal
import sys
import warnings
from dataclasses import dataclass, field, replace
from types import FrameType
from typing import Any, Callable, ContextManager, Iterator, List, Optional, Protocol, Sequence, Tuple, TypeVar

from . import _budget
from ._paths import allowed
from .console import Status, error, fail, say, warning
from .errors import line, printable

# prctl's option that sends the calling process a signal when its parent ends.
PR_SET_PDEATHSIG = 1
# The signals that end a batch's worker: held from its fork until its handlers are in place.
ENDING = {signal.SIGINT, signal.SIGTERM}

class Named(Protocol):
    """A job: anything with the name that its lines show."""

    @property
    def name(self) -> str: ...


Job = TypeVar("Job", bound=Named)


@dataclass(frozen=True)
class Outcome:
    """What became of one file: name as the lines show it, error (one line) when it
    failed, the warnings of a file that went through, the files it wrote and notes on
    what it did (`<name>: <note>` on standard output)."""

    name: str
    error: Optional[str] = None
    warnings: List[str] = field(default_factory=list)
    wrote: List[str] = field(default_factory=list)
    notes: List[str] = field(default_factory=list)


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
    extension). A walk follows no link to a folder, nor one to a file outside the folder
    given: a project may hold a link to a private file, which must not be read and shown.
    Gives the deepest folder common to the inputs (a file counts by its folder) and the
    files, each once, in the order found."""
    files: List[str] = []
    for path in paths:
        if os.path.isdir(path):
            for folder, dirs, names in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith("."))
                found = [os.path.join(folder, n) for n in sorted(names) if _wanted(n, pattern)]
                files += [f for f in found if allowed(os.path.relpath(f, path), [path])]
        else:
            files.append(path)
    unique = list(dict.fromkeys(os.path.normpath(f) for f in files))
    folders = [os.path.abspath(p if os.path.isdir(p) else os.path.dirname(p) or ".") for p in paths]
    return os.path.commonpath(folders) if folders else os.getcwd(), unique


def relative_to(base: str, path: str) -> str:
    """path below base, where the output of path goes."""
    return os.path.relpath(os.path.abspath(path), base)


class Ended(BaseException):
    """SIGINT or SIGTERM in a worker: raised where the worker is, so that a file being
    written is removed (the writer cleans up on any exception), then the worker exits."""


_busy = False  # whether this worker is working on a file
_ending = False  # whether this worker has begun to end


def _end_worker(signum: int, frame: Optional[FrameType]) -> None:
    # A worker ends once: a terminal's Ctrl-C reaches every worker, and the pool sends
    # its workers SIGTERM again when one of them has ended; a second Ended would cut
    # short the removal of the file being written. The handler stays in place and does
    # nothing more: a signal that arrived while it was being swapped for SIG_IGN would
    # be reported on standard error by the interpreter.
    global _ending
    if _ending:
        return
    _ending = True
    if not _busy:
        os._exit(128 + signum)
    raise Ended(signum)


def _start_worker() -> None:
    # A worker ends when its parent does, however the parent ended (SIGKILL included),
    # and ends on SIGINT and SIGTERM after what it was writing is removed.
    import ctypes  # here, as every import that a command may not need
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    signal.signal(signal.SIGTERM, _end_worker)
    # SIGINT as the parent takes it: a command that a shell started in the background
    # ignores it, and so must its workers, which the same Ctrl-C reaches.
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        signal.signal(signal.SIGINT, _end_worker)
    if os.getppid() == 1:  # the parent ended before the request above was made
        os._exit(1)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, ENDING)  # one that came meanwhile ends the worker now


def _guarded(worker: Callable[[Job], Outcome], job: Job) -> Outcome:
    # The one place where a file's failure becomes its error line: a fault in one file
    # must not end the batch. Ended, raised wherever the worker is while it is busy, is
    # caught by the outermost try, which holds every step at which _busy is set: raised
    # past it, the pool would send it back as the job's result and take the next job,
    # with a worker whose handler ends nothing any more.
    global _busy
    try:
        _busy = True
        try:
            with _budget.scope():  # what the file's work holds is charged, and given back after it
                return _warned(worker, job)
        except Exception as e:  # noqa: BLE001
            return Outcome(job.name, once(job.name, line(e)))
        finally:
            _busy = False
    except Ended as e:
        ended = int(e.args[0])
    # Out of the handler, the exception lets go of the frames it held, and with them any
    # writer that it cut off between making its new file and the with statement taking
    # it (a signal can come as a context manager's __enter__ returns): freed now, each
    # closes and removes its file, as it would at the interpreter's exit, which os._exit
    # skips. No collection of cycles: in a forked worker that would run the finalisers
    # of whatever the parent left as garbage.
    os._exit(128 + ended)


def _warned(worker: Callable[[Job], Outcome], job: Job) -> Outcome:
    # A library's warnings (Pillow's, for a damaged image) become the file's warning
    # lines, each once, instead of the interpreter's two lines that name its own source.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        outcome = worker(job)
    told = list(dict.fromkeys(str(w.message) for w in caught))
    return replace(outcome, warnings=outcome.warnings + told) if told else outcome


# Jobs sent to a worker at once, at most: the progress bar moves a chunk at a time.
MAX_CHUNK = 16


def chunk_size(jobs: int, workers: int) -> int:
    """How many jobs go to a worker at once: about four chunks a worker, 1 to MAX_CHUNK."""
    return max(1, min(MAX_CHUNK, jobs // (4 * workers)))


def once(name: str, text: str) -> str:
    """An error line that follows `name: ` naming the file once: a reason that starts
    with the name (`name: why`) or ends with it (`why: name`) drops it. Both are compared
    as the line shows them (escaped)."""
    name, text = printable(name), printable(text)
    if text.startswith(name + ": "):
        return text[len(name) + 2:]
    if text.endswith(": " + name) and len(text) > len(name) + 2:
        return text[:-len(name) - 2]
    return text


def _outcomes(jobs: Sequence[Job], work: Callable[[Job], Outcome], processes: int) -> Iterator[Outcome]:
    if processes <= 1 or len(jobs) <= 1:
        yield from map(work, jobs)
        return
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor
    # The pool's workers are the children that this process gains with it.
    others = set(multiprocessing.active_children())
    pool = ProcessPoolExecutor(max_workers=min(processes, len(jobs)), initializer=_start_worker)
    try:
        # In order, so that the lines come out the same however the work is spread; in
        # chunks, so that a small job does not cost a round trip to its worker, yet
        # small enough (about four a worker) that the workers finish together. The first
        # submission forks the workers: they start with ENDING held, so that a signal that
        # comes before their handlers are in place (a Ctrl-C as the command starts) waits
        # for those, where Python's default one would print a traceback.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING)
        try:
            results = pool.map(work, jobs, chunksize=chunk_size(len(jobs), min(processes, len(jobs))))
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        yield from results
    except BaseException:
        # Interrupted (SIGINT, SIGTERM) or ended early: the workers are ended now, not
        # after the work still queued for them.
        workers = [p for p in multiprocessing.active_children() if p not in others]
        pool.shutdown(wait=False, cancel_futures=True)
        for process in workers:
            process.terminate()
        for process in workers:
            process.join()
        raise
    pool.shutdown()


class _NoBar:
    def update(self) -> None:
        pass


def _progress(total: int, noun: str) -> ContextManager[Any]:
    # A progress bar on a terminal only (where tqdm's disable=None draws one), so that a
    # command run by a script does not import tqdm.
    if not (hasattr(sys.stderr, "isatty") and sys.stderr.isatty()):
        return contextlib.nullcontext(_NoBar())
    from tqdm import tqdm  # type: ignore[import-untyped]
    bar: ContextManager[Any] = tqdm(total=total, desc=noun, unit="file", file=sys.stderr, disable=None,
                                    dynamic_ncols=True)
    return bar


def run(jobs: Sequence[Job], worker: Callable[[Job], Outcome], processes: int, done: str, noun: str,
        seen: Optional[Callable[[Outcome], None]] = None, none_found: Optional[str] = None,
        current: int = 0) -> int:
    """Runs worker on every job over processes processes (worker must be a module-level
    function and the jobs picklable, to reach other processes). A progress bar on standard
    error, shown only on a terminal; per file `warning: <name>: <text>` and
    `error: <name>: <reason>` lines; then `<done> N of M <noun>, K failed` on standard
    output. seen, when given, gets every outcome in this process, in the order of the
    jobs. current counts the files left out of jobs because their outputs are current:
    the summary counts them among the files, as `(K current)`. Gives the exit status: 0
    when every job succeeded, else 1; nothing found is a failure too, since it mostly
    means a wrong folder (none_found says so; by default `no <noun> found in what was
    given`)."""
    if not jobs and not current:
        status = fail(none_found or f"no {noun} found in what was given")
        say(f"{done} 0 of 0 {noun}, 0 failed")
        return status
    failed = 0
    work = functools.partial(_guarded, worker)
    with _progress(len(jobs), noun) as bar:
        for outcome in _outcomes(jobs, work, processes):
            if seen is not None:
                seen(outcome)
            for note in outcome.notes:
                say(f"{outcome.name}: {note}")
            for path in outcome.wrote:
                say(f"wrote {path}")
            for text in outcome.warnings:
                warning(f"{outcome.name}: {once(outcome.name, text)}")
            if outcome.error is not None:
                failed += 1
                error(f"{outcome.name}: {outcome.error}")
            bar.update()
    kept = f" ({current} current)" if current else ""
    say(f"{done} {len(jobs) - failed} of {len(jobs) + current} {noun}{kept}, {failed} failed")
    return Status.FAILED if failed else Status.OK


__all__ = ["Named", "Outcome", "default_jobs", "find_inputs", "once", "relative_to", "run"]
