#pragma once
// Writing a file that only its owner may read: thumbnails of someone's deleted photos are
// nobody else's business on a shared machine.
#include <filesystem>

#include "common/bytes.h"
#include "common/error.h"

namespace vantrel {

// Creates the file (or truncates it) with owner read and write permission only, writes all of
// `bytes` and closes it. On failure the file is removed again.
Status writeOwnerOnlyFile(const std::filesystem::path& path, ByteView bytes);

}  // namespace vantrel
