#!/usr/bin/env bash
# A FAT32 card of BENCH_CLIPS (50) deleted camera clips of 200,000,000 bytes each, for the video
# benchmark, made without writing 10 GB: one real clip (ffmpeg: 640x360 H.264 with AAC sound, 20 s,
# its index after the frames as cameras write it) has its chunks spread evenly over a media data
# box of the full size and its chunk offsets moved to match; the card image is sparse, holding
# only the clips' headers, chunks and indexes, and its root directory the deleted entries,
# written straight into the volume mkfs.fat made. Remade only when the settings or this script
# change: usage make_video_card.sh OUTPUT-DIR
set -euo pipefail
out=${1:?usage: make_video_card.sh OUTPUT-DIR}
count=${BENCH_CLIPS:-50}
clip_bytes=200000000
recipe="$(sha256sum "$0" | cut -d' ' -f1) $count"
card="$out/videos-card.img"
if [ -f "$card" ] && [ -f "$out/.videos-made-from" ] && [ "$(cat "$out/.videos-made-from")" = "$recipe" ]; then exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

ffmpeg -v error -y -nostdin -f lavfi -i "testsrc2=size=640x360:rate=25:duration=20,noise=alls=20:allf=t" \
  -f lavfi -i "sine=frequency=440:duration=20" -c:v libx264 -preset ultrafast -b:v 3M \
  -pix_fmt yuv420p -c:a aac -b:a 96k "$work/clip.mp4"

rm -f "$card"
# 32 KiB clusters; room for the clips and a little more.
truncate -s $(( (count * clip_bytes) / 1024 / 1024 + 256 ))M "$card"
mkfs.fat -F 32 -s 64 "$card" >/dev/null
python3 - "$work/clip.mp4" "$card" "$count" "$clip_bytes" <<'PY'
import struct, sys
src, card, count, clip_bytes = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(src, "rb").read()

def boxes(buf, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", buf[at:at + 8])
        yield kind, at, size
        at += size

top = {kind: (at, size) for kind, at, size in boxes(data, 0, len(data))}
ftyp = data[top[b"ftyp"][0]:top[b"ftyp"][0] + top[b"ftyp"][1]]
moov = bytearray(data[top[b"moov"][0]:top[b"moov"][0] + top[b"moov"][1]])
mdat_at, mdat_size = top[b"mdat"]

# Every 'stco' entry of every track, with where it stands in the index.
entries = []
at = moov.find(b"stco")
while at != -1:
    n = struct.unpack(">I", moov[at + 8:at + 12])[0]
    entries += [(struct.unpack(">I", moov[at + 12 + 4 * i:at + 16 + 4 * i])[0], at + 12 + 4 * i)
                for i in range(n)]
    at = moov.find(b"stco", at + 4)
entries.sort()
# A chunk runs to the next one (ffmpeg writes them back to back).
ends = [o for o, _ in entries[1:]] + [mdat_at + mdat_size]
chunks = [(o, e - o, where) for (o, where), e in zip(entries, ends)]

mdat_start = len(ftyp) + 8
mdat_end = clip_bytes - len(moov)
spacing = (mdat_end - mdat_start) // len(chunks)
assert spacing >= max(length for _, length, _ in chunks)
placed = []
for j, (old, length, where) in enumerate(chunks):
    new = mdat_start + j * spacing
    struct.pack_into(">I", moov, where, new)
    placed.append((new, data[old:old + length]))

with open(card, "r+b") as f:
    boot = f.read(512)
    bps, spc = struct.unpack_from("<HB", boot, 11)
    reserved, fats = struct.unpack_from("<HB", boot, 14)
    fat_sectors = struct.unpack_from("<I", boot, 36)[0]
    root = struct.unpack_from("<I", boot, 44)[0]
    cluster = bps * spc
    heap = (reserved + fats * fat_sectors) * bps
    per_clip = (clip_bytes + cluster - 1) // cluster
    entries = b""
    for i in range(count):
        first = root + 1 + i * per_clip
        base = heap + (first - 2) * cluster
        f.seek(base)
        f.write(ftyp + struct.pack(">I4s", mdat_end - len(ftyp), b"mdat"))
        for offset, chunk in placed:
            f.seek(base + offset)
            f.write(chunk)
        f.seek(base + mdat_end)
        f.write(moov)
        name = b"\xe5" + b"ID_%04d" % (i + 1) + b"MP4"
        entries += struct.pack("<11sBBBHHHHHHHI", name, 0x20, 0, 0, 0, 0, 0,
                               first >> 16, 0, 0, first & 0xFFFF, clip_bytes)
    # The root directory's own cluster: 50 deleted entries, then the end of the directory.
    f.seek(heap + (root - 2) * cluster)
    f.write(entries + bytes(32))
PY
echo "$recipe" >"$out/.videos-made-from"
