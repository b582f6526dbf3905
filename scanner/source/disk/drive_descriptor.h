#pragma once
// Decoding what the Windows storage driver says about a disk. The bytes come from two device
// control requests; this file only interprets them, so it builds and is tested everywhere.
//
// Length reply (IOCTL_DISK_GET_LENGTH_INFO), used when at least 8 bytes were written:
//   offset 0, 8 bytes: length of the disk in bytes
//
// Device descriptor (IOCTL_STORAGE_QUERY_PROPERTY, standard query of the device property),
// used when at least 36 bytes were written:
//   offset 10, 1 byte:  removable-media flag (non-zero: removable)
//   offset 12, 4 bytes: offset of the vendor identification text (0: none)
//   offset 16, 4 bytes: offset of the product identification text (0: none)
//   offset 28, 4 bytes: bus type (STORAGE_BUS_TYPE numbering, see busTypeText)
// The texts are NUL-terminated byte strings inside the same reply.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "disk/drive.h"

namespace vantrel {

inline constexpr std::size_t lengthReplyMinSize = 8;
inline constexpr std::size_t deviceDescriptorMinSize = 36;

// The InterfaceType text of a bus type value; values without a text of their own (5, and 20
// and above) give "Unknown".
std::string_view busTypeText(std::uint32_t busType);

// The NUL-terminated text at `offset`, trimmed; empty when the offset is 0 (the device does not
// supply the text) or lies outside the bytes. A text without a NUL runs to the end.
std::string cStringAt(ByteView bytes, std::uint32_t offset);

// The record of device number `number` before anything is known about it.
Drive defaultDrive(int number);

// Takes Size from the bytes a length request wrote; fewer than 8 leave it at 0.
void applyLengthReply(Drive& drive, ByteView written);

// Takes Model, InterfaceType and MediaType from the bytes a descriptor request wrote; fewer
// than 36 leave the defaults.
void applyDeviceDescriptor(Drive& drive, ByteView written);

}  // namespace vantrel
