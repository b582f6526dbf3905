#pragma once
// How a scanner reads the disk and judges its candidates. The plain way issues one read per
// structure (a 4-byte FAT entry, one directory cluster, one MFT record, one data cluster) and
// judges each candidate on the walking thread; the fast way reads FAT, directory and MFT data
// through read-ahead windows, a file's consecutive clusters in one request, and judges on
// worker threads. Both give the same items in the same order, with the same statuses, notes,
// thumbnails and errors.
#include <string>
#include <thread>
#include <vector>

#include "fs/found_files.h"
#include "validate/item.h"

namespace vantrel {

struct ScanTuning {
  bool readAhead = false;       // windows and whole runs as above
  unsigned verdictWorkers = 0;  // threads that judge candidates; 0 judges on the walking thread
  // When given, receives where every deleted file the scan looked at keeps its data.
  std::vector<FoundFile>* reported = nullptr;
  // When given, receives one line for each thing the scan could not do as usual (what the
  // headless command's --stats prints).
  std::vector<std::string>* notices = nullptr;
  // The most items the list takes; once that many are recorded, further deleted files are
  // counted, not read (a smaller list keeps tests of that point small).
  std::size_t itemLimit = maxItemsPerScan;
};

// Read-ahead windows kept over a FAT while cluster chains are followed: each folder's chain may
// run through the whole FAT, which this many 256 KiB windows hold up to 16 MiB (a 128 GiB card
// in 32 KiB clusters) so that it is read once, not once per folder. A window is taken only when
// a chain reaches its part of the FAT.
inline constexpr std::size_t fatReadAheadWindows = 64;

inline ScanTuning fastScanTuning() {
  return {.readAhead = true, .verdictWorkers = std::max(1u, std::thread::hardware_concurrency())};
}

}  // namespace vantrel
