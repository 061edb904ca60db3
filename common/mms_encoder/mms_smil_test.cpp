// The generated presentation: grouping of parts into pars, durations by
// the kind that opens a par, and the two ways text is recognised.
#include "common/mms_encoder/mms_smil.h"

#include <gtest/gtest.h>

namespace common {
namespace {

std::string Body(const std::string& smil) {
  size_t begin = smil.find("<body>\r\n");
  size_t end = smil.find("</body>");
  return begin == std::string::npos || end == std::string::npos ? smil
                                                                  : smil.substr(begin + 8, end - begin - 8);
}

TEST(MmsSmilTest, GroupsPartsIntoPars) {
  SmilSettings settings;
  settings.text_by_prefix = true;
  settings.par_video = "<par dur=\"8s\">";
  struct Case {
    std::vector<SmilPart> parts;
    std::string body;
  } cases[] = {
      // Text alone, then image and audio together with the image duration.
      {{{"N/a.txt", "text/plain"}, {"N/b.jpg", "image/jpeg"}, {"N/c.amr", "audio/amr"}},
       "<par dur=\"3s\">\r\n<text src=\"a.txt\" region=\"Text\"/>\r\n</par>\r\n"
       "<par dur=\"5s\">\r\n<img src=\"b.jpg\" region=\"Image\"/>\r\n<audio src=\"c.amr\"/>\r\n</par>\r\n"},
      {{{"N/a.jpg", "image/jpeg"}, {"N/b.gif", "image/gif"}},
       "<par dur=\"5s\">\r\n<img src=\"a.jpg\" region=\"Image\"/>\r\n</par>\r\n"
       "<par dur=\"5s\">\r\n<img src=\"b.gif\" region=\"Image\"/>\r\n</par>\r\n"},
      {{{"N/v.3gp", "video/3gpp"}, {"N/s.smil", "application/smil"}},
       "<par dur=\"8s\">\r\n<video src=\"v.3gp\" region=\"Image\"/>\r\n</par>\r\n"},
      // Only the first 10 characters decide that a part is text.
      {{{"N/t.txt", "text/plain;charset=utf-8"}},
       "<par dur=\"3s\">\r\n<text src=\"t.txt\" region=\"Text\"/>\r\n</par>\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(BuildAutoSmil(c.parts, settings)), c.body);

  settings.text_by_prefix = false;
  EXPECT_EQ(Body(BuildAutoSmil({{"t.txt", "text/plain;charset=utf-8"}}, settings)),
            "<par dur=\"5s\">\r\n<ref src=\"t.txt\" region=\"Image\"/>\r\n</par>\r\n");
}

}  // namespace
}  // namespace common
