/*
 * Builds the scan's warning sentence from its gap counters. warningText walks the counters in
 * index order and has clause word each nonzero one; nothing is kept between calls.
 */
#include "scan/scan_warning.h"

#include "validate/item.h"

namespace vantrel {
namespace {

std::string clause(ScanGap kind, std::uint64_t n) {
  const std::string count = std::to_string(n);
  switch (kind) {
    case ScanGap::unreadableFolder:
      return count + " 个文件夹无法读取，其中的已删除文件可能未列出";
    case ScanGap::unreadableFatBlock:
      return "FAT 表有 " + count + " 块在所有副本中都无法读取，经过这些块的文件夹可能不完整";
    // Here, as for unreadableRoot, the count is not shown: any nonzero value gives the same
    // clause.
    case ScanGap::rebuiltBitmap:
      return "分配位图无法读取，已根据现存文件重建空闲区域";
    case ScanGap::unreadableMftRecord:
      return count + " 条 MFT 记录在 $MFT 和 $MFTMirr 中都无法读取，其中的已删除文件可能未列出";
    case ScanGap::unreadableRoot:
      return "根文件夹无法读取，未能按目录查找已删除文件";
    case ScanGap::unreadableSector:
      return count + " 个扇区无法读取，其中的数据可能无法检查";
    case ScanGap::unlistedDeleted: {
      std::string text = "列表已满 ";
      text.append(std::to_string(maxItemsPerScan)).append(" 项，另有 ").append(count);
      return text.append(" 个已删除文件未列出");
    }
    case ScanGap::unscannedVolume:
      return count + " 个卷无法读取，其中的文件未检查";
  }
  return {};
}

}  // namespace

std::string warningText(const ScanGaps& gaps) {
  std::string text;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (gaps[i] == 0) continue;
    if (!text.empty()) text.append("；");
    // The slot index is cast straight to ScanGap, so enumerator values must match the slots. A
    // kind without a case gives an empty clause, yet its separator is already appended after
    // earlier text.
    text.append(clause(static_cast<ScanGap>(i), gaps[i]));
  }
  if (!text.empty()) text.append("。");
  return text;
}

}  // namespace vantrel
