/*
 * Runs one scan from the command line: it parses the arguments, turns the target into a Drive,
 * scans it and prints the final state as a table or JSON. The scan writes into a state of its own,
 * which ProgressLine polls from a second thread and runScanCli copies once the scan is over.
 * Results go to the output stream; progress, statistics and errors go to the error stream, so
 * piped output stays parseable. The thumbnail folder has to be set before the scan starts and
 * lives until the command returns.
 */
#include "scan/scan_cli.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "common/app.h"
#include "scan/read_log.h"
#include "scan/scan_state_report.h"
#include "scan/scan_steps.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Going through u8string makes the path read the bytes as UTF-8 on every platform; a plain char
// string would be taken in the native narrow encoding, which on Windows need not be UTF-8.
fs::path utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Equal text settles it without touching the file system. Otherwise symbolic links are resolved,
// so a link to /dev/sdb matches /dev/sdb itself. A path that can't be resolved counts as
// different.
bool sameTarget(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(utf8Path(a), ea);
  const fs::path cb = fs::weakly_canonical(utf8Path(b), eb);
  return !ea && !eb && ca == cb;
}

// Where thumbnails go: the folder asked for, or a private one removed at exit.
class ThumbnailFolder {
 public:
  explicit ThumbnailFolder(const std::optional<fs::path>& kept) {
    if (kept) {
      dir_ = *kept;
    } else {
      temporary_ = true;
      // Directly in the temporary folder: the server's own folder there may belong to another
      // user (it runs as root), and this command runs as anyone who can read the target.
      dir_ = fs::temp_directory_path() /
             ("vantrel-scan-" +
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count()));
    }
    std::error_code ec;
    fs::create_directories(dir_, ec);
    // Only the private folder is narrowed to its owner; a folder the user named keeps its
    // permissions.
    if (temporary_) fs::permissions(dir_, fs::perms::owner_all, ec);
    setRunDir(dir_);
  }
  ~ThumbnailFolder() {
    std::error_code ec;
    if (temporary_) fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
  bool temporary_ = false;
};

// Redraws "[#####.....]  12%  phase" on one terminal line until stopped.
class ProgressLine {
 public:
  // When disabled, no thread is started and the destructor returns at once, so nothing is written
  // to the stream.
  ProgressLine(std::ostream& err, const ScanStateReport& report, bool enabled)
      : err_(err), report_(report) {
    if (enabled) thread_ = std::thread([this] { run(); });
  }
  ~ProgressLine() {
    if (!thread_.joinable()) return;
    {
      // The flag is set under the mutex because run() releases it only while waiting. Without the
      // lock, the notification could fall between its check of stop_ and its wait, and the exit
      // would be held up until the timeout.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    err_ << "\r\x1b[K" << std::flush;
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      draw();
      // Waiting on the condition instead of sleeping lets the destructor end the thread at once
      // rather than after up to 150 ms.
      wake_.wait_for(lock, std::chrono::milliseconds(150));
    }
  }
  void draw() {
    // The two values are copied out under the read lock and drawn after it is released, so a slow
    // terminal doesn't hold up the scan's own updates.
    const auto [progress, phase] = report_.read([](const ScanState& s) {
      return std::pair{std::clamp<std::int64_t>(s.Progress, 0, 100), s.Phase};
    });
    constexpr int width = 30;
    // Integer division rounds down: 12 percent gives 12 * 30 / 100 = 3 marks and 27 dots. The
    // clamp to 0..100 above keeps both string lengths from going negative.
    const int filled = static_cast<int>(progress * width / 100);
    err_ << "\r\x1b[K[" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
         << std::setw(3) << progress << "%  " << phase << std::flush;
  }

  std::ostream& err_;
  const ScanStateReport& report_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

std::string sizeText(std::uint64_t bytes) {
  static const char* units[] = {"B", "KB", "MB", "GB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  // Stops at GB, so 2 TiB reads "2048.0 GB". 1023 stays "1023 B" without a decimal, while 1536
  // becomes "1.5 KB".
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  std::ostringstream out;
  out << std::fixed << std::setprecision(u == 0 ? 0 : 1) << v << ' ' << units[u];
  return out.str();
}

std::string padded(std::string_view text, std::size_t width) {
  const std::size_t w = displayWidth(text);
  // Pads by columns, not bytes: "大小" takes 4 columns, so a width of 11 adds 7 spaces. Text that is
  // already too wide is left uncut, and the comparison keeps the unsigned subtraction from
  // wrapping.
  return std::string(text) + std::string(w < width ? width - w : 0, ' ');
}

bool wide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
         (cp >= 0x3041 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
         (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

// Reads left to right and stops at the first error, so an unknown option before --help is still an
// error.
Result<ScanCliOptions> parseScanCliArgs(const std::vector<std::string>& args) {
  ScanCliOptions options;
  bool haveTarget = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      options.request = ScanCliOptions::Request::help;
      return options;
    } else if (a == "--version") {
      options.request = ScanCliOptions::Request::version;
      return options;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--deep") {
      options.deep = true;
    } else if (a == "--thumbs") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return fail("--thumbs needs a folder");
      // Takes the next argument whatever it looks like and steps past it: in "--thumbs --json" the
      // folder is named "--json" and JSON output stays off.
      options.thumbsDir = utf8Path(args[++i]);
    } else if (a.starts_with("--thumbs=")) {
      // 9 is the length of "--thumbs=", so this is the form with nothing after the sign.
      if (a.size() == 9) return fail("--thumbs needs a folder");
      options.thumbsDir = utf8Path(a.substr(9));
    } else if (a == "--plain") {
      options.plain = true;
    } else if (a == "--stats") {
      options.stats = true;
    } else if (a == "--read-log") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return fail("--read-log needs a file");
      options.readLog = utf8Path(args[++i]);
    } else if (a.starts_with("-") && a != "-") {
      // A lone "-" isn't treated as an option; it falls through and becomes the target.
      return fail("unknown option " + a);
    } else if (haveTarget) {
      return fail("only one TARGET can be scanned");
    } else {
      options.target = a;
      haveTarget = true;
    }
  }
  // An empty argument sets haveTarget too, hence the second test.
  if (!haveTarget || options.target.empty()) return fail("no TARGET given");
  return options;
}

Drive driveForTarget(const std::string& target) {
  if (auto drives = enumerateDrives()) {
    for (const Drive& d : *drives)
      if (sameTarget(d.DeviceID, target)) return d;
  }
  // A target that cannot be opened fails in the scan itself, with the scan's own message.
  const auto size = targetSize(target);
  Drive drive;
  drive.Model = utf8Path(target).filename().string();
  if (drive.Model.empty()) drive.Model = target;
  drive.Size = size.value_or(0);
  drive.DeviceID = target;
  return drive;
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length. "大" is E5 A4 A7: E5 shifted by 4 is 14,
    // so three bytes are joined into U+5927, which is two columns wide. A stray continuation byte
    // counts as one character of its own.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is counted byte by byte, which keeps the loop
    // below from reading past the end.
    if (i + n > text.size()) n = 1;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    width += wide(cp) ? 2 : 1;
    i += n;
  }
  return width;
}

void printScanTable(std::ostream& out, const ScanState& scan) {
  const std::vector<Item> none;
  // Items is absent after a failed scan and after one that found nothing; the table then has only
  // its heading and the totals.
  const std::vector<Item>& items = scan.Items ? *scan.Items : none;
  out << padded("状态", 14) << padded("大小", 11) << padded("类型", 7) << padded("预览", 6)
      << "名称 · 说明\n";
  for (const Item& item : items) {
    out << padded(item.Status, 14) << padded(sizeText(item.Size), 11) << padded(item.Kind, 7)
        << padded(item.Preview.empty() ? "-" : "有", 6) << item.Name;
    if (!item.Note.empty()) out << " · " << item.Note;
    out << '\n';
  }
  out << "\n文件系统：" << scan.Filesystem << "   " << scan.Phase << '\n';
  if (!scan.Warning.empty()) out << "警告：" << scan.Warning << '\n';
  out
      << "发现已删除文件 " << scan.Found << " · 高概率可恢复 " << scan.Verified
      << " · 图片缩略图可预览 " << scan.Previewable << " · 疑似损坏 " << scan.Damaged << '\n';
}

int runScanCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool progressOnErr) {
  const auto options = parseScanCliArgs(args);
  if (!options) {
    err << "vantrel-scan: " << options.error().text() << '\n' << scanCliUsage;
    return cliExitUsage;
  }
  if (options->request == ScanCliOptions::Request::help) {
    out << scanCliUsage << std::flush;
    return cliExitCompleted;
  }
  if (options->request == ScanCliOptions::Request::version) {
    out << "vantrel-scan " << version << '\n' << std::flush;
    return cliExitCompleted;
  }
  const Drive drive = driveForTarget(options->target);

  // Declared before the scan so that it is destroyed after it: the thumbnails must have their
  // folder for as long as the scan runs.
  ThumbnailFolder thumbnails(options->thumbsDir);
  StandaloneScanState scan;
  scan.report.update([&](ScanState& s) { s = initialScanState(drive.Model); });
  auto reads = std::make_shared<ReadLog>(options->readLog.has_value());
  // Kept outside the block, as the tuning only points to it and the notices are printed after the
  // scan.
  std::vector<std::string> notices;
  {
    // The block ends the progress thread and clears its line before anything below writes to the
    // same stream.
    ProgressLine progress(err, scan.report, progressOnErr);
    ScanTuning tuning = options->plain ? ScanTuning{} : fastScanTuning();
    tuning.notices = &notices;
    // The disk is closed when the result is dropped, at the end of this block.
    scanAndPublish(drive, scan.report, tuning, [&](std::unique_ptr<Device> disk) {
      return options->stats || options->readLog ? logReads(std::move(disk), reads)
                                                : std::move(disk);
    }, options->deep);
  }
  if (options->stats) {
    err << "disk reads: " << reads->reads << "  bytes read: " << reads->bytes << '\n';
    const std::uint64_t unreadable = reads->unreadableBlocks.size() * unreadableBlockBytes;
    err << "unreadable sectors: " << unreadable / 512 << "  bytes: " << unreadable << '\n';
    for (const std::string& notice : notices) err << notice << '\n';
  }
  if (options->readLog) {
    std::ofstream log(*options->readLog);
    writeReadRanges(log, *reads);
  }
  // The return value of scanAndPublish isn't needed: a failure is recorded in the state's Error,
  // which decides the exit status below. The state is printed either way, so JSON readers see
  // failed scans too.
  const ScanState finished = scan.report.snapshot();

  if (options->json) {
    out << scanStateJson(finished) << '\n';
  } else {
    printScanTable(out, finished);
  }
  out.flush();
  if (!finished.Error.empty()) {
    err << finished.Error << '\n';
    return cliExitFailed;
  }
  return cliExitCompleted;
}

}  // namespace vantrel
