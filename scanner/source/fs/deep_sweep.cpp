#include "fs/deep_sweep.h"

#include <algorithm>
#include <map>
#include <queue>
#include <set>
#include <unordered_set>

#include "fs/carve_images.h"
#include "fs/sweep_stream.h"
#include "validate/candidate_queue.h"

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
    std::string phase = "深度扫描：已检查 " + std::to_string(done >> 20) + " / " +
                        std::to_string(clustersOf(total_, 1 << 20)) + " MB";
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

  SweepStream stream(disk, volume.areaStart, areaEnd, sweepReadBytes);
  int previewCount = static_cast<int>(
      std::count_if(items.begin(), items.end(), [](const Item& i) { return !i.Preview.empty(); }));
  CandidateQueue candidates(items, previewCount, report, tuning.verdictWorkers, false);
  SweepProgress progress(candidates, report, fromProgress,
                         static_cast<std::uint64_t>(areaEnd - volume.areaStart));

  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;  // first cluster, size
  Claims claims;   // by files found by name
  Claims carves;   // by carved pictures
  for (const FoundFile& file : reported) {
    seen.emplace(file.firstCluster, file.size);
    for (const ClusterSpan& span : file.spans) claims.add(span);
  }
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
  std::uint64_t order = 0;
  struct Carved {
    std::string name;
    std::uint64_t first, end;
  };
  std::vector<Carved> carved;

  // A named file: judged from the sweep's bytes once it gets there, else read its own way.
  auto judge = [&](OrphanFile& file, std::optional<std::int64_t> at) {
    const std::uint64_t size = file.where.size;
    if (at && *at >= stream.heldFrom() && size <= maxCandidateBytes) {
      const ByteView bytes = stream.view(*at, *at + static_cast<std::int64_t>(size));
      if (bytes.size() >= size) {
        candidates.record(file.name, size, deepDefaultNote,
                          [bytes, size] { return Bytes(bytes.begin(), bytes.begin() + size); });
        return;
      }
    }
    candidates.record(file.name, size, deepDefaultNote, file.read);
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
    const ByteView bytes =
        stream.view(at, at + static_cast<std::int64_t>(std::max(cs, minLookAhead)));
    if (bytes.empty()) break;  // the disk ended
    const bool free = volume.clusterFree(cluster);
    if (!free && !volume.inspectAlso(cluster)) {
      following = false;
      ++i;
      continue;
    }

    found.clear();
    volume.inspect(cluster, bytes, following, found);
    following = true;
    for (OrphanFile& file : found) {
      const std::pair key(file.where.firstCluster, file.where.size);
      if (file.where.size == 0 || seen.contains(key)) continue;
      if (seen.size() < maxClaims) seen.insert(key);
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
    if (end.kind == CarveEnd::Kind::needMore) {
      // No end within 128 MiB is no picture; one cut by the volume's end is its remains.
      length = at + std::ssize(picture) >= stream.end() ? picture.size() : 0;
      // What began like a picture and ran on for 128 MiB is not tried again at every cluster
      // inside it: crafted bytes could otherwise make each cluster cost a 128 MiB parse.
      if (length == 0) noCarveBefore = at + std::ssize(picture);
    } else if (end.kind == CarveEnd::Kind::broken && length < minBrokenCarve) {
      length = 0;
    }
    const std::uint64_t span = clustersOf(length, cs);
    if (length == 0 || claims.overlaps(cluster, cluster + span)) {
      ++i;
      continue;
    }
    carves.add({cluster, span});
    std::string name = "未命名_" + std::to_string(cluster) + "." + std::string(*kind);
    carved.push_back({name, cluster, cluster + span});
    const ByteView data = picture.first(length);
    candidates.record(name, length, deepDefaultNote,
                      [data] { return Bytes(data.begin(), data.end()); });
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

  // A carve made before the directory naming the same clusters was reached gives way to it.
  std::unordered_set<std::string> dropped;
  for (const Carved& c : carved) {
    if (claims.overlaps(c.first, c.end)) dropped.insert(c.name);
  }
  if (dropped.empty()) return;
  std::erase_if(items, [&](const Item& item) { return dropped.contains(item.Name); });
}

}  // namespace vantrel
