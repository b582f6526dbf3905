#pragma once
// Reading the few members we need from JSON written by others (the configuration file, the
// session service's reply). The rules are those of a forgiving record decoder: a document that
// is not valid JSON as a whole changes nothing; only a top-level object sets anything; member
// names match regardless of letter case and the last match wins; a member whose value has the
// wrong type leaves its field as it was while the other members are still taken. Valid JSON is
// never refused: a lone surrogate escape reads as U+FFFD, and numbers, which no member we read
// may be, are taken whatever their size.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel {

// One top-level member whose value is a string or a boolean. Members of any other type are
// not listed, which is how a wrong-typed member leaves its field alone.
struct JsonMember {
  std::string name;
  std::variant<std::string, bool> value;
};

enum class JsonInput {
  wholeDocument,  // the text must be exactly one JSON value
  firstValue,     // the first JSON value is read; whatever follows it is ignored
};

// The string and boolean members of the top-level object, in document order; nothing when the
// text does not parse or its top-level value is not an object.
std::vector<JsonMember> readTopLevelMembers(std::string_view text, JsonInput input);

// Whether a member name selects the field named `field` (lower-case ASCII), comparing letters
// without regard to case the way Unicode simple case folding does (so the Kelvin sign matches
// "k" and the long s matches "s").
bool memberNameMatches(std::string_view name, std::string_view field);

// Applies every member named `field` (last one wins) to a string or boolean field.
void assignMember(const std::vector<JsonMember>& members, std::string_view field,
                  std::string& target);
void assignMember(const std::vector<JsonMember>& members, std::string_view field, bool& target);

}  // namespace vantrel
