#pragma once
// The one procedure by which every filesystem scanner turns a deleted file into an item:
// relevance by extension, kind, the verdict on the data, the thumbnail and the live counters.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "validate/file_ranges.h"
#include "validate/item.h"
#include "validate/scan_report.h"
#include "validate/structure_checks.h"

namespace vantrel {

struct RelevantName {
  std::string ext;  // lower-cased, with its dot; empty when the name has none
  bool ok = false;  // one of the 31 relevant extensions
};

RelevantName relevantName(std::string_view name);
std::string kindForExtension(std::string_view ext);
int statusRank(std::string_view status);

// Appends the item unless the list already holds `limit` (5000), and tells the report, which
// raises the live counters.
void addItem(std::vector<Item>& items, Item item, ScanReport& report,
             std::size_t limit = maxItemsPerScan);

// Judges the data and, when a thumbnail comes with the verdict and fewer than 60 were saved
// in this scan, stores it and counts it.
void applyValidation(std::string_view ext, ByteView data, Item& item, int& previewCount,
                     const ScanReport& report);

// The part of applyValidation after the check: status and note, and the thumbnail stored and
// counted when fewer than 60 were saved in this scan.
void applyVerdict(Verdict verdict, Item& item, int& previewCount, const ScanReport& report);

// A deleted file of a relevant kind as it starts out, before its data is looked at.
struct Candidate {
  Item item;        // status "已删除" and the scanner's note
  std::string ext;  // lower-cased extension
  bool readsData;   // false for videos, which are never read whole
  bool video;       // .mp4, .mov, .avi: judged from parts read through a RangeReader
};
// Nothing when the name's extension is not relevant (the file is dropped unread).
std::optional<Candidate> newCandidate(std::string_view name, std::uint64_t size,
                                      std::string_view defaultNote);

// Reads a deleted file's data (the whole recorded size) or says why it cannot.
using DataReader = std::function<Result<Bytes>()>;

// A video is judged from parts read through `readRanges` (its index and a few frames); without
// that reader it is listed unread with the scanner's status and note.
void recordCandidate(std::string_view name, std::uint64_t size, std::string_view defaultNote,
                     const DataReader& readData, std::vector<Item>& items, int& previewCount,
                     ScanReport& report, const RangeReader& readRanges = {});

}  // namespace vantrel
