// Archives written by real tools (Python's zipfile and Info-ZIP's zip) open by the rule and list
// their entries as the tools wrote them; the Office package check finds its parts in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "validate/structure_checks.h"
#include "validate/zip_reader.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Every archive below, written into `folder`.
constexpr const char* kPythonArchives = R"(
import sys, zipfile
folder = sys.argv[1]
def write(name, entries, comment=b"", mode=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(f"{folder}/{name}", "w", mode) as z:
        for entry, text in entries:
            z.writestr(entry, text)
        z.comment = comment
write("plain.zip", [("a.txt", "alpha" * 100), ("dir/", ""), ("\u6587\u6863/\u62a5\u544a.txt", "b")])
write("stored.zip", [("a.txt", "alpha")], mode=zipfile.ZIP_STORED)
write("comment.zip", [("a.txt", "alpha")], comment=b"PK written with a comment " * 40)
write("minutes.docx", [("[Content_Types].xml", "<Types/>"), ("_rels/.rels", "<Relationships/>"),
                       ("word/document.xml", "<w:document/>")])
write("book.xlsx", [("[Content_Types].xml", "<Types/>"), ("xl/workbook.xml", "<workbook/>")])
write("empty.zip", [])
# The 64-bit end record and its locator, as the library writes them for large archives.
zipfile.ZIP_FILECOUNT_LIMIT = 0
write("zip64.zip", [("a.txt", "alpha"), ("b.txt", "beta")])
write("zip64.pptx", [("[Content_Types].xml", "<Types/>"), ("ppt/presentation.xml", "<p/>")])
)";

// Google Test builds a new fixture object for each TEST_F, so SetUp writes the whole set of
// archives again for both tests, and TearDown removes it in between. It needs python3 and zip on
// the PATH.
class RealArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("vantrel-zip-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    // Each temporary stream closes at the end of its statement, so the files are fully written
    // before the commands below read them.
    std::ofstream(folder_ / "make.py") << kPythonArchives;
    std::ofstream(folder_ / "a.txt") << "alpha";
    std::ofstream(folder_ / "b.txt") << std::string(5000, 'b');
    const std::string f = "'" + folder_.string() + "'";
    // A fatal failure here skips the test body, yet TearDown still runs and removes the folder.
    ASSERT_EQ(std::system(("python3 " + f + "/make.py " + f).c_str()), 0);
    // zip: a plain archive; one with a comment; one streamed from standard input, which it
    // writes with data descriptors and 64-bit fields.
    ASSERT_EQ(std::system(("cd " + f + " && zip -q -X info.zip a.txt b.txt && " +
                           "echo 'a comment' | zip -q -X -z info-comment.zip a.txt && " +
                           "printf streamed | zip -q -X info-stream.zip -")
                              .c_str()),
              0);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A file that can't be opened gives empty Bytes, not an error.
  Bytes read(const char* name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
};

TEST_F(RealArchives, OpenWithTheirEntriesInOrder) {
  using Names = std::vector<std::string>;
  // comment.zip ends in a comment of 26 * 40 = 1040 bytes, so its 22-byte end record starts 1062
  // bytes before the end. An empty list still demands a successful open.
  struct Case {
    const char* file;
    Names names;
  } cases[] = {
      {"plain.zip", {"a.txt", "dir/", "\xE6\x96\x87\xE6\xA1\xA3/\xE6\x8A\xA5\xE5\x91\x8A.txt"}},
      {"stored.zip", {"a.txt"}},
      {"comment.zip", {"a.txt"}},
      {"empty.zip", {}},
      {"zip64.zip", {"a.txt", "b.txt"}},
      {"info.zip", {"a.txt", "b.txt"}},
      {"info-comment.zip", {"a.txt"}},
      {"info-stream.zip", {"-"}},
  };
  for (const Case& c : cases) {
    Result<Names> names = zipEntryNames(read(c.file));
    // Stops at the first archive that fails to open, since *names needs a value.
    ASSERT_TRUE(names) << c.file << ": " << names.error().text();
    EXPECT_EQ(*names, c.names) << c.file;
  }
}

TEST_F(RealArchives, OfficePackagesAreRecognised) {
  EXPECT_TRUE(validOOXML(".docx", read("minutes.docx")));
  EXPECT_TRUE(validOOXML(".xlsx", read("book.xlsx")));
  EXPECT_TRUE(validOOXML(".pptx", read("zip64.pptx")));
  // Both packages hold [Content_Types].xml; the workbook has no word/ part.
  EXPECT_FALSE(validOOXML(".docx", read("book.xlsx")));
  // A cut package loses its directory.
  const Bytes docx = read("minutes.docx");
  // With no archive comment, 30 bytes take the 22-byte end record and the directory's last 8
  // bytes, "ment.xml".
  EXPECT_FALSE(validOOXML(".docx", Bytes(docx.begin(), docx.end() - 30)));
}

}  // namespace
}  // namespace vantrel
