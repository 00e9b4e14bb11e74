"""Opening the files that zaviv_tools reads, and the one writer of every file it writes."""
import contextlib
import errno
import os
import signal
import stat
from typing import BinaryIO, Iterator, Optional, Tuple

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


# Tries at a fresh name for a new file before giving up: names are random, so a clash
# means another writer in the same folder, and a second clash is all but impossible.
NAME_TRIES = 16


def _create_beside(folder: str, name: str) -> Tuple[int, str]:
    """A new file in folder, named after name, open for writing: its descriptor and path.
    Made with 0666 less the umask, as the file it stands for would be; never through a
    symbolic link and never over an existing file."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC | os.O_NOFOLLOW
    for _ in range(NAME_TRIES):
        temporary = os.path.join(folder, f".{name}.{os.urandom(6).hex()}.part")
        try:
            return os.open(temporary, flags, 0o666), temporary
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no free name for a new file", os.path.join(folder, name))


@contextlib.contextmanager
def writing(path: PathLike) -> Iterator[BinaryIO]:
    """The one way zaviv_tools writes a file: the block writes into a new file beside the
    target, which replaces the target in one rename once the block has ended and the file
    is closed. When the block raises (KeyboardInterrupt and SystemExit included) or the
    write fails, the new file is removed and the target stays as it was, byte for byte.

    The new file takes the permission bits of the file it replaces (a new target: 0666
    less the umask). A symbolic link is kept: the file it names is replaced. A target
    that exists and is no regular file (a device such as /dev/null) is written in place,
    since nothing could be renamed over it."""
    # As text: a name that is not valid UTF-8 keeps its bytes as surrogates.
    target = os.fsdecode(path)
    mode: Optional[int] = None
    try:
        found = os.lstat(target).st_mode
        if stat.S_ISLNK(found):
            target = os.path.realpath(target)
            found = os.stat(target).st_mode
        mode = found
    except FileNotFoundError:
        pass
    if mode is not None and not stat.S_ISREG(mode):
        with open(target, "wb") as f:
            yield f
        return
    folder, name = os.path.split(target)
    # A signal's exception (a batch's workers end on SIGINT and SIGTERM by raising) must
    # not come between the new file's creation and the try that removes it: the signals
    # wait while it is made, and arrive inside the try.
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    try:
        fd, temporary = _create_beside(folder or os.curdir, name)
    except BaseException:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        raise
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        with os.fdopen(fd, "wb") as f:
            yield f
            if mode is not None:
                os.fchmod(f.fileno(), stat.S_IMODE(mode))
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def write_file(path: PathLike, data: bytes) -> None:
    """data as the whole of the file at path, through `writing`."""
    with writing(path) as f:
        f.write(data)
