#pragma once
// Crafted FAT32, FAT16, FAT12 and exFAT volumes for the tests, with 512-byte clusters: boot
// sector, FAT and directory entries written byte by byte, for what mkfs and the real drivers
// never produce.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "disk/device.h"
#include "disk/volume_locator.h"

namespace vantrel::test::fat {

inline void put16(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put32(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

using Entry = std::array<std::uint8_t, 32>;

// A device that fails every read touching [from, to) of an otherwise in-memory disk.
class FailingDevice final : public Device {
 public:
  FailingDevice(Bytes data, std::int64_t from, std::int64_t to)
      : memory_(std::move(data)), from_(from), to_(to) {}
  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    countRead(buffer.size());
    if (offset < to_ && offset + static_cast<std::int64_t>(buffer.size()) > from_) {
      return {0, Error::message("I/O error")};
    }
    return memory_.readAt(buffer, offset);
  }

 private:
  MemoryDevice memory_;
  std::int64_t from_, to_;
};

// The common shape of the crafted volumes: a boot sector at `base`, a FAT of 32-bit entries (16-
// or 12-bit on FAT16 and FAT12, which also have a fixed root region before the heap) and a heap
// of 512-byte clusters numbered from 2.
struct CraftedVolume {
  Bytes image;
  std::int64_t base = 0;
  std::uint64_t fatAt = 0;   // byte offset of the FAT in the image
  std::uint64_t heapAt = 0;  // byte offset of cluster 2 in the image
  std::uint32_t clusters = 0;
  int fatBits = 32;
  std::uint64_t rootAt = 0;       // FAT16, FAT12: byte offset of the fixed root region
  std::uint32_t rootEntries = 0;  // and its entry count

  std::span<std::uint8_t> boot() { return std::span(image).subspan(base, 512); }
  std::span<std::uint8_t> cluster(std::uint32_t c) {
    return std::span(image).subspan(heapAt + (c - 2) * 512ull, 512);
  }
  void setFat(std::uint32_t c, std::uint32_t value) {
    if (fatBits == 32) return put32(image, fatAt + 4ull * c, value);
    if (fatBits == 16) return put16(image, fatAt + 2ull * c, value);
    const std::uint64_t at = fatAt + c + c / 2;  // 12 bits, two entries in three bytes
    const std::uint16_t pair = static_cast<std::uint16_t>(image[at] | (image[at + 1] << 8));
    const std::uint16_t v = static_cast<std::uint16_t>(value & 0x0FFF);
    put16(image, at, (c & 1) != 0 ? (pair & 0x000F) | (v << 4) : (pair & 0xF000) | v);
  }
  // Writes entries from the start of the fixed root region.
  void writeRoot(const std::vector<Entry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::copy(entries[i].begin(), entries[i].end(), image.begin() + rootAt + 32 * i);
    }
  }
  // Writes entries from the start of a directory made of the given clusters, chained in the FAT.
  void writeDir(const std::vector<std::uint32_t>& chain, const std::vector<Entry>& entries,
                std::uint32_t endOfChain) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      setFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : endOfChain);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::span<std::uint8_t> c = cluster(chain.at(i / 16));
      std::copy(entries[i].begin(), entries[i].end(), c.begin() + 32 * (i % 16));
    }
  }
  locatedVolume volume(const char* filesystem) {
    locatedVolume v{.filesystem = filesystem, .base = base, .boot = {}};
    std::copy_n(boot().begin(), 512, v.boot.begin());
    return v;
  }
  MemoryDevice device() const { return MemoryDevice(image); }
};

// FAT32: 512-byte sectors, 1 sector per cluster, 32 reserved sectors, one FAT, root cluster 2.
inline CraftedVolume fat32Volume(std::uint32_t clusters, std::int64_t base = 0) {
  CraftedVolume v;
  v.base = base;
  v.clusters = clusters;
  const std::uint32_t fatSectors = ((clusters + 2) * 4 + 511) / 512;
  const std::uint32_t total = 32 + fatSectors + clusters;
  v.image.assign(base + total * 512ull, 0);
  v.fatAt = base + 32 * 512;
  v.heapAt = v.fatAt + fatSectors * 512ull;
  const std::span<std::uint8_t> b = v.boot();
  put16(b, 11, 512);
  b[13] = 1;
  put16(b, 14, 32);
  b[16] = 1;
  put32(b, 32, total);
  put32(b, 36, fatSectors);
  put32(b, 44, 2);
  std::copy_n("FAT32   ", 8, b.begin() + 82);
  b[510] = 0x55;
  b[511] = 0xAA;
  v.setFat(0, 0x0FFFFFF8);
  v.setFat(1, 0x0FFFFFFF);
  return v;
}

// FAT16 or FAT12 (`bits`): 512-byte sectors, 1 sector per cluster, 1 reserved sector, one FAT,
// a fixed root of `rootEntries` entries. FAT16 needs at least 4085 clusters, FAT12 at most 4084.
inline CraftedVolume fixedRootVolume(int bits, std::uint32_t clusters, std::int64_t base = 0,
                                     std::uint32_t rootEntries = 64) {
  CraftedVolume v;
  v.base = base;
  v.clusters = clusters;
  v.fatBits = bits;
  v.rootEntries = rootEntries;
  const std::uint32_t fatSectors = ((clusters + 2) * bits / 8 + 1 + 511) / 512;
  const std::uint32_t rootSectors = (rootEntries * 32 + 511) / 512;
  const std::uint32_t total = 1 + fatSectors + rootSectors + clusters;
  v.image.assign(base + total * 512ull, 0);
  v.fatAt = base + 512;
  v.rootAt = v.fatAt + fatSectors * 512ull;
  v.heapAt = v.rootAt + rootSectors * 512ull;
  const std::span<std::uint8_t> b = v.boot();
  put16(b, 11, 512);
  b[13] = 1;
  put16(b, 14, 1);
  b[16] = 1;
  put16(b, 17, rootEntries);
  if (total < 0x10000) {
    put16(b, 19, total);
  } else {
    put32(b, 32, total);
  }
  put16(b, 22, fatSectors);
  b[38] = 0x29;
  std::copy_n(bits == 12 ? "FAT12   " : "FAT16   ", 8, b.begin() + 54);
  b[510] = 0x55;
  b[511] = 0xAA;
  v.setFat(0, 0xFFFFFFF8);
  v.setFat(1, 0xFFFFFFFF);
  return v;
}

inline Entry shortEntry(std::string_view name11, std::uint8_t attributes, std::uint32_t cluster,
                        std::uint32_t size, bool deleted = false) {
  Entry e{};
  std::fill(e.begin(), e.begin() + 11, ' ');
  std::copy(name11.begin(), name11.end(), e.begin());
  if (deleted) e[0] = 0xE5;
  e[11] = attributes;
  put16(e, 20, cluster >> 16);
  put16(e, 26, cluster & 0xFFFF);
  put32(e, 28, size);
  return e;
}

// The long-name slots of `name` in on-disk order (the last part first); padded as Windows
// does: a 0x0000 terminator, then 0xFFFF.
inline std::vector<Entry> lfnSlots(std::u16string name, bool deleted) {
  static constexpr std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const std::size_t count = (name.size() + 12) / 13;
  if (name.size() % 13 != 0) name.push_back(0);
  while (name.size() % 13 != 0) name.push_back(0xFFFF);
  std::vector<Entry> slots;
  for (std::size_t n = count; n-- > 0;) {
    Entry e{};
    e[0] = deleted ? 0xE5 : static_cast<std::uint8_t>((n + 1) | (n + 1 == count ? 0x40 : 0));
    e[11] = 0x0F;
    for (std::size_t i = 0; i < 13; ++i) put16(e, offsets[i], name[n * 13 + i]);
    slots.push_back(e);
  }
  return slots;
}

// exFAT: shifts 9 and 0 (512-byte clusters), FAT at sector 24, heap right after it, root 2.
inline CraftedVolume exfatVolume(std::uint32_t clusters, std::int64_t base = 0) {
  CraftedVolume v;
  v.base = base;
  v.clusters = clusters;
  const std::uint32_t fatSectors = ((clusters + 2) * 4 + 511) / 512;
  v.image.assign(base + (24 + fatSectors + clusters) * 512ull, 0);
  v.fatAt = base + 24 * 512;
  v.heapAt = v.fatAt + fatSectors * 512ull;
  const std::span<std::uint8_t> b = v.boot();
  std::copy_n("EXFAT   ", 8, b.begin() + 3);
  put32(b, 80, 24);
  put32(b, 88, 24 + fatSectors);
  put32(b, 92, clusters);
  put32(b, 96, 2);
  b[108] = 9;
  b[109] = 0;
  b[510] = 0x55;
  b[511] = 0xAA;
  return v;
}

struct ExfatFile {
  std::u16string name;
  bool inUse = false;
  bool directory = false;
  std::uint32_t first = 0;
  std::uint64_t length = 0;
  bool contiguous = true;
};

// The entry set of a file: file entry, stream extension, name entries, with the secondary
// count and name length they call for (tests change single bytes for anything else).
inline std::vector<Entry> exfatSet(const ExfatFile& f) {
  std::vector<Entry> set;
  const std::size_t nameEntries = (f.name.size() + 14) / 15;
  Entry file{};
  file[0] = f.inUse ? 0x85 : 0x05;
  file[1] = static_cast<std::uint8_t>(1 + nameEntries);
  put16(file, 4, f.directory ? 0x10 : 0x20);
  set.push_back(file);
  Entry stream{};
  stream[0] = f.inUse ? 0xC0 : 0x40;
  stream[1] = static_cast<std::uint8_t>(0x01 | (f.contiguous ? 0x02 : 0));
  stream[3] = static_cast<std::uint8_t>(f.name.size());
  put32(stream, 20, f.first);
  put64(stream, 24, f.length);
  put64(stream, 8, f.length);
  set.push_back(stream);
  for (std::size_t n = 0; n < nameEntries; ++n) {
    Entry name{};
    name[0] = f.inUse ? 0xC1 : 0x41;
    for (std::size_t i = 0; i < 15 && n * 15 + i < f.name.size(); ++i) {
      put16(name, 2 + 2 * i, f.name[n * 15 + i]);
    }
    set.push_back(name);
  }
  return set;
}

inline void append(std::vector<Entry>& to, const std::vector<Entry>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace vantrel::test::fat
