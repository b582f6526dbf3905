#pragma once
// Background work (walking a disk, judging files) yields the processor to the threads that
// answer the page, so the page stays quick however busy a scan is.

namespace vantrel {

// Lowers the calling thread below normal; a refusal leaves it as it was.
void lowerCurrentThreadPriority();

}  // namespace vantrel
