// The warning under the state line: one clause per kind of gap, counted, in a fixed order, and
// no "warning" field at all for a scan that read everything.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scan/scan_state_report.h"
#include "scan/scan_warning.h"

namespace vantrel {
namespace {

TEST(ScanWarning, SaysEachKindOfGapOnceWithItsCountInAFixedOrder) {
  StandaloneScanState scan;
  EXPECT_FALSE(nlohmann::json::parse(scanStateJson(scan.report.snapshot())).contains("warning"));
  scan.report.gap(ScanGap::unreadableSector, 0);  // nothing to say
  EXPECT_EQ(scan.report.snapshot().Warning, "");

  scan.report.gap(ScanGap::unlistedDeleted, 7000);
  scan.report.gap(ScanGap::unreadableFolder, 2);
  scan.report.gap(ScanGap::unreadableFolder, 1);
  EXPECT_EQ(scan.report.snapshot().Warning,
            "3 个文件夹无法读取，其中的已删除文件可能未列出；"
            "列表已满 5000 项，另有 7000 个已删除文件未列出。");
  const auto json = nlohmann::json::parse(scanStateJson(scan.report.snapshot()));
  EXPECT_EQ(json["warning"], scan.report.snapshot().Warning);

  ScanGaps all{};
  all.fill(1);
  const std::string text = warningText(all);
  for (const char* clause :
       {"1 个文件夹无法读取", "FAT 表有 1 块在所有副本中都无法读取", "分配位图无法读取",
        "1 条 MFT 记录", "根文件夹无法读取", "1 个扇区无法读取", "另有 1 个已删除文件未列出",
        "1 个卷无法读取"}) {
    EXPECT_NE(text.find(clause), std::string::npos) << clause << " missing from " << text;
  }
}

}  // namespace
}  // namespace vantrel
