#include "validate/candidate_queue.h"

#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "common/thread_priority.h"
#include "validate/structure_checks.h"
#include "validate/video_check.h"

namespace vantrel {
namespace {

// Read ahead of the verdicts by at most this much, so memory stays bounded by a few files
// however fast the disk is (one entry may exceed it: a single file up to 128 MiB).
constexpr std::size_t maxEntriesPerWorker = 4;
constexpr std::uint64_t maxPendingBytes = 64ull << 20;

// The data of a candidate, or why it could not be had. Memory can run out on the largest
// files: that costs this one candidate, not the scan.
Result<Bytes> readGuarded(const DataReader& readData) {
  try {
    return readData();
  } catch (const std::bad_alloc&) {
    return fail(std::string(outOfMemoryNote));
  }
}

Result<VideoReading> readVideoGuarded(std::string_view ext, const RangeReader& readRanges) {
  try {
    return readVideo(ext, readRanges);
  } catch (const std::bad_alloc&) {
    return fail(std::string(outOfMemoryNote));
  }
}

Verdict judgeVideoGuarded(VideoReading reading) {
  try {
    return judgeVideo(std::move(reading));
  } catch (const std::bad_alloc&) {
    return {std::string(statusCannotVerify), std::string(outOfMemoryNote), {}};
  }
}

Verdict judgeGuarded(const CandidateRoute& route, std::string_view ext, ByteView data) {
  try {
    return route.judge ? route.judge(ext, data) : validateRecoveredData(ext, data);
  } catch (const std::bad_alloc&) {
    return {std::string(statusCannotVerify), std::string(outOfMemoryNote), {}};
  }
}

}  // namespace

struct CandidateQueue::Entry {
  std::function<void()> step;  // an ordered step instead of a candidate
  CandidateRoute route;
  Item item;
  std::string ext;
  Bytes data;          // the file's bytes, until a worker has judged them
  std::optional<VideoReading> video;  // or what was read of a video
  bool judge = false;  // the data was read: a verdict is needed
  std::optional<Verdict> verdict;
  bool ready = false;
};

std::size_t CandidateQueue::heldBytes(const Entry& entry) {
  return entry.data.size() + (entry.video ? entry.video->heldBytes() : 0);
}

CandidateQueue::CandidateQueue(std::vector<Item>& items, int& previewCount, ScanReport& report,
                               unsigned workers, bool stopAtLimit, std::size_t limit)
    : items_(items),
      previewCount_(previewCount),
      report_(report),
      stopAtLimit_(stopAtLimit),
      limit_(limit),
      promised_(items.size()) {
  for (unsigned i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: then every candidate is judged in place
    }
  }
}

CandidateQueue::~CandidateQueue() {
  finish();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void CandidateQueue::record(std::string_view name, std::uint64_t size, std::string_view defaultNote,
                            const DataReader& readData, const CandidateRoute& route) {
  record(name, size, defaultNote, readData, RangeReader{}, route);
}

void CandidateQueue::record(std::string_view name, std::uint64_t size, std::string_view defaultNote,
                            const DataReader& readData, const RangeReader& readRanges,
                            const CandidateRoute& route) {
  std::optional<Candidate> candidate = newCandidate(name, size, defaultNote);
  if (!candidate) return;
  if (!route.aside) {
    // Its place in the list is taken: reading and judging it would only lead to dropping it.
    if (listComplete()) {
      ++unlisted_;
      return;
    }
    ++promised_;
  }
  if (candidate->video && readRanges) {
    recordVideo(std::move(*candidate), readRanges, route);
    return;
  }
  if (workers_.empty()) {
    std::optional<Verdict> verdict;
    if (candidate->readsData) {
      Result<Bytes> data = readGuarded(readData);
      if (!data) {
        candidate->item.Status = std::string(statusCannotVerify);
        candidate->item.Note = data.error().text();
      } else {
        verdict = judgeGuarded(route, candidate->ext, *data);
      }
    }
    deliver(std::move(candidate->item), std::move(verdict), route);
    return;
  }
  auto entry = std::make_shared<Entry>();
  entry->item = std::move(candidate->item);
  entry->route = route;
  if (candidate->readsData) {
    waitForRoom();
    Result<Bytes> data = readGuarded(readData);
    if (!data) {
      entry->item.Status = std::string(statusCannotVerify);
      entry->item.Note = data.error().text();
    } else {
      entry->ext = std::move(candidate->ext);
      entry->data = std::move(*data);
      entry->judge = true;
    }
  }
  push(std::move(entry));
}

void CandidateQueue::recordVideo(Candidate candidate, const RangeReader& readRanges,
                                 const CandidateRoute& route) {
  if (!workers_.empty()) waitForRoom();
  Result<VideoReading> read = readVideoGuarded(candidate.ext, readRanges);
  if (!read) {
    candidate.item.Status = std::string(statusCannotVerify);
    candidate.item.Note = read.error().text();
  }
  if (workers_.empty()) {
    std::optional<Verdict> verdict;
    if (read) verdict = judgeVideoGuarded(std::move(*read));
    deliver(std::move(candidate.item), std::move(verdict), route);
    return;
  }
  auto entry = std::make_shared<Entry>();
  entry->item = std::move(candidate.item);
  entry->route = route;
  if (read) {
    entry->video = std::move(*read);
    entry->judge = true;
  }
  push(std::move(entry));
}

void CandidateQueue::waitForRoom() {
  std::unique_lock lock(mu_);
  for (;;) {
    applyReady(lock, false);
    const bool room = inOrder_.size() < maxEntriesPerWorker * workers_.size() &&
                      pendingBytes_ < maxPendingBytes;
    if (room) break;
    judged_.wait(lock);
  }
}

void CandidateQueue::then(std::function<void()> step) {
  if (workers_.empty()) {
    step();
    return;
  }
  auto entry = std::make_shared<Entry>();
  entry->step = std::move(step);
  push(std::move(entry));
}

void CandidateQueue::finish() {
  {
    std::unique_lock lock(mu_);
    applyReady(lock, true);
  }
  if (unlisted_ > 0) report_.gap(ScanGap::unlistedDeleted, std::exchange(unlisted_, 0));
}

void CandidateQueue::push(std::shared_ptr<Entry> entry) {
  std::unique_lock lock(mu_);
  const bool judge = entry->judge;
  entry->ready = !judge;
  inOrder_.push_back(entry);
  if (judge) {
    pendingBytes_ += heldBytes(*entry);
    jobs_.push_back(std::move(entry));
    jobReady_.notify_one();
  }
  applyReady(lock, false);
}

// Applies the entries at the head that are ready; with `wait`, waits for every entry.
void CandidateQueue::applyReady(std::unique_lock<std::mutex>& lock, bool wait) {
  for (;;) {
    while (!inOrder_.empty() && inOrder_.front()->ready) {
      std::shared_ptr<Entry> head = std::move(inOrder_.front());
      inOrder_.pop_front();
      lock.unlock();  // applying stores thumbnails and takes the scan state's lock
      apply(*head);
      lock.lock();
    }
    if (!wait || inOrder_.empty()) return;
    judged_.wait(lock);
  }
}

void CandidateQueue::apply(Entry& entry) {
  if (stopAtLimit_ && full() && !entry.step) return;
  if (entry.step) {
    entry.step();
    return;
  }
  deliver(std::move(entry.item), std::move(entry.verdict), entry.route);
}

void CandidateQueue::deliver(Item item, std::optional<Verdict> verdict,
                             const CandidateRoute& route) {
  if (route.aside) {
    route.aside(std::move(item), std::move(verdict));
    return;
  }
  if (verdict) applyVerdict(std::move(*verdict), item, previewCount_, report_);
  addItem(items_, std::move(item), report_, limit_);
}

void CandidateQueue::work() {
  // Judging is where a scan spends its processor time. The walking thread keeps its priority:
  // its report may take the scan state's write lock, and must not keep status readers waiting
  // while it queues behind them for the processor.
  lowerCurrentThreadPriority();
  for (;;) {
    std::shared_ptr<Entry> job;
    {
      std::unique_lock lock(mu_);
      jobReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    const std::size_t judgedBytes = heldBytes(*job);
    Verdict verdict = job->video ? judgeVideoGuarded(std::move(*job->video))
                                 : judgeGuarded(job->route, job->ext, job->data);
    Bytes().swap(job->data);
    job->video.reset();
    {
      std::lock_guard lock(mu_);
      job->verdict = std::move(verdict);
      job->ready = true;
      pendingBytes_ -= judgedBytes;
    }
    judged_.notify_all();
  }
}

}  // namespace vantrel
