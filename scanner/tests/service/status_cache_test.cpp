// The reused item list must never outlive a change to it, however small.
#include "service/status_cache.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantrel {
namespace {

// The index sets both name and size, so photo(17) is IMG_17.JPG with size 1017, and the same index
// always builds an equal item.
Item photo(int i) {
  return {.Name = "IMG_" + std::to_string(i) + ".JPG",
          .Size = 1000u + static_cast<std::uint64_t>(i),
          .Kind = "图片",
          .Preview = "",
          .Status = "高概率可恢复",
          .Note = "图片可完整解码；仅展示低清缩略图，原文件未暴露"};
}

TEST(StatusCache, EveryReplyEqualsAFreshEncodingAcrossChanges) {
  struct Step {
    const char* what;
    std::function<void(ScanState&)> change;
  };
  // Order matters: each change edits what the earlier ones left. The steps that dereference Items
  // must come after the list is published, and pop_back removes the photo(50) added just before,
  // leaving 50 items.
  const Step steps[] = {
      {"no list yet", [](ScanState&) {}},
      {"counters move while the list stays null", [](ScanState& s) { s.Progress = 55; }},
      {"a list is published",
       [](ScanState& s) {
         s.Items.emplace();
         for (int i = 0; i < 50; ++i) s.Items->push_back(photo(i));
       }},
      {"the same list again", [](ScanState&) {}},
      {"one byte of one name", [](ScanState& s) { (*s.Items)[17].Name[0] = 'J'; }},
      {"a size", [](ScanState& s) { (*s.Items)[3].Size += 1; }},
      {"a preview appears", [](ScanState& s) { (*s.Items)[0].Preview = "/preview/thumb-1.jpg"; }},
      {"a status", [](ScanState& s) { (*s.Items)[49].Status = "疑似损坏"; }},
      {"an item more", [](ScanState& s) { s.Items->push_back(photo(50)); }},
      {"an item fewer", [](ScanState& s) { s.Items->pop_back(); }},
      {"an empty list", [](ScanState& s) { s.Items->clear(); }},
      {"null again", [](ScanState& s) { s.Items.reset(); }},
      {"the first list once more",
       [](ScanState& s) {
         // A new list of the same length as before but without the earlier edits, so item 17
         // starts with "I" again.
         s.Items.emplace();
         for (int i = 0; i < 50; ++i) s.Items->push_back(photo(i));
       }},
      {"other fields only",
       [](ScanState& s) {
         s.Done = true;
         s.Phase = "完成";
         s.Token = "t";
       }},
  };
  // One cache and one state serve all steps, so each reply comes from a cache that has already
  // answered for the previous state.
  StatusCache cache;
  ScanState scan;
  for (const Step& step : steps) {
    step.change(scan);
    // scanStateJson encodes the state without the cache.
    EXPECT_EQ(cache.json(scan), scanStateJson(scan)) << step.what;
  }
}

}  // namespace
}  // namespace vantrel
