"""Opening the files that zaviv_tools reads, and the one writer of every file it writes."""
import contextlib
import errno
import os
import signal
import stat
import threading
from typing import BinaryIO, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, TypeVar

from . import _native
from ._types import PathLike


def open_regular(path: PathLike) -> BinaryIO:
    """The regular file at path, open for reading. Anything else is not read: reading a
    FIFO could wait for ever and a device never end. Raises the OSError of the path
    (FileNotFoundError, PermissionError, IsADirectoryError), or OSError "Not a regular
    file" for a FIFO, device or socket."""
    name = os.fspath(path)
    # Opened without waiting (a FIFO would wait for a writer), then asked what it is.
    fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISDIR(mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
        if not stat.S_ISREG(mode):
            raise OSError(errno.EINVAL, "Not a regular file", name)
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


# --- what the writer did --------------------------------------------------------------------
#
# A file as one stat saw it: inode, size and time of last change of its content. A rename
# keeps all three, so the file put in place is known by them until someone writes it again.
Signature = Tuple[int, int, int]


def signature(st: os.stat_result) -> Signature:
    return (st.st_ino, st.st_size, st.st_mtime_ns)


# Within a `journal` block: each file put in place or removed, by absolute path, with its
# signature as written (None once removed); None outside one.
_journal: Optional[Dict[str, Optional[Signature]]] = None


@contextlib.contextmanager
def journal() -> Iterator[Dict[str, Optional[Signature]]]:
    """Within the block, every file that the writer of this process puts in place or
    removes is noted in the mapping given, by absolute path, with its signature as the
    writer left it (None: removed). A watcher tells its own writes from a user's save by
    it: a file that still has the noted signature is as the writer left it, whoever
    saved what else meanwhile."""
    global _journal
    outer, _journal = _journal, {}
    try:
        yield _journal
    finally:
        inner, _journal = _journal, outer
        if outer is not None:
            outer.update(inner)


def _note(path: str, written: Optional[Signature]) -> None:
    if _journal is not None:
        _journal[os.path.abspath(path)] = written


# --- writing -----------------------------------------------------------------------------
#
# What zaviv_tools writes goes into an output tree: a folder the user named (render's
# --out, gallery's -o, a build's folder of sheets) or the folder of a file the user named.
# The user's own path up to that root is followed as given; below it, nothing the tree
# holds is trusted: an archive may ship an out/ folder whose names are symbolic links to
# the user's files, or FIFOs that would make a write wait for ever. So below the root
# every folder is opened without following a link, and at the name itself a link, FIFO,
# device or socket is refused before anything is opened there.

# Tries at a fresh name for a new file before giving up: names are random, so a clash
# means another writer in the same folder, and a second clash is all but impossible.
NAME_TRIES = 16
# How a new file beside its target is opened: made here, for writing, through no link.
NEW_FILE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC | os.O_NOFOLLOW

_FOLDER = os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC


def _refused(path: str, mode: int) -> OSError:
    if stat.S_ISLNK(mode):
        return OSError(errno.ELOOP, "Symbolic link, not written through", path)
    return OSError(errno.EINVAL, "Not a regular file, not written into", path)


def _steps(path: str, top: str) -> List[str]:
    # The names that lead from the folder top down to path, which lies below it (both
    # normalized). Read off the path when it starts with top: relpath asks the system for
    # the working folder twice, for every file written.
    if path.startswith(top + os.sep) and top != os.curdir:
        return path[len(top) + 1:].split(os.sep)
    rest = os.path.relpath(path, top)
    steps = [] if rest == os.curdir else rest.split(os.sep)
    if steps and steps[0] == os.pardir:
        raise ValueError(f"{path} is not below {top}")
    return steps


def _below(path: str, root: Optional[PathLike]) -> Tuple[str, List[str], str]:
    # The root, the folders from it down to path's folder, and path's own name.
    target = os.path.normpath(path)
    top = (os.path.dirname(target) if root is None else os.path.normpath(os.fsdecode(root))) or os.curdir
    steps = _steps(target, top)
    if not steps:
        raise ValueError(f"{target} is the output folder itself, not a file in it")
    return top, steps[:-1], steps[-1]


def _open_below(name: str, folder: int) -> int:
    # The folder name inside folder, not followed through a link; made when missing.
    try:
        return os.open(name, _FOLDER | os.O_NOFOLLOW, dir_fd=folder)
    except FileNotFoundError:
        with contextlib.suppress(FileExistsError):
            os.mkdir(name, 0o777, dir_fd=folder)
        return os.open(name, _FOLDER | os.O_NOFOLLOW, dir_fd=folder)


def _open_top(top: str) -> int:
    # The output tree's root, followed as the user named it, made when missing.
    os.makedirs(top, exist_ok=True)
    return os.open(top, _FOLDER)


def _open_step(folder: int, part: str, path: str) -> int:
    # The folder part inside folder (path names it), not followed through a link and
    # made when missing. Raises OSError naming path for a link or a non-folder.
    try:
        return _open_below(part, folder)
    except OSError as e:
        if e.errno not in (errno.ELOOP, errno.ENOTDIR):
            raise
        mode = os.lstat(part, dir_fd=folder).st_mode
        if stat.S_ISLNK(mode):
            raise _refused(path, mode) from None
        raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), path) from None


def _open_folder(top: str, parts: Sequence[str]) -> int:
    """The folder top/parts..., open: top followed as the user named it (and made when
    missing), each folder below it opened without following a link and made when
    missing. Raises OSError naming the first link or non-folder on the way."""
    fd = _open_top(top)
    path = top
    try:
        for part in parts:
            path = os.path.join(path, part)
            below = _open_step(fd, part, path)
            # Kept before the old one is closed: an exception between the two steps
            # (a signal's, say) leaves one descriptor open, where the other order would
            # have the handler close one twice and report that in its place.
            fd, above = below, fd
            os.close(above)
    except BaseException:
        os.close(fd)
        raise
    return fd


def _close_all(fds: Sequence[int]) -> None:
    # Each closed once, also the rest when an exception (a signal's) comes after one.
    for i, fd in enumerate(fds):
        try:
            os.close(fd)
        except BaseException:
            _close_all(fds[i + 1:])
            raise


# The folders that `keeping` keeps open, by the output tree's root and the names below
# it; None outside a keeping block.
_kept: Optional[Dict[Tuple[str, Tuple[str, ...]], int]] = None


@contextlib.contextmanager
def keeping() -> Iterator[None]:
    """Within the block, every folder that the writer opens stays open, and what is
    written into it or below it later is reached from there: a piece of work (the
    outputs of one animation) opens each of its folders once, not once a file. The
    checks are those of a folder opened for one file: no link followed on the way, and
    a folder that another process replaces meanwhile is not followed into (the work
    stays in the folder that was opened). Closes them at the end; a block inside
    another keeps what the outer one keeps."""
    global _kept
    if _kept is not None:
        yield
        return
    _kept = {}
    try:
        yield
    finally:
        kept, _kept = _kept, None
        _close_all(list(kept.values()))


def _opened(kept: Dict[Tuple[str, Tuple[str, ...]], int], top: str, parts: Tuple[str, ...]) -> int:
    """_open_folder's folder, and every folder on the way, each kept in kept (and taken
    from there when it is)."""
    fd = kept.get((top, parts))
    if fd is None:
        # Kept as soon as it is open: whatever comes next (a signal's exception, say), the
        # end of the block closes it, once.
        if parts:
            above = _opened(kept, top, parts[:-1])
            kept[(top, parts)] = fd = _open_step(above, parts[-1], os.path.join(top, *parts))
        else:
            kept[(top, parts)] = fd = _open_top(top)
    return fd


@contextlib.contextmanager
def _folder(top: str, parts: Sequence[str]) -> Iterator[int]:
    # The folder top/parts..., open for the block: in a keeping block, kept open after it,
    # and the block given a descriptor of its own for it, so that a writer that outlives
    # the keeping block (one cut off by a signal before the with statement took it, and
    # closed only as its frames are freed) still removes its new file in that folder.
    fd = os.dup(_opened(_kept, top, tuple(parts))) if _kept is not None else _open_folder(top, parts)
    try:
        yield fd
    finally:
        os.close(fd)


@contextlib.contextmanager
def output_folder(folder: PathLike, root: Optional[PathLike] = None) -> Iterator[int]:
    """The folder, made when missing and open (its descriptor) for work by name inside it
    (dir_fd): below root (default: folder itself), no folder is followed through a
    symbolic link."""
    name = os.path.normpath(os.fsdecode(folder))
    top = name if root is None else os.path.normpath(os.fsdecode(root))
    with _folder(top, _steps(name, top)) as fd:
        yield fd


def _existing(name: str, folder: int, path: str) -> Optional[int]:
    # The mode of the regular file at name, None when there is none; raises for anything
    # else that stands there.
    try:
        mode = os.lstat(name, dir_fd=folder).st_mode
    except FileNotFoundError:
        return None
    if not stat.S_ISREG(mode):
        raise _refused(path, mode)
    return mode


def remove_below(folder: int, name: str, path: str) -> Optional[str]:
    """Removes the regular file name ("/" between its parts) below the open folder,
    opening each folder on the way without following a link, as the writer does: gives
    the part of name that is a symbolic link, which is left as it is (None when there is
    none). A name that is missing, or is no regular file, is left too. path is the
    folder's path, for the journal."""
    *parts, last = name.split("/")
    opened: List[int] = []
    try:
        at = folder
        for i, part in enumerate(parts):
            try:
                at = os.open(part, _FOLDER | os.O_NOFOLLOW, dir_fd=at)
            except OSError as e:
                if e.errno in (errno.ELOOP, errno.ENOTDIR) and stat.S_ISLNK(os.lstat(part, dir_fd=at).st_mode):
                    return "/".join(parts[:i + 1])
                return None
            opened.append(at)
        try:
            mode = os.lstat(last, dir_fd=at).st_mode
        except FileNotFoundError:
            return None
        if stat.S_ISLNK(mode):
            return name
        if stat.S_ISREG(mode):
            os.unlink(last, dir_fd=at)
            _note(os.path.join(path, name), None)
        return None
    finally:
        _close_all(opened)


@contextlib.contextmanager
def writing(path: PathLike, root: Optional[PathLike] = None, named: bool = False) -> Iterator[BinaryIO]:
    """The one way zaviv_tools writes a file: the block writes into a new file beside the
    target, which replaces the target in one rename once the block has ended and the file
    is closed. When the block raises (KeyboardInterrupt and SystemExit included) or the
    write fails, the new file is removed and the target stays as it was, byte for byte.

    root is the output tree's root (default: path's folder): below it no folder is
    followed through a symbolic link, and a link, FIFO, device or socket at path is
    refused (OSError naming it) before anything is opened or written. named=True is for
    a file that the user named on the command line as a command's output, where the
    command says that it may be a device (`--out /dev/stdout`): a link there is followed,
    and what is no regular file is written in place, since nothing could be renamed over
    it. The new file takes the permission bits of the file it replaces (a new target:
    0666 less the umask)."""
    # As text: a name that is not valid UTF-8 keeps its bytes as surrogates.
    target = os.fsdecode(path)
    if named:
        try:
            found: Optional[int] = os.stat(target).st_mode  # through a link, as the user named it
        except FileNotFoundError:
            found = None
        if found is not None and not stat.S_ISREG(found):
            with open(target, "wb") as f:
                yield f
            return
        target = os.path.realpath(target)
    top, parts, name = _below(target, root)
    with _folder(top, parts) as folder:
        mode = _existing(name, folder, target)
        with _replacing(folder, name, target, mode) as f:
            yield f


@contextlib.contextmanager
def _replacing(folder: int, name: str, path: str, mode: Optional[int]) -> Iterator[BinaryIO]:
    # The new file is made never through a symbolic link and never over an existing file,
    # with 0666 less the umask as the file it stands for would be. Its name is short and of
    # one length, so that a file of any legal name has room beside it.
    #
    # A signal's exception (SIGINT, or SIGTERM as the command and a batch's workers take
    # it) can come between any two steps of Python, in the main thread, whichever thread
    # the signal reached: blocking it here would hold back nothing once another thread
    # runs (the progress bar's monitor does). So the try that removes the new file begins
    # before the file is made, and removes it by name: an exception that came after the
    # open made the file, and before its descriptor was kept, leaves no file behind.
    made: List[str] = []  # the name of the new file, once an open may have made it
    try:
        fd = _new_beside(folder, path, made)
        temporary = made[0]
        with os.fdopen(fd, "wb") as f:
            yield f
            if mode is not None:
                os.fchmod(f.fileno(), stat.S_IMODE(mode))
            f.flush()
            written = None if _journal is None else signature(os.fstat(f.fileno()))
        os.replace(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
        _note(path, written)
    except BaseException:
        for temporary in made:
            with contextlib.suppress(OSError):
                os.unlink(temporary, dir_fd=folder)
        raise


def _new_beside(folder: int, path: str, made: List[str]) -> int:
    """A new file in folder, for the file path, open for writing (its descriptor); its
    name is appended to made before the open that may make it, so that the caller's
    cleanup finds it by name whatever exception comes after (see _replacing)."""
    return _fresh_name(path, made, lambda name: os.open(name, NEW_FILE, 0o666, dir_fd=folder))


T = TypeVar("T")


def _fresh_name(path: str, made: List[str], make: Callable[[str], T]) -> T:
    # make(name) with a fresh name for something beside path, appended to made first.
    for _ in range(NAME_TRIES):
        made.append(f".{os.urandom(6).hex()}.part")
        try:
            return make(made[-1])
        except FileExistsError:
            made.pop()
    raise FileExistsError(errno.EEXIST, "no free name for a new file", path)


def write_file(path: PathLike, data: bytes, root: Optional[PathLike] = None) -> None:
    """data as the whole of the file at path, through `writing` (root as there)."""
    with writing(path, root) as f:
        f.write(data)


def write_files(folder: PathLike, files: Sequence[Tuple[str, bytes]], root: Optional[PathLike] = None) -> None:
    """Each (name, data) of files as the whole of the file name in folder, in order, as
    write_file writes each (root as there), in one call of the extension's writer: a
    render's frames, a file's worth of Python apiece otherwise. A failure ends it: the
    files before stay written, the one that failed leaves nothing."""
    if not files:
        return
    base = os.fsdecode(folder)  # as given: each file is named in messages as write_file names it
    done: List[Tuple[str, Signature]] = []
    try:
        with output_folder(folder, root) as fd:
            _native.put_files(fd, list(files), base, _refused, done)
    finally:
        for path, written in done:
            _note(path, written)


# --- writing many files as one ------------------------------------------------------------


class _Prepared:
    # One file of write_all: its folder, its name there, its new file beside it and the
    # permission bits of the file it replaces (None for a new target).
    def __init__(self, folder: int, name: str, path: str, mode: Optional[int], was: Optional[bytes]) -> None:
        self.folder, self.name, self.path, self.mode, self.was = folder, name, path, mode, was
        self.temporary: Optional[str] = None
        self.backup: Optional[str] = None
        self.written: Optional[Signature] = None


def write_all(files: Sequence[Tuple[PathLike, bytes, Optional[bytes]]], root: Optional[PathLike] = None) -> None:
    """Writes every file of files (path, data, was) or none, through the same new files
    beside their targets that `writing` makes (root as there: default, each path's
    folder). was, when not None, is what the target held when the data was made from
    it: a target that holds anything else when its turn comes was changed meanwhile,
    and is not written over (OSError "Changed since it was read", as any failure).
    First every new file is written and closed; then each replaces its target
    in one rename, while the old file keeps a second name beside it (a hard link).
    When anything fails before the last rename (a write, a rename, a full disk), every
    target renamed so far gets its old file back by one rename of that second name (a
    new target is removed), and every new file is removed, so each file is as it was,
    byte for byte; then the failure is raised. A SIGINT or SIGTERM that comes while
    the renames run (in the main thread) undoes them the same way, and is then
    delivered. Only a process killed outright in the renames (SIGKILL, a power cut) can
    leave some files new and some old, with the old ones' second names beside them."""
    folders: Dict[Tuple[str, Tuple[str, ...]], int] = {}
    prepared: List[_Prepared] = []
    try:
        for path, data, was in files:
            target = os.fsdecode(path)
            top, parts, name = _below(target, root)
            key = (top, tuple(parts))
            if key not in folders:
                folders[key] = _open_folder(top, parts)
            one = _Prepared(folders[key], name, target, _existing(name, folders[key], target), was)
            prepared.append(one)
            made: List[str] = []
            try:
                fd = _new_beside(one.folder, target, made)
            finally:
                one.temporary = made[0] if made else None
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                if one.mode is not None:
                    os.fchmod(f.fileno(), stat.S_IMODE(one.mode))
                f.flush()
                one.written = None if _journal is None else signature(os.fstat(f.fileno()))
        _rename_all(prepared)
        for one in prepared:
            _note(one.path, one.written)
    finally:
        for one in prepared:
            for leftover in (one.temporary, one.backup):
                if leftover is not None:
                    with contextlib.suppress(OSError):
                        os.unlink(leftover, dir_fd=one.folder)
        for fd in folders.values():
            os.close(fd)


def _held(one: _Prepared) -> Optional[bytes]:
    # What the target holds now; None when there is none.
    try:
        fd = os.open(one.name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=one.folder)
    except FileNotFoundError:
        return None
    with os.fdopen(fd, "rb") as f:
        return f.read()


def _rename_all(prepared: Sequence[_Prepared]) -> None:
    # Each new file over its target, the old file kept under its second name until the
    # last rename is done; on a failure, the renamed ones put back in reverse order. A
    # SIGINT or SIGTERM meanwhile undoes them too, and is delivered once they are undone.
    done: List[_Prepared] = []
    with _signals_held() as signals:
        try:
            for one in prepared:
                if signals:
                    raise _Undo()
                assert one.temporary is not None
                # Checked again, as late as can be: the target may have become a link, or
                # been saved by someone else, since it was read.
                _existing(one.name, one.folder, one.path)
                if one.was is not None and _held(one) != one.was:
                    raise OSError(errno.EAGAIN, "Changed since it was read, not written over", one.path)
                if one.mode is not None:
                    _second_name(one)
                os.replace(one.temporary, one.name, src_dir_fd=one.folder, dst_dir_fd=one.folder)
                one.temporary = None
                done.append(one)
        except BaseException as e:
            for one in reversed(done):
                if one.backup is not None:
                    os.replace(one.backup, one.name, src_dir_fd=one.folder, dst_dir_fd=one.folder)
                    one.backup = None
                else:
                    os.unlink(one.name, dir_fd=one.folder)
            if not isinstance(e, _Undo):
                raise


def _second_name(one: _Prepared) -> None:
    # The old file's second name (a hard link), the same kind of name as a new file's:
    # what an undo renames back.
    made: List[str] = []
    try:
        _fresh_name(one.path, made, lambda backup: os.link(
            one.name, backup, src_dir_fd=one.folder, dst_dir_fd=one.folder, follow_symlinks=False))
    finally:
        one.backup = made[0] if made else None


class _Undo(Exception):
    """A signal came while the renames ran: they are undone, then it is delivered."""


@contextlib.contextmanager
def _signals_held() -> Iterator[List[int]]:
    """SIGINT and SIGTERM taken into a list while the block runs (in the main thread,
    where Python runs its handlers; blocking them would hold back nothing once another
    thread runs), then delivered to the handlers that were there before."""
    caught: List[int] = []
    if threading.current_thread() is not threading.main_thread():
        yield caught
        return
    previous = {s: signal.signal(s, lambda signum, frame: caught.append(signum))
                for s in (signal.SIGINT, signal.SIGTERM)}
    try:
        yield caught
    finally:
        for s, handler in previous.items():
            signal.signal(s, handler)
        for signum in caught[:1]:
            signal.raise_signal(signum)
