#include "validate/jpeg_error_trap.h"

#include <jerror.h>

#include "validate/jpeg_warnings.h"

namespace vantrel {
namespace {

[[noreturn]] void jumpBack(j_common_ptr info) {
  auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

void onMessage(j_common_ptr info, int level) {
  auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  if (level >= 0) return;  // trace messages
  if (info->err->msg_code == JWRN_EXTRANEOUS_DATA && info->err->msg_parm.i[1] == JPEG_EOI) {
    trap->strayBytesBeforeEnd += static_cast<unsigned long>(info->err->msg_parm.i[0]);
  }
  if (!trap->warningsFail) return;  // encoding
  // A stream that ends early or whose entropy data is damaged only raises a warning, and the
  // library would carry on with made-up pixels; for us that is a failed decode.
  if (jpegWarningFails(info->err->msg_code)) jumpBack(info);
}

}  // namespace

jpeg_error_mgr* installJpegErrorTrap(JpegErrorTrap& trap) {
  jpeg_error_mgr* manager = jpeg_std_error(&trap.manager);
  manager->error_exit = jumpBack;
  manager->emit_message = onMessage;
  return manager;
}

}  // namespace vantrel
