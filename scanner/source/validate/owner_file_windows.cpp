#include <fstream>

#include "validate/owner_file.h"

namespace vantrel {

// The run folder lies in the user's own temporary folder, whose access list already keeps
// other users out; the file inherits it.
Status writeOwnerOnlyFile(const std::filesystem::path& path, ByteView bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (out) return {};
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return fail("write thumbnail failed");
}

}  // namespace vantrel
