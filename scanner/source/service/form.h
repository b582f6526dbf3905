#pragma once
// Reading the one form field the API takes, `index`, from a request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Standard percent-decoding; with plusAsSpace (form encoding) '+' reads as a space. nullopt
// when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace);

// The first value of `name` in URL-encoded text ("a=1&b=2"); a name without '=' has the empty
// value; pairs that do not decode are skipped. nullopt when the name does not occur.
std::optional<std::string> urlEncodedValue(std::string_view encoded, std::string_view name);

// The form value `name`: from the body when its Content-Type is
// application/x-www-form-urlencoded, else (or when the body lacks it) from the query string.
// The first value found wins, even an empty one.
std::optional<std::string> formValue(std::string_view contentType, std::string_view body,
                                     std::string_view rawQuery, std::string_view name);

// An optional '+' or '-' followed by decimal digits only, within 64 bits; anything else
// (empty, spaces, hex, exponents, overflow) reads as 0.
std::int64_t parseIndex(std::string_view text);

}  // namespace vantrel
