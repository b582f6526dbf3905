// The live exFAT tree walked for the clusters it uses. Unlike the deleted-entry walk, each
// folder is read along its own stream extension (consecutive clusters or its FAT chain, for
// its whole length), and every in-use stream extension marks its clusters, whatever set it
// stands in: marking too much only keeps clusters out of the sweep.
#include <optional>
#include <unordered_map>
#include <utility>

#include "disk/read_ahead.h"
#include "fs/directory_walk.h"
#include "fs/exfat_entry.h"
#include "fs/exfat_volume.h"
#include "fs/live_clusters.h"

// Entries read (type byte 0): 0x85 file (4 u16 attributes, 0x10 directory); 0xC0 stream
// extension (1 flags, 0x02 no FAT chain; 20 u32 first cluster; 24 u64 data length); 0x81
// allocation bitmap and 0x82 up-case table (20 u32 first cluster; 24 u64 data length).

namespace vantrel {
namespace {

using namespace exfat;
constexpr std::uint8_t fileEntry = inUseBit | kindFile;
constexpr std::uint8_t streamEntry = inUseBit | kindStream;
constexpr std::uint8_t bitmapEntry = 0x81;
constexpr std::uint8_t upcaseEntry = 0x82;

struct Extent {
  std::uint64_t length = 0;
  bool contiguous = false;
};

struct LiveCursor {
  explicit LiveCursor(Bytes b) : bytes(std::move(b)) {}
  Bytes bytes;
  std::size_t pos = 0;
  bool directoryPending = false;  // the last file entry met was a folder's
};

class LiveMap {
 public:
  explicit LiveMap(const exfatFS& fs)
      : fs_(fs), bits_(fs.clusterCount / 8 + (fs.clusterCount % 8 != 0)) {}

  // Marks `length` bytes of clusters from `first`: consecutive, or along the FAT. The FAT
  // failing to read leaves the clusters unknown.
  Status mark(std::uint32_t first, std::uint64_t length, bool contiguous) {
    const std::uint64_t end = std::uint64_t{fs_.clusterCount} + 2;
    if (length == 0 || first < 2 || first >= end) return {};
    const std::uint64_t clusters = length / fs_.clusterSize + (length % fs_.clusterSize != 0);
    std::uint64_t c = first;
    for (std::uint64_t n = 0; n < clusters && c >= 2 && c < end; ++n) {
      // A chain that comes back on itself, or into clusters already marked, ends here.
      if (used(c) && !contiguous) return {};
      set(c);
      if (contiguous) {
        ++c;
        continue;
      }
      const Result<std::uint32_t> next = fs_.nextCluster(static_cast<std::uint32_t>(c));
      if (!next) return fail(next.error());
      if (endsChain(*next)) return {};
      c = *next;
    }
    return {};
  }

  // A chain's clusters up to its end, however long (the root folder has no length).
  Status markChain(std::uint32_t first) {
    return mark(first, std::uint64_t{fs_.clusterCount} * fs_.clusterSize, false);
  }

  Bytes take() { return std::move(bits_); }

 private:
  bool used(std::uint64_t c) const { return (bits_[(c - 2) / 8] & (1u << ((c - 2) % 8))) != 0; }
  void set(std::uint64_t c) {
    bits_[(c - 2) / 8] |= static_cast<std::uint8_t>(1u << ((c - 2) % 8));
  }

  const exfatFS& fs_;
  Bytes bits_;
};

}  // namespace

Result<Bytes> exfatLiveClusters(const exfatFS& volume) {
  ReadAhead fat(*volume.f, defaultReadAheadBytes, fatReadAheadWindows), directories(*volume.f);
  exfatFS fs = volume;
  fs.fatReads = &fat;
  fs.dirReads = &directories;
  fs.dataInRuns = true;
  LiveMap map(fs);
  std::optional<Error> unknown;
  // How each folder found so far is laid out, to read it whole.
  std::unordered_map<std::uint32_t, Extent> folders;
  std::size_t entered = 0;

  auto readFolder = [&](std::uint32_t first) -> Result<Bytes> {
    ++entered;
    if (first == fs.rootCluster) return fs.readDir(first);
    const Extent extent = folders[first];
    return fs.readFile(first, extent.length, extent.contiguous);
  };
  auto nextSubdirectory = [&](LiveCursor& dir) -> std::optional<std::uint32_t> {
    const ByteView bytes(dir.bytes);
    for (; dir.pos + entrySize <= bytes.size(); dir.pos += entrySize) {
      const ByteView e = bytes.subspan(dir.pos, entrySize);
      const std::uint8_t type = e[0];
      if (type == 0x00) break;
      if (type == fileEntry) dir.directoryPending = (le16(e, 4) & directoryAttribute) != 0;
      if (type != streamEntry && type != bitmapEntry && type != upcaseEntry) continue;
      const std::uint32_t first = le32(e, 20);
      const std::uint64_t length = le64(e, 24);
      // The bitmap and the up-case table may carry a chain or not: both readings are marked,
      // the chain first (it ends at clusters already marked).
      const bool contiguous = type != streamEntry || (e[1] & noFatChainFlag) != 0;
      Status marked = type == streamEntry ? Status{} : map.mark(first, length, false);
      if (marked) marked = map.mark(first, length, contiguous);
      if (!marked && !unknown) unknown = marked.error();
      if (type == streamEntry && std::exchange(dir.directoryPending, false) && first >= 2) {
        folders[first] = {length, contiguous};
        dir.pos += entrySize;
        return first;
      }
    }
    dir.pos = bytes.size();
    return std::nullopt;
  };

  if (Status root = map.markChain(fs.rootCluster); !root) return fail(root.error());
  const Status walked = walkDirectoryTree<LiveCursor>(fs.rootCluster, readFolder, nextSubdirectory,
                                                      [&](std::uint32_t, const Error& error) {
                                                        if (!unknown) unknown = error;
                                                      });
  if (!walked) return fail(walked.error());
  if (unknown) return fail(*unknown);
  // The walk reads at most this many folders: beyond it, live files went unseen.
  if (entered >= maxVisitedDirectories) return fail("too many folders to rebuild from");
  return map.take();
}

}  // namespace vantrel
