#!/usr/bin/python3
"""A pass-through file system whose writes hang, as a hung network share's do.

    hang_fs.py BACKING MOUNT FLAG

Mounts the folder BACKING at MOUNT and serves it in the foreground until it
is unmounted. Every operation passes straight through to BACKING, except that
a write waits while the file FLAG exists (FLAG lies outside the mount): the
writer's system call then does not return, whatever it is, until FLAG is
removed; the first write held creates FLAG.held, so that a test knows that
a writer hangs now. A writer that is killed meanwhile is let go (the mount is made with
"intr" and the waiting write answers EINTR once interrupted), as a killable
network share lets its writers go; the bytes of that write are then not
written. Other calls (open, read, stat, listing) are never held.

Needs libfuse 2 (python3-fusepy) and the right to mount (root, or fusermount).
"""
import errno
import os
import sys
import time

import fusepy
from fusepy import FUSE, FuseOSError, Operations


class HangFs(Operations):
    def __init__(self, backing, flag):
        self.backing = os.path.realpath(backing)
        self.flag = flag

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def _wait_while_hung(self):
        if os.path.exists(self.flag):
            with open(self.flag + ".held", "a"):
                pass
        while os.path.exists(self.flag):
            if fusepy._libfuse.fuse_interrupted():
                raise FuseOSError(errno.EINTR)
            time.sleep(0.02)

    def __call__(self, op, *args):
        try:
            return super().__call__(op, *args)
        except OSError as error:
            raise FuseOSError(error.errno or errno.EIO)

    # Files and folders, passed through.
    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
                "st_atime", "st_mtime", "st_ctime", "st_ino", "st_dev")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                "f_files", "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times, follow_symlinks=False)

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def mknod(self, path, mode, dev):
        os.mknod(self._path(path), mode, dev)

    def unlink(self, path):
        os.unlink(self._path(path))

    def symlink(self, target, source):
        os.symlink(source, self._path(target))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    # Open files: the descriptor of the backing file is the handle.
    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self._wait_while_hung()
        # On a descriptor opened with O_APPEND, pwrite appends, as the
        # writer asked.
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: hang_fs.py BACKING MOUNT FLAG")
    backing, mount, flag = sys.argv[1:]
    FUSE(HangFs(backing, flag), mount, foreground=True, nothreads=False, intr=True)


if __name__ == "__main__":
    main()
