/*
 * Creates folder chains one level at a time, so that each level made here, not just the last, gets
 * owner-only permissions.
 */
#include "service/private_dir.h"

#include <vector>

namespace vantrel {
namespace fs = std::filesystem;

void createPrivateDirectories(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // A root is its own parent, so a missing one would otherwise loop here for ever.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Also false when the folder has appeared meanwhile; its permissions are then left alone.
    if (!fs::create_directory(*it, ec)) continue;
    fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
}

void recreatePrivateDirectory(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::remove_all(dir, ec);
  createPrivateDirectories(dir);
}

}  // namespace vantrel
