#pragma once
// What the program knows of each family of files it judges, kept in one place per family
// (validate/formats/): how a file of the family starts (asked at every sector by the deep
// scan), how long it is by its own structure (to carve it from free space), and how its bytes
// are judged. The table in formats/format_table.cpp lists the families; adding a format
// touches its own file and one line there.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/bytes.h"
#include "validate/structure_checks.h"

namespace vantrel {

// The bytes of a possible file, from its first byte on, as far as the area it lies in reaches.
class CarveBytes {
 public:
  virtual ~CarveBytes() = default;
  // Up to `length` bytes from byte `offset` of the file: fewer where the area ends or a read
  // fails. Valid until the next call.
  virtual ByteView at(std::uint64_t offset, std::size_t length) = 0;
  // How many bytes the area holds from the file's first byte (nothing lies beyond).
  virtual std::uint64_t reach() const = 0;
};

// Bytes already in memory.
class MemoryCarveBytes final : public CarveBytes {
 public:
  explicit MemoryCarveBytes(ByteView data) : data_(data) {}
  ByteView at(std::uint64_t offset, std::size_t length) override {
    if (offset >= data_.size()) return {};
    return data_.subspan(offset, std::min<std::uint64_t>(length, data_.size() - offset));
  }
  std::uint64_t reach() const override { return data_.size(); }

 private:
  ByteView data_;
};

struct CarveEnd {
  enum class Kind {
    complete,  // the structure ends at `length`
    broken,    // the structure breaks at `length`: what lies before is the file's remains
    needMore,  // the bytes end before the structure does: `length` bytes were looked at
  };
  Kind kind = Kind::needMore;
  std::uint64_t length = 0;
  // Where a picture's entropy-coded data begins (a JPEG's first scan, a PNG's first IDAT, a
  // GIF's first image), 0 when the bytes end or break before it, or when the family keeps
  // other files inside it. Before it, headers may hold whole embedded files (a camera's
  // preview JPEG); from it on, the start of another file means the carve ran into it.
  std::uint64_t dataStart = 0;
};

// Bytes a family's cheap start test sees (fewer only where the area ends).
inline constexpr std::size_t formatHeadBytes = 4096;

struct FileFormat {
  std::string_view name;  // the family, for tests and logs: "JPEG", "ISO media", ...
  // The lower-case extensions (with their dot) whose files this family judges.
  std::span<const std::string_view> extensions;
  // Whether `head` could begin a file of this family: cheap, asked at every sector.
  bool (*startsHere)(ByteView head);
  // The extension of the file that begins at the first byte, told from its structure (brands,
  // markers, tags, main parts), or nothing when it is no such file after all.
  std::optional<std::string_view> (*identify)(CarveBytes& bytes);
  // Where the file of extension `ext` at the first byte ends, from its own structure.
  CarveEnd (*measure)(std::string_view ext, CarveBytes& bytes);
  // The verdict on a whole file's bytes (a video: on its parts held in memory).
  Verdict (*judge)(std::string_view ext, ByteView data);
  // The verdict on bytes carved by `measure`, when stricter than `judge`; may be null.
  Verdict (*judgeCarve)(std::string_view ext, ByteView data) = nullptr;
};

// Every family, in the order their start tests are tried.
std::span<const FileFormat* const> fileFormats();
// The family that judges files of extension `ext` (lower-case, with its dot), if any.
const FileFormat* formatForExtension(std::string_view ext);

// A file found by content: its family and extension.
struct FoundFormat {
  const FileFormat* format = nullptr;
  std::string_view ext;
};
// The file that begins at the first byte of `bytes`, if any; `head` holds its first bytes.
std::optional<FoundFormat> fileStartingAt(ByteView head, CarveBytes& bytes);
// Whether `head` begins like a file of any family (the start tests only).
bool startsLikeAFile(ByteView head);

// Runs `parse` on the first bytes of `bytes`, more each time it needs more, up to `cap` bytes:
// for the families whose end is found by reading them through.
template <typename Parse>
CarveEnd measureReadingThrough(CarveBytes& bytes, std::uint64_t cap, Parse parse) {
  std::uint64_t want = std::min<std::uint64_t>(cap, 256 * 1024);
  while (true) {
    const ByteView view = bytes.at(0, want);
    CarveEnd end = parse(view);
    if (end.kind == CarveEnd::Kind::needMore) end.length = view.size();
    if (end.kind != CarveEnd::Kind::needMore || view.size() < want || want >= cap) return end;
    want = std::min<std::uint64_t>(cap, want * 2);
  }
}

}  // namespace vantrel
