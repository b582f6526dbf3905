#!/usr/bin/python3
"""A card in trouble, served through FUSE: one image (file or block device) appears read-only as
MOUNTPOINT/NAME, and the kernel passes every read of it straight to this server (direct I/O, no
page cache), which answers as a failing card would:

  --bad BLOCK[,BLOCK...]   4 KiB blocks (numbered from the image's start) that answer EIO to any
  --bad-list FILE          read touching them; FILE holds one block number a line
  --gone-after BYTES       once BYTES have been served, every read answers --gone-errno (ENODEV,
                           a card pulled from its reader)
  --slow START:LENGTH:SECONDS  each read touching those bytes waits SECONDS first
  --stats FILE             written at unmount: reads answered, bytes served, bad-block answers,
                           answers after the card went

A bad read costs the source the same bytes as a good one, so a throttled source (bench) answers
both as fast. Runs in the foreground until unmounted (fusermount -u MOUNTPOINT).
Needs Debian's python3-fusepy (module fusepy) and /dev/fuse.
"""
import argparse
import errno
import json
import os
import stat
import sys
import threading
import time

import fusepy

BLOCK = 4096


class FailingImage(fusepy.Operations):
    use_ns = True

    def __init__(self, args):
        self.fd = os.open(args.image, os.O_RDONLY | os.O_CLOEXEC)
        self.size = os.lseek(self.fd, 0, os.SEEK_END)
        # The scanner reads what it needs; read-ahead of the source would blur a throttled
        # comparison between runs.
        os.posix_fadvise(self.fd, 0, 0, os.POSIX_FADV_RANDOM)
        self.name = args.name
        self.bad = set(args.bad)
        self.gone_after = args.gone_after
        self.gone_errno = getattr(errno, args.gone_errno)
        self.slow = args.slow
        self.stats_path = args.stats
        self.mutex = threading.Lock()
        self.stats = {"reads": 0, "bytes": 0, "bad_answers": 0, "gone_answers": 0}
        self.served = 0
        self.started = time.time()

    def getattr(self, path, fh=None):
        now = int(self.started * 1e9)
        times = {"st_atime": now, "st_mtime": now, "st_ctime": now}
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o555, st_nlink=2, **times)
        if path == "/" + self.name:
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=self.size,
                        st_blocks=(self.size + 511) // 512, **times)
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        if path != "/":
            raise fusepy.FuseOSError(errno.ENOTDIR)
        return [".", "..", self.name]

    def open(self, path, flags):
        if path != "/" + self.name:
            raise fusepy.FuseOSError(errno.ENOENT)
        if flags & os.O_ACCMODE != os.O_RDONLY:
            raise fusepy.FuseOSError(errno.EROFS)
        return 0

    def read(self, path, size, offset, fh):
        size = max(0, min(size, self.size - offset))
        with self.mutex:
            self.stats["reads"] += 1
            if self.gone_after is not None and self.served >= self.gone_after:
                self.stats["gone_answers"] += 1
                raise fusepy.FuseOSError(self.gone_errno)
            self.served += size
        if self.slow and size:
            start, length, seconds = self.slow
            if offset < start + length and start < offset + size:
                time.sleep(seconds)
        data = os.pread(self.fd, size, offset)
        if size and any(b in self.bad for b in range(offset // BLOCK, (offset + size - 1) // BLOCK + 1)):
            with self.mutex:
                self.stats["bad_answers"] += 1
            raise fusepy.FuseOSError(errno.EIO)
        with self.mutex:
            self.stats["bytes"] += len(data)
        return data

    def statfs(self, path):
        return dict(f_bsize=BLOCK, f_frsize=BLOCK, f_blocks=(self.size + BLOCK - 1) // BLOCK,
                    f_bfree=0, f_bavail=0, f_files=1, f_ffree=0, f_namemax=255)

    def destroy(self, path):
        if self.stats_path:
            with self.mutex, open(self.stats_path, "w") as out:
                json.dump(self.stats, out)
                out.write("\n")
        os.close(self.fd)


def blocks(text):
    return [int(b) for b in text.split(",") if b.strip()]


def slow_range(text):
    start, length, seconds = text.split(":")
    return int(start), int(length), float(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image")
    parser.add_argument("mountpoint")
    parser.add_argument("--name", default="card.img")
    parser.add_argument("--bad", type=blocks, default=[])
    parser.add_argument("--bad-list")
    parser.add_argument("--gone-after", type=int)
    parser.add_argument("--gone-errno", default="ENODEV", choices=["ENODEV", "ENXIO", "ENOMEDIUM", "EIO"])
    parser.add_argument("--slow", type=slow_range)
    parser.add_argument("--stats")
    args = parser.parse_args()
    if args.bad_list:
        with open(args.bad_list) as listing:
            args.bad += [int(line) for line in listing if line.strip()]
    server = FailingImage(args)
    # direct_io: every read reaches the server, so a bad block fails each read that touches it
    # instead of a cached neighbour hiding it or read-ahead failing a read that did not touch it.
    fusepy.FUSE(server, args.mountpoint, foreground=True, ro=True, direct_io=True,
                fsname="failing-card", subtype="failing-card")


if __name__ == "__main__":
    sys.exit(main())
