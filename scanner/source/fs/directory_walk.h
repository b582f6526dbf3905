#pragma once
// The depth-first walk of a live directory tree shared by the FAT32 and exFAT scanners. It
// keeps its own stack instead of recursing, so a chain of thousands of nested directories
// cannot overflow the scan thread's stack, and it visits in exactly the recursive order: each
// subdirectory is walked completely at the point where its entry stands in its parent, before
// the parent's next entry is looked at.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"

namespace vantrel {

// A scan reads at most this many directories, the root included.
inline constexpr std::size_t maxVisitedDirectories = 5001;
// The walk holds the bytes of every directory on the path from the root to where it stands.
// Crafted chains can make each of thousands of nested directories many megabytes long; a
// subdirectory that would take the bytes held past this bound is given up like an unreadable
// one (and told as one). Real trees stay far below it (a FAT32 directory holds at most 2 MiB of
// entries).
inline constexpr std::size_t maxHeldDirectoryBytes = 256u << 20;

// `readDir(cluster)` gives a directory's bytes (Result<Bytes>). `Cursor` is built from those
// bytes and holds the walker's place in one directory. `nextSubdirectory(cursor)` handles the
// entries from the cursor's place onwards and stops after the first live subdirectory, giving
// its first cluster, or gives nothing at the directory's end. The error of the root's read is
// the walk's result; a subdirectory that cannot be read is given up and told to
// `givenUp(cluster, error)`, so the scan can say what its list may be missing.
template <class Cursor, class ReadDir, class NextSubdirectory, class GivenUp>
Status walkDirectoryTree(std::uint32_t root, ReadDir&& readDir, NextSubdirectory&& nextSubdirectory,
                         GivenUp&& givenUp) {
  std::unordered_set<std::uint32_t> visitedDirs;
  std::vector<Cursor> stack;
  std::vector<std::size_t> heldBytes;  // of each directory on the stack
  std::size_t held = 0;
  auto enter = [&](std::uint32_t cluster) -> Status {
    if (visitedDirs.contains(cluster) || visitedDirs.size() >= maxVisitedDirectories) return {};
    visitedDirs.insert(cluster);
    Result<Bytes> bytes = readDir(cluster);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!stack.empty() && held + bytes->size() > maxHeldDirectoryBytes) {
      return fail("folder too large to hold");
    }
    held += bytes->size();
    heldBytes.push_back(bytes->size());
    stack.emplace_back(std::move(*bytes));
    return {};
  };
  if (Status rootVisit = enter(root); !rootVisit) return rootVisit;
  while (!stack.empty()) {
    const std::optional<std::uint32_t> subdirectory = nextSubdirectory(stack.back());
    if (!subdirectory) {
      stack.pop_back();
      held -= heldBytes.back();
      heldBytes.pop_back();
      continue;
    }
    if (Status visit = enter(*subdirectory); !visit) givenUp(*subdirectory, visit.error());
  }
  return {};
}

}  // namespace vantrel
