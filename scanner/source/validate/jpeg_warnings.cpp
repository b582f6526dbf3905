#include "validate/jpeg_warnings.h"

#include <cstddef>
#include <cstdio>
#include <string_view>
// jpeglib.h uses size_t and FILE without declaring them.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace vantrel {
namespace {

struct WarningDecision {
  int code;
  bool fails;
  const char* reason;
};

// Every code libjpeg-turbo 2.1 raises as a warning (WARNMS: a message of level -1) while
// decoding. Failing means the data is missing or corrupt and the library is inventing pixels.
constexpr WarningDecision kWarnings[] = {
    {JWRN_JPEG_EOF, true, "the data ends before the end marker; the rest is grey padding"},
    {JWRN_HIT_MARKER, true, "a marker cut a scan's entropy-coded data short; the rest is zeroes"},
    {JWRN_HUFF_BAD_CODE, true, "Huffman-coded data holds a code no table defines: corrupt"},
    {JWRN_ARITH_BAD_CODE, true, "arithmetic-coded data decodes to nonsense: corrupt"},
    {JWRN_MUST_RESYNC, true, "a restart marker is missing or out of order: data between lost"},
    {JWRN_BOGUS_PROGRESSION, true,
     "a progressive scan refines coefficients no earlier scan sent: a scan is missing"},
    {JWRN_TOO_MUCH_DATA, true, "more rows asked for than exist: the decode lost its place"},
    {JWRN_EXTRANEOUS_DATA, false,
     "stray bytes between markers: camera padding; the image data around them is whole"},
    {JWRN_JFIF_MAJOR, false, "a JFIF revision other than 1.x only numbers a metadata marker"},
    {JWRN_ADOBE_XFORM, false,
     "unknown Adobe colour transform: the usual one is assumed, every pixel decodes"},
    {JWRN_NOT_SEQUENTIAL, false,
     "odd progression fields in a sequential scan, which the decoder ignores; some encoders "
     "write zeroes there"},
    {JWRN_BOGUS_ICC, false, "raised only by the colour profile reader, which is not used"},
};

// Every message code of the library's own list, by name, to prove at build time that each
// warning it knows has a decision above.
struct MessageName {
  int code;
  std::string_view name;
};
constexpr MessageName kMessages[] = {
#define JMESSAGE(code, text) {code, #code},
#include <jerror.h>
};

constexpr bool everyWarningDecided() {
  for (const MessageName& message : kMessages) {
    if (!message.name.starts_with("JWRN_")) continue;
    bool decided = false;
    for (const WarningDecision& warning : kWarnings) decided = decided || warning.code == message.code;
    if (!decided) return false;
  }
  return true;
}
static_assert(everyWarningDecided(), "a libjpeg-turbo warning code has no decision in kWarnings");

}  // namespace

bool jpegWarningFails(int messageCode) {
  for (const WarningDecision& warning : kWarnings) {
    if (warning.code == messageCode) return warning.fails;
  }
  return true;
}

}  // namespace vantrel
