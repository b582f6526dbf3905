// Candidate items: relevance, kinds, ranks, the per-scan limits and the live counters.
#include "validate/candidate.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "validate/candidate_queue.h"
#include "scan_state_guard.h"

namespace vantrel {
namespace {

// The extension is reported even when it is not relevant: "backup.tar" gives ".tar" with ok false.
// It starts at the last dot, unless a slash or backslash follows that dot, as in "dir.x/name",
// where the dot belongs to a folder and the result is empty.
TEST(RelevantName, FindsTheLowerCasedExtension) {
  struct Case {
    const char* name;
    const char* ext;
    bool ok;
  };
  const Case cases[] = {
      {"IMG_0001.JPG", ".jpg", true},
      {"report.final.docx", ".docx", true},
      {"a.b\\c", "", false},
      {"dir.x/name", "", false},
      {"photo.", ".", false},
      {".jpg", ".jpg", true},
      {"noext", "", false},
      {"", "", false},
      {"notes.RTF", ".rtf", true},
      {"archive.Zip", ".zip", true},
      {"clip.MP4", ".mp4", true},
      {"00001.MTS", ".mts", true},
      {"00001.m2ts", ".m2ts", true},
      {"scan.TiFf", ".tiff", true},
      {"backup.tar", ".tar", false},
      {"photo.jpegx", ".jpegx", false},
      {"dir\\photo.heic", ".heic", true},
      {"名字.ÄBC", ".äbc", false},  // Unicode lower-casing, not relevant
  };
  for (const Case& c : cases) {
    const RelevantName r = relevantName(c.name);
    EXPECT_EQ(r.ext, c.ext) << c.name;
    EXPECT_EQ(r.ok, c.ok) << c.name;
  }
}

// "文档" is also the answer for extensions without a kind of their own, here ".txt" and the empty
// one, so getting a kind does not mean that a name is relevant.
TEST(KindForExtension, MapsEveryRelevantExtension) {
  struct Case {
    const char* kind;
    std::vector<const char*> extensions;
  };
  const Case cases[] = {
      {"图片",
       {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic", ".heif",
        ".avif", ".raf", ".cr2", ".cr3", ".arw", ".nef", ".dng"}},
      {"视频", {".mov", ".mp4", ".avi", ".mts", ".m2ts"}},
      {"Word", {".doc", ".docx"}},
      {"Excel", {".xls", ".xlsx"}},
      {"PPT", {".ppt", ".pptx"}},
      {"PDF", {".pdf"}},
      {"文档", {".rtf", ".zip", ".txt", ""}},
  };
  for (const Case& c : cases) {
    for (const char* ext : c.extensions) EXPECT_EQ(kindForExtension(ext), c.kind) << ext;
  }
}

// Ranks run from likely recoverable (0) through format recognised, deleted and cannot verify to
// suspected damaged (4). The comparison is exact: an unknown status, even a known one with a
// trailing space, ranks last with 5.
TEST(StatusRank, OrdersTheFiveStatuses) {
  EXPECT_EQ(statusRank("高概率可恢复"), 0);
  EXPECT_EQ(statusRank("格式可识别"), 1);
  EXPECT_EQ(statusRank("已删除"), 2);
  EXPECT_EQ(statusRank("无法验证"), 3);
  EXPECT_EQ(statusRank("疑似损坏"), 4);
  EXPECT_EQ(statusRank(""), 5);
  EXPECT_EQ(statusRank("已删除 "), 5);
}

// Holds the list and preview count that recordCandidate updates by reference, and counts how often
// an item's data was asked for.
class RecordCandidate : public test::FreshScanState {
 protected:
  std::vector<Item> items;
  int previewCount = 0;
  int reads = 0;
  // The reader owns a copy of the data but points back to the fixture for its counter, so it must
  // not outlive the test. Making it does not count; calling it does, which lets a test prove that
  // an item was listed without reading.
  DataReader returning(Bytes data) {
    return [this, data] {
      ++reads;
      return Result<Bytes>(data);
    };
  }
};

// The scanner's own note. It stays on an item whose data is not judged and gives way to the reason
// once reading or judging has one.
constexpr std::string_view kFatNote = "FAT32 删除项存在；按连续簇尝试验证";

TEST_F(RecordCandidate, IrrelevantNamesAreNeitherReadNorListed) {
  recordCandidate("notes.txt", 10, kFatNote, returning({1}), items, previewCount, report());
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(snapshot().Found, 0);
}

// Videos are listed from their name alone, with the status for deleted files and the scanner's
// note. They raise Found but none of the verdict counters.
TEST_F(RecordCandidate, VideosKeepTheScannerVerdictUnread) {
  for (const char* name : {"a.MP4", "b.mov", "c.avi", "d.MTS", "e.m2ts"}) {
    recordCandidate(name, 1234, kFatNote, returning({1}), items, previewCount, report());
  }
  EXPECT_EQ(reads, 0);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], (Item{"a.MP4", 1234, "视频", "", "已删除", std::string(kFatNote)}));
  const ScanState s = snapshot();
  EXPECT_EQ(s.Found, 5);
  EXPECT_EQ(s.Verified + s.Previewable + s.Damaged, 0);
}

// The reader's error text replaces the scanner's note. The item counts as found but not as
// damaged, since nothing was learned about its data.
TEST_F(RecordCandidate, AReadFailureCannotBeVerified) {
  recordCandidate(
      "doc.pdf", 99, kFatNote, [] { return Result<Bytes>(fail("unexpected EOF")); }, items,
      previewCount, report());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (Item{"doc.pdf", 99, "PDF", "", "无法验证", "unexpected EOF"}));
  const ScanState s = snapshot();
  EXPECT_EQ(s.Found, 1);
  EXPECT_EQ(s.Verified + s.Previewable + s.Damaged, 0);
}

// Memory can run out while the data is read or while it is judged, so one candidate throws at each
// point. Both must end as listed items instead of stopping the scan, with no workers as well as
// with two.
TEST_F(RecordCandidate, MemoryRunningOutCostsOneCandidateAsCannotVerify) {
  std::vector<Item> listed;
  int previews = 0;
  for (unsigned workers : {0u, 2u}) {
    SCOPED_TRACE(workers);
    CandidateQueue queue(listed, previews, report(), workers, false);
    // The size is just a number on the item; the reader throws before any such buffer exists.
    queue.record("big.jpg", 1 << 30, kFatNote, []() -> Result<Bytes> { throw std::bad_alloc(); });
    CandidateRoute judgedTooBig;
    judgedTooBig.judge = [](std::string_view, ByteView) -> Verdict { throw std::bad_alloc(); };
    queue.record("wide.png", 10, kFatNote, returning({1, 2, 3}), judgedTooBig);
    // The results are looked at after finish(), when the workers' items are in the list.
    queue.finish();
  }
  // Two candidates in each of two rounds; the list outlives both queues.
  ASSERT_EQ(listed.size(), 4u);
  for (const Item& item : listed) {
    EXPECT_EQ(item.Status, statusCannotVerify);
    EXPECT_EQ(item.Note, outOfMemoryNote);
  }
}

// A route with an aside callback receives the item and its verdict in place of the list, the
// preview count and the counters.
TEST_F(RecordCandidate, AnItemSetAsideIsNeitherListedNorCounted) {
  std::vector<Item> listed;
  int previews = 0;
  std::vector<std::pair<Item, std::optional<Verdict>>> aside;
  CandidateRoute route;
  // The callback appends without a lock, so it relies on the queue not running two of these calls
  // at once.
  route.aside = [&](Item item, std::optional<Verdict> verdict) {
    aside.emplace_back(std::move(item), std::move(verdict));
  };
  for (unsigned workers : {0u, 2u}) {
    CandidateQueue queue(listed, previews, report(), workers, false);
    queue.record("IMG_1.JPG", 5, kFatNote, returning(test::makeJPEG(16, 16)), route);
    queue.record("clip.mp4", 5, kFatNote, returning({1}), route);
    queue.finish();
  }
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(previews, 0);
  EXPECT_EQ(snapshot().Found, 0);
  ASSERT_EQ(aside.size(), 4u);
  // Entries 0 and 1 come from the round without workers, in the order they were recorded. The
  // thumbnail travels inside the verdict and is not stored, so previews stays 0.
  EXPECT_EQ(aside[0].second->status, statusLikelyRecoverable);
  EXPECT_FALSE(aside[0].second->thumbnail.empty());
  EXPECT_FALSE(aside[1].second.has_value());  // a video is not read
}

// The picture raises Verified and Previewable; undecodable JPEG data and a HEIC without its
// container header each raise Damaged. That makes 3 found, 1 verified and 2 damaged. The size of 5
// passed in does not match the data and has no effect on the verdict.
TEST_F(RecordCandidate, VerdictsRaiseTheirCounters) {
  recordCandidate("IMG_1.JPG", 5, kFatNote, returning(test::makeJPEG(16, 16)), items, previewCount,
                  report());
  recordCandidate("IMG_2.jpg", 5, kFatNote, returning(test::bytesOf("garbage bytes")), items,
                  previewCount, report());
  recordCandidate("a.heic", 5, kFatNote, returning(test::bytesOf("nothing")), items, previewCount,
                  report());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Status, "高概率可恢复");
  EXPECT_TRUE(items[0].Preview.starts_with("/preview/thumb-"));
  EXPECT_EQ(items[1].Status, "疑似损坏");
  EXPECT_EQ(items[1].Note, "图片无法完整解码，数据可能已被覆盖");
  EXPECT_EQ(items[1].Preview, "");
  EXPECT_EQ(items[2].Note, "HEIC/HEIF 容器头不匹配");
  EXPECT_EQ(previewCount, 1);
  const ScanState s = snapshot();
  EXPECT_EQ(s.Found, 3);
  EXPECT_EQ(s.Verified, 1);
  EXPECT_EQ(s.Previewable, 1);
  EXPECT_EQ(s.Damaged, 2);
}

// The picture at index 59 is the 60th and the last to get a preview. The next one is still decoded
// and verified, so Verified reaches 61 while Previewable stops at 60.
TEST_F(RecordCandidate, SixtyThumbnailsAtMost) {
  const Bytes jpeg = test::makeJPEG(16, 16);
  for (int i = 0; i < 61; ++i) {
    recordCandidate("p" + std::to_string(i) + ".jpg", jpeg.size(), kFatNote, returning(jpeg), items,
                    previewCount, report());
  }
  ASSERT_EQ(items.size(), 61u);
  EXPECT_EQ(previewCount, 60);
  EXPECT_FALSE(items[59].Preview.empty());
  EXPECT_EQ(items[60].Preview, "");
  EXPECT_EQ(items[60].Status, "高概率可恢复");
  EXPECT_EQ(items[60].Note, "图片可完整解码；仅展示低清缩略图，原文件未暴露");
  EXPECT_EQ(snapshot().Previewable, 60);
  EXPECT_EQ(snapshot().Verified, 61);
}

// Here the caller's count is 0 but the shared scan state already stands at 60, so the state's
// limit applies by itself. The verdict is unaffected, and previewCount must not rise for a
// thumbnail that was not stored.
TEST_F(RecordCandidate, TheStoreRefusesOnceTheStateCountsSixty) {
  setPreviewable(60);
  Item item{"x.jpg", 1, "图片", "", "已删除", ""};
  applyValidation(".jpg", test::makeJPEG(16, 16), item, previewCount, report());
  EXPECT_EQ(item.Status, "高概率可恢复");
  EXPECT_EQ(item.Preview, "");
  EXPECT_EQ(previewCount, 0);
}

TEST_F(RecordCandidate, NoMoreThan5000Items) {
  for (int i = 0; i < 5001; ++i) {
    // Only the 5001st item has a status that would raise Verified, so a count of 0 proves that it
    // was dropped before counting.
    addItem(items, Item{"f.pdf", 1, "PDF", "", i == 5000 ? "高概率可恢复" : "已删除", ""},
            report());
  }
  EXPECT_EQ(items.size(), 5000u);
  EXPECT_EQ(snapshot().Found, 5000);
  EXPECT_EQ(snapshot().Verified, 0) << "the dropped item counts nowhere";
}

TEST(ItemJson, LeavesOutEmptyPreviewAndNote) {
  struct Case {
    Item item;
    const char* json;
  };
  const Case cases[] = {
      {{"a.jpg", 7, "图片", "", "已删除", ""},
       R"({"name":"a.jpg","size":7,"kind":"图片","status":"已删除"})"},
      {{"b.jpg", 8, "图片", "/preview/thumb-1.jpg", "高概率可恢复", "好"},
       R"({"name":"b.jpg","size":8,"kind":"图片","preview":"/preview/thumb-1.jpg","status":"高概率可恢复","note":"好"})"},
      {{"c<d>.pdf", 0, "PDF", "", "无法验证", "unexpected EOF"},
       R"({"name":"c\u003cd\u003e.pdf","size":0,"kind":"PDF","status":"无法验证","note":"unexpected EOF"})"},
  };
  for (const Case& c : cases) {
    JsonWriter json;
    writeItemJson(json, c.item);
    EXPECT_EQ(json.take(), c.json);
  }
}

}  // namespace
}  // namespace vantrel
