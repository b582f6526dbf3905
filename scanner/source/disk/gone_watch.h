#pragma once
// A layer over the scanned disk that tells a card pulled from its reader from a bad sector.
// A bad sector fails one place and costs the files over it; a disk that went away fails every
// read from then on, and a scan that went on would report the little it had read as complete.
// The watch notices the first answer that says the device is gone, or a failed read after which
// the disk's first block cannot be read either (asked of the disk itself, not of a cached copy),
// and from then on answers every read at once with that error, so the scan ends within moments
// as a failure. Many systems answer a pulled card with plain I/O errors: a block device read
// through the page cache does, whatever the driver said.
// It also keeps the bad blocks of a disk still there: the blocks that fail when read alone, as a
// failed larger read is searched down to them, so a later read over them is made around them.
#include <memory>
#include <mutex>
#include <optional>
#include <map>

#include "disk/device.h"

namespace vantrel {

class GoneWatch final : public Device {
 public:
  explicit GoneWatch(std::unique_ptr<Device> disk) : disk_(std::move(disk)) {}

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override;

  // The error that showed the disk gone, once one did.
  std::optional<Error> gone() const;
  // How many distinct blocks of rawAlignment bytes failed when read alone and have not been
  // read since.
  std::uint64_t unreadableBlocks() const;
  std::vector<std::pair<std::int64_t, Error>> knownBadBlocks(std::int64_t from, std::int64_t to,
                                                             std::int64_t blockBytes) const override;

 private:
  // A block that was read is no bad block: it failed once and then answered.
  void forgetReadBlocks(std::int64_t offset, std::size_t count);
  bool firstBlockReadable();
  // After a failed read of `size` bytes at `offset` (not itself a gone answer): whether the
  // first block, asked when it tells something new, shows the disk gone.
  bool showsGone(std::int64_t offset, std::size_t size);
  // Whether a failed read of [from, to) asks the first block (under mu_).
  bool shouldAsk(std::int64_t from, std::int64_t to);

  std::unique_ptr<Device> disk_;
  mutable std::mutex mu_;
  std::optional<Error> gone_;
  // The last failed read after which the first block still read: reads within it that fail
  // too are the same bad area read again in parts, and ask nothing more.
  std::int64_t askedFrom_ = 0, askedTo_ = 0;
  std::map<std::int64_t, Error> badBlocks_;  // block number: the error it gave
};

}  // namespace vantrel
