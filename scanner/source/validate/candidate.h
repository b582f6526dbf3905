#pragma once
// The one procedure by which every filesystem scanner turns a deleted file into an item:
// relevance by extension, kind, the verdict on the data, the thumbnail and the live counters.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "validate/item.h"

namespace vantrel {

struct RelevantName {
  std::string ext;  // lower-cased, with its dot; empty when the name has none
  bool ok = false;  // one of the 29 relevant extensions
};

RelevantName relevantName(std::string_view name);
std::string kindForExtension(std::string_view ext);
int statusRank(std::string_view status);

// Appends the item unless the list already holds 5000, and raises the live counters of the
// scan state under the write lock.
void addItem(std::vector<Item>& items, Item item);

// Judges the data and, when a thumbnail comes with the verdict and fewer than 60 were saved
// in this scan, stores it and counts it.
void applyValidation(std::string_view ext, ByteView data, Item& item, int& previewCount);

// Reads a deleted file's data (the whole recorded size) or says why it cannot.
using DataReader = std::function<Result<Bytes>()>;

void recordCandidate(std::string_view name, std::uint64_t size, std::string_view defaultNote,
                     const DataReader& readData, std::vector<Item>& items, int& previewCount);

}  // namespace vantrel
