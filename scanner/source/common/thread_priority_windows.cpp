/*
 * Lowers the calling thread through its pseudo-handle, which needs no closing.
 */
#include <windows.h>

#include "common/thread_priority.h"

namespace vantrel {

void lowerCurrentThreadPriority() {
  (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace vantrel
