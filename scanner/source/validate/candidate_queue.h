#pragma once
// recordCandidate with the judging (decoding, thumbnail making) done by worker threads while
// the walk reads on. The data is still read on the walking thread, in walk order, and every
// result is applied there strictly in discovery order: the thumbnail store, addItem, the
// 60-thumbnail and 5000-item limits and any ordered step see exactly the sequence that
// judging each candidate in place would give, so items, statuses, notes, previews and counters
// come out the same. Without workers it is recordCandidate itself.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "validate/candidate.h"
#include "validate/item.h"
#include "validate/scan_report.h"

namespace vantrel {

// The note of a candidate whose data or verdict needed more memory than there was.
inline constexpr std::string_view outOfMemoryNote = "内存不足，无法读取并验证此文件";

// How one candidate is judged and where the judged item goes, when not as usual.
struct CandidateRoute {
  // Judges the data in place of validateRecoveredData.
  std::function<Verdict(std::string_view ext, ByteView data)> judge;
  // Receives the judged item, in order on the recording thread, with the verdict when the data
  // was read, instead of the list: its thumbnail is not stored and nothing is counted.
  std::function<void(Item, std::optional<Verdict>)> aside;
};

class CandidateQueue {
 public:
  // The list takes at most `limit` items. Once the candidates recorded fill it, a further one
  // of a relevant kind is neither read nor judged, only counted, and finish() tells the report
  // how many (ScanGap::unlistedDeleted); candidates on an `aside` route are not counted either
  // way. `stopAtLimit`: once the list is full no candidate is applied any more (the NTFS walk);
  // ordered steps still are.
  CandidateQueue(std::vector<Item>& items, int& previewCount, ScanReport& report, unsigned workers,
                 bool stopAtLimit, std::size_t limit = maxItemsPerScan);
  ~CandidateQueue();
  CandidateQueue(const CandidateQueue&) = delete;
  CandidateQueue& operator=(const CandidateQueue&) = delete;

  // recordCandidate: relevance, the read on this thread, the verdict perhaps on a worker.
  void record(std::string_view name, std::uint64_t size, std::string_view defaultNote,
              const DataReader& readData, const CandidateRoute& route = {});
  // The same, a video's parts read through `readRanges` on this thread (a video without that
  // reader is listed unread). The route's judge is for whole files and does not judge videos.
  void record(std::string_view name, std::uint64_t size, std::string_view defaultNote,
              const DataReader& readData, const RangeReader& readRanges,
              const CandidateRoute& route = {});
  // Runs `step` on this thread after everything recorded before it was applied.
  void then(std::function<void()> step);
  // The list holds its `limit` items.
  bool full() const { return items_.size() >= limit_; }
  // The candidates recorded so far fill the list: any further one is only counted.
  bool listComplete() const { return promised_ >= limit_; }
  // Applies everything pending; the list is then complete.
  void finish();

 private:
  struct Entry;
  static std::size_t heldBytes(const Entry& entry);
  void recordVideo(Candidate candidate, const RangeReader& readRanges, const CandidateRoute& route);
  // Until fewer entries and bytes wait for their verdicts than the bounds allow.
  void waitForRoom();
  void push(std::shared_ptr<Entry> entry);
  void applyReady(std::unique_lock<std::mutex>& lock, bool wait);
  void apply(Entry& entry);
  void deliver(Item item, std::optional<Verdict> verdict, const CandidateRoute& route);
  void work();

  std::vector<Item>& items_;
  int& previewCount_;
  ScanReport& report_;
  const bool stopAtLimit_;
  const std::size_t limit_;
  std::size_t promised_;        // items in the list and candidates recorded for it
  std::uint64_t unlisted_ = 0;  // relevant candidates seen once the list was complete
  std::mutex mu_;
  std::condition_variable jobReady_;
  std::condition_variable judged_;
  std::deque<std::shared_ptr<Entry>> inOrder_;  // recorded, not yet applied
  std::deque<std::shared_ptr<Entry>> jobs_;     // waiting for a worker
  std::uint64_t pendingBytes_ = 0;              // data held by entries not yet judged
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vantrel
