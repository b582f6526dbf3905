// Only the calling thread steps back; the threads that serve the page keep their priority.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "common/thread_priority.h"

namespace vantrel {
namespace {

int ownNice() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(ThreadPriority, OnlyTheCallingThreadAndItsLaterThreadsAreLowered) {
  const int before = ownNice();
  int lowered = 0;
  int startedByLowered = 0;
  std::thread background([&] {
    lowerCurrentThreadPriority();
    lowered = ownNice();
    std::thread([&] { startedByLowered = ownNice(); }).join();
  });
  background.join();
  EXPECT_GT(lowered, before);
  EXPECT_EQ(startedByLowered, lowered);
  EXPECT_EQ(ownNice(), before) << "the caller's own thread must be untouched";
}

}  // namespace
}  // namespace vantrel
