#pragma once
// The directory entry constants both exFAT readers use: the deleted-entry walk and the sweep
// for entry sets left behind by a format.
#include <cstddef>
#include <cstdint>

namespace vantrel::exfat {

inline constexpr std::size_t entrySize = 32;
inline constexpr std::uint8_t inUseBit = 0x80;
inline constexpr std::uint8_t kindMask = 0x7F;
inline constexpr std::uint8_t kindFile = 0x05;      // 0x85 in use
inline constexpr std::uint8_t kindStream = 0x40;    // 0xC0 in use
inline constexpr std::uint8_t kindFileName = 0x41;  // 0xC1 in use
inline constexpr std::uint8_t maxSecondaryCount = 18;
inline constexpr std::uint16_t directoryAttribute = 0x10;
inline constexpr std::uint8_t noFatChainFlag = 0x02;
// A FAT entry of 0xFFFFFFF8 or more (bad cluster, end of chain), or 0, ends a cluster chain.
inline constexpr bool endsChain(std::uint32_t fatEntry) {
  return fatEntry >= 0xFFFFFFF8 || fatEntry == 0;
}

}  // namespace vantrel::exfat
