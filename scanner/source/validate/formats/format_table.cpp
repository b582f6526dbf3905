/*
 * Keeps the format families in one ordered table and answers lookups by walking it, so the first
 * match wins.
 */
#include <array>

#include "validate/file_format.h"
#include "validate/formats/families.h"

namespace vantrel {

std::span<const FileFormat* const> fileFormats() {
  // The start tests of the first families are the cheapest and the most common on a card.
  static constexpr std::array<const FileFormat*, 13> table = {
      &formats::jpegFormat,     &formats::isoMediaFormat, &formats::tiffFormat,
      &formats::pngFormat,      &formats::gifFormat,      &formats::riffFormat,
      &formats::rafFormat,      &formats::bmpFormat,      &formats::mpegTsFormat,
      &formats::pdfFormat,      &formats::zipFormat,      &formats::oleFormat,
      &formats::rtfFormat,
  };
  return table;
}

const FileFormat* formatForExtension(std::string_view ext) {
  for (const FileFormat* format : fileFormats()) {
    for (std::string_view own : format->extensions) {
      // The match is exact: the dot and lower case count, as in ".jpg".
      if (own == ext) return format;
    }
  }
  return nullptr;
}

std::optional<FoundFormat> fileStartingAt(ByteView head, CarveBytes& bytes) {
  for (const FileFormat* format : fileFormats()) {
    if (!format->startsHere(head)) continue;
    // A family may pass its start test yet name no kind, as for an OLE file without a known
    // directory name; later families still get their turn.
    if (std::optional<std::string_view> ext = format->identify(bytes)) {
      return FoundFormat{format, *ext};
    }
  }
  return std::nullopt;
}

// Skips identify, so true does not promise that fileStartingAt finds a format.
bool startsLikeAFile(ByteView head) {
  for (const FileFormat* format : fileFormats()) {
    if (format->startsHere(head)) return true;
  }
  return false;
}

}  // namespace vantrel
