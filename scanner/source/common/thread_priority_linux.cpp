#include <sys/resource.h>
#include <unistd.h>

#include "common/thread_priority.h"

namespace vantrel {

void lowerCurrentThreadPriority() {
  // On Linux the nice value belongs to each thread; threads started later inherit it.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

}  // namespace vantrel
