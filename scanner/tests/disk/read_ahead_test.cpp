// The read-ahead window: every answer (count, bytes, error) equals the direct rawReadAt's, near
// the end of the disk and around a failing block too, while far fewer device reads are issued.
#include "disk/read_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/raw_reader.h"

namespace vantrel {
namespace {

// Answers from memory, but every read that touches [badStart, badEnd) fails.
class FlakyDevice final : public Device {
 public:
  FlakyDevice(Bytes data, std::int64_t badStart, std::int64_t badEnd)
      : memory_(std::move(data)), badStart_(badStart), badEnd_(badEnd) {}
  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    countRead(buffer.size());
    const std::int64_t end = offset + static_cast<std::int64_t>(buffer.size());
    if (offset < badEnd_ && end > badStart_) return {0, Error::message("I/O error")};
    return memory_.readAt(buffer, offset);
  }

 private:
  MemoryDevice memory_;
  std::int64_t badStart_;
  std::int64_t badEnd_;
};

Bytes patterned(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 4096);
  return b;
}

// What a read gave, comparable: the count or the error text, and the buffer afterwards.
std::string outcome(const Result<std::size_t>& r, const Bytes& buffer) {
  std::string text = r ? "ok " + std::to_string(*r) : "error " + r.error().text();
  if (!r && r.error().isEndOfFile()) text += " (end of file)";
  return text + " " + std::string(buffer.begin(), buffer.end());
}

struct Request {
  std::int64_t offset;
  std::size_t length;
};

// Runs the requests in order through one window and through three, and directly on twin
// devices, and compares.
template <class MakeDevice>
void expectSameAsDirect(MakeDevice make, const std::vector<Request>& requests,
                        std::size_t windowBytes) {
  for (const std::size_t windows : {1u, 3u}) {
    auto windowed = make();
    auto direct = make();
    ReadAhead window(*windowed, windowBytes, windows);
    for (const Request& q : requests) {
      Bytes a(q.length, 0xEE), b(q.length, 0xEE);
      const std::string got = outcome(window.readAt(a, q.offset), a);
      const std::string want = outcome(rawReadAt(*direct, b, q.offset), b);
      EXPECT_EQ(got, want) << windows << " windows, offset " << q.offset << " length " << q.length;
    }
  }
}

TEST(ReadAhead, AnswersAsTheDirectReadWouldEverywhere) {
  constexpr std::size_t diskSize = 1'000'000;  // not a multiple of 4096: the last block is short
  constexpr std::size_t window = 64 * 1024;
  const std::vector<Request> requests = {{0, 4},          {4, 4},          {4092, 8},
                                         {65530, 10},     {100, 0},        {-1, 4},
                                         {131072, 32768}, {131072, 61441}, {500000, 1024},
                                         {501024, 1024},  {999000, 1000},  {999000, 1001},
                                         {999999, 1},     {1000000, 1},    {1000000, 0},
                                         {1003520, 4},    {1 << 30, 512},  {983040, 4096},
                                         {995000, 4096},  {0, 70000},      {INT64_MAX - 2, 1}};
  expectSameAsDirect([] { return std::make_unique<MemoryDevice>(patterned(diskSize)); }, requests,
                     window);
}

TEST(ReadAhead, FailsWhereTheDirectReadFails) {
  // Blocks 20..21 (81920..90111) fail; a window over them cannot be read whole, but requests
  // beside them inside that window still succeed directly, as they would without the window.
  const std::vector<Request> requests = {{65536, 512}, {81000, 100},   {81920, 4},  {86000, 8},
                                         {90112, 4},   {70000, 20000}, {200000, 4}, {81919, 2},
                                         {0, 4},       {90100, 4},     {90112, 4}};
  expectSameAsDirect([] { return std::make_unique<FlakyDevice>(patterned(400'000), 81920, 90112); },
                     requests, 64 * 1024);
}

TEST(ReadAhead, SmallSequentialReadsBecomeFewLargeOnes) {
  MemoryDevice disk(patterned(4 << 20));
  ReadAhead window(disk, 256 * 1024);
  Bytes record(1024);
  for (std::int64_t at = 0; at < (2 << 20); at += 1024) ASSERT_TRUE(window.readAt(record, at));
  EXPECT_EQ(disk.readCount(), 8u);  // 2 MiB in 256 KiB windows instead of 2048 reads
  EXPECT_EQ(disk.bytesRead(), 2u << 20);
}

// A walk that keeps coming back to the same regions (folder chains through one FAT) reads each
// once while the windows hold them all; beyond that the least recently used one is refilled.
TEST(ReadAhead, RegionsVisitedAgainAreReadOnceWhileTheWindowsHoldThem) {
  constexpr std::int64_t a = 0, b = 1 << 20, c = 2 << 20;
  const Bytes data = patterned(4 << 20);
  struct Case {
    std::size_t windows;
    std::vector<std::int64_t> visits;
    std::uint64_t reads;
  };
  const std::vector<Case> cases = {
      {1, {a, b, a, b, a, b}, 6},
      {2, {a, b, a, b, a, b}, 2},
      {2, {a, b, a, c, a, b}, 4},  // c takes b's window (a was used since), b then takes c's
      {3, {a, b, c, a, b, c, a}, 3},
  };
  for (const Case& t : cases) {
    MemoryDevice disk(data);
    ReadAhead window(disk, 256 * 1024, t.windows);
    Bytes entry(4);
    for (const std::int64_t at : t.visits) {
      ASSERT_TRUE(window.readAt(entry, at + 100));
      EXPECT_EQ(entry[0], data[static_cast<std::size_t>(at) + 100]);
    }
    EXPECT_EQ(disk.readCount(), t.reads) << t.windows << " windows";
  }
}

TEST(ReadAhead, WithoutWindowReadsDirectly) {
  MemoryDevice disk(patterned(8192));
  Bytes four(4);
  ASSERT_TRUE(readThrough(nullptr, disk, four, 4100));
  EXPECT_EQ(disk.readCount(), 1u);
  EXPECT_EQ(disk.bytesRead(), 4096u);
  EXPECT_EQ(four[0], patterned(8192)[4100]);
}

}  // namespace
}  // namespace vantrel
