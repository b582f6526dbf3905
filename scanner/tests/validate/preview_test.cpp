// The thumbnail store and the /preview/ route.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "scan_state_guard.h"
#include "validate/preview_route.h"
#include "validate/preview_store.h"

namespace vantrel {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Neither fixture adds state of its own, so each test starts from the base class's empty run
// folder and fresh scan state. The two names only split the results into a store suite and a route
// suite.
class PreviewStore : public test::FreshScanState {};
class PreviewRoute : public test::FreshScanState {
 protected:
  // The parent folder has to exist first, because an ofstream does not create one. That is why the
  // route test makes "sub" before writing into it.
  void write(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
  }
};

// Start and end markers of a JPEG with no picture between them. That is enough here because the
// store and the route hand bytes on without decoding them.
const Bytes kThumbnail = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9};

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces become a default istreambuf_iterator, which marks the end of the stream. A
  // file that cannot be opened therefore reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PreviewStore, WritesAnOwnerOnlyFileAndGivesItsUrl) {
  const std::string url = savePreview(kThumbnail, report());
  ASSERT_TRUE(url.starts_with("/preview/thumb-")) << url;
  ASSERT_TRUE(url.ends_with(".jpg")) << url;
  // "/preview/" is 9 characters long, so what remains is the bare file name, such as
  // "thumb-17.jpg".
  const std::string name = url.substr(9);
  // Drops the 6 characters of "thumb-" and the 4 of ".jpg": a 12-character "thumb-17.jpg" leaves 2
  // characters, "17". The two ASSERTs above guarantee at least 10 characters, without which the
  // unsigned subtraction would wrap.
  const std::string digits = name.substr(6, name.size() - 10);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  const std::filesystem::path file = runDir() / name;
  EXPECT_EQ(readAll(file), std::string(kThumbnail.begin(), kThumbnail.end()));
#ifndef _WIN32
  // Owner-only where permissions apply; on Windows the temporary folder's access list holds.
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST_F(PreviewStore, NeverReusesANameWithinARun) {
  std::set<std::string> urls;
  for (int i = 0; i < 200; ++i) urls.insert(savePreview(kThumbnail, report()));
  EXPECT_EQ(urls.size(), 200u);
  // The set shows that the URLs differ; this count shows that each has its own file and that no
  // extra files stay in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(runDir()),
                          std::filesystem::directory_iterator()),
            200);
}

TEST_F(PreviewStore, StoresNothingWhenItShouldNot) {
  EXPECT_EQ(savePreview({}, report()), "");
  // The limit lies between 59, which still stores, and 60, which does not. It follows the
  // Previewable count in the scan state, not the number of saves: the test above saves 200 times
  // without reaching it.
  setPreviewable(60);
  EXPECT_EQ(savePreview(kThumbnail, report()), "");
  setPreviewable(59);
  EXPECT_NE(savePreview(kThumbnail, report()), "");
  // Comes last because it removes the folder the earlier saves need. The failure shows as an empty
  // URL, not as an exception.
  std::filesystem::remove_all(runDir());
  EXPECT_EQ(savePreview(kThumbnail, report()), "") << "run folder missing";
}

TEST_F(PreviewRoute, ServesAStoredThumbnailWithItsHeaders) {
  const std::string url = savePreview(kThumbnail, report());
  const PreviewReply reply = previewHandler(url);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::string(kThumbnail.begin(), kThumbnail.end()));
  // Compares whole vectors, so a missing, extra or reordered header fails too.
  EXPECT_EQ(reply.headers, (Headers{
                               {"Content-Type", "image/jpeg"},
                               {"Cache-Control", "no-store, no-cache, must-revalidate, max-age=0"},
                               {"Pragma", "no-cache"},
                               {"X-Content-Type-Options", "nosniff"},
                               {"Content-Disposition", "inline; filename=\"recovery-preview.jpg\""},
                           }));
}

TEST_F(PreviewRoute, ServesOnlyThumbnailFilesOfTheRunFolder) {
  write(runDir() / "thumb-17.jpg", "seventeen");
  write(runDir() / "thumb-18.JPG", "eighteen");
  write(runDir() / "Thumb-19.jpg", "nineteen");
  write(runDir() / "thumb-20.png", "twenty");
  // Sits in the parent of the run folder, so the "../thumb-99.jpg" rows point at a file that
  // exists. Their 404 cannot come from a missing target.
  write(dir_ / "thumb-99.jpg", "outside the run folder");
  std::filesystem::create_directories(runDir() / "sub");
  write(runDir() / "sub" / "thumb-21.jpg", "in a sub-folder");
  std::filesystem::create_directories(runDir() / "thumb-dir.jpg");
  struct Case {
    std::string path;
    const char* body;  // nullptr: not found
  };
  // The route keeps only the last path segment, cutting at slashes, backslashes and a drive colon,
  // and looks it up directly in the run folder. So "sub/thumb-17.jpg" finds thumb-17.jpg, while
  // "sub/thumb-21.jpg" finds nothing, since that file exists only in the sub-folder. The prefix is
  // case-sensitive, the extension is not.
  const Case cases[] = {
      {"/preview/thumb-17.jpg", "seventeen"},
      {"/preview/thumb-18.JPG", "eighteen"},
      {"/preview/sub/thumb-17.jpg", "seventeen"},
      {"/preview/a\\b\\thumb-17.jpg", "seventeen"},
      {"/preview/thumb-17.jpg/", "seventeen"},
      {"/preview/C:thumb-17.jpg", "seventeen"},
      {"/preview/sub/thumb-21.jpg", nullptr},
      {"/preview/Thumb-19.jpg", nullptr},
      {"/preview/thumb-20.png", nullptr},
      {"/preview/thumb-16.jpg", nullptr},
      {"/preview/", nullptr},
      {"/preview", nullptr},
      {"", nullptr},
      {"/preview/../../etc/passwd", nullptr},
      {"/preview/../thumb-99.jpg", nullptr},
      {"/preview/..\\thumb-99.jpg", nullptr},
      {"/preview/thumb-dir.jpg", nullptr},
      {"/preview///", nullptr},
      {"/preview/.", nullptr},
  };
  for (const Case& c : cases) {
    const PreviewReply reply = previewHandler(c.path);
    if (c.body) {
      EXPECT_EQ(reply.status, 200) << c.path;
      EXPECT_EQ(reply.body, c.body) << c.path;
    } else {
      EXPECT_EQ(reply.status, 404) << c.path;
      EXPECT_EQ(reply.body, "404 page not found\n") << c.path;
      EXPECT_EQ(reply.headers, (Headers{{"Content-Type", "text/plain; charset=utf-8"},
                                        {"X-Content-Type-Options", "nosniff"}}))
          << c.path;
    }
  }
}

}  // namespace
}  // namespace vantrel
