#pragma once
// Crafted NTFS bytes for the tests: file records with chosen attributes (the update sequence
// applied as NTFS writes it), run lists, boot sectors and whole small volumes whose MFT holds
// the given records.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace vantrel::test {

inline void put16(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put32(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One run for encodeRuns: a cluster count and an absolute LCN, or no LCN for a sparse run.
struct RunSpec {
  std::uint64_t clusters;
  std::optional<std::int64_t> lcn;
};

// The mapping-pairs bytes of the runs, with the smallest fields, ending in a 0 header.
inline Bytes encodeRuns(const std::vector<RunSpec>& runs) {
  Bytes out;
  std::int64_t previous = 0;
  for (const RunSpec& run : runs) {
    std::size_t lengthSize = 1;
    while (lengthSize < 8 && (run.clusters >> (8 * lengthSize)) != 0) ++lengthSize;
    std::size_t offsetSize = 0;
    std::int64_t delta = 0;
    if (run.lcn) {
      delta = *run.lcn - previous;
      previous = *run.lcn;
      offsetSize = 1;
      while (offsetSize < 8) {
        const std::int64_t lo = -(std::int64_t{1} << (8 * offsetSize - 1));
        if (delta >= lo && delta < -lo) break;
        ++offsetSize;
      }
    }
    out.push_back(static_cast<std::uint8_t>(lengthSize | (offsetSize << 4)));
    for (std::size_t i = 0; i < lengthSize; ++i) out.push_back(run.clusters >> (8 * i));
    for (std::size_t i = 0; i < offsetSize; ++i) {
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * i)));
    }
  }
  out.push_back(0);
  return out;
}

inline Bytes utf16le(std::u16string_view s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// The value of a file-name attribute.
inline Bytes fileNameValue(std::u16string_view name, std::uint8_t nameSpace,
                           std::uint64_t size = 0) {
  Bytes v(66);
  put64(v, 48, size);
  v[64] = static_cast<std::uint8_t>(name.size());
  v[65] = nameSpace;
  Bytes units = utf16le(name);
  v.insert(v.end(), units.begin(), units.end());
  return v;
}

inline constexpr std::uint16_t kInUse = 0x0001;
inline constexpr std::uint16_t kDirectory = 0x0002;

// A file record built attribute by attribute.
class RecordBuilder {
 public:
  static constexpr std::size_t kUsaOffset = 48;

  explicit RecordBuilder(std::uint16_t flags = 0, std::size_t recordSize = 1024,
                         std::size_t sectorSize = 512)
      : record_(recordSize), sectorSize_(sectorSize) {
    std::copy_n("FILE", 4, record_.begin());
    const std::size_t usaCount = recordSize / sectorSize + 1;
    put16(record_, 4, kUsaOffset);
    put16(record_, 6, usaCount);
    put16(record_, 20, (kUsaOffset + 2 * usaCount + 7) / 8 * 8);
    put16(record_, 22, flags);
    next_ = (kUsaOffset + 2 * usaCount + 7) / 8 * 8;
  }

  RecordBuilder& fileName(std::u16string_view name, std::uint8_t nameSpace,
                          std::uint64_t size = 0) {
    return resident(0x30, fileNameValue(name, nameSpace, size), 0, u"");
  }
  RecordBuilder& residentData(const Bytes& value, std::uint16_t flags = 0,
                              std::u16string_view streamName = u"") {
    return resident(0x80, value, flags, streamName);
  }
  RecordBuilder& nonResidentData(const Bytes& runList, std::uint64_t realSize,
                                 std::uint16_t flags = 0, std::u16string_view streamName = u"",
                                 std::uint64_t startVCN = 0) {
    Bytes name = utf16le(streamName);
    const std::size_t runOffset = (64 + name.size() + 7) / 8 * 8;
    Bytes a(align8(runOffset + runList.size()));
    put32(a, 0, 0x80);
    put32(a, 4, a.size());
    a[8] = 1;
    a[9] = static_cast<std::uint8_t>(streamName.size());
    put16(a, 10, 64);
    put16(a, 12, flags);
    put64(a, 16, startVCN);
    put16(a, 32, runOffset);
    put64(a, 40, realSize);
    put64(a, 48, realSize);
    put64(a, 56, realSize);
    std::copy(name.begin(), name.end(), a.begin() + 64);
    std::copy(runList.begin(), runList.end(), a.begin() + runOffset);
    return raw(a);
  }
  // Any bytes as the next attribute (malformed ones included).
  RecordBuilder& raw(const Bytes& attribute) {
    std::copy(attribute.begin(), attribute.end(), record_.begin() + next_);
    next_ += attribute.size();
    return *this;
  }
  RecordBuilder& set16(std::size_t at, std::uint16_t v) {
    put16(record_, at, v);
    return *this;
  }

  // The record as written to disk: end marker, then each sector's tail moved into the
  // update sequence array and replaced by the update sequence number.
  Bytes build(std::uint16_t usn = 0x0007) const {
    Bytes r = record_;
    if (next_ + 4 <= r.size()) put32(r, next_, 0xFFFFFFFF);
    const std::size_t usaCount = le16(r, 6);
    put16(r, kUsaOffset, usn);
    for (std::size_t i = 1; i < usaCount && i * sectorSize_ <= r.size(); ++i) {
      const std::size_t end = i * sectorSize_;
      r[kUsaOffset + 2 * i] = r[end - 2];
      r[kUsaOffset + 2 * i + 1] = r[end - 1];
      put16(r, end - 2, usn);
    }
    return r;
  }

 private:
  static std::size_t align8(std::size_t n) { return (n + 7) / 8 * 8; }

  RecordBuilder& resident(std::uint32_t type, const Bytes& value, std::uint16_t flags,
                          std::u16string_view streamName) {
    Bytes name = utf16le(streamName);
    const std::size_t valueOffset = align8(24 + name.size());
    Bytes a(align8(valueOffset + value.size()));
    put32(a, 0, type);
    put32(a, 4, a.size());
    a[9] = static_cast<std::uint8_t>(streamName.size());
    put16(a, 10, 24);
    put16(a, 12, flags);
    put32(a, 16, value.size());
    put16(a, 20, valueOffset);
    std::copy(name.begin(), name.end(), a.begin() + 24);
    std::copy(value.begin(), value.end(), a.begin() + valueOffset);
    return raw(a);
  }

  Bytes record_;
  std::size_t sectorSize_;
  std::size_t next_;
};

inline std::array<std::uint8_t, 512> bootSector(std::uint16_t bps, std::uint8_t spc,
                                                std::uint64_t mftLCN, std::uint8_t recordCode) {
  std::array<std::uint8_t, 512> b{};
  b[0] = 0xEB;
  b[1] = 0x52;
  b[2] = 0x90;
  std::copy_n("NTFS    ", 8, b.begin() + 3);
  b[11] = static_cast<std::uint8_t>(bps);
  b[12] = static_cast<std::uint8_t>(bps >> 8);
  b[13] = spc;
  for (int i = 0; i < 8; ++i) b[48 + i] = static_cast<std::uint8_t>(mftLCN >> (8 * i));
  b[64] = recordCode;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// A small volume: boot sector at `base`, 512-byte sectors, 4096-byte clusters, 1024-byte
// records. The MFT starts at cluster `mftLCN`; when `splitAfter` is set (a multiple of 4, a
// cluster's worth of records), records from that number on lie in a second fragment at
// cluster `secondLCN`. Record 0 describes the MFT.
struct CraftedVolume {
  static constexpr std::uint64_t kCluster = 4096;
  static constexpr std::uint64_t kRecord = 1024;

  std::int64_t base = 0;
  std::uint64_t mftLCN = 4;
  std::optional<std::uint64_t> splitAfter;
  std::uint64_t secondLCN = 0;
  std::optional<std::uint64_t> mftSize;  // the size record 0 claims; the records' bytes by default
  std::vector<Bytes> records;            // records 1, 2, ... (record 0 is made here)
  std::vector<std::pair<std::uint64_t, Bytes>> clusters;  // data at a cluster number
  std::vector<RunSpec> moreRuns;  // MFT runs after those that hold `records`

  std::array<std::uint8_t, 512> boot() const { return bootSector(512, 8, mftLCN, 0xF6); }

  Bytes image() const {
    const std::uint64_t count = records.size() + 1;
    const std::uint64_t perCluster = kCluster / kRecord;
    auto clustersFor = [&](std::uint64_t n) { return (n + perCluster - 1) / perCluster; };
    std::vector<RunSpec> runs;
    if (splitAfter) {
      runs = {{clustersFor(*splitAfter), static_cast<std::int64_t>(mftLCN)},
              {clustersFor(count - *splitAfter), static_cast<std::int64_t>(secondLCN)}};
    } else {
      runs = {{clustersFor(count), static_cast<std::int64_t>(mftLCN)}};
    }
    runs.insert(runs.end(), moreRuns.begin(), moreRuns.end());
    std::vector<Bytes> all;
    all.push_back(RecordBuilder(kInUse)
                      .fileName(u"$MFT", 3)
                      .nonResidentData(encodeRuns(runs), mftSize.value_or(count * kRecord))
                      .build());
    all.insert(all.end(), records.begin(), records.end());

    Bytes disk(static_cast<std::size_t>(base) + 512);
    auto place = [&](std::uint64_t at, const Bytes& bytes) {
      const std::size_t pos = static_cast<std::size_t>(base) + at;
      if (disk.size() < pos + bytes.size()) disk.resize(pos + bytes.size());
      std::copy(bytes.begin(), bytes.end(), disk.begin() + pos);
    };
    const auto b = boot();
    place(0, Bytes(b.begin(), b.end()));
    for (std::uint64_t i = 0; i < count; ++i) {
      const bool second = splitAfter && i >= *splitAfter;
      const std::uint64_t lcn = second ? secondLCN : mftLCN;
      const std::uint64_t index = second ? i - (clustersFor(*splitAfter) * perCluster) : i;
      place(lcn * kCluster + index * kRecord, all[i]);
    }
    for (const auto& [lcn, bytes] : clusters) place(lcn * kCluster, bytes);
    return disk;
  }
};

}  // namespace vantrel::test
