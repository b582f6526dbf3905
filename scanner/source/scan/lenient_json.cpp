#include "scan/lenient_json.h"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace vantrel {
namespace {

using json = nlohmann::json;

// Collects the top-level string and boolean members while the parser walks the text, without
// building a document: a hostile body of deep nesting costs only a counter.
class TopLevelMembers final : public nlohmann::json_sax<json> {
 public:
  std::vector<JsonMember> members;

  bool null() override { return value(); }
  bool boolean(bool v) override {
    if (atTopMember()) members.push_back({key_, v});
    return value();
  }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& v) override {
    if (atTopMember()) members.push_back({key_, std::move(v)});
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject_ = true;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool atTopMember() const { return topIsObject_ && depth_ == 1; }
  bool value() { return true; }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool topIsObject_ = false;
  std::string key_;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the JSON number at the start of `text`, or 0 when it does not start with one.
std::size_t numberLength(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    return at > from;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!digits()) {
    return 0;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits()) return 0;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return 0;
  }
  return at;
}

// What may follow a number in valid JSON.
bool endsNumber(std::string_view text, std::size_t at) {
  return at == text.size() || std::string_view(" \t\n\r,]}").contains(text[at]);
}

// The UTF-16 unit of the escape "\uXXXX" at `at`, or -1 when there is none.
int escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!isHexDigit(text[i])) return -1;
    const char c = text[i];
    unit = unit * 16 + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The parser refuses two things that valid JSON may hold: a lone surrogate escape and a
// number beyond the range of a double. Lone surrogates become "\ufffd"; every number becomes
// 0, since no member we read is a number (a number where we want a string or a boolean is the
// wrong type whatever its value). Each rewrite swaps one token for another of the same kind
// with the same boundaries, so a text that does not parse still does not.
std::string withReadableTokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (inString) {
      if (c == '"') inString = false;
      if (c != '\\') {
        out += c;
        ++at;
        continue;
      }
      const int unit = escapedUnit(text, at);
      if (unit < 0) {  // any other escape, copied whole so that its second byte is not seen
        out.append(text.substr(at, 2));
        at += 2;
        continue;
      }
      if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, at + 6))) {
        out.append(text.substr(at, 12));
        at += 12;
        continue;
      }
      if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        out += "\\ufffd";
      } else {
        out.append(text.substr(at, 6));
      }
      at += 6;
      continue;
    }
    if (c == '"') inString = true;
    const std::size_t length = (c == '-' || isDigit(c)) ? numberLength(text.substr(at)) : 0;
    if (length > 0 && endsNumber(text, at + length)) {
      out += '0';
      at += length;
      continue;
    }
    // Inside a number that is not valid JSON, the parser fails wherever the rest is taken.
    out.append(text.substr(at, std::max<std::size_t>(length, 1)));
    at += std::max<std::size_t>(length, 1);
  }
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // folds to k
constexpr std::string_view kLongS = "\xC5\xBF";           // folds to s

}  // namespace

std::vector<JsonMember> readTopLevelMembers(std::string_view text, JsonInput input) {
  // JSON text never starts with a byte order mark; the parser would skip it silently.
  if (text.starts_with(kByteOrderMark)) return {};
  // Invalid UTF-8 inside strings reads as U+FFFD instead of failing the whole document.
  const std::string valid = withReadableTokens(toValidUtf8(text));
  TopLevelMembers sax;
  bool parsed = false;
  try {
    parsed = json::sax_parse(valid.begin(), valid.end(), &sax, json::input_format_t::json,
                             input == JsonInput::wholeDocument);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return {};
  return std::move(sax.members);
}

bool memberNameMatches(std::string_view name, std::string_view field) {
  std::size_t at = 0;
  for (const char want : field) {
    if (at >= name.size()) return false;
    const char c = name[at];
    if (static_cast<unsigned char>(c) < 0x80) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != want) return false;
      ++at;
    } else if (want == 'k' && name.substr(at).starts_with(kKelvinSign)) {
      at += kKelvinSign.size();
    } else if (want == 's' && name.substr(at).starts_with(kLongS)) {
      at += kLongS.size();
    } else {
      return false;
    }
  }
  return at == name.size();
}

void assignMember(const std::vector<JsonMember>& members, std::string_view field,
                  std::string& target) {
  for (const JsonMember& m : members) {
    const auto* text = std::get_if<std::string>(&m.value);
    if (text && memberNameMatches(m.name, field)) target = *text;
  }
}

void assignMember(const std::vector<JsonMember>& members, std::string_view field, bool& target) {
  for (const JsonMember& m : members) {
    const auto* flag = std::get_if<bool>(&m.value);
    if (flag && memberNameMatches(m.name, field)) target = *flag;
  }
}

}  // namespace vantrel
