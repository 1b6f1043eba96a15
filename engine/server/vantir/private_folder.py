"""Folders of this user's own below a folder that other users share.

The temporary folder is shared: another user may create DRVO/Logs there
first, or plant a link where the engine writes its pid file, and turn the
engine's writes against a file of ours. The plug-in guards the same folder
(it writes launcher.log there) with the same rules, so both refuse the same
folders:

- the base (the temporary folder) is trusted as it is, created when missing;
- each level below it is created 0700 when missing, and used only when it is
  a folder itself, not a link to one, owned by this user;
- files are created 0600 without following a link, and read or replaced only
  when they are regular files of this user.

On POSIX every level is reached through the descriptor of the one above, so
nothing can be swapped between a check and its use. On Windows the base is
the user's own temporary folder, whose access rights the levels inherit; a
link or junction in place of a level or file is refused there.
"""

from __future__ import annotations

import errno
import os
import stat
from pathlib import Path

POSIX = os.name == "posix"
_REPARSE_POINT = getattr(stat, "FILE_ATTRIBUTE_REPARSE_POINT", 0x400)
# A pid file is a number and a line break; anything longer is not ours.
_READ_LIMIT = 4096
# Flags that exist on POSIX only: never follow a link, never block on a FIFO
# or take a terminal planted in a file's place.
_NO_LINK = getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)
_NO_SURPRISE = getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
_LEVEL_FLAGS = getattr(os, "O_PATH", os.O_RDONLY | _NO_SURPRISE) | _NO_LINK


class RefusedFolder(OSError):
    """A level or file exists but is a link, not a folder or file, or another user's."""


def _refusal(code: int, path: Path, why: str) -> RefusedFolder:
    return RefusedFolder(code, why, str(path))


def _problem(info: os.stat_result, want_folder: bool) -> tuple[int, str]:
    """(errno, why) when the entry is not a folder (or file) of this user's own."""
    kind = "folder" if want_folder else "file"
    if stat.S_ISLNK(info.st_mode) or getattr(info, "st_file_attributes", 0) & _REPARSE_POINT:
        return errno.ELOOP, f"a link, not a {kind}"
    if want_folder and not stat.S_ISDIR(info.st_mode):
        return errno.ENOTDIR, "not a folder"
    if not want_folder and not stat.S_ISREG(info.st_mode):
        return errno.EPERM, "not a regular file"
    if POSIX and info.st_uid != os.geteuid():
        return errno.EPERM, f"another user's {kind}"
    return 0, ""


class PrivateFolder:
    """base/chain, made and checked level by level; use as a context manager."""

    def __init__(self, base: Path, chain: tuple[str, ...]) -> None:
        self.path = Path(base).joinpath(*chain)
        self._fd = -1
        for name in chain:
            if name in ("", ".", "..") or "/" in name or os.sep in name:
                raise ValueError(f"not a plain folder name: {name!r}")
        if POSIX:
            self._fd = self._open_posix(Path(base), chain)
        else:
            self._check_levels(Path(base), chain)

    def close(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1

    def __enter__(self) -> PrivateFolder:
        return self

    def __exit__(self, *_exc) -> None:
        self.close()

    def _open_posix(self, base: Path, chain: tuple[str, ...]) -> int:
        base.mkdir(parents=True, exist_ok=True)
        current = os.open(base, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        path = base
        try:
            for name in chain:
                path = path / name
                try:
                    os.mkdir(name, 0o700, dir_fd=current)
                except FileExistsError:
                    pass
                # O_PATH names the entry itself: a link is seen as a link, and
                # nothing planted there (a FIFO, a device) is opened for real.
                # Where there is no O_PATH, opening a link fails with ELOOP.
                try:
                    level = os.open(name, _LEVEL_FLAGS, dir_fd=current)
                except OSError as error:
                    if error.errno == errno.ELOOP:
                        raise _refusal(errno.ELOOP, path, "a link, not a folder") from None
                    raise
                os.close(current)
                current = level
                code, why = _problem(os.fstat(current), want_folder=True)
                if code:
                    raise _refusal(code, path, why)
        except BaseException:
            os.close(current)
            raise
        return current

    def _check_levels(self, base: Path, chain: tuple[str, ...]) -> None:
        base.mkdir(parents=True, exist_ok=True)
        path = base
        for name in chain:
            path = path / name
            try:
                path.mkdir()
            except FileExistsError:
                pass
            code, why = _problem(os.lstat(path), want_folder=True)
            if code:
                raise _refusal(code, path, why)

    def _at(self, name: str) -> dict:
        if name in ("", ".", "..") or "/" in name or os.sep in name:
            raise ValueError(f"not a plain file name: {name!r}")
        return {"dir_fd": self._fd} if POSIX else {}

    def _name(self, name: str) -> str | Path:
        return name if POSIX else self.path / name

    def replace_file(self, name: str, data: bytes) -> None:
        """Writes data to a fresh file and renames it over `name`.

        A reader never sees a half-written file, and whatever stood at `name`
        (a planted link too) is replaced, never written through.
        """
        at = self._at(name)
        partial = f".{name}.{os.getpid()}"
        try:
            os.unlink(self._name(partial), **at)
        except FileNotFoundError:
            pass
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | _NO_LINK
        fd = os.open(self._name(partial), flags, 0o600, **at)
        try:
            with os.fdopen(fd, "wb") as out:
                out.write(data)
            os.replace(self._name(partial), self._name(name), src_dir_fd=at.get("dir_fd"),
                       dst_dir_fd=at.get("dir_fd"))
        except BaseException:
            try:
                os.unlink(self._name(partial), **at)
            except OSError:
                pass
            raise

    def read_file(self, name: str) -> bytes:
        """The file's bytes; RefusedFolder when it is a link or not a file of ours."""
        at = self._at(name)
        try:
            fd = os.open(self._name(name), os.O_RDONLY | _NO_LINK | _NO_SURPRISE, **at)
        except OSError as error:
            if error.errno == errno.ELOOP:
                raise _refusal(errno.ELOOP, self.path / name, "a link, not a file") from None
            raise
        with os.fdopen(fd, "rb") as source:
            code, why = _problem(os.fstat(source.fileno()), want_folder=False)
            if not code and not POSIX:
                code, why = _problem(os.lstat(self.path / name), want_folder=False)
            if code:
                raise _refusal(code, self.path / name, why)
            return source.read(_READ_LIMIT)

    def remove_file(self, name: str) -> None:
        os.unlink(self._name(name), **self._at(name))
