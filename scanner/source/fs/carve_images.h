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
  // Where the image data begins (a JPEG's first scan, a PNG's first IDAT, a GIF's first
  // image), 0 when the bytes end or break before it. Before it, headers may hold whole
  // embedded files (a camera's preview JPEG); from it on, nothing of another file belongs.
  std::uint64_t dataStart = 0;
};

// The end of the picture of kind `ext` at the start of `bytes`.
CarveEnd carvedPictureEnd(std::string_view ext, ByteView bytes);

// The bytes begin like a file of a kind cards hold: a picture above, a PDF, a ZIP or Office
// document, an OLE document, a RIFF or ISO media file, a TIFF or RAW file.
bool startsLikeAFile(ByteView head);

}  // namespace vantrel
