#include "fs/deep_sweep.h"

#include <algorithm>
#include <map>
#include <queue>
#include <set>

#include "fs/carve_images.h"
#include "fs/read_budget.h"
#include "fs/sweep_stream.h"
#include "validate/candidate_queue.h"
#include "validate/video_check.h"

namespace vantrel {
namespace {

// Every look at a cluster sees at least this much from its start (an MFT record may be larger
// than a cluster).
constexpr std::uint64_t minLookAhead = 64 * 1024;
// A broken picture shorter than this is noise that happens to begin like one.
constexpr std::uint64_t minBrokenCarve = 512;
// Bounds on what hostile bytes can make the sweep remember.
constexpr std::size_t maxClaims = 1'000'000;
constexpr std::size_t maxPending = 100'000;
constexpr int lastSweepProgress = 71;
// Enough to tell a live file's data from a deleted file's whose clusters were partly reused.
constexpr std::uint64_t maxClustersLookedAt = 4096;

// Clusters claimed by files found by name, as disjoint [first, end) ranges.
class Claims {
 public:
  bool overlaps(std::uint64_t first, std::uint64_t end) const {
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin() && std::prev(it)->second > first) return true;
    return it != ranges_.end() && it->first < end;
  }
  void add(ClusterSpan span) {
    if (span.count == 0 || ranges_.size() >= maxClaims) return;
    std::uint64_t first = span.first;
    std::uint64_t end = first + std::min(span.count, UINT64_MAX - first);
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin() && std::prev(it)->second >= first) --it;
    while (it != ranges_.end() && it->first <= end) {
      first = std::min(first, it->first);
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    ranges_.emplace(first, end);
  }

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;
};

struct Pending {
  std::int64_t at;  // disk offset of the data
  std::uint64_t order;
  OrphanFile file;
  bool operator>(const Pending& other) const {
    return at != other.at ? at > other.at : order > other.order;
  }
};

DataReader failingWith(Error error) {
  return [error = std::move(error)]() -> Result<Bytes> { return fail(error); };
}

std::uint64_t clustersOf(std::uint64_t bytes, std::uint64_t clusterSize) {
  return bytes / clusterSize + (bytes % clusterSize != 0);
}

// "深度扫描：已检查 X / Y MB", with progress rising from where the normal scan left it.
class SweepProgress {
 public:
  SweepProgress(CandidateQueue& queue, ScanReport& report, std::int64_t from, std::uint64_t total)
      : queue_(queue),
        report_(report),
        start_(from),
        from_(std::min<std::int64_t>(from, lastSweepProgress)),
        total_(total) {}
  void publish(std::uint64_t done) {
    done = std::min(done, total_);
    const std::int64_t progress =
        from_ + static_cast<std::int64_t>(total_ == 0 ? 0 : (lastSweepProgress - from_) *
                                                                 static_cast<double>(done) /
                                                                 static_cast<double>(total_));
    // Whole megabytes checked, and at the end the same figure as the total.
    const std::uint64_t totalMB = clustersOf(total_, 1 << 20);
    const std::uint64_t doneMB = done == total_ ? totalMB : done >> 20;
    std::string phase = "深度扫描：已检查 " + std::to_string(doneMB) + " / " +
                        std::to_string(totalMB) + " MB";
    // Never below where the scan stood: nothing else moves the progress during the sweep.
    queue_.then([&report = report_, progress = std::max(start_, progress),
                 phase = std::move(phase)] { report.progress(phase, progress); });
  }

 private:
  CandidateQueue& queue_;
  ScanReport& report_;
  std::int64_t start_;
  std::int64_t from_;
  std::uint64_t total_;
};

}  // namespace

void deepSweep(Device& disk, SweepVolume& volume, const std::vector<FoundFile>& reported,
               std::uint64_t diskSize, std::vector<Item>& items, ScanReport& report,
               std::int64_t fromProgress, const ScanTuning& tuning) {
  const std::uint64_t cs = volume.clusterSize;
  if (cs == 0 || volume.areaStart < 0) return;
  std::uint64_t clusters = volume.clusterCount;
  if (diskSize > 0) {
    const auto start = static_cast<std::uint64_t>(volume.areaStart);
    clusters = std::min(clusters, diskSize > start ? clustersOf(diskSize - start, cs) : 0);
  }
  // Positions stay far inside 63 bits: the area is clipped to what a disk can hold.
  clusters = std::min<std::uint64_t>(clusters, (INT64_MAX - volume.areaStart) / cs / 2);
  const std::int64_t areaEnd = volume.areaStart + static_cast<std::int64_t>(clusters * cs);
  auto offsetOf = [&](std::uint64_t cluster) -> std::optional<std::int64_t> {
    if (cluster < volume.firstCluster || cluster - volume.firstCluster >= clusters) return {};
    return volume.areaStart + static_cast<std::int64_t>((cluster - volume.firstCluster) * cs);
  };

  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;  // first cluster, size
  Claims claims;   // by files found by name and reported
  Claims carves;   // by carved pictures
  ReadBudget budget;
  for (const FoundFile& file : reported) {
    seen.emplace(file.firstCluster, file.size);
    for (const ClusterSpan& span : file.spans) claims.add(span);
    budget.take(file);  // the normal scan read it once
  }

  // Carved pictures wait for the end of the sweep: a directory or record reached later may
  // still name their clusters, and then the carve was part of that file. Until then they take
  // no thumbnail slot and raise no counter; they hold their thumbnails only while slots remain.
  struct Carved {
    Item item;
    std::optional<Verdict> verdict;
    std::uint64_t first, end;
  };
  std::vector<Carved> carved;
  int heldThumbnails = 0;

  SweepStream stream(disk, volume.areaStart, areaEnd, sweepReadBytes);
  int previewCount = static_cast<int>(
      std::count_if(items.begin(), items.end(), [](const Item& i) { return !i.Preview.empty(); }));
  CandidateQueue candidates(items, previewCount, report, tuning.verdictWorkers, false);
  SweepProgress progress(candidates, report, fromProgress,
                         static_cast<std::uint64_t>(areaEnd - volume.areaStart));
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
  std::uint64_t order = 0;

  auto carveRoute = [&](std::uint64_t first, std::uint64_t end, bool cut) {
    CandidateRoute route;
    route.judge = validateCarvedPicture;
    route.aside = [&, first, end, cut](Item item, std::optional<Verdict> verdict) {
      // Another file begins inside the run: whatever the part before it decodes to, the
      // picture is not all there.
      if (verdict && cut && verdict->status == statusLikelyRecoverable) {
        *verdict = {std::string(statusSuspectedDamaged), std::string(noteImageNotDecodable), {}};
      }
      if (verdict && !verdict->thumbnail.empty()) {
        if (previewCount + heldThumbnails >= maxPreviewsPerScan) {
          Bytes().swap(verdict->thumbnail);
        } else {
          ++heldThumbnails;
        }
      }
      carved.push_back({std::move(item), std::move(verdict), first, end});
    };
    return route;
  };

  // A named file: judged from the sweep's bytes once it gets there, else read its own way.
  auto judge = [&](OrphanFile& file, std::optional<std::int64_t> at) {
    const std::uint64_t size = file.where.size;
    // A video is judged from a few parts of it, read where they lie.
    if (file.readRanges && isVideoExtension(relevantName(file.name).ext)) {
      candidates.record(file.name, size, deepDefaultNote, DataReader{},
                        budget.guard(file.where, file.readRanges));
      return;
    }
    if (at && *at >= stream.heldFrom() && size <= maxCandidateBytes) {
      const std::int64_t end = *at + static_cast<std::int64_t>(size);
      const ByteView bytes = stream.view(*at, end);
      if (std::optional<Error> unreadable = stream.unreadable(*at, end)) {
        candidates.record(file.name, size, deepDefaultNote, failingWith(*unreadable));
        return;
      }
      if (bytes.size() >= size) {
        candidates.record(
            file.name, size, deepDefaultNote,
            budget.guard(file.where, [bytes, size] { return Bytes(bytes.begin(), bytes.begin() + size); }));
        return;
      }
    }
    candidates.record(file.name, size, deepDefaultNote, budget.guard(file.where, file.read));
  };

  // Every cluster the file names is in use: it is a live file's data named by an old entry
  // (a file moved to another folder), not a deleted file.
  auto liveData = [&](const FoundFile& file) {
    if (!volume.allocationUnknown.empty()) return false;
    std::uint64_t looked = 0;
    for (const ClusterSpan& span : file.spans) {
      for (std::uint64_t c = span.first; c - span.first < span.count; ++c) {
        if (volume.clusterFree(c)) return false;
        if (++looked >= maxClustersLookedAt) return true;
      }
    }
    return looked > 0;
  };

  std::vector<OrphanFile> found;
  bool following = false;
  std::int64_t noCarveBefore = 0;
  std::uint64_t published = 0;
  progress.publish(0);
  for (std::uint64_t i = 0; i < clusters;) {
    const std::uint64_t cluster = volume.firstCluster + i;
    const std::int64_t at = volume.areaStart + static_cast<std::int64_t>(i * cs);
    while (!pending.empty() && pending.top().at <= at) {
      Pending next = pending.top();
      pending.pop();
      judge(next.file, next.at);
    }
    // The piece being swept stays held: a file whose data lies in it, even behind the cluster
    // looked at, is judged from it.
    stream.release(at - (at - volume.areaStart) % static_cast<std::int64_t>(sweepReadBytes));
    if (i * cs - published >= sweepReadBytes) {
      published = i * cs;
      progress.publish(published);
    }
    const std::int64_t lookEnd = at + static_cast<std::int64_t>(std::max(cs, minLookAhead));
    ByteView bytes = stream.view(at, lookEnd);
    if (bytes.empty()) break;  // the disk ended
    const bool free = volume.clusterFree(cluster);
    // A cluster that could not be read is neither parsed nor carved: its zeros are no data.
    if ((!free && !volume.inspectAlso(cluster)) ||
        stream.unreadable(at, at + static_cast<std::int64_t>(cs))) {
      following = false;
      ++i;
      continue;
    }
    bytes = bytes.first(std::min<std::size_t>(
        bytes.size(), static_cast<std::size_t>(stream.readableUntil(at, lookEnd) - at)));

    found.clear();
    volume.inspect(cluster, bytes, following, found);
    following = true;
    for (OrphanFile& file : found) {
      const std::pair key(file.where.firstCluster, file.where.size);
      if (file.where.size == 0 || seen.contains(key)) continue;
      if (seen.size() < maxClaims) seen.insert(key);
      // Only a file that is reported claims its clusters: a name the list drops (no relevant
      // extension) must not take a carved picture's place.
      if (!relevantName(file.name).ok || liveData(file.where)) continue;
      for (const ClusterSpan& span : file.where.spans) claims.add(span);
      const std::optional<std::int64_t> dataAt =
          file.contiguous ? offsetOf(file.where.firstCluster) : std::nullopt;
      if (dataAt && *dataAt > at && pending.size() < maxPending) {
        pending.push({*dataAt, order++, std::move(file)});
      } else {
        judge(file, dataAt);
      }
    }

    // Judging may have read ahead and moved the held bytes.
    const ByteView here =
        stream.view(at, at + static_cast<std::int64_t>(std::max(cs, minLookAhead)));
    const std::optional<std::string_view> kind = carvedPictureKind(here);
    if (!free || !kind || at < noCarveBefore || claims.overlaps(cluster, cluster + 1) ||
        carves.overlaps(cluster, cluster + 1)) {
      ++i;
      continue;
    }
    const std::int64_t limit = std::min<std::int64_t>(
        stream.end(), at + static_cast<std::int64_t>(maxCandidateBytes));
    ByteView picture = here;
    CarveEnd end = carvedPictureEnd(*kind, picture);
    while (end.kind == CarveEnd::Kind::needMore && at + std::ssize(picture) < limit) {
      const std::int64_t want = std::min<std::int64_t>(limit, at + 2 * std::ssize(picture));
      picture = stream.view(at, want);
      end = carvedPictureEnd(*kind, picture);
      if (at + std::ssize(picture) < want) break;  // the disk ended
    }
    std::uint64_t length = end.length;
    bool whole = end.kind == CarveEnd::Kind::complete;
    if (end.kind == CarveEnd::Kind::needMore) {
      // No end within 128 MiB is no picture; one cut by the volume's end is its remains.
      length = at + std::ssize(picture) >= stream.end() ? picture.size() : 0;
      // What began like a picture and ran on for 128 MiB is not tried again at every cluster
      // inside it: crafted bytes could otherwise make each cluster cost a 128 MiB parse.
      if (length == 0) noCarveBefore = at + std::ssize(picture);
    }
    // The run ends where another file's clusters begin: one in use, one a named file claims,
    // or one that starts like a file of its own once the picture's headers are behind.
    bool cut = false;
    for (std::uint64_t k = 1; k * cs < length; ++k) {
      const std::uint64_t next = cluster + k;
      if (!volume.clusterFree(next) || claims.overlaps(next, next + 1) ||
          (k * cs >= end.dataStart && startsLikeAFile(picture.subspan(k * cs)))) {
        length = k * cs;
        cut = true;
        whole = false;
        break;
      }
    }
    if (length == 0 || (!whole && length < minBrokenCarve)) {
      ++i;
      continue;
    }
    // After a whole picture the sweep goes on behind it; after remains, at the cluster that
    // holds the break, where the next picture may well begin.
    const std::uint64_t span = whole ? clustersOf(length, cs) : std::max<std::uint64_t>(1, length / cs);
    carves.add({cluster, span});
    std::string name = "未命名_" + std::to_string(cluster) + "." + std::string(*kind);
    const ByteView data = picture.first(length);
    // A carve over an unreadable block (or broken where one begins) is not judged from zeros.
    const std::optional<Error> unreadable =
        stream.unreadable(at, at + static_cast<std::int64_t>(length) + 1);
    const DataReader read = unreadable ? failingWith(*unreadable)
                                       : DataReader([data] { return Bytes(data.begin(), data.end()); });
    candidates.record(name, length, deepDefaultNote, read, carveRoute(cluster, cluster + span, cut));
    following = false;
    i += span;
  }
  while (!pending.empty()) {
    Pending next = pending.top();
    pending.pop();
    judge(next.file, next.at);
  }
  progress.publish(static_cast<std::uint64_t>(areaEnd - volume.areaStart));
  candidates.finish();

  // A carve whose clusters a file found later by name claims was part of that file.
  for (Carved& c : carved) {
    if (claims.overlaps(c.first, c.end)) continue;
    if (c.verdict) applyVerdict(std::move(*c.verdict), c.item, previewCount, report);
    addItem(items, std::move(c.item), report);
  }
}

}  // namespace vantrel
