// NTFS boot sector fields read (offsets from the start of the 512-byte boot sector; the
// signature and end mark were checked when the volume was located):
//  11  2  bytes per sector
//  13  1  sectors per cluster, unsigned
//  48  8  cluster number of the MFT
//  56  8  cluster number of $MFTMirr (a copy of the MFT's first records: at least four)
//  64  1  clusters per MFT record, signed: positive = clusters, -n = 2^n bytes
#include "fs/ntfs_volume.h"

#include <algorithm>
#include <optional>
#include <string>

#include "disk/raw_reader.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kMinBytesPerSector = 512;
constexpr std::uint64_t kMaxBytesPerSector = 4096;
constexpr std::uint64_t kMaxSectorsPerCluster = 128;
constexpr int kMaxRecordSizeShift = 20;
constexpr std::uint64_t kMinRecordSize = 512;
constexpr std::uint64_t kMaxRecordSize = 65536;
// $MFTMirr always holds $MFT, $MFTMirr, $LogFile and $Volume.
constexpr std::uint64_t mirroredRecordsAtLeast = 4;
// A file's data is read and held in pieces of this size (see readData).
constexpr std::uint64_t dataReadPiece = 16 << 20;

// base + cluster * clusterSize + within as a disk offset, or nothing when that lies beyond
// any disk (the numbers come from the volume and may be hostile).
std::optional<std::int64_t> volumeByteOffset(std::int64_t base, std::uint64_t cluster,
                                             std::uint64_t clusterSize, std::uint64_t within) {
  std::uint64_t bytes = 0;
  std::int64_t offset = 0;
  if (__builtin_mul_overflow(cluster, clusterSize, &bytes) ||
      __builtin_add_overflow(bytes, within, &bytes) ||
      __builtin_add_overflow(base, bytes, &offset)) {
    return std::nullopt;
  }
  return offset;
}

// Reads exactly buffer.size() bytes; a short read is "unexpected EOF", and a read at the very
// end of the disk counts as short. A failed read is made once more, then looked into, so its
// bad blocks are known.
Status readExactly(ReadAhead* window, Device& disk, std::span<std::uint8_t> buffer,
                   std::int64_t offset) {
  Result<std::size_t> read = readThrough(window, disk, buffer, offset);
  if (!read) read = readOnceMoreOrLocateBadBlocks(disk, buffer, offset, read.error());
  if (!read && !read.error().isEndOfFile()) return fail(read.error());
  if (!read || *read < buffer.size()) return fail(Error::unexpectedEndOfFile());
  return {};
}

}  // namespace

bool ntfsDiskReadFailure(const Error& error) {
  return isReadFailure(error) && error.text() != ntfsRunlistGap &&
         error.text() != ntfsNegativeLcn && error.text() != ntfsFixupFailed;
}

Result<ntfsFS> newNTFS(Device& disk, std::int64_t base,
                       std::span<const std::uint8_t, bootSectorSize> boot) {
  const std::uint64_t bps = le16(boot, 11);
  const std::uint64_t spc = boot[13];
  if (bps < kMinBytesPerSector || bps > kMaxBytesPerSector || spc < 1 ||
      spc > kMaxSectorsPerCluster) {
    return fail("invalid NTFS bytes/sector or sectors/cluster");
  }
  const std::uint64_t clusterSize = bps * spc;

  const auto recordCode = static_cast<std::int8_t>(boot[64]);
  std::uint64_t recordSize = 0;
  if (recordCode > 0) {
    recordSize = static_cast<std::uint64_t>(recordCode) * clusterSize;
  } else if (recordCode == 0) {
    return fail("invalid MFT record size code");
  } else {
    const int shift = -recordCode;
    if (shift > kMaxRecordSizeShift) return fail("invalid MFT record size");
    recordSize = std::uint64_t{1} << shift;
  }
  if (recordSize < kMinRecordSize || recordSize > kMaxRecordSize || recordSize % bps != 0) {
    return fail("unsupported MFT record size: " + std::to_string(recordSize));
  }

  ntfsFS fs{.f = &disk,
            .base = base,
            .bps = bps,
            .spc = spc,
            .clusterSize = clusterSize,
            .mftLCN = le64(boot, 48),
            .mirrorLCN = le64(boot, 56),
            .recordSize = recordSize,
            .mftRuns = {},
            .mftSize = 0};

  Bytes record(recordSize);
  // An MFT position beyond any disk reads as the end of the disk would: nothing.
  if (auto at = volumeByteOffset(base, fs.mftLCN, clusterSize, 0)) {
    Result<std::size_t> read = rawReadAt(disk, record, *at);
    // Record 0 that cannot be read is read from the mirror, which begins with it.
    if (!read && isReadFailure(read.error()) && fs.mirrorLCN != 0) {
      if (auto mirror = volumeByteOffset(base, fs.mirrorLCN, clusterSize, 0)) {
        if (Result<std::size_t> copy = rawReadAt(disk, record, *mirror)) read = copy;
      }
    }
    if (!read && !read.error().isEndOfFile()) return fail(read.error());
  }
  if (!ntfsFixup(record, bps) || !ntfsHasFileSignature(record)) {
    return fail("$MFT record 0 is invalid");
  }
  Result<ntfsRecordInfoResult> info = ntfsRecordInfo(record);
  if (!info) return fail(info.error());
  const ntfsDataAttr& data = info->data;
  if (!data.present || data.runs.empty() || data.size < recordSize) {
    return fail("cannot locate $MFT DATA runs");
  }
  fs.mftRuns = data.runs;
  fs.mftSize = data.size;
  return fs;
}

Result<ntfsFS> newNTFS(Device& disk, const locatedVolume& volume) {
  return newNTFS(disk, volume.base, volume.boot);
}

ntfsFS::RunSpan ntfsFS::runSpan(const ntfsRun& run) const {
  RunSpan span{UINT64_MAX, UINT64_MAX};
  std::uint64_t endVCN = 0;
  if (__builtin_mul_overflow(run.VCN, clusterSize, &span.start)) span.start = UINT64_MAX;
  if (__builtin_add_overflow(run.VCN, run.Clusters, &endVCN) ||
      __builtin_mul_overflow(endVCN, clusterSize, &span.end)) {
    span.end = UINT64_MAX;
  }
  return span;
}

Status ntfsFS::readFromRuns(const std::vector<ntfsRun>& runs, std::uint64_t offset,
                            std::span<std::uint8_t> buffer, ReadAhead* window) const {
  if (buffer.empty()) return {};
  std::size_t remaining = buffer.size();
  std::size_t written = 0;
  for (const ntfsRun& run : runs) {
    const auto [runStart, runEnd] = runSpan(run);
    if (offset >= runEnd) continue;
    if (offset < runStart) return fail(std::string(ntfsRunlistGap));

    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, runEnd - offset));
    std::span<std::uint8_t> part = buffer.subspan(written, n);
    if (run.Sparse) {
      std::fill(part.begin(), part.end(), std::uint8_t{0});
    } else {
      if (run.LCN < 0) return fail(std::string(ntfsNegativeLcn));
      auto at = volumeByteOffset(base, static_cast<std::uint64_t>(run.LCN), clusterSize,
                                 offset - runStart);
      if (!at) return fail(Error::unexpectedEndOfFile());
      if (Status read = readExactly(window, *f, part, *at); !read) return read;
    }
    if (n == remaining) return {};
    remaining -= n;
    offset += n;
    written += n;
  }
  return fail(Error::unexpectedEndOfFile());
}

Result<Bytes> ntfsFS::readRecord(std::uint64_t index) const {
  std::uint64_t offset = 0;
  // Past 2^64 bytes no run can cover the record.
  if (__builtin_mul_overflow(index, recordSize, &offset)) return fail(Error::unexpectedEndOfFile());
  Bytes record(recordSize);
  if (Status read = readFromRuns(mftRuns, offset, record, mftReads); !read) {
    if (!ntfsDiskReadFailure(read.error()) || !readMirroredRecord(index, record)) {
      return fail(read.error());
    }
  }
  if (!ntfsFixup(record, bps)) return fail(std::string(ntfsFixupFailed));
  return record;
}

Status ntfsFS::readMirroredRecord(std::uint64_t index, std::span<std::uint8_t> record) const {
  if (mirrorLCN == 0) return fail("no $MFTMirr");
  const std::uint64_t offset = index * recordSize;  // the caller checked it fits
  if (index < mirroredRecordsAtLeast) {
    const std::uint64_t bytes = mirroredRecordsAtLeast * recordSize;
    const std::vector<ntfsRun> mirror{
        {.VCN = 0,
         .LCN = static_cast<std::int64_t>(mirrorLCN),
         .Clusters = bytes / clusterSize + (bytes % clusterSize != 0)}};
    if (mirror[0].LCN < 0) return fail("no $MFTMirr");
    return readFromRuns(mirror, offset, record);
  }
  // Record 1 is $MFTMirr itself; its data says how many records the mirror holds.
  const Result<Bytes> mirrorRecord = readRecord(1);
  if (!mirrorRecord) return fail(mirrorRecord.error());
  const Result<ntfsRecordInfoResult> info = ntfsRecordInfo(*mirrorRecord);
  if (!info || !info->data.present || info->data.runs.empty() ||
      info->data.size / recordSize <= index) {
    return fail("not in $MFTMirr");
  }
  return readFromRuns(info->data.runs, offset, record);
}

RangeReader ntfsFS::dataRanges(const ntfsDataAttr& attr) const {
  return {attr.size, [this, attr](std::uint64_t offset, std::size_t length) -> Result<Bytes> {
            if (!attr.present || attr.size == 0) return fail("no DATA attribute");
            if (attr.flags & ntfsAttrEncrypted) return fail("加密文件暂不支持预览");
            if (attr.flags & ntfsAttrCompressed) return fail("NTFS 压缩文件暂不支持预览");
            if (!attr.resident.empty()) {
              const ByteView resident(attr.resident);
              if (offset > resident.size() || length > resident.size() - offset) {
                return fail(Error::unexpectedEndOfFile());
              }
              const ByteView part = resident.subspan(static_cast<std::size_t>(offset), length);
              return Bytes(part.begin(), part.end());
            }
            Bytes data(length);
            if (Status read = readFromRuns(attr.runs, offset, data); !read) {
              return fail(read.error());
            }
            return data;
          }};
}

Result<Bytes> ntfsFS::readData(const ntfsDataAttr& attr) const {
  if (!attr.present || attr.size == 0) return fail("no DATA attribute");
  if (attr.size > maxCandidateBytes) return fail("文件超过 128 MB，MVP 暂不做完整结构验证");
  if (attr.flags & ntfsAttrEncrypted) return fail("加密文件暂不支持预览");
  if (attr.flags & ntfsAttrCompressed) return fail("NTFS 压缩文件暂不支持预览");
  if (!attr.resident.empty()) return attr.resident;
  // The recorded size is the record's claim; the buffer grows only as the runs deliver, so a
  // record whose runs end early or point past the disk costs no more than what was read.
  Bytes data;
  while (data.size() < attr.size) {
    const std::size_t done = data.size();
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(attr.size - done, dataReadPiece));
    data.resize(done + piece);
    const std::span<std::uint8_t> into(data.data() + done, piece);
    if (Status read = readFromRuns(attr.runs, done, into); !read) return fail(read.error());
  }
  return data;
}

}  // namespace vantrel
