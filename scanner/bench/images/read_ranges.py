#!/usr/bin/env python3
"""The bytes a scan must read, and a plain sequential read of them as the reference.

usage: read_ranges.py RANGES-FILE [DEVICE-OR-IMAGE [DATA-BYTES]]

RANGES-FILE holds "offset length" lines (vantrel-scan --plain --read-log): every request the
scan logic makes. Prints the distinct bytes they cover; with a device, also reads exactly those
bytes in ascending order in reads of up to 1 MiB (what `dd` over each range would do, the
kernel's read-ahead off as the scanner has it) and prints the seconds it took.

With DATA-BYTES, the requests of at least that many bytes count as files' data, the others as
the bookkeeping that leads to them (folders, FAT blocks): the bookkeeping is read first and the
data after it, each in ascending order, and the seconds of each are printed too
("seconds_bookkeeping", "seconds_data"). That is the floor of a walk that can read no file
before the folder listing it was read, when the files are listed by the last folders it reads.
"""
import os
import sys
import time


def merge(ranges):
    merged = []
    for start, end in sorted(ranges):
        if merged and start <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], end)
        else:
            merged.append([start, end])
    return merged


def read_once(fd, merged):
    began = time.monotonic()
    for start, end in merged:
        at = start
        while at < end:
            n = len(os.pread(fd, min(1 << 20, end - at), at))
            if n == 0:
                break
            at += n
    return time.monotonic() - began


requests = []
with open(sys.argv[1]) as f:
    for line in f:
        offset, length = map(int, line.split())
        requests.append((offset, offset + length))
merged = merge(requests)
print(f"distinct_bytes {sum(end - start for start, end in merged)}")
print(f"ranges {len(merged)}")
if len(sys.argv) > 2:
    fd = os.open(sys.argv[2], os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_RANDOM)
    if len(sys.argv) > 3:
        data_bytes = int(sys.argv[3])
        data = merge(r for r in requests if r[1] - r[0] >= data_bytes)
        bookkeeping = merge(r for r in requests if r[1] - r[0] < data_bytes)
        first = read_once(fd, bookkeeping)
        second = read_once(fd, data)
        print(f"seconds_bookkeeping {first:.2f}")
        print(f"seconds_data {second:.2f}")
        print(f"seconds {first + second:.2f}")
    else:
        print(f"seconds {read_once(fd, merged):.2f}")
