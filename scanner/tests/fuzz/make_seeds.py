#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made from the real-tool fixture images and a few crafted
cases: make_seeds.py FIXTURES-DIR OUTPUT-DIR writes OUTPUT-DIR/<target>/<seed> files.

Volumes are written in the sparse form of sparse_image.h (length, then the non-zero 512-byte
sectors of the volume, boot sector first). The files the image scripts wrote (the .data folders
beside the images) seed the decoders and the checks, behind the byte that picks the extension.
"""
import io
import os
import pathlib
import struct
import sys
import zipfile
import zlib

SECTOR = 512
MAX_SPARSE_SEED = 4 << 20
EXTENSIONS = [".jpg", ".png", ".gif", ".bmp", ".tif", ".raf", ".cr2", ".cr3", ".arw", ".nef",
              ".dng", ".mov", ".mp4", ".avi", ".doc", ".xls", ".ppt", ".pdf", ".rtf", ".zip",
              ".jpeg", ".tiff", ".webp", ".heic", ".heif", ".avif", ".docx", ".xlsx", ".pptx",
              ".mts", ".m2ts"]


def filesystem_of(boot):
    if boot[3:11] == b"EXFAT   ":
        return "exfat"
    if boot[3:11] == b"NTFS    ":
        return "ntfs"
    if boot[82:90] == b"FAT32   ":
        return "fat32"
    if boot[54:62] in (b"FAT12   ", b"FAT16   ") and boot[510:512] == b"\x55\xaa":
        return "fat12_16"
    return None


def volume_starts(image):
    """Byte offsets of the volumes: the disk start, the MBR entries, the GPT entries."""
    with open(image, "rb") as f:
        head = f.read(64 * SECTOR)
    starts = [0]
    if head[510:512] == b"\x55\xaa":
        for i in range(4):
            entry = head[446 + 16 * i: 462 + 16 * i]
            if entry[4] not in (0, 0xEE):
                starts.append(struct.unpack_from("<I", entry, 8)[0] * SECTOR)
    if head[SECTOR:SECTOR + 8] == b"EFI PART":
        entries_lba, count, size = struct.unpack_from("<QII", head, SECTOR + 72)
        with open(image, "rb") as f:
            f.seek(entries_lba * SECTOR)
            table = f.read(count * size)
        for i in range(count):
            first = struct.unpack_from("<Q", table, i * size + 32)[0]
            if any(table[i * size: i * size + 16]):
                starts.append(first * SECTOR)
    return starts


def first_boot_sector(image):
    """Where the first recognised boot sector lies (any partitioning, any sector size)."""
    with open(image, "rb") as f:
        data = f.read(128 << 20)
    for start in range(0, len(data) - SECTOR + 1, SECTOR):
        if filesystem_of(data[start:start + SECTOR]):
            return start
    return None


def wanted_sectors(boot):
    """The sectors of an NTFS volume worth keeping: the boot sector and the start of the MFT
    (its log and spacer files would make the seed tens of megabytes); everything elsewhere."""
    if filesystem_of(boot) != "ntfs":
        return None
    bps = struct.unpack_from("<H", boot, 11)[0]
    cluster = bps * boot[13]
    mft = struct.unpack_from("<Q", boot, 48)[0] * cluster // SECTOR
    return lambda index: index == 0 or mft <= index < mft + (256 << 10) // SECTOR


def data_sectors(f, start, size):
    """The sector numbers from `start` that may hold data: holes of a sparse image read as
    zeros and are stepped over without reading (fixture cards are mostly holes)."""
    at, end = start, start + size
    while at < end:
        try:
            at = os.lseek(f.fileno(), at, os.SEEK_DATA)
        except OSError:  # only a hole follows
            return
        if at >= end:
            return
        hole = min(os.lseek(f.fileno(), at, os.SEEK_HOLE), end)
        yield from range((at - start) // SECTOR, (hole - start + SECTOR - 1) // SECTOR)
        at = start + (hole - start + SECTOR - 1) // SECTOR * SECTOR


def sparse_volume(image, start):
    size = image.stat().st_size - start
    out = bytearray(struct.pack("<Q", size))
    with open(image, "rb") as f:
        f.seek(start)
        keep = wanted_sectors(f.read(SECTOR))
        for index in data_sectors(f, start, size):
            f.seek(start + index * SECTOR)
            sector = f.read(SECTOR)
            if len(sector) < SECTOR:
                break
            if any(sector) and (keep is None or keep(index)):
                out += struct.pack("<I", index) + sector
    return bytes(out)


def write(out, target, name, data):
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def zip_archive(entries, comment=b"", force_zip64=False):
    """An archive written by Python's zipfile; force_zip64 makes it write the 64-bit end
    record and locator it otherwise keeps for large archives."""
    limit = zipfile.ZIP_FILECOUNT_LIMIT
    if force_zip64:
        zipfile.ZIP_FILECOUNT_LIMIT = 0
    try:
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
            for name, text in entries:
                z.writestr(name, text)
            z.comment = comment
        return buffer.getvalue()
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = limit


def gpt_disk(boot, sector_size):
    """A small GPT disk (protective MBR, header, one entry) with `boot` at its partition."""
    first_lba = 40 if sector_size == 512 else 6
    entries = bytearray(128 * 4)
    entries[0:16] = bytes(range(1, 17))  # type GUID: anything non-zero
    struct.pack_into("<QQ", entries, 32, first_lba, first_lba + 100)
    header = bytearray(92)
    header[0:8] = b"EFI PART"
    struct.pack_into("<IIIIQQQQ", header, 8, 0x10000, 92, 0, 0, 1, 200, first_lba, first_lba + 150)
    struct.pack_into("<QIII", header, 72, 2, 4, 128, zlib.crc32(entries))
    struct.pack_into("<I", header, 16, zlib.crc32(header))
    disk = bytearray(first_lba * sector_size + SECTOR)
    disk[446 + 4] = 0xEE
    struct.pack_into("<II", disk, 446 + 8, 1, 0xFFFFFFFF)
    disk[510:512] = b"\x55\xaa"
    disk[sector_size: sector_size + 92] = header
    disk[2 * sector_size: 2 * sector_size + len(entries)] = entries
    disk[first_lba * sector_size:] = boot
    return bytes(disk)


def mbr_disk(boot, lba=63):
    disk = bytearray(lba * SECTOR + SECTOR)
    disk[446 + 4] = 0x0C
    struct.pack_into("<II", disk, 446 + 8, lba, 1000)
    disk[510:512] = b"\x55\xaa"
    disk[lba * SECTOR:] = boot
    return bytes(disk)


def main():
    fixtures, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    boots = {}
    for image in sorted(fixtures.glob("*/*.img")):
        for start in volume_starts(image) + [first_boot_sector(image) or 0]:
            with open(image, "rb") as f:
                f.seek(start)
                boot = f.read(SECTOR)
            fs = filesystem_of(boot)
            if fs is None:
                continue
            boots.setdefault(fs, boot)
            seed = sparse_volume(image, start)
            if len(seed) <= MAX_SPARSE_SEED:
                write(out, fs + "_scan_fuzz", image.stem, seed)
                write(out, "deep_sweep_fuzz", image.stem, seed)
            break

    for fs, boot in boots.items():
        write(out, "volume_locator_fuzz", fs + "-superfloppy", boot)
        write(out, "volume_locator_fuzz", fs + "-mbr", mbr_disk(boot))
        write(out, "volume_locator_fuzz", fs + "-gpt512", gpt_disk(boot, 512))
        write(out, "volume_locator_fuzz", fs + "-gpt4096", gpt_disk(boot, 4096))

    # The first byte picks the family, in the order of the table of families.
    families = [(".jpg", ".jpeg"), (".heic", ".heif", ".avif", ".cr3", ".mp4", ".mov"),
                (".tif", ".tiff", ".nef", ".dng", ".arw", ".cr2"), (".png",), (".gif",),
                (".webp", ".avi"), (".raf",), (".bmp",), (".mts", ".m2ts"), (".pdf",),
                (".docx", ".xlsx", ".pptx", ".zip"), (".doc", ".xls", ".ppt"), (".rtf",)]
    for pick, extensions in enumerate(families):
        for path in sorted(fixtures.glob("*/*.data/*")):
            if path.suffix.lower() in extensions and path.is_file():
                write(out, "file_format_fuzz", path.suffix[1:].lower(),
                      bytes([pick]) + path.read_bytes()[:1 << 20])
                break

    files = {}
    for path in sorted(fixtures.glob("*/*.data/*")):
        ext = path.suffix.lower()
        if ext in EXTENSIONS and path.is_file():
            files.setdefault(ext, path.read_bytes())
    for ext, data in files.items():
        pick = bytes([EXTENSIONS.index(ext)])
        write(out, "structure_checks_fuzz", ext[1:], pick + data)
        if ext in (".jpg", ".jpeg", ".png", ".gif"):
            write(out, "common_image_fuzz", ext[1:], b"\x01" + data)
        if ext in (".cr2", ".nef", ".arw", ".dng", ".raf", ".tif", ".tiff"):
            write(out, "embedded_preview_fuzz", ext[1:], data)
        if ext in (".docx", ".xlsx", ".pptx", ".zip"):
            write(out, "zip_ooxml_fuzz", ext[1:], data)

    # The pictures made by their own encoders (fixtures/images.d/pictures.sh), intact ones only.
    for path in sorted(fixtures.glob("pictures/files/*")):
        ext = path.suffix.lower()
        target = {".heic": "heif", ".heif": "heif", ".avif": "avif", ".webp": "webp",
                  ".tif": "tiff", ".tiff": "tiff"}.get(ext)
        damaged = any(word in path.stem for word in ("truncated", "overwritten", "zeroed"))
        if target and not damaged and path.stat().st_size <= 1 << 20:
            write(out, target + "_decoder_fuzz", path.name, path.read_bytes())
        if target == "tiff" and not damaged and path.stat().st_size <= 1 << 20:
            tiff = families.index((".tif", ".tiff", ".nef", ".dng", ".arw", ".cr2"))
            write(out, "file_format_fuzz", path.name, bytes([tiff]) + path.read_bytes())

    # The clips made by ffmpeg (fixtures/images.d/videos.sh), intact and damaged: the first byte
    # picks AVI (1), a transport stream (4) or MP4/MOV (0).
    for path in sorted(fixtures.glob("videos/files/*")):
        pick = {".avi": b"\x01", ".mts": b"\x04", ".m2ts": b"\x04"}.get(path.suffix.lower(), b"\x00")
        write(out, "video_check_fuzz", path.name, pick + path.read_bytes())
        # The camcorder clips seed their family of files found by content too.
        if path.suffix.lower() in (".mts", ".m2ts"):
            write(out, "file_format_fuzz", path.name,
                  bytes([families.index((".mts", ".m2ts"))]) + path.read_bytes()[:1 << 20])

    docx = [("[Content_Types].xml", "<Types/>"), ("word/document.xml", "<w:document/>")]
    write(out, "zip_ooxml_fuzz", "docx-python", zip_archive(docx))
    write(out, "zip_ooxml_fuzz", "docx-zip64", zip_archive(docx, force_zip64=True))
    write(out, "zip_ooxml_fuzz", "comment", zip_archive([("a.txt", "a")], comment=b"c" * 40))
    padded = bytearray(zip_archive([("xl/workbook.xml", "<w/>"), ("[Content_Types].xml", "")]))
    end = len(padded) - 22
    size = struct.unpack_from("<I", padded, end + 12)[0]
    struct.pack_into("<I", padded, end + 12, size + 10)  # the size field reaches into the end record
    write(out, "zip_ooxml_fuzz", "xlsx-size-into-end", bytes(padded))

    # 8x8 two-colour chequerboard; every pixel code follows a clear code.
    gif = bytes.fromhex(
        "47494638396108000800800000000000ffffff2c00000000080008000002310443300443300cc1100cc1100"
        "443300443300cc1100cc1100443300443300cc1100cc1100443300443300cc1100cc11005003b")
    write(out, "common_image_fuzz", "gif", b"\x01" + gif)
    write(out, "structure_checks_fuzz", "gif", bytes([EXTENSIONS.index(".gif")]) + gif)

    bmp = bytearray(54 + 8 * 8 * 3)
    bmp[0:2] = b"BM"
    struct.pack_into("<IiiHHI", bmp, 14, 40, 8, 8, 1, 24, 0)
    struct.pack_into("<I", bmp, 10, 54)
    write(out, "bmp_decoder_fuzz", "8x8-24bit", bytes(bmp))
    write(out, "common_image_fuzz", "bmp", b"\x00" + bytes(bmp))
    write(out, "structure_checks_fuzz", "bmp", bytes([EXTENSIONS.index(".bmp")]) + bytes(bmp))

    for name, text in {
        "plain": b'{"create_url":"https://example.invalid/api/create.php"}',
        "case": b'{"Create_URL":"a","CREATE_URL":"b","other":[1,{"x":null}]}',
        "wrong-type": b'{"create_url":17,"x":"\\u00e9\\ud83d\\ude00"}',
        "lone-surrogate-huge-number": b'{"create_url":"a\\ud800","n":[1e999,-0.5E-999]}',
    }.items():
        write(out, "config_json_fuzz", name, text)
    for name, text in {
        "reply": b'{"ok":true,"token":"T-1","result_url":"https://r.invalid/x","report_url":"https://r.invalid/r"} trailing',
        "failed": b'{"ok":false,"error":"busy"}',
    }.items():
        write(out, "session_json_fuzz", name, text)
    for name, text in {
        "thumb": b"/preview/thumb-1.jpg",
        "dotdot": b"/preview/../thumb-2.jpg",
        "backslash": b"/preview/..\\thumb-2.jpg",
        "share": b"/preview/\\\\host\\share\\thumb-1.jpg",
    }.items():
        write(out, "preview_route_fuzz", name, text)
    for name, text in {
        "body": b"application/x-www-form-urlencoded\xffindex=3&x=%41\xffindex=4",
        "query": b"text/plain\xff\xffa=b&index=-12",
        "bad": b"\xff\xffindex=%zz&index=+9",
    }.items():
        write(out, "form_fuzz", name, text)


if __name__ == "__main__":
    main()
