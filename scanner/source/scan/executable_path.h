#pragma once
// The full path of the running executable, for files that live beside it.
#include <filesystem>

#include "common/error.h"

namespace vantrel {

Result<std::filesystem::path> executablePath();

}  // namespace vantrel
