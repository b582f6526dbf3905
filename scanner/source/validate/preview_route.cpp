/*
 * Turns a percent-decoded request path into a complete reply. The path is cut down to its last
 * element, that name is tested, and only then is a file of that name looked up in the run folder
 * and read whole into the body. A name that is refused, or a file that is missing or cannot be
 * opened, ends in the same plain 404.
 */
#include "validate/preview_route.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/app.h"
#include "common/text.h"

namespace vantrel {
namespace {

constexpr std::string_view kPrefix = "/preview/";

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Length of a leading volume name: a drive ("C:") or a share ("\\host\share").
std::size_t volumeNameLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) {
    return 0;
  }
  std::size_t i = 2;
  while (i < path.size() && !isSeparator(path[i])) ++i;  // host
  // A host without a share is no volume: "\\host" gives 0, while "\\host\share\a.jpg" gives 12,
  // the length up to the separator after the share.
  if (i == path.size()) return 0;
  ++i;
  if (i == path.size() || isSeparator(path[i])) return 0;
  while (i < path.size() && !isSeparator(path[i])) ++i;  // share
  return i;
}

// The last element of a path in which both "/" and "\" separate, as the server's own
// platform reads paths: never anything that could name another folder.
std::string_view lastPathElement(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return "/";
  // The volume goes before the search for a separator because a drive need not be followed by one:
  // "C:thumb-1.jpg" becomes "thumb-1.jpg".
  path.remove_prefix(volumeNameLength(path));
  const std::size_t last = path.find_last_of("/\\");
  if (last != std::string_view::npos) path.remove_prefix(last + 1);
  if (path.empty()) return "/";
  return path;
}

bool servable(std::string_view name) {
  // The "." and "/" that lastPathElement gives for paths without a name fail here. The prefix is
  // compared exactly, so "Thumb-1.jpg" is refused.
  return name != "." && !name.empty() && lowerUnicode(name).ends_with(".jpg") &&
         name.starts_with("thumb-");
}

PreviewReply notFound() {
  return {404,
          {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
          "404 page not found\n"};
}

}  // namespace

PreviewReply previewHandler(std::string_view decodedPath) {
  std::string_view path = decodedPath;
  if (path.size() >= kPrefix.size() && path.starts_with(kPrefix))
    path.remove_prefix(kPrefix.size());
  const std::string_view name = lastPathElement(path);
  if (!servable(name)) return notFound();

  const std::filesystem::path filePath = runDir() / std::string(name);
  std::error_code error;
  // With the error argument a failed lookup gives false instead of throwing, and a folder with a
  // fitting name is refused too.
  if (!std::filesystem::is_regular_file(filePath, error)) return notFound();
  std::ifstream file(filePath, std::ios::binary);
  if (!file) return notFound();
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return notFound();
  return {200,
          {{"Content-Type", "image/jpeg"},
           {"Cache-Control", "no-store, no-cache, must-revalidate, max-age=0"},
           {"Pragma", "no-cache"},
           {"X-Content-Type-Options", "nosniff"},
           {"Content-Disposition", "inline; filename=\"recovery-preview.jpg\""}},
          std::move(body)};
}

}  // namespace vantrel
