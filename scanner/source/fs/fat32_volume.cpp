#include "fs/fat32_volume.h"

#include <algorithm>
#include <unordered_set>

#include "disk/fat_fixed_root_bpb.h"
#include "disk/raw_reader.h"
#include "fs/directory_clusters.h"
#include "fs/directory_walk.h"
#include "fs/file_parts.h"
#include "fs/volume_offset.h"

// FAT32 boot sector, the fields read (offsets into the 512-byte sector):
//   11  u16  bytes per sector
//   13  u8   sectors per cluster
//   14  u16  reserved sectors before the first FAT
//   16  u8   number of FATs (copies of the same table, one after the other)
//   32  u32  total sectors of the volume
//   36  u32  sectors per FAT
//   44  u32  first cluster of the root directory
// FAT12 and FAT16 boot sectors: see disk/fat_fixed_root_bpb.h; the root directory is the
// fixed region after the FATs, and cluster 2 follows it.
// FAT entry, in the first FAT, or in a later copy where the first cannot be read:
//   FAT32  u32 at fatStart + 4 * cluster; only the low 28 bits count
//   FAT16  u16 at fatStart + 2 * cluster
//   FAT12  12 bits at fatStart + cluster + cluster / 2 (u16 read there): the low 12 bits for an
//          even cluster, the high 12 bits for an odd one

namespace vantrel {
namespace {

constexpr std::uint32_t fatEntryMask = 0x0FFFFFFF;
constexpr std::uint32_t fat32EndOfChain = 0x0FFFFFF8;
constexpr std::uint32_t fat16EndOfChain = 0xFFF8;
constexpr std::uint32_t fat12EndOfChain = 0xFF8;
constexpr std::size_t maxDirectoryClusters = 4096;

std::string invalidBpb(std::string_view filesystem = "FAT32") {
  return "invalid " + std::string(filesystem) + " BPB";
}

// FAT12 and FAT16: every field must fit (see readFixedRootBpb), and the width is the one the
// volume search named; a volume whose cluster count says otherwise is refused.
Result<fat32FS> newFixedRootFS(Device& disk, const locatedVolume& volume) {
  const std::optional<fixedRootBpb> bpb = readFixedRootBpb(volume.boot);
  if (!bpb || volume.filesystem != bpb->filesystem()) return fail(invalidBpb(volume.filesystem));
  const Result<std::int64_t> fatStart =
      diskOffset(volume.base, bpb->reservedSectors, bpb->bytesPerSector);
  const Result<std::int64_t> rootStart = diskOffset(
      volume.base, bpb->reservedSectors + bpb->fatCount * bpb->sectorsPerFat, bpb->bytesPerSector);
  const Result<std::int64_t> dataStart =
      diskOffset(volume.base, bpb->firstDataSector, bpb->bytesPerSector);
  if (!fatStart || !rootStart || !dataStart) return fail(invalidBpb(volume.filesystem));

  fat32FS fs;
  fs.f = &disk;
  fs.base = volume.base;
  fs.bps = bpb->bytesPerSector;
  fs.spc = bpb->sectorsPerCluster;
  fs.clusterSize = bpb->bytesPerSector * bpb->sectorsPerCluster;
  fs.fatStart = *fatStart;
  fs.dataStart = *dataStart;
  fs.rootCluster = 0;
  fs.clusterCount = bpb->clusterCount;
  fs.fatBits = bpb->fatBits;
  fs.fatSectors = bpb->sectorsPerFat;
  fs.fatCount = std::max<std::uint64_t>(bpb->fatCount, 1);
  fs.rootStart = *rootStart;
  fs.rootBytes = bpb->rootEntries * 32;
  return fs;
}

}  // namespace

Result<fat32FS> newFat32FS(Device& disk, const locatedVolume& volume) {
  if (volume.filesystem == "FAT16" || volume.filesystem == "FAT12") {
    return newFixedRootFS(disk, volume);
  }
  const ByteView boot(volume.boot);
  const std::uint64_t bytesPerSector = le16(boot, 11);
  const std::uint64_t sectorsPerCluster = boot[13];
  const std::uint64_t reservedSectors = le16(boot, 14);
  const std::uint64_t fatCount = boot[16];
  const std::uint64_t totalSectors = le32(boot, 32);
  const std::uint64_t sectorsPerFat = le32(boot, 36);
  if (bytesPerSector == 0 || sectorsPerCluster == 0 || sectorsPerFat == 0)
    return fail(invalidBpb());

  // At most 255 * (2^32 - 1) + 65535 sectors: no overflow in 64 bits.
  const std::uint64_t overhead = fatCount * sectorsPerFat + reservedSectors;
  const Result<std::int64_t> fatStart = diskOffset(volume.base, reservedSectors, bytesPerSector);
  const Result<std::int64_t> dataStart = diskOffset(volume.base, overhead, bytesPerSector);
  // Only a base near the top of the 64-bit range gets here; no disk is that large.
  if (!fatStart || !dataStart) return fail(invalidBpb());

  fat32FS fs;
  fs.f = &disk;
  fs.base = volume.base;
  fs.bps = bytesPerSector;
  fs.spc = sectorsPerCluster;
  fs.clusterSize = bytesPerSector * sectorsPerCluster;
  fs.fatStart = *fatStart;
  fs.dataStart = *dataStart;
  // Unsigned arithmetic on purpose: a volume smaller than its overhead wraps to a huge count,
  // of which only the low 32 bits are kept.
  fs.clusterCount = static_cast<std::uint32_t>((totalSectors - overhead) / sectorsPerCluster);
  fs.rootCluster = le32(boot, 44);
  fs.fatSectors = sectorsPerFat;
  fs.fatCount = std::max<std::uint64_t>(fatCount, 1);
  return fs;
}

std::string_view fat32FS::filesystem() const {
  return fatBits == 12 ? "FAT12" : fatBits == 16 ? "FAT16" : "FAT32";
}

std::string_view fat32FS::defaultNote() const {
  return fatBits == 12 ? fat12DefaultNote : fatBits == 16 ? fat16DefaultNote : fat32DefaultNote;
}

bool fat32FS::endOfChain(std::uint32_t entry) const {
  return entry >= (fatBits == 12   ? fat12EndOfChain
                   : fatBits == 16 ? fat16EndOfChain
                                   : fat32EndOfChain);
}

std::int64_t fat32FS::fatCopyStart(std::uint64_t copy) const {
  return fatStart + static_cast<std::int64_t>(copy * fatSectors * bps);
}

bool fat32FS::readFromFatCopies(std::span<std::uint8_t> into, std::int64_t at) const {
  for (std::uint64_t copy = 1; copy < fatCount; ++copy) {
    if (rawReadAt(*f, into, at + (fatCopyStart(copy) - fatStart))) return true;
  }
  return false;
}

Status fat32FS::readFatBytes(std::span<std::uint8_t> into, std::int64_t at,
                             std::vector<UnreadablePart>& lost) const {
  const Result<std::size_t> read = rawReadAt(*f, into, at);
  if (read) return {};
  std::vector<UnreadablePart> parts;
  if (!readAroundFailure(*f, into, at, read.error(), parts)) return fail(read.error());
  for (const UnreadablePart& part : parts) {
    if (!isReadFailure(part.error)) return fail(part.error);
    for (std::int64_t from = part.from; from < part.to;) {
      const std::int64_t to = std::min(part.to, (from / rawAlignment + 1) * rawAlignment);
      const std::span<std::uint8_t> block =
          into.subspan(static_cast<std::size_t>(from - at), static_cast<std::size_t>(to - from));
      if (!readFromFatCopies(block, from)) {
        std::fill(block.begin(), block.end(), std::uint8_t{0});
        lost.push_back({from, to, part.error});
        if (lostFatBlocks) lostFatBlocks->insert(from / rawAlignment * rawAlignment);
      }
      from = to;
    }
  }
  return {};
}

Result<std::uint32_t> fat32FS::nextCluster(std::uint32_t cluster) const {
  // FAT12 entries share bytes: the entry of cluster n starts at byte n * 1.5.
  const std::uint64_t index = fatBits == 12 ? cluster + cluster / 2 : cluster;
  const Result<std::int64_t> at = diskOffset(fatStart, index, fatBits == 12 ? 1 : fatBits / 8);
  if (!at) return fail(at.error());
  std::array<std::uint8_t, 4> entry{};
  const std::span<std::uint8_t> bytes(entry.data(), fatBits == 32 ? 4 : 2);
  const Result<std::size_t> read = readThrough(fatReads, *f, bytes, *at);
  // A block of the first FAT that cannot be read is read from the copies after it, which
  // hold the same table: one bad block must not cut every chain through it.
  if (!read && !(isReadFailure(read.error()) && readFromFatCopies(bytes, *at))) {
    if (lostFatBlocks && isReadFailure(read.error())) {
      lostFatBlocks->insert(*at / rawAlignment * rawAlignment);
    }
    return fail(read.error());
  }
  if (fatBits == 32) return le32(entry, 0) & fatEntryMask;
  const std::uint32_t value = le16(entry, 0);
  if (fatBits == 16) return value;
  return (cluster & 1) != 0 ? value >> 4 : value & 0x0FFF;
}

Result<Bytes> fat32FS::readDir(std::uint32_t first) const {
  if (first == 0 && rootBytes > 0) {
    // The fixed root region, read as a directory cluster is: nothing there (the disk ended
    // before it) reads as empty, any other failure is the directory's.
    Bytes root(rootBytes);
    const Result<std::size_t> r = readThrough(dirReads, *f, root, rootStart);
    if (!r && !r.error().isEndOfFile()) {
      locateBadBlocks(*f, root, rootStart, r.error());
      return fail(r.error());
    }
    root.resize(r.value_or(0));
    return root;
  }
  // During a fast scan (with windows) neighbouring clusters are read together.
  const DirectoryChain chain{
      .first = first,
      .clusterEnd = clusterCount + 2,  // 32-bit sum, as the volume defines it
      .clusterSize = clusterSize,
      .offsetOf = [this](std::uint32_t c) -> std::optional<std::int64_t> {
        const Result<std::int64_t> at = diskOffset(dataStart, c - 2, clusterSize);
        return at ? std::optional(*at) : std::nullopt;
      },
      .next = [this](std::uint32_t c) -> std::optional<std::uint32_t> {
        const Result<std::uint32_t> next = nextCluster(c);
        if (!next || endOfChain(*next) || *next == 0) return std::nullopt;
        return *next;
      },
  };
  return readDirectoryChain(*f, chain, dirReads != nullptr, maxDirectoryClusters,
                            maxHeldDirectoryBytes);
}

RangeReader fat32FS::contiguousRanges(std::uint32_t first, std::uint64_t size) const {
  return {size, [this, first, size](std::uint64_t offset, std::size_t length) -> Result<Bytes> {
            const std::uint64_t clusters = (size + clusterSize - 1) / clusterSize;
            if (first < 2 || first + clusters > static_cast<std::uint64_t>(clusterCount) + 2) {
              return fail("cluster range invalid");
            }
            const Result<std::int64_t> at = diskOffset(dataStart, first - 2, clusterSize);
            if (!at) return fail(Error::unexpectedEndOfFile());
            return readFileParts(*f, {{*at, size}}, offset, length);
          }};
}

Result<Bytes> fat32FS::readContiguous(std::uint32_t first, std::int64_t size) const {
  if (size <= 0 || static_cast<std::uint64_t>(size) > maxCandidateBytes) {
    return fail("文件过大或为空，MVP 暂不做完整结构验证");
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(size);
  const std::uint64_t clusters = (bytes + clusterSize - 1) / clusterSize;
  if (first < 2 || first + clusters > static_cast<std::uint64_t>(clusterCount) + 2) {
    return fail("cluster range invalid");
  }
  const Result<std::int64_t> at = diskOffset(dataStart, first - 2, clusterSize);
  if (!at) return fail(Error::unexpectedEndOfFile());
  // The entry's size is only a claim: the buffer grows as the disk delivers.
  Bytes data;
  const Status read = rawReadAppend(*f, *at, bytes, data);
  if (!read && !read.error().isEndOfFile()) return fail(read.error());
  if (!read) return fail(Error::unexpectedEndOfFile());
  return data;
}

}  // namespace vantrel
