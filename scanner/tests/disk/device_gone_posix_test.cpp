// The errors a POSIX system gives for a disk that went away, told from those of a bad place.
#include <gtest/gtest.h>

#include <cerrno>

#include "disk/device.h"

namespace vantrel {
namespace {

TEST(DeviceGoneErrno, TheErrorsOfADiskThatWentAway) {
  const struct {
    int code;
    bool gone;
  } cases[] = {{ENODEV, true}, {ENXIO, true},  {ENOMEDIUM, true}, {EIO, false},
               {EINVAL, false}, {EACCES, false}, {EBADF, false}};
  for (const auto& c : cases) EXPECT_EQ(deviceGoneErrno(c.code), c.gone) << c.code;
}

}  // namespace
}  // namespace vantrel
