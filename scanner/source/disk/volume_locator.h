#pragma once
// Finds the FAT12, FAT16, FAT32, exFAT and NTFS volumes of a raw disk: the start of the disk,
// then every partition the MBR (with its extended partitions) and the GPT (512- and 4096-byte
// sectors) list, then the disk's last sector, a few fixed offsets and a sweep over every
// 512-byte sector of the first 128 MiB, read in large pieces. A boot sector is taken for its
// volume only when what it points to is there (disk/volume_evidence.h), and a backup copy leads
// to its volume's true start. Every read error is absorbed; only "nothing found" is reported.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"
#include "disk/partition_table.h"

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

struct diskVolumes {
  std::vector<locatedVolume> volumes;  // in the order the partition tables list them
  // Partitions whose type is given to FAT, exFAT or NTFS volumes but where none was found.
  std::size_t missed = 0;
};

// The volumes of a disk of `diskLength` bytes, or the noFilesystemFound error:
// - a volume at the disk's start, when nothing refutes it, is the only one;
// - otherwise every partition the tables list gives the volume at its start, or, where that
//   boot sector is unreadable or refuted, the one its backup copy leads to (sectors 6 and 12
//   and the partition's last sector are looked at);
// - when no partition gave a volume, or one of a volume's type gave none, the search goes on
//   over the disk's last sector, the fixed offsets and the first 128 MiB; with `wholeDisk`, when
//   nothing was confirmed there, on to the disk's end. A volume found there for a partition
//   that gave none takes its place; with no partition found at all, the first confirmed volume
//   is the result.
// A volume whose structures could not be read is taken when nothing better is found, and a
// refuted boot sector at the disk's or a partition's start only as a last resort. A partition
// (or a disk without a table) still without a volume whose first block cannot be read gets the
// FAT32 volume its FATs show, if they do (disk/fat32_layout_rebuild.h).
Result<diskVolumes> findVolumes(Device& disk, std::uint64_t diskLength, bool wholeDisk = false);

// The first of findVolumes' volumes.
Result<locatedVolume> findFilesystemBoot(Device& disk, std::uint64_t diskLength);

}  // namespace vantrel
