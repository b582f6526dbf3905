/*
 * Turns a deleted file's name, size and data into a listed item. A name first passes the extension
 * filter and becomes a Candidate; its bytes, or a video's ranges, are then read and judged, and
 * the verdict is moved into the item before it is appended. A failed read still leaves the item
 * listed, with the error text as its note. The list, the preview counter and the report belong to
 * the caller, and no lock is taken here.
 */
#include "validate/candidate.h"

#include <array>

#include "common/text.h"
#include "validate/preview_store.h"
#include "validate/structure_checks.h"
#include "validate/video_check.h"

namespace vantrel {
namespace {

constexpr std::array<std::string_view, 31> kRelevantExtensions = {
    ".jpg",  ".png",  ".gif",  ".bmp",  ".tif",  ".raf",  ".cr2",  ".cr3",  ".arw",
    ".nef",  ".dng",  ".mov",  ".mp4",  ".avi",  ".mts",  ".doc",  ".xls",  ".ppt",
    ".pdf",  ".rtf",  ".zip",  ".jpeg", ".tiff", ".webp", ".heic", ".heif", ".avif",
    ".m2ts", ".docx", ".xlsx", ".pptx"};

}  // namespace

// Scans backwards, so only the last dot of the last path component counts: "a.tar.ZIP" gives
// ".zip", while "dir.zip/readme" stops at the slash with an empty ext. An extension outside the
// table is still returned, with ok left false.
RelevantName relevantName(std::string_view name) {
  RelevantName result;
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      result.ext = lowerUnicode(name.substr(i));
      break;
    }
  }
  for (std::string_view relevant : kRelevantExtensions) {
    if (result.ext == relevant) result.ok = true;
  }
  return result;
}

std::string kindForExtension(std::string_view ext) {
  struct Kind {
    std::string_view kind;
    std::initializer_list<std::string_view> extensions;
  };
  static const Kind kKinds[] = {
      {"图片",
       {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic", ".heif",
        ".avif", ".raf", ".cr2", ".cr3", ".arw", ".nef", ".dng"}},
      {"视频", {".mov", ".mp4", ".avi", ".mts", ".m2ts"}},
      {"Word", {".doc", ".docx"}},
      {"Excel", {".xls", ".xlsx"}},
      {"PPT", {".ppt", ".pptx"}},
      {"PDF", {".pdf"}},
  };
  for (const Kind& k : kKinds) {
    for (std::string_view e : k.extensions) {
      if (e == ext) return std::string(k.kind);
    }
  }
  // Reached by ".rtf" and ".zip", which pass the relevance filter but stand in no row above.
  return "文档";
}

int statusRank(std::string_view status) {
  static constexpr std::array<std::string_view, 5> kOrder = {
      statusLikelyRecoverable, statusFormatRecognised, statusDeleted, statusCannotVerify,
      statusSuspectedDamaged};
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (status == kOrder[i]) return static_cast<int>(i);
  }
  // One past the last index, so a status outside the table ranks after the five known ones.
  return 5;
}

void addItem(std::vector<Item>& items, Item item, ScanReport& report, std::size_t limit) {
  // Returning before the report is told keeps dropped items out of its counters.
  if (items.size() >= limit) return;
  items.push_back(std::move(item));
  report.itemAdded(items.back(), items.size());
}

void applyValidation(std::string_view ext, ByteView data, Item& item, int& previewCount,
                     const ScanReport& report) {
  applyVerdict(validateRecoveredData(ext, data), item, previewCount, report);
}

void applyVerdict(Verdict verdict, Item& item, int& previewCount, const ScanReport& report) {
  item.Status = std::move(verdict.status);
  item.Note = std::move(verdict.note);
  // Status and note are already set, so reaching the preview limit costs the item only its
  // picture.
  if (verdict.thumbnail.empty() || previewCount >= maxPreviewsPerScan) return;
  std::string url = savePreview(verdict.thumbnail, report);
  // A preview that was not stored leaves the counter alone and uses up no slot.
  if (url.empty()) return;
  item.Preview = std::move(url);
  ++previewCount;
}

std::optional<Candidate> newCandidate(std::string_view name, std::uint64_t size,
                                      std::string_view defaultNote) {
  RelevantName relevant = relevantName(name);
  if (!relevant.ok) return std::nullopt;
  Item item{.Name = std::string(name),
            .Size = size,
            .Kind = kindForExtension(relevant.ext),
            .Preview = {},
            .Status = std::string(statusDeleted),
            .Note = std::string(defaultNote)};
  // Must be worked out before the next statement moves the extension away.
  const bool video = isVideoExtension(relevant.ext);
  return Candidate{std::move(item), std::move(relevant.ext), !video, video};
}

void recordCandidate(std::string_view name, std::uint64_t size, std::string_view defaultNote,
                     const DataReader& readData, std::vector<Item>& items, int& previewCount,
                     ScanReport& report, const RangeReader& readRanges) {
  std::optional<Candidate> candidate = newCandidate(name, size, defaultNote);
  if (!candidate) return;
  Item& item = candidate->item;
  if (candidate->video && readRanges) {
    Result<Verdict> verdict = checkVideo(candidate->ext, readRanges);
    if (!verdict) {
      item.Status = std::string(statusCannotVerify);
      item.Note = verdict.error().text();
    } else {
      applyVerdict(std::move(*verdict), item, previewCount, report);
    }
  } else if (candidate->readsData) {
    // The reader is called only here, so names that were filtered out and videos cost no
    // whole-file read.
    Result<Bytes> data = readData();
    if (!data) {
      item.Status = std::string(statusCannotVerify);
      item.Note = data.error().text();
    } else {
      applyValidation(candidate->ext, *data, item, previewCount, report);
    }
  }
  addItem(items, std::move(item), report);
}

}  // namespace vantrel
