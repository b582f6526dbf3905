#pragma once
// Compact JSON writer with the escaping rules of the service's replies and the remote report:
// <, > and & as \u003c \u003e \u0026; U+2028/U+2029 escaped; ", \, \n, \r, \t escaped; other
// control bytes as \u00XX; invalid UTF-8 replaced by U+FFFD; everything else written as UTF-8.
// Members come out in the order the caller writes them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view value);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& unsignedInteger(std::uint64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // One whole value encoded earlier by a JsonWriter, written as it stands.
  JsonWriter& encoded(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  std::string out_;
  // One entry per open container: whether it already holds a value.
  std::vector<bool> hasValue_;
  bool afterKey_ = false;
};

// The quoted, escaped JSON form of one string.
std::string jsonQuote(std::string_view value);

}  // namespace vantrel
