/*
 * Reads the box structure of a HEIF file into one HeifItems index and gives access to the coded
 * bytes of its pictures and picture tracks. readHeifItems walks the top-level boxes up to 'meta',
 * and readMeta hands the child boxes to readers that fill the shared index. Item records are
 * created on first mention, so the child boxes may come in any order. The query functions work on
 * the filled index, and extentsInside and heifItemData need the same data that was parsed, since
 * extents are offsets into it. sequenceSamples is a separate path through 'moov' that does not use
 * the index.
 */
#include "validate/heif_items.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace vantrel {
namespace {

// Every box:   size u32 (1: a u64 follows the type; 0: to the end of its container), type 4CC.
// A full box:  then version u8 and flags u24.
struct Box {
  std::uint32_t type = 0;
  ByteView payload;  // after the header (and, for full boxes, after version and flags)
  // Version and flags stay 0 until fullBox fills them in; childBoxes does not know which types are
  // full boxes.
  int version = 0;
  std::uint32_t flags = 0;
};

// A bounded cursor over one box's payload; reading past its end fails the whole read.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  // Compares against what is left instead of adding n to at_, which could wrap. The subtraction
  // cannot, because every move of the cursor keeps at_ within the data.
  bool has(std::size_t n) const { return n <= data_.size() - at_; }
  std::size_t left() const { return data_.size() - at_; }
  std::uint64_t number(std::size_t width) {  // big-endian, 0 to 8 bytes
    // A failed read yields 0 and leaves the cursor in place, so callers can read several fields in
    // a row and test ok() once before trusting them.
    if (!has(width)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    // Bytes 01 2C give (1 << 8) | 0x2C = 300. With width 0 the loop does not run and the result is
    // 0, which is how absent iloc fields read.
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | data_[at_ + i];
    at_ += width;
    return v;
  }
  std::uint32_t u8() { return static_cast<std::uint32_t>(number(1)); }
  std::uint32_t u16() { return static_cast<std::uint32_t>(number(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  void skip(std::size_t n) {
    if (!has(n)) ok_ = false;
    at_ = std::min(data_.size(), at_ + n);
  }
  // A zero-terminated string (item names); the terminator must be there.
  void skipString() {
    while (at_ < data_.size() && data_[at_] != 0) ++at_;
    if (at_ == data_.size()) ok_ = false;
    else ++at_;
  }
  // Once false it stays false, even if a later, shorter read fits.
  bool ok() const { return ok_; }

 private:
  ByteView data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The boxes inside a container, in order. A box that claims more than its container holds
// fails the list: a cut or overwritten file.
PictureResult<std::vector<Box>> childBoxes(ByteView data) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  // An empty container gives an empty list, not an error.
  while (at < data.size()) {
    if (data.size() - at < 8) return damaged("box header cut off");
    std::uint64_t size = boxU32(data, at);
    const std::uint32_t type = boxU32(data, at + 4);
    std::size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) return damaged("box header cut off");
      size = (std::uint64_t{boxU32(data, at + 8)} << 32) | boxU32(data, at + 12);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    // The size counts the header, so a smaller value would wrap the payload length below. The
    // check also makes each round advance by at least 8 bytes, so the loop ends.
    if (size < header || size > data.size() - at) return damaged("box runs past its container");
    boxes.push_back({type, data.subspan(at + header, static_cast<std::size_t>(size) - header)});
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

// Moves version and flags out of the payload on a copy of the box. Call it once per box: a second
// call on the result would eat four bytes of real content.
PictureResult<Box> fullBox(const Box& box) {
  if (box.payload.size() < 4) return damaged("full box without version");
  Box full = box;
  full.version = box.payload[0];
  full.flags = (std::uint32_t{box.payload[1]} << 16) | (std::uint32_t{box.payload[2]} << 8) |
               box.payload[3];
  full.payload = box.payload.subspan(4);
  return full;
}

constexpr auto kFtyp = fourCC("ftyp");
constexpr auto kMeta = fourCC("meta");
constexpr auto kHdlr = fourCC("hdlr");
constexpr auto kPitm = fourCC("pitm");
constexpr auto kIinf = fourCC("iinf");
constexpr auto kInfe = fourCC("infe");
constexpr auto kIloc = fourCC("iloc");
constexpr auto kIprp = fourCC("iprp");
constexpr auto kIpco = fourCC("ipco");
constexpr auto kIpma = fourCC("ipma");
constexpr auto kIref = fourCC("iref");
constexpr auto kIdat = fourCC("idat");

// Counts in the index are checked against the bytes they need before anything is reserved.
PictureResult<void> readItemInfo(const Box& iinf, HeifItems& out) {
  Reader r(iinf.payload);
  const std::uint32_t count = iinf.version == 0 ? r.u16() : r.u32();
  if (!r.ok()) return damaged("iinf cut off");
  // Skips the count just read, so it must match the width chosen above: 2 bytes for version 0,
  // otherwise 4.
  std::size_t at = iinf.version == 0 ? 2 : 4;
  PictureResult<std::vector<Box>> entries = childBoxes(iinf.payload.subspan(at));
  if (!entries) return std::unexpected(entries.error());
  // Entries beyond the count are accepted and read like the rest. Boxes of other types count here
  // too, although the loop skips them.
  if (entries->size() < count) return damaged("iinf holds fewer entries than it counts");
  for (const Box& entry : *entries) {
    if (entry.type != kInfe) continue;
    PictureResult<Box> infe = fullBox(entry);
    if (!infe) return std::unexpected(infe.error());
    Reader e(infe->payload);
    HeifItem item;
    // Version 2 has a 16-bit item id and later versions a 32-bit one; reading the wrong width
    // would shift the fields that follow.
    if (infe->version >= 2) {
      item.id = infe->version == 2 ? e.u16() : e.u32();
      item.protectedItem = e.u16() != 0;
      item.type = e.u32();
    } else {
      // Versions 0 and 1 are read without an item type, so item.type keeps its default.
      item.id = e.u16();
      item.protectedItem = e.u16() != 0;
    }
    if (!e.ok()) return damaged("infe cut off");
    // The record may already hold extents, properties or references from a box that came earlier.
    // Only the fields known from infe are set, as replacing the whole record would lose the
    // others. A repeated id overwrites these fields.
    HeifItem& slot = out.items[item.id];
    slot.id = item.id;
    slot.type = item.type;
    slot.protectedItem = item.protectedItem;
    slot.hidden = (infe->flags & 1) != 0;
  }
  return {};
}

PictureResult<void> readItemLocations(const Box& iloc, HeifItems& out) {
  if (iloc.version > 2) return unsupported("iloc version");
  Reader r(iloc.payload);
  const std::uint32_t sizes = r.u8();
  // Two widths share a byte: 0x48 means 4-byte offsets and 8-byte lengths.
  const std::uint32_t offsetSize = sizes >> 4;
  const std::uint32_t lengthSize = sizes & 15;
  const std::uint32_t sizes2 = r.u8();
  const std::uint32_t baseOffsetSize = sizes2 >> 4;
  // Version 0 has no extent index, so the low four bits are ignored there.
  const std::uint32_t indexSize = iloc.version >= 1 ? (sizes2 & 15) : 0;
  // Width 0 is valid and means the field is absent and reads as 0. The other checks keep number()
  // within its 8 bytes.
  for (std::uint32_t width : {offsetSize, lengthSize, baseOffsetSize, indexSize}) {
    if (width != 0 && width != 4 && width != 8) return damaged("iloc field width");
  }
  const std::uint32_t count = iloc.version < 2 ? r.u16() : r.u32();
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    const std::uint32_t id = iloc.version < 2 ? r.u16() : r.u32();
    int method = 0;
    if (iloc.version >= 1) method = static_cast<int>(r.u16() & 15);
    const std::uint32_t dataReference = r.u16();
    const std::uint64_t baseOffset = r.number(baseOffsetSize);
    const std::uint32_t extentCount = r.u16();
    const std::size_t extentBytes = indexSize + offsetSize + lengthSize;
    // Checks the room for all extents of the item at once. With 4-byte offsets and lengths and no
    // index, 3 extents need (0 + 4 + 4) * 3 = 24 bytes.
    if (!r.ok() || !r.has(extentBytes * extentCount)) return damaged("iloc cut off");
    HeifItem& item = out.items[id];
    item.id = id;
    item.located = true;
    // With -1, extentsInside has nothing to check and heifItemData answers unsupported.
    item.constructionMethod = dataReference != 0 ? -1 : method;  // -1: data in another file
    // If an id is listed twice, the later entry replaces the extents of the earlier one instead of
    // adding to them.
    item.extents.clear();
    for (std::uint32_t k = 0; k < extentCount; ++k) {
      // The index is not used, but it has to be read to reach the offset behind it.
      r.number(indexSize);
      const std::uint64_t offset = r.number(offsetSize);
      const std::uint64_t length = r.number(lengthSize);
      // Tested before the addition, which would otherwise wrap to a small, plausible offset.
      // Whether the extent lies inside the data is left to extentsInside and heifItemData, because
      // a cut file should still give an index.
      if (offset > UINT64_MAX - baseOffset) return damaged("iloc offset overflows");
      item.extents.push_back({baseOffset + offset, length});
    }
  }
  // A count that could not be read comes back as 0 and skips the loop, so that failure is caught
  // here.
  if (!r.ok()) return damaged("iloc cut off");
  return {};
}

PictureResult<void> readProperties(const Box& iprp, HeifItems& out) {
  PictureResult<std::vector<Box>> children = childBoxes(iprp.payload);
  if (!children) return std::unexpected(children.error());
  // The first pass collects the properties and the second links items to them. An ipma placed
  // before its ipco therefore still finds the full list to check its indexes against.
  for (const Box& child : *children) {
    if (child.type == kIpco) {
      PictureResult<std::vector<Box>> properties = childBoxes(child.payload);
      if (!properties) return std::unexpected(properties.error());
      // The order must be kept, as ipma refers to properties by their position, counted from 1.
      for (const Box& p : *properties) out.properties.push_back({p.type, p.payload});
    }
  }
  for (const Box& child : *children) {
    if (child.type != kIpma) continue;
    PictureResult<Box> ipma = fullBox(child);
    if (!ipma) return std::unexpected(ipma.error());
    Reader r(ipma->payload);
    const std::uint32_t count = r.u32();
    const bool wideIndex = (ipma->flags & 1) != 0;
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
      const std::uint32_t id = ipma->version < 1 ? r.u16() : r.u32();
      const std::uint32_t associations = r.u8();
      if (!r.has(associations * (wideIndex ? 2u : 1u))) return damaged("ipma cut off");
      HeifItem& item = out.items[id];
      item.id = id;
      for (std::uint32_t k = 0; k < associations; ++k) {
        // The top bit is the essential flag and is masked off: 0x83 in the narrow form and 0x8003
        // in the wide form both name property 3.
        const std::uint32_t index = wideIndex ? (r.u16() & 0x7FFF) : (r.u8() & 0x7F);
        // Index 0 stands for no property.
        if (index == 0) continue;
        // property() and propertiesOf() use index - 1 without a check of their own, so nothing
        // outside 1 to properties.size() may be stored.
        if (index > out.properties.size()) return damaged("ipma names a missing property");
        item.propertyIndexes.push_back(index);
      }
    }
    if (!r.ok()) return damaged("ipma cut off");
  }
  return {};
}

PictureResult<void> readReferences(const Box& iref, HeifItems& out) {
  PictureResult<std::vector<Box>> refs = childBoxes(iref.payload);
  if (!refs) return std::unexpected(refs.error());
  for (const Box& ref : *refs) {
    Reader r(ref.payload);
    // The version of the surrounding iref sets the id width for all the references in it; the
    // child boxes have no version themselves.
    const std::uint32_t from = iref.version == 0 ? r.u16() : r.u32();
    const std::uint32_t count = r.u16();
    if (!r.has(static_cast<std::size_t>(count) * (iref.version == 0 ? 2 : 4))) {
      return damaged("iref cut off");
    }
    // The type of the child box is the kind of reference. Several boxes of one kind from the same
    // item are joined into one list.
    std::vector<std::uint32_t>& to = out.items[from].references[ref.type];
    out.items[from].id = from;
    for (std::uint32_t k = 0; k < count; ++k) to.push_back(iref.version == 0 ? r.u16() : r.u32());
    // If the id or the count could not be read, the count may be 0 and pass the size check above,
    // so ok() is needed here as well.
    if (!r.ok()) return damaged("iref cut off");
  }
  return {};
}

PictureResult<void> readMeta(const Box& meta, HeifItems& out) {
  PictureResult<std::vector<Box>> children = childBoxes(meta.payload);
  if (!children) return std::unexpected(children.error());
  for (const Box& child : *children) {
    // Stays a success for boxes handled in place and for unknown types, which are passed over.
    PictureResult<void> read;
    // These are full boxes and lose version and flags first. iprp and idat are plain boxes, and
    // the same step would cut four bytes off their content.
    if (child.type == kHdlr || child.type == kPitm || child.type == kIinf ||
        child.type == kIloc || child.type == kIref) {
      PictureResult<Box> full = fullBox(child);
      if (!full) return std::unexpected(full.error());
      Reader r(full->payload);
      if (child.type == kHdlr) {
        r.u32();  // pre_defined
        out.handler = r.u32();
        if (!r.ok()) return damaged("hdlr cut off");
      } else if (child.type == kPitm) {
        out.primary = full->version == 0 ? r.u16() : r.u32();
        if (!r.ok()) return damaged("pitm cut off");
      } else if (child.type == kIinf) {
        read = readItemInfo(*full, out);
      } else if (child.type == kIloc) {
        read = readItemLocations(*full, out);
      } else {
        read = readReferences(*full, out);
      }
    } else if (child.type == kIprp) {
      read = readProperties(child, out);
    } else if (child.type == kIdat) {
      // Extents with construction method 1 are offsets into this payload, not into the file.
      out.idat = child.payload;
    }
    if (!read) return std::unexpected(read.error());
  }
  return {};
}

constexpr auto kMoov = fourCC("moov");
constexpr auto kTrak = fourCC("trak");
constexpr auto kMdia = fourCC("mdia");
constexpr auto kMinf = fourCC("minf");
constexpr auto kStbl = fourCC("stbl");
constexpr auto kStsz = fourCC("stsz");
constexpr auto kStco = fourCC("stco");
constexpr auto kCo64 = fourCC("co64");
constexpr auto kStsc = fourCC("stsc");
constexpr auto kPict = fourCC("pict");

// Returns the first box of the type, or null. The pointer refers into the vector, which has to
// outlive it.
const Box* find(const std::vector<Box>& boxes, std::uint32_t type) {
  for (const Box& b : boxes) {
    if (b.type == type) return &b;
  }
  return nullptr;
}

// One track's samples, or nothing when it is not a picture track.
PictureResult<std::vector<ByteView>> trackSamples(const Box& trak, ByteView data) {
  std::vector<ByteView> samples;
  PictureResult<std::vector<Box>> inTrak = childBoxes(trak.payload);
  if (!inTrak) return std::unexpected(inTrak.error());
  const Box* mdia = find(*inTrak, kMdia);
  if (mdia == nullptr) return damaged("track without media");
  PictureResult<std::vector<Box>> inMdia = childBoxes(mdia->payload);
  if (!inMdia) return std::unexpected(inMdia.error());
  const Box* hdlr = find(*inMdia, kHdlr);
  // The payload still includes version and flags here, as fullBox was not applied: 4 bytes of
  // those, 4 of pre_defined, then the handler type at offset 8.
  if (hdlr == nullptr || hdlr->payload.size() < 12) return damaged("track without handler");
  // Decided before the deeper boxes are looked at, so a track of another kind does not fail over
  // them. sequenceSamples takes the empty list as a sign to try the next track.
  if (boxU32(hdlr->payload, 8) != kPict) return samples;
  const Box* minf = find(*inMdia, kMinf);
  if (minf == nullptr) return damaged("track without media information");
  PictureResult<std::vector<Box>> inMinf = childBoxes(minf->payload);
  if (!inMinf) return std::unexpected(inMinf.error());
  const Box* stbl = find(*inMinf, kStbl);
  if (stbl == nullptr) return damaged("track without sample table");
  PictureResult<std::vector<Box>> table = childBoxes(stbl->payload);
  if (!table) return std::unexpected(table.error());
  const Box* stsz = find(*table, kStsz);
  const Box* stsc = find(*table, kStsc);
  const Box* stco = find(*table, kStco);
  const Box* co64 = find(*table, kCo64);
  if (stsz == nullptr || stsc == nullptr || (stco == nullptr && co64 == nullptr)) {
    return damaged("sample table incomplete");
  }
  // stsz: version/flags, sample_size u32 (0: one u32 per sample follows), sample_count u32.
  Reader sizes(stsz->payload);
  sizes.skip(4);
  const std::uint32_t fixedSize = sizes.u32();
  const std::uint32_t count = sizes.u32();
  // A fixed size applies to all samples and no size table is needed; otherwise the table must hold
  // count entries.
  if (!sizes.ok() || (fixedSize == 0 && !sizes.has(std::size_t{count} * 4))) {
    return damaged("stsz cut off");
  }
  // stco / co64: version/flags, entry_count u32, offsets of 4 or 8 bytes.
  const bool wide = stco == nullptr;
  Reader offsets((wide ? co64 : stco)->payload);
  offsets.skip(4);
  const std::uint32_t chunks = offsets.u32();
  if (!offsets.ok() || !offsets.has(std::size_t{chunks} * (wide ? 8 : 4))) {
    return damaged("chunk offsets cut off");
  }
  // stsc: version/flags, entry_count u32, (first_chunk, samples_per_chunk, description) u32 each.
  Reader runs(stsc->payload);
  runs.skip(4);
  const std::uint32_t runCount = runs.u32();
  // At least one run is required, because perChunk[run] is read below without a test for an empty
  // list.
  if (!runs.ok() || runCount == 0 || !runs.has(std::size_t{runCount} * 12)) {
    return damaged("stsc cut off");
  }
  // A run lasts until the next one's first chunk. With (1, 3) and (4, 2) and 5 chunks, chunks 1 to
  // 3 hold 3 samples each and chunks 4 and 5 hold 2 each, 13 in all.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> perChunk;  // (first chunk, samples)
  for (std::uint32_t i = 0; i < runCount; ++i) {
    const std::uint32_t first = runs.u32();
    const std::uint32_t n = runs.u32();
    runs.skip(4);
    perChunk.emplace_back(first, n);
  }
  std::uint32_t sample = 0;
  std::size_t run = 0;
  for (std::uint32_t chunk = 1; chunk <= chunks && sample < count; ++chunk) {
    while (run + 1 < perChunk.size() && perChunk[run + 1].first <= chunk) ++run;
    // Only the start of a chunk is stored. Its samples lie back to back, so each one starts where
    // the one before it ended. The offset counts from the start of the file, which is why the
    // whole data is passed in.
    std::uint64_t at = offsets.number(wide ? 8 : 4);
    for (std::uint32_t k = 0; k < perChunk[run].second && sample < count; ++k, ++sample) {
      // The cursor stands at the size table after the header reads, and moves one entry per
      // sample, in step with the loop.
      const std::uint64_t size = fixedSize != 0 ? fixedSize : sizes.u32();
      if (at > data.size() || size > data.size() - at) return damaged("sample outside the data");
      samples.push_back(data.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size)));
      at += size;
    }
  }
  // The chunks ran out before all counted samples had a place. Surplus chunks are simply not
  // visited.
  if (sample != count) return damaged("samples without chunks");
  return samples;
}

}  // namespace

// Gives the samples of the first picture track that has any. An empty list means the walk met no
// moov box, while a moov without such a track is an error.
PictureResult<std::vector<ByteView>> sequenceSamples(ByteView data) {
  std::size_t at = 0;
  while (at + 8 <= data.size()) {
    std::uint64_t size = boxU32(data, at);
    const std::uint32_t type = boxU32(data, at + 4);
    std::size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) break;
      size = (std::uint64_t{boxU32(data, at + 8)} << 32) | boxU32(data, at + 12);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    if (size < header) return damaged("top-level box size");
    if (type == kMoov) {
      // The moov box must be whole, unlike the other top-level boxes, where running past the end
      // only stops the walk.
      if (size > data.size() - at) return damaged("moov box cut off");
      PictureResult<std::vector<Box>> tracks =
          childBoxes(data.subspan(at + header, static_cast<std::size_t>(size) - header));
      if (!tracks) return std::unexpected(tracks.error());
      for (const Box& trak : *tracks) {
        if (trak.type != kTrak) continue;
        PictureResult<std::vector<ByteView>> samples = trackSamples(trak, data);
        // An error in a track ends the search too; later tracks are tried only after an empty
        // list.
        if (!samples || !samples->empty()) return samples;
      }
      return damaged("sequence without a picture track");
    }
    if (size > data.size() - at) break;
    at += static_cast<std::size_t>(size);
  }
  return std::vector<ByteView>{};
}

const HeifItem* HeifItems::item(std::uint32_t id) const {
  auto it = items.find(id);
  return it == items.end() ? nullptr : &it->second;
}

// If an item has several properties of the type, the first in association order wins; null if it
// has none.
const HeifProperty* HeifItems::property(const HeifItem& of, std::uint32_t type) const {
  for (std::uint32_t index : of.propertyIndexes) {
    if (properties[index - 1].type == type) return &properties[index - 1];
  }
  return nullptr;
}

// Keeps the association order and any repeats. The pointers refer into this index and hold only
// while its properties are left unchanged.
std::vector<const HeifProperty*> HeifItems::propertiesOf(const HeifItem& of) const {
  std::vector<const HeifProperty*> list;
  for (std::uint32_t index : of.propertyIndexes) list.push_back(&properties[index - 1]);
  return list;
}

PictureResult<HeifItems> readHeifItems(ByteView data) {
  // The top level is walked box by box; a file cut inside the 'meta' box, or before it, fails.
  // The media data after the index may be cut: the item extents say what is missing.
  HeifItems out;
  std::size_t at = 0;
  bool sawMeta = false;
  // Stops after the first meta box. Data shorter than one box header skips the loop and ends as a
  // missing meta box.
  while (at + 8 <= data.size() && !sawMeta) {
    std::uint64_t size = boxU32(data, at);
    const std::uint32_t type = boxU32(data, at + 4);
    std::size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) break;
      size = (std::uint64_t{boxU32(data, at + 8)} << 32) | boxU32(data, at + 12);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    if (size < header) return damaged("top-level box size");
    if (type == kMeta) {
      if (size > data.size() - at) return damaged("meta box cut off");
      PictureResult<Box> meta =
          fullBox({type, data.subspan(at + header, static_cast<std::size_t>(size) - header)});
      if (!meta) return std::unexpected(meta.error());
      PictureResult<void> read = readMeta(*meta, out);
      if (!read) return std::unexpected(read.error());
      sawMeta = true;
    } else if (at == 0 && type != kFtyp) {
      return damaged("no ftyp box");
    }
    // A box before meta that runs past the end hides whatever would follow, so the walk stops and
    // the missing meta box is reported.
    if (size > data.size() - at) break;
    at += static_cast<std::size_t>(size);
  }
  if (!sawMeta) return damaged("no meta box");
  return out;
}

namespace {

// Item types that are pictures: coded (HEVC, AV1, JPEG, AVC, VVC) or derived (grid, identity,
// overlay).
constexpr std::uint32_t kPictureTypes[] = {fourCC("hvc1"), fourCC("av01"), fourCC("jpeg"),
                                           fourCC("avc1"), fourCC("vvc1"), fourCC("grid"),
                                           fourCC("iden"), fourCC("iovl")};

bool isPicture(std::uint32_t type) {
  return std::find(std::begin(kPictureTypes), std::end(kPictureTypes), type) !=
         std::end(kPictureTypes);
}

constexpr auto kThmb = fourCC("thmb");
constexpr auto kAuxl = fourCC("auxl");
constexpr auto kDimgRef = fourCC("dimg");

}  // namespace

// Lists the primary item first, then the other visible pictures that stand on their own. The
// pointers refer into items, which must outlive the list.
std::vector<const HeifItem*> topLevelPictures(const HeifItems& items) {
  std::set<std::uint32_t> inputs;
  for (const auto& [id, item] : items.items) {
    auto refs = item.references.find(kDimgRef);
    // For a grid item 5 with dimg references to 1, 2, 3 and 4, those four are inputs, and only 5
    // is listed unless one of them is primary.
    if (refs != item.references.end()) inputs.insert(refs->second.begin(), refs->second.end());
  }
  std::vector<const HeifItem*> pictures;
  // The primary item is taken whatever its type or hidden flag. If its id is not in the index, the
  // list starts with the other pictures.
  if (const HeifItem* primary = items.item(items.primary)) pictures.push_back(primary);
  for (const auto& [id, item] : items.items) {
    if (id == items.primary || !isPicture(item.type) || item.hidden) continue;
    // These references point from a thumbnail or auxiliary picture to its master, so having one
    // marks the item itself as secondary.
    if (item.references.contains(kThmb) || item.references.contains(kAuxl)) continue;
    if (!inputs.contains(id)) pictures.push_back(&item);
  }
  return pictures;
}

// Turns the auxl references around, from auxiliary to master in the file to master to auxiliaries
// here. If item 3 refers to item 1, the entry for 1 holds item 3. Hidden items are included.
std::map<std::uint32_t, std::vector<const HeifItem*>> auxiliaryPictures(const HeifItems& items) {
  std::map<std::uint32_t, std::vector<const HeifItem*>> auxiliary;
  for (const auto& [id, item] : items.items) {
    auto masters = item.references.find(kAuxl);
    if (masters == item.references.end() || !isPicture(item.type)) continue;
    for (std::uint32_t master : masters->second) {
      if (master != id) auxiliary[master].push_back(&item);
    }
  }
  return auxiliary;
}

// Checks the item and, for a derived picture, the inputs it names directly; it does not follow the
// inputs of those inputs.
bool extentsInside(const HeifItems& items, const HeifItem& item, ByteView data) {
  auto inside = [&](const HeifItem& it) {
    // Items without a location, or with data held elsewhere, have no extents that could be
    // measured here and count as inside.
    if (!it.located || (it.constructionMethod != 0 && it.constructionMethod != 1)) return true;
    const ByteView source = it.constructionMethod == 0 ? data : items.idat;
    for (const HeifItem::Extent& e : it.extents) {
      // For 100 bytes of source, offset 90 with length 20 fails, since only 10 are left. Testing
      // the offset first keeps the subtraction from wrapping.
      if (e.offset > source.size() || e.length > source.size() - e.offset) return false;
    }
    return true;
  };
  if (!inside(item)) return false;
  auto inputs = item.references.find(kDimgRef);
  if (inputs == item.references.end()) return true;
  for (std::uint32_t id : inputs->second) {
    const HeifItem* input = items.item(id);
    // An input that is not in the index counts as missing data.
    if (input == nullptr || !inside(*input)) return false;
  }
  return true;
}

// Joins the extents in index order into one buffer. All of them are checked before any byte is
// copied, and an item without extents gives an empty buffer.
PictureResult<Bytes> heifItemData(const HeifItems& items, const HeifItem& item, ByteView data) {
  if (!item.located) return damaged("item without location");
  if (item.constructionMethod != 0 && item.constructionMethod != 1) {
    return unsupported("item data elsewhere");
  }
  const ByteView source = item.constructionMethod == 0 ? data : items.idat;
  std::uint64_t total = 0;
  for (const HeifItem::Extent& e : item.extents) {
    if (e.offset > source.size()) return damaged("item extent outside the data");
    // Length 0 in the file means everything from the offset on: offset 60 in 100 bytes gives 40.
    // In idat a length of 0 is taken literally.
    const std::uint64_t length = e.length == 0 && item.constructionMethod == 0
                                     ? source.size() - e.offset
                                     : e.length;
    if (length > source.size() - e.offset) return damaged("item extent outside the data");
    total += length;
  }
  Bytes joined;
  joined.reserve(static_cast<std::size_t>(total));
  for (const HeifItem::Extent& e : item.extents) {
    // Must work out the length exactly as the loop above does, as the copy relies on the bounds
    // checked there.
    const std::uint64_t length = e.length == 0 && item.constructionMethod == 0
                                     ? source.size() - e.offset
                                     : e.length;
    const auto begin = source.begin() + static_cast<std::ptrdiff_t>(e.offset);
    joined.insert(joined.end(), begin, begin + static_cast<std::ptrdiff_t>(length));
  }
  return joined;
}

}  // namespace vantrel
