// Starting a scan: the index form field, the refusals, the lock across the disk listing, and
// what an accepted start does to the state and the thumbnail folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "common/app.h"
#include "loop_device.h"
#include "raw_http.h"
#include "test_server.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::postForm;
using test::TestServer;

// Many cases below end in this reply, because an index that is missing, empty or no number reads
// as 0, and disk 0 is refused unless it is on USB.
constexpr std::string_view driveZeroRefusal =
    R"({"error":"为防止误操作，MVP 禁止扫描疑似系统盘 PhysicalDrive0。","ok":false})"
    "\n";

// A scan job that runs until the test releases it, then ends the scan as a failed one.
class HeldJob {
 public:
  // Records the drive, wakes waitStarted, then sleeps until release. Runs on the scan's thread,
  // while the test calls the other methods from its own.
  void operator()(Drive drive) {
    std::unique_lock lock(mu_);
    started_.push_back(std::move(drive));
    changed_.notify_all();
    // The condition is checked before sleeping, so a release that came before the job started is
    // not lost: the job then runs straight through.
    changed_.wait(lock, [&] { return released_; });
    // mu_ is given up before stateMu is taken. The two are never held together, so no lock order
    // between them has to be kept.
    lock.unlock();
    std::unique_lock stateLock(stateMu);
    state.Running = false;
    state.Done = true;
    state.Error = "held job ended";
  }
  // May be called more than once. A test can release a job itself and still leave it to
  // ReleaseAtEnd.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so the caller can look through it while the job's thread
  // goes on.
  std::vector<Drive> started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  // Waits at most five seconds and returns false if the count was not reached. It means "at least
  // count", so tests that need exactly one start also check the size of started().
  bool waitStarted(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return started_.size() >= count; });
  }

 private:
  // Guards started_ and released_; changed_ signals a change of either.
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Drive> started_;
  // Never goes back to false, so a released job no longer holds any scan. A test that needs a
  // second held scan needs a second job.
  bool released_ = false;
};

// Releases the held jobs at the end of a test and waits until the state says the one that ran
// ended. All are released before the wait: a job that never started must not hold it up.
struct ReleaseAtEnd {
  std::vector<std::shared_ptr<HeldJob>> jobs;
  // Takes a list, so a test can hand over one job or several.
  ReleaseAtEnd(std::initializer_list<std::shared_ptr<HeldJob>> held) : jobs(held) {}
  // The tests declare this before their server, so the server is destroyed first, while the job
  // may still be held. Waiting here keeps a late job from writing into the state of the next case.
  ~ReleaseAtEnd() {
    for (const auto& job : jobs) job->release();
    // 500 rounds of 10 ms give up after about five seconds, so a stuck job cannot hang the whole
    // run.
    for (int i = 0; i < 500; ++i) {
      {
        // The lock ends before the sleep; the job needs stateMu exclusively to clear Running, and
        // holding it here would keep it waiting.
        std::shared_lock lock(stateMu);
        if (!state.Running) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

// HeldJob holds a mutex and cannot be copied, which std::function requires. The hook therefore
// captures the shared pointer, and the test and the scan work on the same object.
ServiceHooks hooksWith(std::vector<Drive> drives, std::shared_ptr<HeldJob> job) {
  ServiceHooks hooks;
  hooks.listDrives = [drives] { return Result<std::vector<Drive>>(drives); };
  hooks.runScan = [job](Drive d) { (*job)(std::move(d)); };
  return hooks;
}

// Gives each test a run folder with one old thumbnail in it. An accepted start must remove that
// file and a refused one must leave it, which makes it the sign of whether the folder was touched.
class StartRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    runDir_ = fs::temp_directory_path() / ("vantrel-rundir-" + std::to_string(::getpid())) /
              "Vantrel" / "run-1";
    fs::create_directories(runDir_);
    std::ofstream(runDir_ / "thumb-1.jpg") << "old";
    setRunDir(runDir_);
  }
  void TearDown() override {
    // Cleared first, so the global setting does not name a deleted folder.
    setRunDir({});
    // Two levels up from "run-1" is the folder that carries the process id, so the whole tree made
    // by SetUp goes.
    fs::remove_all(runDir_.parent_path().parent_path());
  }
  bool oldThumbnailKept() const { return fs::exists(runDir_ / "thumb-1.jpg"); }

  fs::path runDir_;
};

TEST_F(StartRoute, TheIndexFieldChoosesTheDrive) {
  // Index and position differ on purpose: 4 is in the third place and -2 in the last. A lookup by
  // position would hand the wrong drive to the job.
  const std::vector<Drive> drives = {
      {0, "System", 100, "SATA", "Fixed Media", "/dev/sda"},
      {1, "Stick", 200, "USB", "Removable Media", "/dev/sdb"},
      {4, "Card", 300, "SD", "Removable Media", "/dev/mmcblk0"},
      {-2, "Odd", 400, "SCSI", "Fixed Media", "/dev/sdx"},
  };
  const struct {
    std::string target, body;
    std::string_view reply;
    // -1 is free to mean none because no listed drive has it. -2 is listed and must start, so a
    // negative index is not refused as such.
    std::int64_t started;  // index of the drive handed to the job, or -1 for none
  } cases[] = {
      {"/api/start", "index=1", "{\"ok\":true}\n", 1},
      {"/api/start?index=4", "", "{\"ok\":true}\n", 4},
      {"/api/start?index=4", "index=1", "{\"ok\":true}\n", 1},  // the body first
      {"/api/start?index=1", "index=", driveZeroRefusal, -1},   // empty reads as 0
      {"/api/start", "", driveZeroRefusal, -1},                 // missing reads as 0
      {"/api/start", "index=abc", driveZeroRefusal, -1},
      {"/api/start", "index=0x4", driveZeroRefusal, -1},
      {"/api/start", "index=%2B4", "{\"ok\":true}\n", 4},
      {"/api/start", "index=-2", "{\"ok\":true}\n", -2},
      {"/api/start", "index=3", "{\"error\":\"drive_not_found\",\"ok\":false}\n", -1},
      {"/api/start", "index=18446744073709551617", driveZeroRefusal, -1},
  };
  // The last case is 2^64 + 1. Arithmetic that wrapped at 64 bits would turn it into 1 and start a
  // scan of the stick; it must read as 0 and be refused.
  for (const auto& c : cases) {
    // Job, releaser and server are new for each case, since a scan still held from the case before
    // would turn the next start into a refusal.
    auto job = std::make_shared<HeldJob>();
    ReleaseAtEnd releaser{job};
    TestServer server(hooksWith(drives, job));
    const auto reply = postForm(server.port(), c.target, c.body);
    ASSERT_TRUE(reply) << c.target << " " << c.body;
    // Refusals carry status 200 as well; only the body tells them from an accepted start.
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply->body, c.reply) << c.target << " " << c.body;
    if (c.started == -1) {
      EXPECT_TRUE(job->started().empty()) << c.target << " " << c.body;
      continue;
    }
    // The reply can arrive before the scan's thread has reached the job, so the record is read
    // only after this wait.
    ASSERT_TRUE(job->waitStarted(1)) << c.target << " " << c.body;
    EXPECT_EQ(job->started().front().Index, c.started) << c.target << " " << c.body;
  }
}

TEST_F(StartRoute, OnlyDeepEqualToOneStartsTheDeepScan) {
  const std::vector<Drive> drives = {{1, "Stick", 200, "USB", "Removable Media", "/dev/sdb"}};
  // Only the exact text "1" counts after decoding. "01" and "true" do not, and "1%20" becomes "1 "
  // with a trailing space, so it starts the normal scan.
  const struct {
    std::string target, body;
    bool deep;
  } cases[] = {
      {"/api/start", "index=1&deep=1", true},
      {"/api/start?deep=1", "index=1", true},
      {"/api/start", "deep=1&index=1&deep=0", true},  // the first value wins
      {"/api/start", "index=1", false},
      {"/api/start", "index=1&deep=0", false},
      {"/api/start", "index=1&deep=", false},
      {"/api/start", "index=1&deep=true", false},
      {"/api/start", "index=1&deep=01", false},
      {"/api/start", "index=1&deep=1%20", false},
      {"/api/start", "index=1&deep", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    auto normal = std::make_shared<HeldJob>();
    auto deep = std::make_shared<HeldJob>();
    // Only one of the two ever runs. Both are handed over, so it does not matter which one the
    // server picked.
    ReleaseAtEnd releaser{normal, deep};
    ServiceHooks hooks = hooksWith(drives, normal);
    hooks.runDeepScan = [deep](Drive d) { (*deep)(std::move(d)); };
    TestServer server(hooks);
    const auto reply = postForm(server.port(), c.target, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "{\"ok\":true}\n");
    HeldJob& ran = c.deep ? *deep : *normal;
    ASSERT_TRUE(ran.waitStarted(1));
    EXPECT_EQ(ran.started().front().Index, 1);
    // The other job must stay unused, or a start that launched both scans would pass.
    EXPECT_TRUE((c.deep ? *normal : *deep).started().empty());
  }
}

// The whole bus name is compared without regard to case, so "Usb" passes while "USB3" is refused,
// though it begins with the same letters.
TEST_F(StartRoute, DriveZeroOnlyWhenItIsUsbInAnyLetterCase) {
  for (const std::string bus : {"USB", "usb", "Usb"}) {
    auto job = std::make_shared<HeldJob>();
    ReleaseAtEnd releaser{job};
    TestServer server(hooksWith({{0, "Stick", 1, bus, "Removable Media", "/dev/sdb"}}, job));
    const auto reply = postForm(server.port(), "/api/start", "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "{\"ok\":true}\n") << bus;
  }
  // The accepted starts above emptied the folder, so the old thumbnail is put back before the
  // refusals are checked against it.
  std::ofstream(runDir_ / "thumb-1.jpg") << "old";
  for (const std::string bus : {"SATA", "USB3", "", "FileBackedVirtual"}) {
    auto job = std::make_shared<HeldJob>();
    TestServer server(hooksWith({{0, "Disk", 1, bus, "Fixed Media", "/dev/sda"}}, job));
    const auto reply = postForm(server.port(), "/api/start", "index=0");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, driveZeroRefusal) << bus;
    EXPECT_TRUE(oldThumbnailKept()) << bus;
  }
}

TEST_F(StartRoute, AnAcceptedStartResetsStateAndEmptiesTheThumbnailFolder) {
  auto job = std::make_shared<HeldJob>();
  ReleaseAtEnd releaser{job};
  TestServer server(hooksWith({{3, "Card <SD>", 512, "SD", "Removable Media", "/dev/x"}}, job));
  {
    // Leftovers of an earlier scan, written so that the start has something to clear. Items is an
    // empty list here and must come back as null.
    std::unique_lock lock(stateMu);
    state.Done = true;
    state.Error = "previous failure";
    state.Found = 9;
    state.Items = std::vector<Item>{};
    state.Token = "old";
  }
  // Taken before the request, so a StartedAt that is not earlier can only have been set by this
  // start.
  const auto before = std::chrono::steady_clock::now();
  const auto reply = postForm(server.port(), "/api/start", "index=3");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "{\"ok\":true}\n");
  ASSERT_TRUE(job->waitStarted(1));
  EXPECT_EQ(job->started().front().DeviceID, "/dev/x");

  EXPECT_FALSE(oldThumbnailKept());
  ASSERT_TRUE(fs::is_directory(runDir_));
  struct stat st {};
  ASSERT_EQ(::stat(runDir_.c_str(), &st), 0);
  // The folder has to exist again after the emptying, open to its owner alone: read, write and
  // search, with nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    std::shared_lock lock(stateMu);
    EXPECT_GE(state.StartedAt, before);
  }
  const auto status = test::get(server.port(), "/api/status");
  ASSERT_TRUE(status);
  // Progress 3 and the phase text are the values a start sets itself, since the held job reports
  // nothing. The old error, count and token are gone.
  EXPECT_EQ(status->body,
            R"({"running":true,"done":false,"device":"Card \u003cSD\u003e","filesystem":"",)"
            R"("phase":"正在识别文件系统…","progress":3,"found":0,"verified":0,"previewable":0,)"
            R"("damaged":0,"items":null,"token":"","result_url":""})"
            "\n");
}

TEST_F(StartRoute, RefusalsChangeNothing) {
  auto job = std::make_shared<HeldJob>();
  ServiceHooks hooks = hooksWith({}, job);
  // Replaces the listing from hooksWith: the start must fail on the listing error itself, not on a
  // drive missing from a list.
  hooks.listDrives = [] { return listedDrives({}); };
  TestServer server(hooks);
  {
    std::unique_lock lock(stateMu);
    state.Done = true;
    state.Error = "kept";
  }
  const auto reply = postForm(server.port(), "/api/start", "index=1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body,
            R"({"error":"未检测到可访问的物理磁盘，请确认已授予管理员权限","ok":false})"
            "\n");
  EXPECT_TRUE(oldThumbnailKept());
  // Declared after the server, so the lock is released before the server is destroyed.
  std::shared_lock lock(stateMu);
  EXPECT_EQ(state.Error, "kept");
  EXPECT_TRUE(state.Done);
  EXPECT_TRUE(job->started().empty());
}

// One server sees three starts: the first is accepted and held, the second is refused, and the
// third is accepted once the first job has ended.
TEST_F(StartRoute, AStartWhileAScanRunsIsRefused) {
  // Each scan gets the job in the slot at its start.
  struct JobSlot {
    std::mutex mu;
    std::shared_ptr<HeldJob> job;
    void run(Drive d) {
      // The pointer is copied under the lock and the job is called without it. The call blocks
      // until the job is released, and a lock held that long would also block the test when it
      // changes the job.
      std::shared_ptr<HeldJob> current;
      {
        std::lock_guard lock(mu);
        current = job;
      }
      (*current)(std::move(d));
    }
  };
  auto slot = std::make_shared<JobSlot>();
  auto first = std::make_shared<HeldJob>();
  auto next = std::make_shared<HeldJob>();
  slot->job = first;
  ReleaseAtEnd releaser{first, next};
  ServiceHooks hooks = hooksWith({{1, "Stick", 1, "USB", "Removable Media", "/dev/sdb"}}, first);
  hooks.runScan = [slot](Drive d) { slot->run(std::move(d)); };
  TestServer server(hooks);

  ASSERT_EQ(postForm(server.port(), "/api/start", "index=1")->body, "{\"ok\":true}\n");
  ASSERT_TRUE(first->waitStarted(1));
  // Written after the first start has emptied the folder, so only the second start could remove
  // it.
  std::ofstream(runDir_ / "thumb-2.jpg") << "new";
  const auto second = postForm(server.port(), "/api/start", "index=1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "{\"error\":\"scan_running\",\"ok\":false}\n");
  EXPECT_TRUE(fs::exists(runDir_ / "thumb-2.jpg"));  // the running scan's thumbnails stay
  EXPECT_EQ(first->started().size(), 1u);

  // Once the job has failed, a new start is accepted and the old error is gone.
  first->release();
  std::string status;
  // The job clears Running on its own thread some time after the release, so the status is polled
  // for up to about five seconds. The last answer is kept for the check of the error text.
  for (int i = 0; i < 500; ++i) {
    status = test::get(server.port(), "/api/status")->body;
    if (status.find("\"running\":false") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(status.find("\"error\":\"held job ended\""), std::string::npos) << status;
  {
    // Swapped before the third start. The first job stays released, so it would end the new scan
    // at once and put its error back, and the last check would fail.
    std::lock_guard lock(slot->mu);
    slot->job = next;
  }
  const auto third = postForm(server.port(), "/api/start", "index=1");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "{\"ok\":true}\n");
  ASSERT_TRUE(next->waitStarted(1));
  // The key itself is searched for, because an empty error is left out of the record.
  EXPECT_EQ(test::get(server.port(), "/api/status")->body.find("\"error\""), std::string::npos);
}

// The real disk listing with a loop device standing in for a card.
class StartRouteOnLoopDevice : public StartRoute {
 protected:
  // Gives nullopt both when the listing fails and when the device is not in it; the caller only
  // needs to know that it cannot go on. The drive is returned as a copy, since the list is local.
  static std::optional<Drive> listedAs(const std::string& devicePath) {
    const auto drives = enumerateDrives();
    if (!drives) return std::nullopt;
    const auto it = std::ranges::find(*drives, devicePath, &Drive::DeviceID);
    if (it == drives->end()) return std::nullopt;
    return *it;
  }
};

TEST_F(StartRouteOnLoopDevice, TwoSimultaneousStartsGiveOneScan) {
  test::LoopDevice loop(1024 * 1024);
  ASSERT_FALSE(loop.path().empty()) << "losetup failed (the tests run as root)";
  const auto drive = listedAs(loop.path());
  ASSERT_TRUE(drive.has_value());
  // With index 0 the rule for disk 0 could refuse both starts, and the test would say nothing
  // about the race.
  ASSERT_NE(drive->Index, 0);

  auto job = std::make_shared<HeldJob>();
  ReleaseAtEnd releaser{job};
  ServiceHooks hooks;  // the real listing
  hooks.runScan = [job](Drive d) { (*job)(std::move(d)); };
  TestServer server(hooks);

  const std::string request = test::makeRequest(
      server.port(), "POST", "/api/start", "Content-Type: application/x-www-form-urlencoded\r\n",
      "index=" + std::to_string(drive->Index));
  // Both connections are open before either request is sent, so the two starts reach the server as
  // close together as possible.
  test::Connection first(server.port()), second(server.port());
  ASSERT_TRUE(first.ok() && second.ok());
  std::thread sendFirst([&] { first.send(request); });
  second.send(request);
  // Joined before the replies are read, so the first connection is no longer in use by the other
  // thread.
  sendFirst.join();
  const auto a = first.readReply();
  const auto b = second.readReply();
  ASSERT_TRUE(a && b);
  std::vector<std::string> bodies = {a->body, b->body};
  // Either start may win, so the replies are sorted: both begin with {" and then "e" of error
  // comes before "o" of ok.
  std::ranges::sort(bodies);
  EXPECT_EQ(bodies[0], "{\"error\":\"scan_running\",\"ok\":false}\n");
  EXPECT_EQ(bodies[1], "{\"ok\":true}\n");
  ASSERT_TRUE(job->waitStarted(1));
  EXPECT_EQ(job->started().size(), 1u);
  // Compares the whole record, not just the index: the job must get the drive as the listing gave
  // it.
  EXPECT_EQ(job->started().front(), *drive);
}

TEST_F(StartRouteOnLoopDevice, DiskZeroIsRefusedUnlessItIsUsb) {
  test::LoopDevice loop(1024 * 1024);  // at least one disk is listed
  ASSERT_FALSE(loop.path().empty());
  const auto drives = enumerateDrives();
  ASSERT_TRUE(drives.has_value());
  auto job = std::make_shared<HeldJob>();
  ServiceHooks hooks;
  hooks.runScan = [job](Drive d) { (*job)(std::move(d)); };
  TestServer server(hooks);

  // The empty body has no index field, so this asks for disk 0.
  const auto reply = postForm(server.port(), "/api/start", "");
  ASSERT_TRUE(reply);
  // What the machine lists decides which refusal is right: not found if there is no disk 0,
  // otherwise the refusal for the system disk. In both cases no job may start.
  const auto zero = std::ranges::find(*drives, 0, &Drive::Index);
  if (zero == drives->end()) {
    // The system disk keeps number 0 even where it cannot be opened (as in a container).
    EXPECT_EQ(reply->body, "{\"error\":\"drive_not_found\",\"ok\":false}\n");
  } else {
    // A USB disk 0 would be accepted, so on such a machine the test stops here with a message
    // instead of failing on the reply text.
    ASSERT_NE(zero->InterfaceType, "USB") << "this machine's disk 0 is a USB disk";
    EXPECT_EQ(reply->body, driveZeroRefusal);
  }
  EXPECT_TRUE(job->started().empty());
}

}  // namespace
}  // namespace vantrel
