"""Opening the files that zaviv_tools reads."""
import errno
import os
import stat
from typing import BinaryIO, Union

PathLike = Union[str, "os.PathLike[str]"]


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
