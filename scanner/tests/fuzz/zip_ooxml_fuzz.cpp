// The ZIP opening rule and the OOXML check built on it.
#include "validate/structure_checks.h"
#include "validate/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vantrel::ByteView bytes(data, size);
  (void)vantrel::zipEntryNames(bytes);
  for (std::string_view ext : {".docx", ".xlsx", ".pptx"}) (void)vantrel::validOOXML(ext, bytes);
  return 0;
}
