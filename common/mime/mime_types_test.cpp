// The mime.types reader: comments, several extensions a line, first wins,
// any case; and the system's own table answering.
#include "common/mime/mime_types.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(MimeTypesTest, ParsesLinesOfTypeAndExtensions) {
  auto types = ParseMimeTypes(
      "# comment image/x-no no\n"
      "\n"
      "audio/AMR\t\t\tamr AMR\r\n"
      "image/jpeg  jpeg jpg\n"
      "image/pjpeg jpg\n"
      "application/x-lonely\n");
  EXPECT_EQ(types[".amr"], "audio/AMR");
  EXPECT_EQ(types[".jpg"], "image/jpeg");  // the first line wins
  EXPECT_EQ(types[".jpeg"], "image/jpeg");
  EXPECT_EQ(types.count(".no"), 0u);
  EXPECT_EQ(types.size(), 3u);
}

TEST(MimeTypesTest, SystemTableAnswersAnyCase) {
  EXPECT_EQ(MimeTypeFromSystemTable(".PNG"), "image/png");
  EXPECT_EQ(MimeTypeFromSystemTable(".no-such-extension"), "");
}

}  // namespace
}  // namespace common
