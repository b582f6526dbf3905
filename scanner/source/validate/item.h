#pragma once
// One candidate deleted file, as the page shows it. Written to JSON inside the scan state's
// `items` array with the members name, size, kind, preview (left out when empty), status and
// note (left out when empty), in that order.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

struct Item {
  std::string Name;  // bare file name, UTF-8, no folder path
  std::uint64_t Size = 0;
  std::string Kind;
  std::string Preview;  // "/preview/thumb-<n>.jpg" or empty
  std::string Status;
  std::string Note;
  bool operator==(const Item&) const = default;
};

// Status vocabulary, best first.
inline constexpr std::string_view statusLikelyRecoverable = "高概率可恢复";
inline constexpr std::string_view statusFormatRecognised = "格式可识别";
inline constexpr std::string_view statusDeleted = "已删除";
inline constexpr std::string_view statusCannotVerify = "无法验证";
inline constexpr std::string_view statusSuspectedDamaged = "疑似损坏";

// Per-scan limits.
inline constexpr std::size_t maxItemsPerScan = 5000;
inline constexpr int maxPreviewsPerScan = 60;
// Data above this size is never read.
inline constexpr std::uint64_t maxCandidateBytes = 134'217'728;

}  // namespace vantrel
