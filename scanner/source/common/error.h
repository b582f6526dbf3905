#pragma once
// Errors are values: every operation that can fail returns Result<T>. An Error carries the
// text the system shows (short English for format errors, Chinese where the user reads it)
// and whether it is the end-of-file indication, which callers must tell apart from real
// read errors, or the sign that the disk itself went away (a card pulled from its reader),
// which ends a scan instead of costing one file.
#include <expected>
#include <string>
#include <utility>

namespace vantrel {

class Error {
 public:
  static Error message(std::string text) { return Error(std::move(text), false); }
  // The device answers no more (removed, disconnected, no medium); the text is the system's.
  static Error deviceGone(std::string text) {
    Error e(std::move(text), false);
    e.gone_ = true;
    return e;
  }
  // The device ended before anything could be read.
  static Error endOfFile() { return Error("EOF", true); }
  // The device ended after part of the request had been delivered.
  static Error unexpectedEndOfFile() { return Error("unexpected EOF", false); }

  bool isEndOfFile() const { return eof_; }
  bool isDeviceGone() const { return gone_; }
  const std::string& text() const { return text_; }
  bool operator==(const Error&) const = default;

 private:
  Error(std::string text, bool eof) : text_(std::move(text)), eof_(eof) {}
  std::string text_;
  bool eof_;
  bool gone_ = false;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error::message(std::move(text)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace vantrel
