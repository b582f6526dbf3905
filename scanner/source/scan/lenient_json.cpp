#include "scan/lenient_json.h"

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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // folds to k
constexpr std::string_view kLongS = "\xC5\xBF";           // folds to s

}  // namespace

std::vector<JsonMember> readTopLevelMembers(std::string_view text, JsonInput input) {
  // JSON text never starts with a byte order mark; the parser would skip it silently.
  if (text.starts_with(kByteOrderMark)) return {};
  // Invalid UTF-8 inside strings reads as U+FFFD instead of failing the whole document.
  const std::string valid = toValidUtf8(text);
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
