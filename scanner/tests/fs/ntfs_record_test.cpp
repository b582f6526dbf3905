/*
 * Checks the decoding of single NTFS file records, from raw sectors to the file's name, size and
 * data. The update-sequence fixup comes first because it puts back the real sector tails; only
 * then is the record walked for names and data runs. The run-list and file-name decoders are also
 * tested alone on hand-written bytes. Records come from RecordBuilder, whose build() applies the
 * update sequence, and the decode helper joins build, fixup and ntfsRecordInfo for the tests that
 * start from a good record.
 */
#include "fs/ntfs_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ntfs_test_support.h"

namespace vantrel {
namespace {

using test::encodeRuns;
using test::fileNameValue;
using test::put16;
using test::RecordBuilder;

// ---- update-sequence fixup ----

TEST(NtfsFixup, RestoresEverySectorTail) {
  Bytes r = RecordBuilder().set16(510, 0xBEEF).set16(1022, 0x1234).build(0x0042);
  // Proves that the tails really hold the sequence number, so the values seen after the fixup can
  // only have come out of the array.
  ASSERT_EQ(le16(r, 510), 0x0042);
  ASSERT_EQ(le16(r, 1022), 0x0042);
  ASSERT_TRUE(ntfsFixup(r, 512));
  EXPECT_EQ(le16(r, 510), 0xBEEF);
  EXPECT_EQ(le16(r, 1022), 0x1234);
}

// Each case breaks one thing about a good 1024-byte record, whose array sits at offset 48 with 3
// entries: the sequence number and two saved tails. An array moved to 1020 would end at 1020 + 3 *
// 2 = 1026, past the record, and 4 entries would need three 512-byte sectors, or 1536 bytes.
TEST(NtfsFixup, RefusesBrokenRecords) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::uint64_t sectorSize;
  };
  const Case cases[] = {
      {"second sector tail differs from the sequence number", [](Bytes& r) { r[1022] ^= 1; }, 512},
      {"first sector tail differs", [](Bytes& r) { r[511] ^= 0x80; }, 512},
      {"update sequence count 1", [](Bytes& r) { put16(r, 6, 1); }, 512},
      {"update sequence count 0", [](Bytes& r) { put16(r, 6, 0); }, 512},
      {"array offset inside the first 8 bytes", [](Bytes& r) { put16(r, 4, 6); }, 512},
      {"array passes the end of the record", [](Bytes& r) { put16(r, 4, 1020); }, 512},
      {"more entries than sectors of the stride", [](Bytes& r) { put16(r, 6, 4); }, 512},
      {"sector size below 512", [](Bytes&) {}, 256},
      {"stride larger than the record", [](Bytes&) {}, 2048},
      {"record shorter than 8 bytes", [](Bytes& r) { r.resize(7); }, 512},
  };
  for (const Case& c : cases) {
    Bytes r = RecordBuilder().build();
    c.damage(r);
    EXPECT_FALSE(ntfsFixup(r, c.sectorSize)) << c.what;
  }
}

TEST(NtfsFixup, UsesTheStrideItIsGiven) {
  // A 4096-byte record of 4096-byte sectors has a single tail, at 4094.
  Bytes r = RecordBuilder(0, 4096, 4096).set16(4094, 0xCAFE).set16(510, 0x1111).build(9);
  ASSERT_TRUE(ntfsFixup(r, 4096));
  EXPECT_EQ(le16(r, 4094), 0xCAFE);
  EXPECT_EQ(le16(r, 510), 0x1111);
  // With a 512-byte stride the second sector tail (at 1022) does not hold the number.
  Bytes again = RecordBuilder(0, 4096, 4096).build(9);
  // A second record is needed because the first fixup worked in place and has already put 0xCAFE
  // over the sequence number in r.
  EXPECT_FALSE(ntfsFixup(again, 512));
}

// ---- run lists ----

TEST(NtfsRunList, DecodesTheDocumentedExamples) {
  // In a run header the low half is the size of the length field and the high half the size of the
  // offset field. The offset is signed and counts from the previous LCN: 0x21 0x10 0x00 0x01 is 16
  // clusters at LCN 256, and 0x11 0x08 0xF0 then moves by -16 to LCN 240.
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint64_t startVCN;
    // Each run lists its first VCN, LCN, cluster count and sparse flag. A sparse run has no offset
    // field and shows LCN 0, but the base stays: after a run at 32 and a sparse one, the offset
    // 0x10 leads to 48.
    std::vector<ntfsRun> runs;
  };
  const Case cases[] = {
      {"two runs, the second one back by 16 clusters",
       {0x21, 0x10, 0x00, 0x01, 0x11, 0x08, 0xF0, 0x00},
       0,
       {{0, 256, 16, false}, {16, 240, 8, false}}},
      {"a sparse run keeps the LCN base",
       {0x11, 0x04, 0x20, 0x01, 0x04, 0x11, 0x02, 0x10, 0x00},
       0,
       {{0, 32, 4, false}, {4, 0, 4, true}, {8, 48, 2, false}}},
      {"a leading sparse run",
       {0x01, 0x04, 0x11, 0x02, 0x10},
       0,
       {{0, 0, 4, true}, {4, 16, 2, false}}},
      {"ends right after a whole run, without a 0 header",
       {0x11, 0x08, 0x20},
       0,
       {{0, 32, 8, false}}},
      {"starts at the given VCN", {0x11, 0x08, 0x20, 0x00}, 100, {{100, 32, 8, false}}},
      {"empty list", {}, 0, {}},
      {"list that is only the end mark", {0x00, 0x11, 0x08, 0x20}, 0, {}},
      {"an eight-byte negative offset",
       {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       0,
       {{0, -1, 1, false}}},
      {"eight-byte length, three-byte offset",
       {0x38, 1, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x00, 0x80, 0x00},
       0,
       {{0, -8388608, 0x0100000000000001, false}}},
  };
  for (const Case& c : cases) {
    auto runs = parseNTRuns(c.bytes, c.startVCN);
    ASSERT_TRUE(runs) << c.what << ": " << runs.error().text();
    EXPECT_EQ(*runs, c.runs) << c.what;
  }
}

// One bad run fails the whole list, even when the runs before it are good. In the list that ends
// inside its second run, the header 0x31 promises one length byte and three offset bytes, but only
// two bytes follow.
TEST(NtfsRunList, RefusesMalformedLists) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint64_t startVCN;
    const char* error;
  };
  // A run of 2 clusters from VCN 2^64 - 1 would end at 2^64 + 1, which wraps round to 1.
  const std::uint64_t maxVCN = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"length field of 9 bytes", {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 0, "invalid NTFS runlist"},
      {"offset field of 9 bytes",
       {0x91, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0},
       0,
       "invalid NTFS runlist"},
      {"no length field", {0x10, 0x05, 0x00}, 0, "invalid NTFS runlist"},
      {"length of zero clusters", {0x11, 0x00, 0x05, 0x00}, 0, "zero-length NTFS run"},
      {"ends inside the offset field", {0x21, 0x10, 0x00}, 0, "invalid NTFS runlist"},
      {"ends inside the second run",
       {0x11, 0x08, 0x20, 0x31, 0x04, 0x01},
       0,
       "invalid NTFS runlist"},
      {"LCN leaves the signed range",
       {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
        0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       0,
       "invalid NTFS runlist"},
      {"VCN passes 2^64", {0x11, 0x02, 0x20}, maxVCN, "invalid NTFS runlist"},
  };
  for (const Case& c : cases) {
    auto runs = parseNTRuns(c.bytes, c.startVCN);
    ASSERT_FALSE(runs) << c.what;
    EXPECT_EQ(runs.error().text(), c.error) << c.what;
  }
}

// ---- file names ----

TEST(NtfsFileName, DecodesEveryUnit) {
  const ntfsFileName plain = ntfsNameFromAttr(fileNameValue(u"IMG_0001.JPG", 1, 4242));
  EXPECT_EQ(plain.name, "IMG_0001.JPG");
  EXPECT_EQ(plain.nameSpace, 1);
  EXPECT_EQ(plain.size, 4242u);

  EXPECT_EQ(ntfsNameFromAttr(fileNameValue(u"照片 2024.jpg", 0)).name, "照片 2024.jpg");
  EXPECT_EQ(ntfsNameFromAttr(fileNameValue(u"\U0001F600.png", 0)).name, "\xF0\x9F\x98\x80.png");
  EXPECT_EQ(ntfsNameFromAttr(fileNameValue(u"a\xD800.jpg", 0)).name, "a\xEF\xBF\xBD.jpg");
  // Units that other filesystems treat as padding are part of an NTFS name.
  const std::u16string odd{u'a', 0x0000, 0xFFFF, u'b'};
  // The length 6 is given because the zero byte would otherwise end the string: a, 0, three bytes
  // for U+FFFF, b. The literal is split before b because b is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(ntfsNameFromAttr(fileNameValue(odd, 1)).name, std::string("a\0\xEF\xBF\xBF"
                                                                      "b",
                                                                      6));
}

TEST(NtfsFileName, UnusableValuesGiveAnEmptyName) {
  // The fixed part of the value takes 66 bytes. At 65 even the size is not taken, although its
  // bytes at offset 48 are all there.
  Bytes shortValue(65, 0);
  EXPECT_EQ(ntfsNameFromAttr(shortValue).name, "");
  EXPECT_EQ(ntfsNameFromAttr(shortValue).size, 0u);

  Bytes noUnits = fileNameValue(u"", 1, 99);
  EXPECT_EQ(ntfsNameFromAttr(noUnits).name, "");
  EXPECT_EQ(ntfsNameFromAttr(noUnits).size, 99u);

  // The count byte still says 9 units while only 17 of their 18 bytes are left; the name is
  // dropped, not shortened to 8 units.
  Bytes cut = fileNameValue(u"photo.jpg", 1);
  cut.pop_back();
  EXPECT_EQ(ntfsNameFromAttr(cut).name, "");
}

// ---- record decoding ----

Result<ntfsRecordInfoResult> decode(const RecordBuilder& builder) {
  Bytes r = builder.build();
  if (!ntfsFixup(r, 512)) return fail("test record did not fix up");
  return ntfsRecordInfo(r);
}

TEST(NtfsRecordInfo, RefusesRecordsWithoutFileHeader) {
  Bytes shortRecord = RecordBuilder().build();
  shortRecord.resize(31);
  EXPECT_EQ(ntfsRecordInfo(shortRecord).error().text(), "invalid FILE record");

  Bytes bad = RecordBuilder().fileName(u"a.jpg", 1).build();
  ASSERT_TRUE(ntfsFixup(bad, 512));
  bad[0] = 'B';
  EXPECT_EQ(ntfsRecordInfo(bad).error().text(), "invalid FILE record");

  // 0, 16 and 23 point into the record header, 1024 is the first offset past the record and 4000
  // lies further out. set16 replaces only the stored offset; the attribute itself stays where it
  // was.
  for (std::uint16_t offset : {0, 16, 23, 1024, 4000}) {
    auto info = decode(RecordBuilder().fileName(u"a.jpg", 1).set16(20, offset));
    ASSERT_FALSE(info) << offset;
    EXPECT_EQ(info.error().text(), "invalid attribute offset") << offset;
  }
}

// The cases rank the name spaces 1, 3, 0, 2 from best to worst, and 7 does not displace 2. On a
// tie the first name stays. An empty name loses even with the best rank, and a record without
// names still decodes.
TEST(NtfsRecordInfo, ChoosesTheBestRankedName) {
  struct Name {
    std::u16string name;
    std::uint8_t nameSpace;
  };
  struct Case {
    std::vector<Name> names;
    std::string chosen;
  };
  const Case cases[] = {
      {{{u"PHOTO~1.JPG", 2}, {u"photo one.jpg", 1}}, "photo one.jpg"},
      {{{u"photo one.jpg", 1}, {u"PHOTO~1.JPG", 2}}, "photo one.jpg"},
      {{{u"posix.jpg", 0}, {u"both.jpg", 3}}, "both.jpg"},
      {{{u"both.jpg", 3}, {u"posix.jpg", 0}}, "both.jpg"},
      {{{u"both.jpg", 3}, {u"win32.jpg", 1}}, "win32.jpg"},
      {{{u"first.jpg", 1}, {u"second.jpg", 1}}, "first.jpg"},
      {{{u"DOS.JPG", 2}, {u"posix.jpg", 0}}, "posix.jpg"},
      {{{u"DOS.JPG", 2}, {u"odd.jpg", 7}}, "DOS.JPG"},
      {{{u"", 1}, {u"DOS.JPG", 2}}, "DOS.JPG"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    RecordBuilder b;
    for (const Name& n : c.names) b.fileName(n.name, n.nameSpace);
    auto info = decode(b);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, c.chosen);
  }
}

TEST(NtfsRecordInfo, TakesResidentData) {
  Bytes value(300);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7);
  auto info = decode(RecordBuilder().fileName(u"photo.jpg", 1, 999).residentData(value));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->data.present);
  EXPECT_EQ(info->data.resident, value);
  EXPECT_TRUE(info->data.runs.empty());
  EXPECT_EQ(info->data.size, 300u);  // the attribute's size wins over the name's
}

TEST(NtfsRecordInfo, TakesNonResidentDataWithItsFlags) {
  auto info = decode(
      RecordBuilder()
          .fileName(u"a.jpg", 1)
          .nonResidentData(encodeRuns({{3, 100}, {2, std::nullopt}}), 20000, 0x4001, u"", 7));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->data.present);
  EXPECT_EQ(info->data.size, 20000u);
  EXPECT_EQ(info->data.flags, 0x4001);
  // The attribute starts at VCN 7, so numbering goes on from there: 3 clusters at VCN 7, then the
  // sparse pair at 7 + 3 = 10.
  EXPECT_EQ(info->data.runs, (std::vector<ntfsRun>{{7, 100, 3, false}, {10, 0, 2, true}}));
  EXPECT_TRUE(info->data.resident.empty());
}

TEST(NtfsRecordInfo, FallsBackToTheSizeRecordedWithTheName) {
  auto zeroData =
      decode(RecordBuilder().fileName(u"a.jpg", 1, 5000).nonResidentData(encodeRuns({{2, 50}}), 0));
  ASSERT_TRUE(zeroData);
  // A size of 0 does not make the attribute absent: it is still taken, and only the size is
  // replaced by the name's.
  EXPECT_TRUE(zeroData->data.present);
  EXPECT_EQ(zeroData->data.size, 5000u);

  // Data kept in another record: only the name's size is known.
  auto elsewhere = decode(RecordBuilder().fileName(u"a.jpg", 1, 5000));
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->data.present);
  EXPECT_EQ(elsewhere->data.size, 5000u);

  // The size goes with the chosen name, not the first one met.
  auto ranked = decode(RecordBuilder().fileName(u"A~1.JPG", 2, 10).fileName(u"a.jpg", 1, 20));
  ASSERT_TRUE(ranked);
  EXPECT_EQ(ranked->data.size, 20u);
}

TEST(NtfsRecordInfo, IgnoresNamedStreamsAndUntakeableDataAttributes) {
  const Bytes stream{1, 2, 3}, data{4, 5, 6, 7};
  auto named = decode(RecordBuilder()
                          .fileName(u"a.jpg", 1)
                          .residentData(stream, 0, u"Zone.Identifier")
                          .nonResidentData(encodeRuns({{1, 9}}), 77, 0, u"alt")
                          .residentData(data));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->data.resident, data);
  EXPECT_TRUE(named->data.runs.empty());

  // A data attribute whose run list does not decode is stepped over; a later one is taken.
  auto badRuns = decode(RecordBuilder()
                            .fileName(u"a.jpg", 1)
                            .nonResidentData(Bytes{0x11, 0x00, 0x05, 0x00}, 4096, 0x0001)
                            .residentData(data, 0));
  ASSERT_TRUE(badRuns);
  EXPECT_EQ(badRuns->data.resident, data);
  // The attribute stepped over had flags 0x0001, so 0 here shows that its flags were not kept.
  EXPECT_EQ(badRuns->data.flags, 0);

  // Only the first data attribute that is taken counts.
  auto twice =
      decode(RecordBuilder().fileName(u"a.jpg", 1).residentData(data).residentData(stream));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->data.resident, data);

  // A run list of nothing but the end mark gives no runs, so the attribute is not taken.
  auto noRuns = decode(RecordBuilder().fileName(u"a.jpg", 1).nonResidentData(Bytes{0}, 4096));
  ASSERT_TRUE(noRuns);
  EXPECT_FALSE(noRuns->data.present);
}

// A bad attribute length ends the walk, since that length is what leads to the next attribute, yet
// the record still decodes with what was found before it. A fault inside an attribute of good
// length loses only that attribute.
TEST(NtfsRecordInfo, StopsAtMalformedAttributes) {
  Bytes tooShort(16);
  put16(tooShort, 0, 0x10);
  tooShort[4] = 8;  // length below the 16-byte header
  auto stopped = decode(RecordBuilder().fileName(u"a.jpg", 1).raw(tooShort).residentData({1}));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->name, "a.jpg");
  EXPECT_FALSE(stopped->data.present);

  Bytes pastEnd(16);
  put16(pastEnd, 0, 0x80);
  test::put32(pastEnd, 4, 4096);
  auto cut = decode(RecordBuilder().raw(pastEnd));
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->data.present);

  // A name value that claims more bytes than its attribute holds is not read.
  Bytes nameAttr(24 + 66 + 10);
  test::put32(nameAttr, 0, 0x30);
  test::put32(nameAttr, 4, nameAttr.size());
  // The attribute has 100 bytes, but its value claims 400 from offset 24 and would end at 424. Its
  // own length is right, so the walk can go on to b.jpg.
  test::put32(nameAttr, 16, 400);
  put16(nameAttr, 20, 24);
  auto overlong = decode(RecordBuilder().raw(nameAttr).fileName(u"b.jpg", 1));
  ASSERT_TRUE(overlong);
  EXPECT_EQ(overlong->name, "b.jpg");

  // A non-resident file name is not a name.
  Bytes nonResidentName = RecordBuilder().fileName(u"x.jpg", 1).build();
  ASSERT_TRUE(ntfsFixup(nonResidentName, 512));
  // The word at 20 leads to the first attribute, and byte 8 of that attribute is its non-resident
  // flag. It is set by hand after the fixup because fileName() builds resident attributes.
  nonResidentName[le16(nonResidentName, 20) + 8] = 1;
  auto info = ntfsRecordInfo(nonResidentName);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "");
}

}  // namespace
}  // namespace vantrel
