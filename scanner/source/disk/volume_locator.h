#pragma once
// Finds where on a raw disk a FAT12, FAT16, FAT32, exFAT or NTFS volume begins: the start of
// the disk, the MBR, the GPT (512- and 4096-byte sectors), a few fixed offsets, then a 512-byte
// sweep of the first 128 MiB. Every read error is absorbed; only "nothing found" is reported.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"

namespace vantrel {

inline constexpr std::size_t bootSectorSize = 512;

struct locatedVolume {
  std::string filesystem;  // "exFAT", "NTFS", "FAT32", "FAT16" or "FAT12"
  std::int64_t base = 0;   // byte offset of the boot sector on the disk
  std::array<std::uint8_t, bootSectorSize> boot{};
};

inline constexpr std::string_view noFilesystemFound =
    "未识别到 FAT32 / exFAT / NTFS 文件系统。可能是 APFS、ReFS、加密卷、损坏分区或设备分区表异常";

// Recognises a boot sector read from `offset`; a sector shorter than 512 bytes is not one.
std::optional<locatedVolume> classifyBoot(ByteView sector, std::int64_t offset);

// Reads 512 bytes at `offset` and classifies them; any read failure but end-of-file means
// not found.
std::optional<locatedVolume> probeBoot(Device& disk, std::int64_t offset);

// Byte offsets of the partitions of a GPT on sectors of `sectorSize` (512 or 4096), in entry
// order; empty when there is no usable GPT.
std::vector<std::int64_t> gptPartitionStarts(Device& disk, std::uint64_t sectorSize);

// The first volume found on a disk of `diskLength` bytes, or the noFilesystemFound error.
Result<locatedVolume> findFilesystemBoot(Device& disk, std::uint64_t diskLength);

}  // namespace vantrel
