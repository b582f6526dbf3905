// The aligned raw reader: widening to 4096-byte blocks, end-of-file against "unexpected EOF",
// and errors passed on, over the in-memory and the POSIX device.
#include "disk/raw_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <vector>

namespace vantrel {
namespace {

// With i * 7 alone the bytes would repeat every 256; adding i / 256 shifts each run by one, so
// data copied from the wrong block shows up. Bytes 4095 and 4096, for example, are 8 and 16.
Bytes countingBytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return b;
}

// Records every request and answers from memory; can be told to fail or to misbehave.
class ScriptedDevice final : public Device {
 public:
  explicit ScriptedDevice(Bytes data) : memory_(std::move(data)) {}
  struct Request {
    std::int64_t offset;
    std::size_t length;
  };
  // Filled before the outcome is decided, so failed reads are listed too, and an empty list proves
  // the device was not asked.
  std::vector<Request> requests;
  std::optional<Error> failWith;       // after delivering `deliver` bytes
  std::optional<std::size_t> deliver;  // short delivery without any error (a broken device)

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    // Counts the length asked for, not the bytes delivered.
    countRead(buffer.size());
    requests.push_back({offset, buffer.size()});
    // The memory read comes first, so `deliver` lowers only the reported count and does not hold
    // bytes back from the buffer. In the short delivery without an error, an end of file from
    // memory is dropped as well.
    PositionalRead r = memory_.readAt(buffer, offset);
    if (failWith) return {deliver.value_or(r.count), failWith};
    if (deliver) return {std::min(*deliver, r.count), std::nullopt};
    return r;
  }

 private:
  MemoryDevice memory_;
};

// Bytes 4095 and 4096 lie on both sides of a block boundary, so two bytes cost 8192, fetched in
// one request rather than two.
TEST(RawReadAt, WidensToAlignedBlocksAndCopiesTheRequestedBytes) {
  ScriptedDevice disk(countingBytes(3 * 4096));
  std::array<std::uint8_t, 2> two{};
  const Result<std::size_t> got = rawReadAt(disk, two, 4095);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, 2u);
  ASSERT_EQ(disk.requests.size(), 1u);
  EXPECT_EQ(disk.requests[0].offset, 0);
  EXPECT_EQ(disk.requests[0].length, 8192u);
  const Bytes all = countingBytes(3 * 4096);
  EXPECT_EQ(two[0], all[4095]);
  EXPECT_EQ(two[1], all[4096]);
  EXPECT_EQ(disk.readCount(), 1u);
  EXPECT_EQ(disk.bytesRead(), 8192u);
}

TEST(RawReadAt, AlignmentOfEveryRequest) {
  struct Case {
    std::int64_t offset;
    std::size_t length;
    std::int64_t alignedStart;
    std::size_t readLength;
  };
  // The pairs sit on either side of a boundary: 100 + 3996 ends exactly at 4096 and needs one
  // block, while 100 + 3997 spills one byte over and needs two.
  for (const Case c :
       {Case{0, 1, 0, 4096}, Case{0, 4096, 0, 4096}, Case{4096, 4096, 4096, 4096},
        Case{4096, 4097, 4096, 8192}, Case{100, 3996, 0, 4096}, Case{100, 3997, 0, 8192},
        Case{8191, 1, 4096, 4096}, Case{512, 512, 0, 4096}}) {
    ScriptedDevice disk(countingBytes(5 * 4096));
    Bytes buffer(c.length);
    ASSERT_TRUE(rawReadAt(disk, buffer, c.offset)) << c.offset << "+" << c.length;
    ASSERT_EQ(disk.requests.size(), 1u);
    EXPECT_EQ(disk.requests[0].offset, c.alignedStart) << c.offset << "+" << c.length;
    EXPECT_EQ(disk.requests[0].length, c.readLength) << c.offset << "+" << c.length;
    const Bytes all = countingBytes(5 * 4096);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), all.begin() + c.offset));
  }
}

TEST(RawReadAt, EmptyRequestReadsNothing) {
  ScriptedDevice disk(countingBytes(4096));
  // The offset lies past the 4096-byte device, yet the answer is success with 0 bytes, not end of
  // file: the empty request is settled before the offset matters.
  const Result<std::size_t> got = rawReadAt(disk, std::span<std::uint8_t>(), 12345);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  EXPECT_TRUE(disk.requests.empty());
  // Even a negative offset is not looked at when nothing is asked for.
  EXPECT_TRUE(rawReadAt(disk, std::span<std::uint8_t>(), -1));
}

TEST(RawReadAt, NegativeOffsetIsRefusedWithoutReading) {
  ScriptedDevice disk(countingBytes(4096));
  std::array<std::uint8_t, 16> buffer{};
  const Result<std::size_t> got = rawReadAt(disk, buffer, -1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "negative raw disk offset");
  EXPECT_FALSE(got.error().isEndOfFile());
  EXPECT_TRUE(disk.requests.empty());
}

TEST(RawReadAt, ShortDeviceGivesThePartAndUnexpectedEof) {
  // 512 bytes asked for, 100 before the device ends.
  ScriptedDevice disk(countingBytes(1000));
  // The fill value marks untouched bytes, so the check on buffer[100] can tell a stray write from
  // none.
  Bytes buffer(512, 0xEE);
  const Result<std::size_t> got = rawReadAt(disk, buffer, 900);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "unexpected EOF");
  EXPECT_FALSE(got.error().isEndOfFile());
  const Bytes all = countingBytes(1000);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, all.begin() + 900));
  EXPECT_EQ(buffer[100], 0xEE) << "nothing beyond the device's end is written";
}

TEST(RawReadAt, NothingAtTheOffsetIsEndOfFile) {
  // 1000 is the exact end. 1000 and 1500 share the first block with real data, so the device does
  // deliver bytes, just none at the offset; the other two start in blocks that hold nothing.
  for (const std::int64_t offset : {1000, 1500, 4096, 1 << 20}) {
    ScriptedDevice disk(countingBytes(1000));
    std::array<std::uint8_t, 10> buffer{};
    const Result<std::size_t> got = rawReadAt(disk, buffer, offset);
    ASSERT_FALSE(got) << offset;
    EXPECT_TRUE(got.error().isEndOfFile()) << offset << ": " << got.error().text();
  }
}

// The widened request covers 0 to 4096 and comes back short at 1000, but bytes 900 to 999 are all
// there. Only a shortage inside the caller's own range counts.
TEST(RawReadAt, EndOfFileAfterAllRequestedBytesIsNoError) {
  ScriptedDevice disk(countingBytes(1000));
  std::array<std::uint8_t, 100> buffer{};
  const Result<std::size_t> got = rawReadAt(disk, buffer, 900);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, 100u);
}

// The reported count covers bytes 100 to 109, yet the device's error still decides the result.
TEST(RawReadAt, DeviceErrorsArePassedOnEvenAfterSomeBytes) {
  ScriptedDevice disk(countingBytes(8192));
  disk.failWith = Error::message("Input/output error");
  disk.deliver = 6000;
  std::array<std::uint8_t, 10> buffer{};
  const Result<std::size_t> got = rawReadAt(disk, buffer, 100);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Input/output error");
}

// Unlike a device that really ends, this one reports no end, so even a delivery that stops before
// the offset is "unexpected EOF" and not end of file. In the second read 5 of the 10 bytes arrive,
// with the same result.
TEST(RawReadAt, ShortDeliveryWithoutErrorIsUnexpectedEof) {
  ScriptedDevice disk(countingBytes(8192));
  disk.deliver = 50;
  std::array<std::uint8_t, 10> buffer{};
  Result<std::size_t> got = rawReadAt(disk, buffer, 100);  // delivery ends before the offset
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "unexpected EOF");
  got = rawReadAt(disk, buffer, 45);  // delivery ends inside the request
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "unexpected EOF");
}

// Both offsets would overflow a plain computation of the aligned end. For max() adding the length
// is already too much; for max() - 4096 the sum still fits, but rounding it up to a block gives
// 2^63, one past the range.
TEST(RawReadAt, OffsetsNearTheTopOfTheRangeAreEndOfFile) {
  ScriptedDevice disk(countingBytes(4096));
  std::array<std::uint8_t, 8> buffer{};
  for (const std::int64_t offset : {std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::max() - 4096}) {
    const Result<std::size_t> got = rawReadAt(disk, buffer, offset);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().isEndOfFile());
  }
}

TEST(PosixDevice, ReadsAFileLikeTheMemoryDevice) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("vantrel-raw-" + std::to_string(::getpid()) + ".img");
  const Bytes all = countingBytes(10000);
  // The stream is a temporary, destroyed at the end of this statement, so the data is flushed and
  // the file closed before the device opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(all.data()), all.size());
  auto disk = openDeviceReadOnly(path.string());
  ASSERT_TRUE(disk) << disk.error().text();

  std::array<std::uint8_t, 3> three{};
  ASSERT_TRUE(rawReadAt(**disk, three, 4095));
  EXPECT_TRUE(std::equal(three.begin(), three.end(), all.begin() + 4095));
  EXPECT_EQ((*disk)->bytesRead(), 8192u);

  // The request runs to 10412 in a 10000-byte file, so 100 bytes arrive before the error.
  Bytes tail(512);
  Result<std::size_t> got = rawReadAt(**disk, tail, 9900);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "unexpected EOF");
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 100, all.begin() + 9900));

  // Offset 10000 shares its block, which starts at 8192, with the file's last bytes; having none
  // at the offset itself makes this end of file.
  got = rawReadAt(**disk, tail, 10000);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().isEndOfFile());
  disk->reset();  // Windows refuses to delete a file that is still open
  std::filesystem::remove(path);
}

// A failed open comes back as an error in the result, with a text to show.
TEST(PosixDevice, MissingFileIsAnError) {
  auto disk = openDeviceReadOnly("/nonexistent/vantrel/disk");
  ASSERT_FALSE(disk);
  EXPECT_FALSE(disk.error().text().empty());
}

}  // namespace
}  // namespace vantrel
