// The ZIP opening rule: end record (64-bit extension included), a central directory inside the
// data holding as many readable entry headers as announced; local headers are not examined.
#include "validate/zip_reader.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"

namespace vantrel {
namespace {

using test::makeZIP;
using test::ZipEntry;
using test::ZipOptions;

const std::vector<ZipEntry> kEntries = {{"a.txt", "alpha"}, {"dir\\B.TXT", "beta"}, {"c", ""}};

TEST(ZipReader, ListsEntryNamesInCentralDirectoryOrder) {
  Result<std::vector<std::string>> names = zipEntryNames(makeZIP(kEntries));
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "dir\\B.TXT", "c"}));
}

TEST(ZipReader, OpensOrFailsByTheRule) {
  struct Case {
    const char* what;
    Bytes data;
    bool opens;
  };
  const Bytes whole = makeZIP(kEntries);
  const Bytes commented = makeZIP(kEntries, {.comment = "a comment of 30 bytes, or so.."});
  const Case cases[] = {
      {"plain archive", makeZIP(kEntries), true},
      {"64-bit end record", makeZIP(kEntries, {.zip64 = true}), true},
      {"local headers overwritten", makeZIP(kEntries, {.breakLocalHeaders = true}), true},
      {"empty archive", makeZIP({}), true},
      {"bytes after the end record", makeZIP(kEntries, {.trailingBytes = 4}), true},
      {"more entries announced", makeZIP(kEntries, {.announcedEntries = 4}), false},
      {"more entries announced, 64-bit", makeZIP(kEntries, {.zip64 = true, .announcedEntries = 4}),
       false},
      // The directory then holds more headers than announced.
      {"fewer entries announced", makeZIP(kEntries, {.announcedEntries = 2}), false},
      {"directory past the end", makeZIP(kEntries, {.directoryShift = 1000}), false},
      {"directory offset off by one", makeZIP(kEntries, {.directoryShift = -1}), false},
      {"no end record", test::bytesOf("PK\x03\x04 just a local header"), false},
      {"end record cut", Bytes(whole.begin(), whole.end() - 5), false},
      // The size field: the directory it spans must lie inside the data and hold the entries.
      {"size field counts padding before the end record",
       makeZIP(kEntries, {.paddingAfterDirectory = 16}), true},
      {"size field counts padding, 64-bit",
       makeZIP(kEntries, {.zip64 = true, .paddingAfterDirectory = 16}), true},
      {"size field reaches into the end record", makeZIP(kEntries, {.sizeShift = 10}), true},
      {"size field reaches to the end of the data", makeZIP(kEntries, {.sizeShift = 22}), true},
      {"size field reaches through the 64-bit records",
       makeZIP(kEntries, {.zip64 = true, .sizeShift = 56 + 20 + 22}), true},
      {"size field one past the end of the data", makeZIP(kEntries, {.sizeShift = 23}), false},
      {"size field far past the end, 64-bit",
       makeZIP(kEntries, {.zip64 = true, .sizeShift = std::int64_t{1} << 40}), false},
      {"size field one short of the entries", makeZIP(kEntries, {.sizeShift = -1}), false},
      {"a billion entries announced over three",
       makeZIP(kEntries, {.zip64 = true, .announcedEntries = 1000000000}), false},
      // Fields the rule does not name are not examined.
      {"malformed extra field",
       makeZIP({{"a.txt", "alpha", std::string("\x01\x00\xFF\x7F", 4)}, {"b", "", "xyz"}}),
       true},
      {"disk numbers of a later disk", makeZIP(kEntries, {.disk = 3}), true},
      {"disk numbers of a later disk, 64-bit", makeZIP(kEntries, {.zip64 = true, .disk = 3}),
       true},
      {"entries on this disk differ from the total", makeZIP(kEntries, {.entriesOnThisDisk = 1}),
       true},
      {"comment", makeZIP(kEntries, {.comment = "written by hand"}), true},
      {"comment cut short", Bytes(commented.begin(), commented.end() - 6), true},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> names = zipEntryNames(c.data);
    EXPECT_EQ(names.has_value(), c.opens) << c.what << (names ? "" : ": " + names.error().text());
  }
}

TEST(ZipReader, NamesAreRawBytesWhateverTheirEncoding) {
  const std::string invalid = "\xFF\xFE""bad\xC3";
  const std::string withNul("a\0b", 3);
  Result<std::vector<std::string>> names =
      zipEntryNames(makeZIP({{invalid, "x"}, {withNul, ""}, {"\xE6\x96\x87.txt", ""}}));
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{invalid, withNul, "\xE6\x96\x87.txt"}));
}

// The 64-bit end record is where its locator says; a locator that leads nowhere fails.
TEST(ZipReader, BrokenLocatorFails) {
  const Bytes archive = makeZIP(kEntries, {.zip64 = true});
  const std::size_t locatorOffset = archive.size() - 22 - 20 + 8;
  for (std::uint64_t target : {std::uint64_t{0}, std::uint64_t{archive.size() - 30},
                               std::uint64_t{1} << 60, ~std::uint64_t{0}}) {
    Bytes broken = archive;
    for (int i = 0; i < 8; ++i) broken[locatorOffset + i] = (target >> (8 * i)) & 0xFF;
    EXPECT_FALSE(zipEntryNames(broken)) << target;
  }
}

// The end record nearest the end wins: an archive stored inside another one's data does not
// hide the outer directory.
TEST(ZipReader, TheEndRecordNearestTheEndIsRead) {
  const Bytes inner = makeZIP({{"inner.txt", "i"}});
  Result<std::vector<std::string>> names =
      zipEntryNames(makeZIP({{"inner.zip", std::string(inner.begin(), inner.end())}}));
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, std::vector<std::string>{"inner.zip"});
}

}  // namespace
}  // namespace vantrel
