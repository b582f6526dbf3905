#!/usr/bin/env python3
"""Writes the benchmark's files into a mounted volume, then deletes some of them.

usage: photo_set.py MOUNT BASES-DIR PHOTOS DELETED SMALL-FILES

Photos go into camera folders (DCIM/100BENCH, 101BENCH, ... with 200 each); each is a base
JPEG with a comment segment of its own (a number and random padding), so every file differs
and sizes spread over about 1-2 MB while the pixels stay decodable. Small live files go into
docs/<n>/. Deletions come after every write. Prints one line per photo: state, size, name.
"""
import os
import random
import sys

mnt, bases_dir, photos, deleted, small_files = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])
rng = random.Random(2024)
bases = [open(os.path.join(bases_dir, n), "rb").read() for n in sorted(os.listdir(bases_dir))]


def photo(n):
    base = bases[n % len(bases)]
    payload = b"bench photo %d " % n + rng.randbytes(rng.randrange(1000, 60000))
    comment = b"\xff\xfe" + (len(payload) + 2).to_bytes(2, "big") + payload
    return base[:2] + comment + base[2:]  # right after the start-of-image marker


names = []
for n in range(photos):
    folder = f"{mnt}/DCIM/{100 + n // 200}BENCH"
    os.makedirs(folder, exist_ok=True)
    path = f"{folder}/IMG_{n:05d}.JPG"
    with open(path, "wb") as f:
        f.write(photo(n))
    names.append(path)

text = b"meeting notes, shopping lists and logs\n" * 60
for n in range(small_files):
    folder = f"{mnt}/docs/{n // 1000:02d}"
    if n % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/note{n:05d}.txt", "wb") as f:
        f.write(text[: 200 + (n * 37) % 2000])

gone = set(rng.sample(range(photos), min(deleted, photos)))
for n, path in enumerate(names):
    state = "deleted" if n in gone else "live"
    print(f"{state}\t{os.path.getsize(path)}\t{os.path.basename(path)}")
for n in sorted(gone):
    os.remove(names[n])
