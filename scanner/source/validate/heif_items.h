#pragma once
// The item structure of a HEIF file (the 'meta' box): which item is the primary picture, what
// each item is, where its bytes lie, its properties and its references. Exif, XMP, thumbnails
// and auxiliary pictures are items like any other; the caller picks what it judges.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "validate/picture_decoders.h"

namespace vantrel {

// A box's four-character type as one number, as it stands in the file.
constexpr std::uint32_t fourCC(const char (&s)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(s[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(s[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(s[2])} << 8) | static_cast<std::uint8_t>(s[3]);
}

struct HeifProperty {
  std::uint32_t type = 0;
  ByteView payload;  // the box's content after its header
};

struct HeifItem {
  std::uint32_t id = 0;
  std::uint32_t type = 0;  // 'hvc1', 'grid', 'av01', 'Exif', ...
  bool protectedItem = false;
  bool hidden = false;   // flag 1 of 'infe': not meant to be shown on its own (grid tiles)
  bool located = false;  // has an entry in 'iloc'
  // Where the bytes lie: in the file (construction method 0) or in 'idat' (1).
  int constructionMethod = 0;
  struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // 0: to the end of the file (method 0 only)
  };
  std::vector<Extent> extents;
  std::vector<std::uint32_t> propertyIndexes;  // 1-based into HeifItems::properties, in order
  std::map<std::uint32_t, std::vector<std::uint32_t>> references;  // 'dimg', 'thmb', 'auxl', ...
};

struct HeifItems {
  std::uint32_t primary = 0;
  std::uint32_t handler = 0;  // 'pict' for pictures
  std::vector<HeifProperty> properties;
  std::map<std::uint32_t, HeifItem> items;
  ByteView idat;

  const HeifItem* item(std::uint32_t id) const;
  // The first property of that type associated with the item.
  const HeifProperty* property(const HeifItem& item, std::uint32_t type) const;
  // Every property of the item in association order (the order transforms apply in).
  std::vector<const HeifProperty*> propertiesOf(const HeifItem& item) const;
};

// Reads the top-level boxes and the 'meta' box. Boxes that run past the data, or counts and
// sizes that do not fit their box, are damage.
PictureResult<HeifItems> readHeifItems(ByteView data);

// The items a viewer offers as pictures of their own: picture items (coded, grid or another
// derivation) that are not hidden, not a thumbnail or auxiliary picture of another ('thmb',
// 'auxl'), and not an input of a derived picture ('dimg'). The primary item comes first, then
// the others in item order.
std::vector<const HeifItem*> topLevelPictures(const HeifItems& items);

// The auxiliary pictures ('auxl' references) of each picture, by its id: alpha, depth and the
// like.
std::map<std::uint32_t, std::vector<const HeifItem*>> auxiliaryPictures(const HeifItems& items);

// Whether every extent of the item (and of the pictures it is derived from) lies inside the
// file or 'idat'.
bool extentsInside(const HeifItems& items, const HeifItem& item, ByteView data);

// An item's bytes, joined from its extents. An extent that reaches outside the file (or 'idat')
// is damage: the file was cut or its index overwritten.
PictureResult<Bytes> heifItemData(const HeifItems& items, const HeifItem& item, ByteView data);

// The samples (coded frames) of an image sequence's picture track ('moov', handler 'pict'), in
// order, from its sample table: sizes ('stsz'), chunk offsets ('stco' or 'co64') and samples per
// chunk ('stsc'). None when the file has no sequence. A sample outside the data is damage.
PictureResult<std::vector<ByteView>> sequenceSamples(ByteView data);

// Big-endian helpers for the box fields.
inline std::uint32_t boxU16(ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
inline std::uint32_t boxU32(ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace vantrel
