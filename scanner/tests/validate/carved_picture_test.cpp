// A picture carved from free space must be the picture alone: a run that went on through
// another file's data to that file's end marker decodes, with the stray data skipped, but is
// not the picture that was lost.
#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "validate/item.h"
#include "validate/structure_checks.h"

namespace vantrel {
namespace {

TEST(CarvedPicture, DataBeforeTheEndMarkerThatThePictureDidNotNeedFailsOnlyACarve) {
  const Bytes jpeg = test::makeJPEG(64, 48);
  ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  // Another file's entropy-coded bytes between the last scan and the end marker.
  Bytes stray(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < 3000; ++i) stray.push_back(static_cast<std::uint8_t>((i * 37) % 0xFF));
  stray.push_back(0xFF);
  stray.push_back(0xD9);

  const struct {
    const char* what;
    const Bytes& data;
    std::string_view file;    // as a file found by name
    std::string_view carve;  // as a carve
  } cases[] = {
      {"the picture alone", jpeg, statusLikelyRecoverable, statusLikelyRecoverable},
      {"stray data before the end", stray, statusLikelyRecoverable, statusSuspectedDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(validateRecoveredData(".jpg", c.data).status, c.file);
    const Verdict carved = validateCarvedData(".jpg", c.data);
    EXPECT_EQ(carved.status, c.carve);
    if (c.carve == statusSuspectedDamaged) {
      EXPECT_EQ(carved.note, noteImageNotDecodable);
      EXPECT_TRUE(carved.thumbnail.empty());
    }
  }
  // Other kinds are judged as files are.
  const Bytes png = test::makePNG(20, 20);
  EXPECT_EQ(validateCarvedData(".png", png).status, statusLikelyRecoverable);
}

}  // namespace
}  // namespace vantrel
