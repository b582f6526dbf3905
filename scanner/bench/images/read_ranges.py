#!/usr/bin/env python3
"""The bytes a scan must read, and a plain sequential read of them as the reference.

usage: read_ranges.py RANGES-FILE [DEVICE-OR-IMAGE]

RANGES-FILE holds "offset length" lines (vantrel-scan --plain --read-log): every 4096-byte
block the scan logic asks for. Prints the distinct bytes they cover; with a device, also reads
exactly those bytes in ascending order in reads of up to 1 MiB (what `dd` over each range
would do, the kernel's read-ahead off as the scanner has it) and prints the seconds it took.
"""
import os
import sys
import time

ranges = []
with open(sys.argv[1]) as f:
    for line in f:
        offset, length = map(int, line.split())
        ranges.append((offset, offset + length))
ranges.sort()
merged = []
for start, end in ranges:
    if merged and start <= merged[-1][1]:
        merged[-1][1] = max(merged[-1][1], end)
    else:
        merged.append([start, end])
total = sum(end - start for start, end in merged)
print(f"distinct_bytes {total}")
print(f"ranges {len(merged)}")
if len(sys.argv) > 2:
    fd = os.open(sys.argv[2], os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_RANDOM)
    began = time.monotonic()
    for start, end in merged:
        at = start
        while at < end:
            n = len(os.pread(fd, min(1 << 20, end - at), at))
            if n == 0:
                break
            at += n
    print(f"seconds {time.monotonic() - began:.2f}")
