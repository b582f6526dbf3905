// Volume location over a disk held in memory: MBR, GPT on both sector sizes, fixed offsets and
// the sweep.
#include "disk/device.h"
#include "disk/volume_locator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantrel::MemoryDevice disk(vantrel::Bytes(data, data + size));
  const auto volume = vantrel::findFilesystemBoot(disk, size);
  if (volume && volume->base < 0) __builtin_trap();
  return 0;
}
