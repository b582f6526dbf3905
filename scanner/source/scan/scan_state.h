#pragma once
// The record of one scan as the page sees it: written by the scan job and its parts, read as
// JSON by the status route and the headless scanner. Whoever shares one guards it with a
// reader/writer lock (ScanStateReport); the server has one for the whole process.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "validate/item.h"
#include "validate/scan_report.h"

namespace vantrel {

struct ScanState {
  bool Running = false;
  bool Done = false;
  std::string Error;  // left out of the JSON when empty
  std::string Device;
  std::string Filesystem;
  std::string Phase;
  // What the scan could not read and what that may hide, for the user; left out of the JSON
  // when empty. Written from `Gaps`.
  std::string Warning;
  ScanGaps Gaps{};  // not written to JSON
  std::int64_t Progress = 0;
  std::int64_t Found = 0;
  std::int64_t Verified = 0;
  std::int64_t Previewable = 0;
  std::int64_t Damaged = 0;
  std::optional<std::vector<Item>> Items;  // JSON null while absent
  std::string Token;
  std::string ResultURL;
  std::chrono::steady_clock::time_point StartedAt{};  // not written to JSON
};

void writeItemJson(JsonWriter& json, const Item& item);
void writeScanStateJson(JsonWriter& json, const ScanState& scan);
// The whole record as compact JSON, without the trailing line break.
std::string scanStateJson(const ScanState& scan);

// The "items" value alone, and the record with that value given already encoded.
std::string itemsJson(const std::optional<std::vector<Item>>& items);
std::string scanStateJson(const ScanState& scan, std::string_view encodedItems);

}  // namespace vantrel
