// The configuration file's reader: one whole JSON document, the create_url member.
#include <string>

#include "scan/lenient_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string createURL = "unchanged";
  vantrel::assignMember(vantrel::readTopLevelMembers(text, vantrel::JsonInput::wholeDocument),
                        "create_url", createURL);
  return 0;
}
