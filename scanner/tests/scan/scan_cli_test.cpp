/*
 * Checks the command-line front end from argument reading to printed output. The parser tests are
 * tables of argument lists, each compared with the optional options `parseScanCliArgs` returns.
 * The tests of `runScanCli` hand it string streams in place of stdout and stderr, so the exit code
 * and both outputs can be compared. The table test fills a `ScanState` by hand and needs no disk.
 */
#include "scan/scan_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(ScanCliArgs, AcceptsOneTargetAndTheTwoOptions) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string target;
    bool json;
    std::string thumbs;
    // The default lets rows without a sixth value expect no deep scan. In rows with `ok` false,
    // the values after it are placeholders that are never compared.
    bool deep = false;
  } cases[] = {
      {{"--deep", "disk.img"}, true, "disk.img", false, "", true},
      {{"disk.img", "--json", "--deep"}, true, "disk.img", true, "", true},
      {{"disk.img", "--deep=1"}, false, "", false, ""},
      {{"disk.img"}, true, "disk.img", false, ""},
      {{"--json", "/dev/sdb"}, true, "/dev/sdb", true, ""},
      {{"disk.img", "--thumbs", "out dir", "--json"}, true, "disk.img", true, "out dir"},
      {{"--thumbs=t", "disk.img"}, true, "disk.img", false, "t"},
      {{}, false, "", false, ""},
      {{"--json"}, false, "", false, ""},
      {{"a.img", "b.img"}, false, "", false, ""},
      {{"a.img", "--thumbs"}, false, "", false, ""},
      {{"a.img", "--thumbs="}, false, "", false, ""},
      {{"a.img", "--verbose"}, false, "", false, ""},
      {{"a.img", "-j"}, false, "", false, ""},
      {{""}, false, "", false, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Brackets keep argument boundaries visible in a failure message: one empty argument prints
    // `[]`, no arguments print nothing.
    for (auto& a : c.args) joined += "[" + a + "]";
    const auto parsed = parseScanCliArgs(c.args);
    // This must be ASSERT: after a mismatch the lines below would dereference an empty optional.
    ASSERT_EQ(parsed.has_value(), c.ok) << joined;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->target, c.target) << joined;
    EXPECT_EQ(parsed->json, c.json) << joined;
    EXPECT_EQ(parsed->thumbsDir.value_or("").string(), c.thumbs) << joined;
    EXPECT_EQ(parsed->deep, c.deep) << joined;
  }
}

// Arguments count in order, so what stands before the request still matters and what follows does
// not: `--help a.img b.img --nope` is accepted, while `--nope --help` is rejected at its first
// word.
TEST(ScanCliArgs, HelpAndVersionStopTheReadingWhereTheyStand) {
  using Request = ScanCliOptions::Request;
  struct Case {
    std::vector<std::string> args;
    bool ok;
    Request request;
  } cases[] = {
      {{"--help"}, true, Request::help},
      {{"-h"}, true, Request::help},
      {{"disk.img", "--json", "-h"}, true, Request::help},
      {{"--help", "a.img", "b.img", "--nope"}, true, Request::help},
      {{"--version"}, true, Request::version},
      {{"--version", "--help"}, true, Request::version},
      {{"disk.img", "--version"}, true, Request::version},
      {{"--nope", "--help"}, false, Request::scan},
      {{"--thumbs", "--help", "disk.img"}, true, Request::scan},  // the folder's name
      {{"--HELP"}, false, Request::scan},
      {{"-help"}, false, Request::scan},
      {{"disk.img"}, true, Request::scan},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (auto& a : c.args) joined += "[" + a + "]";
    const auto parsed = parseScanCliArgs(c.args);
    ASSERT_EQ(parsed.has_value(), c.ok) << joined;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->request, c.request) << joined;
  }
}

TEST(ScanCli, DisplayWidthCountsWideCharactersTwice) {
  EXPECT_EQ(displayWidth("abc"), 3u);
  EXPECT_EQ(displayWidth("高概率可恢复"), 12u);
  // Nine narrow characters, spaces and dot included, plus two wide ones at 2 columns each: 9 + 4 =
  // 13.
  EXPECT_EQ(displayWidth("1.5 KB · 图片"), 13u);  // the middle dot is narrow
  // The byte 0xFF never occurs in valid UTF-8, yet it must still take one column.
  EXPECT_EQ(displayWidth("\xFF"), 1u);
}

TEST(ScanCli, BadUsageExitsTwoWithTheUsage) {
  std::ostringstream out, err;
  EXPECT_EQ(runScanCli({"--nope"}, out, err, false), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("usage: vantrel-scan TARGET"), std::string::npos);
}

TEST(ScanCli, AFailedScanExitsOneWithTheErrorOnStderrAndTheStateAsJson) {
  const fs::path image = fs::temp_directory_path() / "vantrel-cli-zeros.img";
  { std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\0'); }
  std::ostringstream out, err;
  // A failed scan exits 1, unlike bad usage, which exits 2. With `--json` the error appears twice:
  // inside the state on stdout and as plain text on stderr.
  EXPECT_EQ(runScanCli({image.string(), "--json"}, out, err, false), 1);
  fs::remove(image);
  // The whole string is compared, so key order, the null `items` and the final newline are all
  // fixed here. `device` is the image's file name without its folder.
  EXPECT_EQ(
      out.str(),
      R"({"running":false,"done":true,"error":"未识别到 FAT32 / exFAT / NTFS 文件系统。)"
      R"(可能是 APFS、ReFS、加密卷、损坏分区或设备分区表异常","device":"vantrel-cli-zeros.img",)"
      R"("filesystem":"","phase":"扫描失败","progress":3,"found":0,"verified":0,)"
      R"("previewable":0,"damaged":0,"items":null,"token":"","result_url":""})"
      "\n");
  EXPECT_EQ(err.str(),
            "未识别到 FAT32 / exFAT / NTFS 文件系统。可能是 APFS、ReFS、加密卷、损坏分区或设备"
            "分区表异常\n");
}

TEST(ScanCli, TableListsItemsAndCounts) {
  ScanState s;
  s.Done = true;
  s.Filesystem = "exFAT";
  s.Phase = "扫描完成";
  s.Found = 2;
  s.Verified = 1;
  s.Previewable = 1;
  s.Items = std::vector<Item>{
      {"IMG_1.JPG", 1536, "图片", "/preview/thumb-1.jpg", "高概率可恢复", "图片可完整解码"},
      {"clip.mp4", 512, "视频", "", "已删除", ""},
  };
  std::ostringstream out;
  printScanTable(out, s);
  // Columns are padded by display width, not bytes: the 12-column status gets 2 spaces and the
  // 6-column one gets 8, so both sizes start at column 14. 1536 bytes print as 1.5 KB. An empty
  // preview prints `-`, and an empty note also drops the dot before it.
  EXPECT_EQ(out.str(),
            "状态          大小       类型   预览  名称 · 说明\n"
            "高概率可恢复  1.5 KB     图片   有    IMG_1.JPG · 图片可完整解码\n"
            "已删除        512 B      视频   -     clip.mp4\n"
            "\n文件系统：exFAT   扫描完成\n"
            "发现已删除文件 2 · 高概率可恢复 1 · 图片缩略图可预览 1 · 疑似损坏 0\n");
}

}  // namespace
}  // namespace vantrel
