// The /preview/ path rule: whatever the decoded path, the only file ever served is a stored
// thumbnail of the run folder. The folder holds one thumbnail; its parent holds a decoy
// thumbnail name that a path escaping the folder would reach.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/app.h"
#include "validate/preview_route.h"

namespace {

constexpr std::string_view kThumbnail = "stored thumbnail";

void makeRunFolder() {
  const auto top =
      std::filesystem::temp_directory_path() / ("vantrel-preview-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(top / "run");
  std::ofstream(top / "run" / "thumb-1.jpg") << kThumbnail;
  std::ofstream(top / "thumb-2.jpg") << "outside the run folder";
  vantrel::setRunDir(top / "run");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makeRunFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vantrel::PreviewReply reply =
      vantrel::previewHandler(std::string_view(reinterpret_cast<const char*>(data), size));
  if (reply.status == 200 && reply.body != kThumbnail) __builtin_trap();
  if (reply.status != 200 && reply.status != 404) __builtin_trap();
  return 0;
}
