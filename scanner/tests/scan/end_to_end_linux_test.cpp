// Whole scans through the real local service: the demo SD-card image (mkfs.fat and mtools)
// attached read-only as a loop device, the session service faked on loopback and configured
// through a real scanner-config.json beside this test program, the page's calls made over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "beside_executable.h"
#include "common/app.h"
#include "fake_session_service.h"
#include "fixture_images.h"
#include "scan/config.h"
#include "scan/scan_job.h"
#include "service/global_scan_report.h"
#include "service/http_service.h"
#include "validate/candidate.h"
#include "validate/preview_route.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::FakeSessionService;

// Returns what the command wrote to standard output, final newline included. The exit status is
// dropped, so a command that fails without printing shows up as an empty string.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

// Single quotes keep spaces and shell characters in the path literal. The path itself must not
// contain a single quote, which would end the quoting.
std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The sum keeps its trailing newline, which does no harm because it is compared only with other
// results of this function.
std::string sha256(const fs::path& file) {
  return run("sha256sum " + quoted(file) + " | cut -d' ' -f1");
}

// An image file attached read-only as a loop device for the test's lifetime.
class ReadOnlyLoop {
 public:
  // losetup picks the first free loop device and prints its name. The newline is stripped because
  // the name is compared with DeviceID and placed in further commands. If attaching fails, for
  // example without the privileges it needs, the name stays empty and the tests stop at their
  // check of device().
  explicit ReadOnlyLoop(const fs::path& image) {
    device_ = run("losetup -r -f --show " + quoted(image));
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
  }
  // Tests create the loop after the service, so it is destroyed first. They wait for the scan job
  // before that, so the device is no longer being read when it is detached.
  ~ReadOnlyLoop() {
    if (!device_.empty()) run("losetup -d " + device_);
  }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

struct ManifestEntry {
  bool deleted;
  std::uint64_t size;
  std::string name;
  std::string status;
};

// Splits by hand so that empty columns count: four filled columns followed by a final tab make
// five, the last one empty. Lines with any other number of columns are skipped. The fifth column
// must be there but is not kept.
std::vector<ManifestEntry> readManifest(const fs::path& file) {
  std::vector<ManifestEntry> entries;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      cols.push_back(line.substr(at, tab - at));
    cols.push_back(line.substr(at));
    if (cols.size() != 5) continue;
    entries.push_back({cols[0] == "deleted", std::stoull(cols[1]), cols[2], cols[3]});
  }
  return entries;
}

fs::path demoImage() {
  return test::fixtureDir() / "demo" / "demo-sd.img";
}

// What the page sees of one scan.
struct ScanRun {
  json startReply;
  std::string finalBody;  // the last /api/status body, byte for byte
  json final;
  std::vector<std::pair<std::int64_t, std::string>> seen;  // (progress, phase) as polled
  Drive drive;
};

// The real service on a free loopback port, with the program's parts behind it.
class ServiceUnderTest {
 public:
  // Port 0 lets the system choose a free port. bind() runs before the thread starts, so port_ is
  // already set when a test makes its first request; if binding fails it is 0 and the requests
  // fail.
  ServiceUnderTest() {
    runDir_ = fs::temp_directory_path() / ("vantrel-e2e-run-" + std::to_string(::getpid()));
    setRunDir(runDir_);
    ServiceOptions options;
    options.port = 0;
    options.hooks.listDrives = enumerateDrives;
    // Runs the real scan on the service's side and counts it once scanDrive has returned. The
    // status can say done before that, so a test that looks at the report must wait for this
    // count, not for the status.
    options.hooks.runScan = [this](Drive drive) {
      scanDrive(std::move(drive), globalScanReport());
      std::lock_guard lock(mu_);
      ++jobsEnded_;
      ended_.notify_all();
    };
    options.hooks.showWindow = [] {};
    options.hooks.preview = previewHandler;
    service_ = std::make_unique<HttpService>(std::move(options));
    port_ = service_->bind().value_or(0);
    thread_ = std::thread([this] { (void)service_->serve(); });
  }
  // stop() lets serve() return, without which join() would block. The folder with the thumbnails
  // goes last, when nothing is served from it any more. The scan hook uses the mutex and counter
  // of this object, so tests wait for their jobs before it is destroyed.
  ~ServiceUnderTest() {
    service_->stop();
    thread_.join();
    fs::remove_all(runDir_);
  }

  int port() const { return port_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }

  // Waits until the scan job (its report included) has returned.
  bool waitForJobs(int count, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    // The count is a total since the service started, not per scan: a test's third scan waits for
    // 3. The predicate also covers a job that ended before the wait began. False means the limit
    // passed first.
    return ended_.wait_for(lock, limit, [&] { return jobsEnded_ >= count; });
  }

  // Lists the disks, starts a scan of `device` and polls the status until it is done.
  ScanRun scan(const std::string& device) {
    ScanRun out;
    auto c = client();
    auto drives = c.Get("/api/drives");
    EXPECT_TRUE(drives && drives->status == 200);
    const json list = json::parse(drives->body);
    // -1 means not listed, and the check after the loop turns that into a failure. The device is
    // found by DeviceID because its index depends on the other disks of the machine.
    std::int64_t index = -1;
    for (const json& d : list.value("drives", json::array())) {
      if (d["DeviceID"] == device) {
        index = d["Index"].get<std::int64_t>();
        out.drive.Index = index;
        out.drive.Model = d["Model"].get<std::string>();
        out.drive.Size = d["Size"].get<std::uint64_t>();
        out.drive.InterfaceType = d["InterfaceType"].get<std::string>();
        out.drive.MediaType = d["MediaType"].get<std::string>();
        out.drive.DeviceID = d["DeviceID"].get<std::string>();
      }
    }
    EXPECT_GE(index, 1) << "the loop device is listed: " << drives->body;
    EXPECT_EQ(out.drive.InterfaceType, "FileBackedVirtual");

    auto started =
        c.Post("/api/start", "index=" + std::to_string(index), "application/x-www-form-urlencoded");
    EXPECT_TRUE(started);
    out.startReply = json::parse(started->body);
    EXPECT_EQ(started->body, "{\"ok\":true}\n");

    // The status is polled every 20 ms, so a short phase can pass unseen between two polls. Tests
    // can therefore check that what was seen is allowed, but not that every phase was seen.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto status = c.Get("/api/status");
      EXPECT_TRUE(status && status->status == 200);
      // Overwritten at each poll, so after the loop it holds the last body. The text is kept
      // beside the parsed form for comparisons that must match to the byte.
      out.finalBody = status->body;
      out.final = json::parse(status->body);
      out.seen.emplace_back(out.final["progress"], out.final["phase"]);
      // The loop ends either here or at the deadline; the check of done after it tells a finished
      // scan from one that ran out of time.
      if (!out.final["running"].get<bool>()) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(out.final["done"].get<bool>()) << out.finalBody;
    return out;
  }

 private:
  fs::path runDir_;
  std::unique_ptr<HttpService> service_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable ended_;
  int jobsEnded_ = 0;
};

constexpr const char* kReplyFields =
    R"("token":"VT-2024-0001","result_url":"https://r.example/s/VT-2024-0001")";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(demoImage())) << "run the fixture script first";
    imageSum_ = sha256(demoImage());
    configure(session_.createURL());
  }
  // Runs after each test, so every scan in this file that uses the demo card is also a check that
  // the card was only read.
  void TearDown() override {
    EXPECT_EQ(sha256(demoImage()), imageSum_) << "the scanned image was changed";
  }

  // The address goes through the real file and loader into the global config, which scans started
  // afterwards use. Calling it again within a test redirects the next scan.
  void configure(const std::string& createURL) {
    configFile_.write(json{{"CREATE_URL", createURL}}.dump());
    loadConfig();
    ASSERT_EQ(config.CreateURL, createURL);
  }
  // The report address is pasted in without escaping, so it must hold no quotes or backslashes. An
  // empty one still gives a report_url member, with an empty value.
  std::string sessionReply(bool ok, const std::string& reportURL) const {
    return std::string("{\"ok\":") + (ok ? "true" : "false") + "," + kReplyFields +
           ",\"report_url\":\"" + reportURL + "\"}";
  }

  test::ConfigFileBesideExecutable configFile_;
  FakeSessionService session_;
  std::string imageSum_;
};

// The report body the service must have received for a finished scan.
std::string expectedReport(const ScanRun& r, const std::string& token, std::int64_t elapsed) {
  const json& s = r.final;
  auto n = [&](const char* key) { return std::to_string(s[key].get<std::int64_t>()); };
  const std::string size = std::to_string(r.drive.Size);
  // The members are in alphabetical order without spaces, because the test compares text, not
  // parsed JSON. The file and image counters take the same number, and the scanned bytes equal the
  // capacity. Only the elapsed time has to be passed in, as a test cannot predict it.
  return "{\"capacity_bytes\":" + size + ",\"damaged_files\":" + n("damaged") +
         ",\"damaged_images\":" + n("damaged") + ",\"device\":" + json(r.drive.Model).dump() +
         ",\"elapsed_seconds\":" + std::to_string(elapsed) + ",\"filesystem\":\"FAT32\"" +
         ",\"found_files\":" + n("found") + ",\"found_images\":" + n("found") +
         ",\"previewable_files\":" + n("previewable") +
         ",\"previewable_images\":" + n("previewable") + ",\"scanned_bytes\":" + size +
         ",\"scanner_version\":\"0.3.6-mvp\",\"status\":\"completed\",\"token\":\"" + token +
         "\",\"verified_files\":" + n("verified") + "}";
}

TEST_F(EndToEnd, ScansTheDemoCardWithSessionAndReport) {
  // The delay holds the scan at its session wait for 400 ms, about twenty polls of 20 ms, so that
  // progress 3 is reliably seen. An immediate reply could let that phase slip between two polls.
  session_.setReply({.body = sessionReply(true, session_.reportURL()), .delay = 400ms});
  ServiceUnderTest service;
  ReadOnlyLoop loop(demoImage());
  ASSERT_FALSE(loop.device().empty());
  const auto began = std::chrono::steady_clock::now();
  const ScanRun r = service.scan(loop.device());
  ASSERT_TRUE(service.waitForJobs(1, 30s));
  const auto took = std::chrono::steady_clock::now() - began;
  const json& s = r.final;

  // Phases and progress as the page saw them: the session wait, the located volume, the end.
  std::set<std::int64_t> progresses;
  for (std::size_t i = 0; i < r.seen.size(); ++i) {
    progresses.insert(r.seen[i].first);
    if (i > 0) {
      EXPECT_GE(r.seen[i].first, r.seen[i - 1].first) << "progress never goes back";
    }
    const std::map<std::int64_t, std::string> phaseAt = {
        {3, "正在识别文件系统…"},
        {12, "已识别 FAT32，正在查找已删除目录项…"},
        {72, "正在验证图片和文档结构…"},
        {100, "扫描完成"}};
    // The folder walk moves the bar from 12 to 70, saying how many folders it has read.
    if (r.seen[i].first >= 12 && r.seen[i].first <= 70 &&
        r.seen[i].second.starts_with("正在扫描 FAT32 文件夹：已读 ")) {
      continue;
    }
    // Outside the folder walk only the four listed positions may appear. At 12 two phases are
    // valid: the located volume, and a folder walk that has just begun.
    ASSERT_TRUE(phaseAt.contains(r.seen[i].first)) << r.seen[i].first;
    EXPECT_EQ(r.seen[i].second, phaseAt.at(r.seen[i].first));
  }
  EXPECT_TRUE(progresses.contains(3));
  // The located volume and its folder walk: 12 up to 70 (the walk moves the bar on from 12).
  EXPECT_NE(progresses.lower_bound(12), progresses.upper_bound(70));
  EXPECT_TRUE(progresses.contains(100));

  EXPECT_EQ(s["phase"], "扫描完成");
  EXPECT_EQ(s["progress"], 100);
  EXPECT_FALSE(s.contains("error"));
  EXPECT_EQ(s["filesystem"], "FAT32");
  EXPECT_EQ(s["device"], r.drive.Model);
  EXPECT_EQ(s["token"], "VT-2024-0001");
  EXPECT_EQ(s["result_url"], "https://r.example/s/VT-2024-0001");

  // Every deleted file of the card with its recorded size and verdict; no live file.
  const auto manifest = readManifest(demoImage().string() + ".manifest");
  // readManifest skips lines it cannot split, so a manifest in another layout would come back
  // nearly empty. This guard keeps the checks below from passing with little to compare.
  ASSERT_GT(manifest.size(), 80u);
  const json& items = s["items"];
  // Items with the same name collapse into one entry here. The comparison of items.size() with the
  // deleted count after the loop catches such a duplicate, and also an item the manifest does not
  // list.
  std::map<std::string, json> byName;
  for (const json& it : items) byName[it["name"]] = it;
  std::size_t deleted = 0;
  for (const ManifestEntry& m : manifest) {
    SCOPED_TRACE(m.name);
    if (!m.deleted) {
      EXPECT_FALSE(byName.contains(m.name)) << "a live file is reported";
      continue;
    }
    ++deleted;
    ASSERT_TRUE(byName.contains(m.name));
    EXPECT_EQ(byName[m.name]["size"], m.size);
    EXPECT_EQ(byName[m.name]["status"], m.status);
  }
  EXPECT_EQ(items.size(), deleted);

  // Sorted by status rank, then by the bytes of the name; counters equal a recount.
  std::int64_t verified = 0, previewable = 0, damaged = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string status = items[i]["status"];
    verified += status == "高概率可恢复";
    damaged += status == "疑似损坏";
    previewable += items[i].contains("preview");
    if (i == 0) continue;
    // A lower rank comes first. Within one rank equal names are accepted, since their order says
    // nothing.
    const int before = statusRank(items[i - 1]["status"].get<std::string>());
    const int now = statusRank(status);
    EXPECT_TRUE(before < now || (before == now && items[i - 1]["name"].get<std::string>() <=
                                                      items[i]["name"].get<std::string>()))
        << items[i - 1]["name"] << " before " << items[i]["name"];
  }
  EXPECT_EQ(s["found"], items.size());
  EXPECT_EQ(s["verified"], verified);
  EXPECT_EQ(s["previewable"], previewable);
  EXPECT_EQ(s["damaged"], damaged);
  EXPECT_EQ(previewable, 60) << "the card holds more pictures than a scan keeps thumbnails of";

  // Every thumbnail is served from /preview/ as a small JPEG.
  auto c = service.client();
  for (const json& it : items) {
    if (!it.contains("preview")) continue;
    const std::string path = it["preview"];
    EXPECT_TRUE(std::regex_match(path, std::regex("/preview/thumb-[0-9]+\\.jpg"))) << path;
    // The query string must not become part of the file name that the preview route looks up.
    auto reply = c.Get(path + "?t=1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << path;
    EXPECT_EQ(reply->get_header_value("Content-Type"), "image/jpeg");
    // A JPEG begins with the start-of-image marker FF D8, and the next marker begins with FF
    // again.
    EXPECT_TRUE(reply->body.starts_with("\xFF\xD8\xFF")) << path;
  }

  // The report: sent once after the scan, its body byte for byte.
  const auto reports = session_.requestsTo("/report");
  ASSERT_EQ(reports.size(), 1u);
  const std::regex elapsedMember("\"elapsed_seconds\":([0-9]+),");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reports[0].body, m, elapsedMember)) << reports[0].body;
  // The elapsed time is read from the report itself, limited by the time measured around the scan,
  // and then put into the expected body. The limit is cut to whole seconds: a measured 2.9 s
  // allows 2, not 3.
  const std::int64_t elapsed = std::stoll(m[1]);
  EXPECT_LE(elapsed, std::chrono::duration_cast<std::chrono::seconds>(took).count());
  EXPECT_EQ(reports[0].body, expectedReport(r, "VT-2024-0001", elapsed));
  EXPECT_EQ(reports[0].header("Content-Type"), "application/json");
  const auto sessions = session_.requestsTo("/api/create.php");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].header("User-Agent"), "Vantrel/0.3.6-mvp");
}

// How the session service answers, and what the scan must make of it.
struct SessionCase {
  std::string what;
  FakeSessionService::Reply reply;
  bool serviceDown = false;
  std::string token;  // expected in the status
  bool reportExpected = false;
};

TEST_F(EndToEnd, TheScanCompletesWhateverTheSessionServiceDoes) {
  const std::string good = sessionReply(true, session_.reportURL());
  // Token and report are judged separately. A usable body counts even with status 500. An empty
  // report address or ok false still leaves the token on the page but sends no report. Garbage, a
  // refused connection or a reply after 8.6 s gives neither, yet the scan must complete each time.
  const std::vector<SessionCase> cases = {
      {"status 500 with a usable body", {.status = 500, .body = good}, false, "VT-2024-0001", true},
      {"no report address", {.body = sessionReply(true, "")}, false, "VT-2024-0001", false},
      {"ok false",
       {.body = sessionReply(false, session_.reportURL())},
       false,
       "VT-2024-0001",
       false},
      {"garbage", {.status = 502, .body = "<html>Bad Gateway</html>"}, false, "", false},
      {"service down", {}, true, "", false},
      {"slower than eight seconds", {.body = good, .delay = 8600ms}, false, "", false},
  };
  ServiceUnderTest service;
  ReadOnlyLoop loop(demoImage());
  ASSERT_FALSE(loop.device().empty());
  // One service runs all the cases, so the number of jobs to wait for grows by one with each.
  int jobs = 0;
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.serviceDown) {
      configure("http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) +
                "/api/create.php");
    } else {
      // Set again for each case, because the case with the service down points the configuration
      // at a closed port and the next one needs the fake service back.
      configure(session_.createURL());
    }
    session_.setReply(c.reply);
    // The fake service keeps its requests from earlier cases, so only the increase belongs to this
    // scan.
    const std::size_t reportsBefore = session_.requestsTo("/report").size();
    const ScanRun r = service.scan(loop.device());
    ASSERT_TRUE(service.waitForJobs(++jobs, 30s));
    EXPECT_EQ(r.final["phase"], "扫描完成");
    EXPECT_FALSE(r.final.contains("error"));
    EXPECT_GT(r.final["found"].get<int>(), 80);
    EXPECT_EQ(r.final["token"], c.token);
    EXPECT_EQ(r.final["result_url"], c.token.empty() ? "" : "https://r.example/s/VT-2024-0001");
    EXPECT_EQ(session_.requestsTo("/report").size() - reportsBefore, c.reportExpected ? 1u : 0u);
  }
}

TEST_F(EndToEnd, AFailedScanSendsNoReport) {
  session_.setReply({.body = sessionReply(true, session_.reportURL())});
  const fs::path image =
      fs::temp_directory_path() / ("vantrel-random-" + std::to_string(::getpid()));
  {
    // The fixed seed gives the same bytes on every run: 4 MiB in words of 8 bytes, which is
    // 524,288 rounds. The block closes the stream, so all the data is written out before the file
    // is hashed.
    std::mt19937_64 random(42);
    std::ofstream out(image, std::ios::binary);
    for (int i = 0; i < (4 << 20) / 8; ++i) {
      const std::uint64_t v = random();
      out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  // TearDown compares only the demo card, so this test hashes its own image before and after.
  const std::string before = sha256(image);
  {
    // This block ends the service and detaches the loop device before the image is hashed again
    // and deleted.
    ServiceUnderTest service;
    ReadOnlyLoop loop(image);
    ASSERT_FALSE(loop.device().empty());
    const ScanRun r = service.scan(loop.device());
    ASSERT_TRUE(service.waitForJobs(1, 60s));
    EXPECT_EQ(r.final["error"],
              "未识别到 FAT32 / exFAT / NTFS 文件系统。可能是 APFS、ReFS、加密卷、损坏分区或设备"
              "分区表异常");
    EXPECT_EQ(r.final["phase"], "扫描失败");
    // The bar stays where identification began, since no volume was found to move it on.
    EXPECT_EQ(r.final["progress"], 3);
    EXPECT_EQ(r.final["filesystem"], "");
    EXPECT_EQ(r.final["token"], "VT-2024-0001") << "the session is kept on the page";
    EXPECT_TRUE(session_.requestsTo("/report").empty());
  }
  EXPECT_EQ(sha256(image), before);
  fs::remove(image);
}

// The headless command gives exactly what the service's status gives at the end of a scan of
// the same disk, thumbnail names aside (they are made afresh in each scan).
TEST_F(EndToEnd, HeadlessJsonEqualsTheFinalStatus) {
  configure("");  // no session: the service's status then has no token either
  ServiceUnderTest service;
  ReadOnlyLoop loop(demoImage());
  ASSERT_FALSE(loop.device().empty());
  const ScanRun r = service.scan(loop.device());
  ASSERT_TRUE(service.waitForJobs(1, 30s));

  const fs::path cli = fs::path(VANTREL_BUILD_DIR) / "scanner" / "vantrel-scan";
  ASSERT_TRUE(fs::exists(cli));
  const std::regex thumb("/preview/thumb-[0-9]+\\.jpg");
  auto normalised = [&](const std::string& body) {
    return std::regex_replace(body, thumb, "/preview/thumb-N.jpg");
  };
  // Compared as text, so member order, spacing and the final newline must match too. Messages on
  // standard error are dropped to keep them out of the comparison.
  const std::string onLoop = run(quoted(cli) + " --json " + loop.device() + " 2>/dev/null");
  EXPECT_EQ(normalised(onLoop), normalised(r.finalBody));

  // On the image file itself only the device name differs (the file's name, not a model).
  const fs::path thumbs =
      fs::temp_directory_path() / ("vantrel-e2e-thumbs-" + std::to_string(::getpid()));
  const std::string onFile =
      run(quoted(cli) + " --json --thumbs " + quoted(thumbs) + " " + quoted(demoImage()));
  // Parsed here because the device member has to be evened out before the two can be compared as a
  // whole.
  json fromFile = json::parse(normalised(onFile));
  json fromService = json::parse(normalised(r.finalBody));
  EXPECT_EQ(fromFile["device"], "demo-sd.img");
  fromFile["device"] = fromService["device"];
  EXPECT_EQ(fromFile, fromService);
  // --thumbs keeps every thumbnail the output names.
  std::size_t kept = 0;
  // Uses the output as printed, not the normalised one, because the real thumbnail names are
  // needed to find the files.
  const json fileItems = json::parse(onFile)["items"];
  for (const json& it : fileItems) {
    if (!it.contains("preview")) continue;
    ++kept;
    // The preview is a URL path, so "/preview/thumb-12.jpg" is reduced to "thumb-12.jpg" and
    // looked up in the folder given to --thumbs.
    const std::string name = fs::path(it["preview"].get<std::string>()).filename().string();
    EXPECT_TRUE(fs::exists(thumbs / name)) << name;
  }
  EXPECT_EQ(kept, 60u);
  fs::remove_all(thumbs);
}

}  // namespace
}  // namespace vantrel
