/*
 * Builds JSON by appending to one string. Each value passes through beforeValue, which writes the
 * comma after an earlier sibling, while a key sets a flag so that the value following it gets
 * none. A stack with one flag per open container remembers whether a sibling came before. Nothing
 * checks the structure: the caller must pair each begin with its end and write a key before each
 * object member.
 */
#include "common/json_writer.h"

#include "common/text.h"

namespace vantrel {

namespace {

// Bytes from 0x80 up count as special so that the slow path can check them as UTF-8.
bool needsEscape(unsigned char c) {
  return c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

// Appends the quoted form of `value` in one pass: runs of plain ASCII are copied whole, since
// the status reply writes thousands of names while a poll holds the read lock.
void appendQuoted(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t plain = i;
    while (plain < value.size() && !needsEscape(static_cast<unsigned char>(value[plain]))) ++plain;
    out.append(value, i, plain - i);
    i = plain;
    if (i == value.size()) break;
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(value, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for each byte of an invalid sequence
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end lines in JavaScript.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8) {
      // Clearing the low bit let A8 and A9 pass the same test; here the full byte picks the
      // escape.
      out += static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(value, i, length);
    }
    i += length;
  }
  out += '"';
}

}  // namespace

std::string jsonQuote(std::string_view value) {
  std::string out;
  // Room for the quotes and unescaped text only; escapes grow the string further, as one < takes
  // six bytes.
  out.reserve(value.size() + 2);
  appendQuoted(out, value);
  return out;
}

void JsonWriter::beforeValue() {
  // The key has already written the comma and marked the container, so its value only clears the
  // flag.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // With no container open this is the top-level value, which has no sibling to separate.
  if (!hasValue_.empty()) {
    if (hasValue_.back()) out_ += ',';
    hasValue_.back() = true;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  hasValue_.push_back(false);
  return *this;
}
JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  hasValue_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  hasValue_.push_back(false);
  return *this;
}
JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  hasValue_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  appendQuoted(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}
JsonWriter& JsonWriter::string(std::string_view value) {
  beforeValue();
  appendQuoted(out_, value);
  return *this;
}
JsonWriter& JsonWriter::integer(std::int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
  return *this;
}
JsonWriter& JsonWriter::unsignedInteger(std::uint64_t value) {
  beforeValue();
  out_ += std::to_string(value);
  return *this;
}
JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::encoded(std::string_view json) {
  beforeValue();
  // Copied without quoting or checking, so it must already be one complete JSON value.
  out_ += json;
  return *this;
}

}  // namespace vantrel
