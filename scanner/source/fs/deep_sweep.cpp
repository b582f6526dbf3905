#include "fs/deep_sweep.h"

#include <algorithm>
#include <queue>
#include <set>

#include "disk/raw_reader.h"
#include "fs/cluster_claims.h"
#include "fs/read_budget.h"
#include "fs/stream_carve_bytes.h"
#include "fs/sweep_progress.h"
#include "fs/sweep_stream.h"
#include "validate/candidate_queue.h"
#include "validate/file_format.h"
#include "validate/video_check.h"

namespace vantrel {
namespace {

// Every look at a cluster sees at least this much from its start (an MFT record may be larger
// than a cluster).
constexpr std::uint64_t minLookAhead = 64 * 1024;
// Files start on sector boundaries, whatever the cluster size of the filesystem that wrote them.
constexpr std::int64_t sectorBytes = 512;
// A broken file shorter than this is noise that happens to begin like one.
constexpr std::uint64_t minBrokenCarve = 512;
// Bounds on what hostile bytes can make the sweep remember.
constexpr std::size_t maxSeen = 1'000'000;
constexpr std::size_t maxPending = 100'000;
// Enough to tell a live file's data from a deleted file's whose clusters were partly reused.
constexpr std::uint64_t maxClustersLookedAt = 4096;

inline constexpr std::string_view noteCarveInterrupted =
    "找到的数据中途被其他文件的数据打断，文件不完整";
inline constexpr std::string_view noteCarveTooLarge = "文件超过 128 MB，MVP 暂不做完整结构验证";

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

class Sweep {
 public:
  Sweep(Device& disk, SweepVolume& volume, const std::vector<FoundFile>& reported,
        std::uint64_t diskSize, std::vector<Item>& items, ScanReport& report,
        std::int64_t fromProgress, const ScanTuning& tuning);
  void run();

 private:
  // A carved file waits for the end of the sweep: a directory or record reached later may
  // still name its clusters, and then the carve was part of that file. Until then it takes no
  // thumbnail slot and raises no counter; it holds its thumbnail only while slots remain.
  struct Carved {
    Item item;
    std::optional<Verdict> verdict;
    std::uint64_t first, end;  // the clusters it lies in
  };
  // Where a carve ends and whether all of it is there.
  struct CarveRun {
    std::uint64_t length = 0;
    bool whole = false;
    bool cut = false;  // another file's clusters or start lie inside it
  };

  std::optional<std::int64_t> offsetOf(std::uint64_t cluster) const;
  std::uint64_t clusterAt(std::int64_t offset) const;
  void judgeNamedUpTo(std::int64_t at);
  void judgeNamed(OrphanFile& file, std::optional<std::int64_t> at);
  bool liveData(const FoundFile& file) const;
  void findNamedFiles(std::uint64_t cluster, std::int64_t at, std::int64_t lookEnd);
  void carveFrom(std::int64_t from, std::int64_t clusterEnd);
  // The carve of the file starting at `start`, if one does; where the search goes on after it.
  std::optional<std::int64_t> carveAt(std::int64_t start);
  CarveRun cutRun(std::int64_t start, CarveEnd end, bool reachedAreaEnd,
                  const FileFormat& format);
  void recordCarve(std::int64_t start, std::string_view ext, const CarveRun& run);
  CandidateRoute carveRoute(std::uint64_t first, std::uint64_t end, bool cut, bool picture);
  void addCarves();

  Device& disk_;
  SweepVolume& volume_;
  std::vector<Item>& items_;
  ScanReport& report_;
  const std::uint64_t cs_;
  std::uint64_t clusters_ = 0;
  std::int64_t areaEnd_ = 0;

  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;  // first cluster, size
  ClusterClaims claims_;  // by files found by name and reported
  ReadBudget budget_;
  std::vector<Carved> carved_;
  int heldThumbnails_ = 0;
  int previewCount_ = 0;
  const std::size_t limit_;

  SweepStream stream_;
  CandidateQueue candidates_;
  SweepProgress progress_;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
  std::uint64_t order_ = 0;
  std::vector<OrphanFile> found_;
  bool following_ = false;
  // Nothing is carved from before here: the last carve's bytes, or bytes that began like a file
  // and ran on for 128 MiB without an end.
  std::int64_t nextCarve_ = 0;
  // The last carve's bytes end here: no directory or record is looked for inside them.
  std::int64_t carvedUntil_ = 0;
};

std::uint64_t sweptClusters(const SweepVolume& volume, std::uint64_t diskSize) {
  const std::uint64_t cs = volume.clusterSize;
  if (cs == 0 || volume.areaStart < 0) return 0;
  std::uint64_t clusters = volume.clusterCount;
  if (diskSize > 0) {
    const auto start = static_cast<std::uint64_t>(volume.areaStart);
    clusters = std::min(clusters, diskSize > start ? clustersOf(diskSize - start, cs) : 0);
  }
  // Positions stay far inside 63 bits: the area is clipped to what a disk can hold.
  return std::min<std::uint64_t>(clusters, (INT64_MAX - volume.areaStart) / cs / 2);
}

std::int64_t areaEndOf(const SweepVolume& volume, std::uint64_t clusters) {
  return volume.areaStart + static_cast<std::int64_t>(clusters * volume.clusterSize);
}

int thumbnailsIn(const std::vector<Item>& items) {
  return static_cast<int>(
      std::count_if(items.begin(), items.end(), [](const Item& i) { return !i.Preview.empty(); }));
}

Sweep::Sweep(Device& disk, SweepVolume& volume, const std::vector<FoundFile>& reported,
             std::uint64_t diskSize, std::vector<Item>& items, ScanReport& report,
             std::int64_t fromProgress, const ScanTuning& tuning)
    : disk_(disk),
      volume_(volume),
      items_(items),
      report_(report),
      cs_(volume.clusterSize),
      clusters_(sweptClusters(volume, diskSize)),
      areaEnd_(areaEndOf(volume, clusters_)),
      previewCount_(thumbnailsIn(items)),
      limit_(tuning.itemLimit),
      stream_(disk, volume.areaStart, areaEnd_, sweepReadBytes),
      candidates_(items, previewCount_, report, tuning.verdictWorkers, false, tuning.itemLimit),
      progress_(candidates_, report, fromProgress,
                static_cast<std::uint64_t>(areaEnd_ - volume.areaStart)),
      nextCarve_(volume.areaStart),
      carvedUntil_(volume.areaStart) {
  for (const FoundFile& file : reported) {
    seen_.emplace(file.firstCluster, file.size);
    for (const ClusterSpan& span : file.spans) claims_.add(span);
    budget_.take(file);  // the normal scan read it once
  }
}

std::optional<std::int64_t> Sweep::offsetOf(std::uint64_t cluster) const {
  if (cluster < volume_.firstCluster || cluster - volume_.firstCluster >= clusters_) return {};
  return volume_.areaStart + static_cast<std::int64_t>((cluster - volume_.firstCluster) * cs_);
}

std::uint64_t Sweep::clusterAt(std::int64_t offset) const {
  return volume_.firstCluster + static_cast<std::uint64_t>(offset - volume_.areaStart) / cs_;
}

void Sweep::run() {
  if (cs_ == 0 || volume_.areaStart < 0) return;
  std::uint64_t published = 0;
  progress_.publish(0);
  for (std::uint64_t i = 0; i < clusters_; ++i) {
    const std::uint64_t cluster = volume_.firstCluster + i;
    const std::int64_t at = volume_.areaStart + static_cast<std::int64_t>(i * cs_);
    const std::int64_t clusterEnd = at + static_cast<std::int64_t>(cs_);
    if (clusterEnd <= carvedUntil_) continue;  // inside the last carve
    judgeNamedUpTo(at);
    // The piece being swept stays held: a file whose data lies in it, even behind the cluster
    // looked at, is judged from it.
    stream_.release(at - (at - volume_.areaStart) % static_cast<std::int64_t>(sweepReadBytes));
    if (i * cs_ - published >= sweepReadBytes) {
      published = i * cs_;
      progress_.publish(published);
    }
    const std::int64_t lookEnd = at + static_cast<std::int64_t>(std::max(cs_, minLookAhead));
    if (stream_.view(at, lookEnd).empty()) break;  // the disk ended
    const bool free = volume_.clusterFree(cluster);
    // A cluster that could not be read is neither parsed nor carved: its zeros are no data.
    if ((!free && !volume_.inspectAlso(cluster)) || stream_.unreadable(at, clusterEnd)) {
      following_ = false;
      continue;
    }
    if (at >= carvedUntil_) findNamedFiles(cluster, at, lookEnd);
    if (free && !claims_.overlaps(cluster, cluster + 1)) carveFrom(std::max(at, nextCarve_), clusterEnd);
  }
  judgeNamedUpTo(INT64_MAX);
  progress_.publish(static_cast<std::uint64_t>(areaEnd_ - volume_.areaStart));
  candidates_.finish();
  addCarves();
}

void Sweep::judgeNamedUpTo(std::int64_t at) {
  while (!pending_.empty() && pending_.top().at <= at) {
    Pending next = pending_.top();
    pending_.pop();
    judgeNamed(next.file, next.at);
  }
}

// A named file: judged from the sweep's bytes once it gets there, else read its own way.
void Sweep::judgeNamed(OrphanFile& file, std::optional<std::int64_t> at) {
  const std::uint64_t size = file.where.size;
  // A video is judged from a few parts of it, read where they lie.
  if (file.readRanges && isVideoExtension(relevantName(file.name).ext)) {
    candidates_.record(file.name, size, deepDefaultNote, DataReader{},
                       budget_.guard(file.where, file.readRanges));
    return;
  }
  if (at && *at >= stream_.heldFrom() && size <= maxCandidateBytes) {
    const std::int64_t end = *at + static_cast<std::int64_t>(size);
    const ByteView bytes = stream_.view(*at, end);
    if (std::optional<Error> unreadable = stream_.unreadable(*at, end)) {
      candidates_.record(file.name, size, deepDefaultNote, failingWith(*unreadable));
      return;
    }
    if (bytes.size() >= size) {
      candidates_.record(file.name, size, deepDefaultNote, budget_.guard(file.where, [bytes, size] {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
      }));
      return;
    }
  }
  candidates_.record(file.name, size, deepDefaultNote, budget_.guard(file.where, file.read));
}

// Every cluster the file names is in use: it is a live file's data named by an old entry (a
// file moved to another folder), not a deleted file.
bool Sweep::liveData(const FoundFile& file) const {
  if (!volume_.allocationUnknown.empty()) return false;
  std::uint64_t looked = 0;
  for (const ClusterSpan& span : file.spans) {
    for (std::uint64_t c = span.first; c - span.first < span.count; ++c) {
      if (volume_.clusterFree(c)) return false;
      if (++looked >= maxClustersLookedAt) return true;
    }
  }
  return looked > 0;
}

// Orphaned directories and old records in the cluster: their files are judged now, or when the
// sweep reaches their data.
void Sweep::findNamedFiles(std::uint64_t cluster, std::int64_t at, std::int64_t lookEnd) {
  ByteView bytes = stream_.view(at, lookEnd);
  bytes = bytes.first(std::min<std::size_t>(
      bytes.size(), static_cast<std::size_t>(stream_.readableUntil(at, lookEnd) - at)));
  found_.clear();
  volume_.inspect(cluster, bytes, following_, found_);
  following_ = true;
  for (OrphanFile& file : found_) {
    const std::pair key(file.where.firstCluster, file.where.size);
    if (file.where.size == 0 || seen_.contains(key)) continue;
    if (seen_.size() < maxSeen) seen_.insert(key);
    // Only a file that is reported claims its clusters: a name the list drops (no relevant
    // extension) must not take a carved file's place.
    if (!relevantName(file.name).ok || liveData(file.where)) continue;
    for (const ClusterSpan& span : file.where.spans) claims_.add(span);
    const std::optional<std::int64_t> dataAt =
        file.contiguous ? offsetOf(file.where.firstCluster) : std::nullopt;
    if (dataAt && *dataAt > at && pending_.size() < maxPending) {
      pending_.push({*dataAt, order_++, std::move(file)});
    } else {
      judgeNamed(file, dataAt);
    }
  }
}

// Looks for a file's start at every sector of a free cluster from `from` on.
void Sweep::carveFrom(std::int64_t from, std::int64_t clusterEnd) {
  for (std::int64_t at = from; at < clusterEnd;) {
    // Every sector's start test sees its head (less only where the area ends).
    const ByteView bytes =
        stream_.view(at, clusterEnd + static_cast<std::int64_t>(formatHeadBytes));
    const std::int64_t readable = std::min<std::int64_t>(
        stream_.readableUntil(at, clusterEnd), at + std::ssize(bytes));
    std::int64_t sector = at;
    while (sector < readable &&
           !startsLikeAFile(bytes.subspan(static_cast<std::size_t>(sector - at)))) {
      sector += sectorBytes;
    }
    if (sector >= readable) return;
    const std::optional<std::int64_t> next = carveAt(sector);
    at = next ? *next : sector + sectorBytes;
  }
}

std::optional<std::int64_t> Sweep::carveAt(std::int64_t start) {
  StreamCarveBytes bytes(disk_, stream_, start);
  const ByteView head = bytes.at(0, formatHeadBytes);
  const std::optional<FoundFormat> found = fileStartingAt(head, bytes);
  if (!found) return std::nullopt;
  const CarveEnd end = found->format->measure(found->ext, bytes);
  const bool reachedAreaEnd = end.length >= bytes.reach();
  if (end.kind == CarveEnd::Kind::needMore && !reachedAreaEnd) {
    // What began like a file and ran on for 128 MiB without an end is no file; it is not
    // tried again at every sector inside it, which could otherwise cost a 128 MiB parse each.
    nextCarve_ = start + static_cast<std::int64_t>(std::max<std::uint64_t>(end.length, sectorBytes));
    return nextCarve_;
  }
  const CarveRun run = cutRun(start, end, reachedAreaEnd, *found->format);
  if (run.length == 0 || (!run.whole && run.length < minBrokenCarve)) return std::nullopt;
  recordCarve(start, found->ext, run);
  following_ = false;
  // After a whole file the search goes on behind it; after remains, at the sector that holds
  // the break, where the next file may well begin.
  const auto length = static_cast<std::int64_t>(run.length);
  nextCarve_ = start + (run.whole ? (length + sectorBytes - 1) / sectorBytes * sectorBytes
                                  : std::max(sectorBytes, length / sectorBytes * sectorBytes));
  carvedUntil_ = nextCarve_;
  return nextCarve_;
}

// The run ends where another file's clusters begin (in use, or claimed by a named file) or,
// in a picture's coded data, where another file starts.
Sweep::CarveRun Sweep::cutRun(std::int64_t start, CarveEnd end, bool reachedAreaEnd,
                              const FileFormat&) {
  CarveRun run{end.length, end.kind == CarveEnd::Kind::complete, false};
  if (end.kind == CarveEnd::Kind::needMore && reachedAreaEnd) run.length = end.length;
  const std::uint64_t first = clusterAt(start);
  const std::int64_t firstEnd = *offsetOf(first) + static_cast<std::int64_t>(cs_);
  for (std::int64_t boundary = firstEnd;
       boundary - start < static_cast<std::int64_t>(run.length) && boundary < areaEnd_;
       boundary += static_cast<std::int64_t>(cs_)) {
    const std::uint64_t cluster = clusterAt(boundary);
    if (!volume_.clusterFree(cluster) || claims_.overlaps(cluster, cluster + 1)) {
      return {static_cast<std::uint64_t>(boundary - start), false, true};
    }
  }
  if (end.dataStart == 0 || run.length > maxCandidateBytes) return run;
  const ByteView data = stream_.view(start, start + static_cast<std::int64_t>(run.length));
  for (std::uint64_t q = (end.dataStart + sectorBytes - 1) / sectorBytes * sectorBytes;
       q < std::min<std::uint64_t>(run.length, data.size()); q += sectorBytes) {
    if (startsLikeAFile(data.subspan(q))) return {q, false, true};
  }
  return run;
}

void Sweep::recordCarve(std::int64_t start, std::string_view ext, const CarveRun& run) {
  const std::uint64_t first = clusterAt(start);
  const std::uint64_t end = clusterAt(start + static_cast<std::int64_t>(run.length) - 1) + 1;
  // Named by its cluster, and by its sector in it when it does not start the cluster.
  std::string name = "未命名_";
  name += std::to_string(first);
  const std::int64_t sectorInCluster = (start - *offsetOf(first)) / sectorBytes;
  if (sectorInCluster > 0) {
    name += '_';
    name += std::to_string(sectorInCluster);
  }
  name += ext;
  const bool picture = ext == ".jpg" || ext == ".png" || ext == ".gif";
  if (candidates_.listComplete()) {
    // The files found by name fill the list: a carve could only be counted, so it is not read.
    if (std::optional<Candidate> unread = newCandidate(name, run.length, deepDefaultNote)) {
      carved_.push_back({std::move(unread->item), std::nullopt, first, end});
    }
    return;
  }
  const CandidateRoute route = carveRoute(first, end, run.cut, picture);
  if (isVideoExtension(ext)) {
    RangeReader parts{run.length, [this, start](std::uint64_t offset, std::size_t length) -> Result<Bytes> {
      Bytes bytes(length);
      Result<std::size_t> read = rawReadAt(disk_, bytes, start + static_cast<std::int64_t>(offset));
      if (!read) return fail(read.error());
      return bytes;
    }};
    candidates_.record(name, run.length, deepDefaultNote, DataReader{}, parts, route);
    return;
  }
  DataReader read;
  const std::int64_t stop = start + static_cast<std::int64_t>(run.length);
  if (run.length > maxCandidateBytes) {
    read = failingWith(Error::message(std::string(noteCarveTooLarge)));
  } else if (std::optional<Error> unreadable = stream_.unreadable(start, stop + 1)) {
    // A carve over an unreadable block (or broken where one begins) is not judged from zeros.
    read = failingWith(*unreadable);
  } else {
    const ByteView data = stream_.view(start, stop).first(run.length);
    read = [data] { return Bytes(data.begin(), data.end()); };
  }
  candidates_.record(name, run.length, deepDefaultNote, read, route);
}

CandidateRoute Sweep::carveRoute(std::uint64_t first, std::uint64_t end, bool cut, bool picture) {
  CandidateRoute route;
  route.judge = validateCarvedData;
  route.aside = [this, first, end, cut, picture](Item item, std::optional<Verdict> verdict) {
    // Another file begins inside the run: whatever the part before it gives, the file is not
    // all there.
    if (verdict && cut && verdict->status == statusLikelyRecoverable) {
      *verdict = {std::string(statusSuspectedDamaged),
                  std::string(picture ? noteImageNotDecodable : noteCarveInterrupted), {}};
    }
    if (verdict && !verdict->thumbnail.empty()) {
      if (previewCount_ + heldThumbnails_ >= maxPreviewsPerScan) {
        Bytes().swap(verdict->thumbnail);
      } else {
        ++heldThumbnails_;
      }
    }
    carved_.push_back({std::move(item), std::move(verdict), first, end});
  };
  return route;
}

// A carve whose clusters a file found later by name claims was part of that file.
void Sweep::addCarves() {
  std::uint64_t unlisted = 0;
  for (Carved& c : carved_) {
    if (claims_.overlaps(c.first, c.end)) continue;
    if (items_.size() >= limit_) {
      ++unlisted;
      continue;
    }
    if (c.verdict) applyVerdict(std::move(*c.verdict), c.item, previewCount_, report_);
    addItem(items_, std::move(c.item), report_, limit_);
  }
  if (unlisted > 0) report_.gap(ScanGap::unlistedDeleted, unlisted);
}

}  // namespace

void deepSweep(Device& disk, SweepVolume& volume, const std::vector<FoundFile>& reported,
               std::uint64_t diskSize, std::vector<Item>& items, ScanReport& report,
               std::int64_t fromProgress, const ScanTuning& tuning) {
  if (volume.clusterSize == 0 || volume.areaStart < 0) return;
  // A full list takes nothing the sweep could find: reading the volume would only count it.
  if (items.size() >= tuning.itemLimit) return;
  Sweep(disk, volume, reported, diskSize, items, report, fromProgress, tuning).run();
}

}  // namespace vantrel
