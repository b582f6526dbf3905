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
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> names = zipEntryNames(c.data);
    EXPECT_EQ(names.has_value(), c.opens) << c.what << (names ? "" : ": " + names.error().text());
  }
}

}  // namespace
}  // namespace vantrel
