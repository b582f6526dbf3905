#pragma once
// Where a JPEG, PNG or GIF that starts at the beginning of some bytes ends, told from its own
// structure (JPEG markers and entropy-coded data up to EOI, PNG chunks up to IEND, GIF blocks up
// to the trailer). Used to carve pictures out of free clusters by content. Works only on the
// bytes given; hostile lengths move a position forward and never allocate.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bytes.h"

namespace vantrel {

// The extension a carved picture gets ("jpg", "png", "gif"), or nothing when the bytes do not
// begin with one of the three signatures.
std::optional<std::string_view> carvedPictureKind(ByteView head);

struct CarveEnd {
  enum class Kind {
    complete,  // the structure ends at `length`
    broken,    // the structure breaks at `length`: what lies before is the picture's remains
    needMore,  // the bytes end before the structure does
  };
  Kind kind = Kind::needMore;
  std::uint64_t length = 0;
};

// The end of the picture of kind `ext` at the start of `bytes`.
CarveEnd carvedPictureEnd(std::string_view ext, ByteView bytes);

}  // namespace vantrel
