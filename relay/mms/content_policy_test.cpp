// Content-type mapping, the block list and the allowed types.
#include "relay/mms/content_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text_test_tools.h"
#include "relay/mms/mms_fixtures_test.h"

namespace relay {
namespace {

using test::Append;
using test::Bytes;
using test::Cat;
using test::Entry;
using test::Multipart;

// Backdates the file's time so that two writes within the same second still leave different times.
void SetTime(const std::string& path, int seconds_ago) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                             std::chrono::seconds(seconds_ago));
}

// The INI maps one custom type both ways. Each case gives the input, the extension expected when
// the input is taken as a type, and the type expected when it is taken as an extension. A text
// holding "/" comes back unchanged as a type.
TEST(ContentPolicyTest, TypesAndExtensions) {
  common::test::TempDir dir;
  ASSERT_TRUE(common::test::WriteFile(dir.File("QUIBTYPE.INI"),
                                      "[MMS Content Types]\r\napplication/x-thing=.thg\r\n"
                                      "[Extensions]\r\n.thg=application/x-thing\r\n"));
  const ContentTypeFiles files{dir.path(), "/etc/mime.types"};
  const ContentTypeFiles none{"", ""};
  struct Case {
    std::string in, type_to_ext, ext_to_type;
  } const cases[] = {
      {"IMAGE/JPEG", ".jpg", "IMAGE/JPEG"},
      {"jpeg", "", "image/jpeg"},
      {".JPEG", "", "image/jpeg"},
      {"image/png", ".png", "image/png"},
      {"application/x-thing", ".thg", "application/x-thing"},
      {"thg", "", "application/x-thing"},
      {"png", "", "image/png"},
      {"dm", "", "application/vnd.oma.drm.message"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetExtensionForMimeType(c.in, files), c.type_to_ext) << c.in;
    EXPECT_EQ(GetMimeTypeForExtension(c.in, files), c.ext_to_type) << c.in;
  }
  // With no files, an unknown extension becomes "application/" plus its token characters, so CR,
  // LF, ":", ";" and blanks are dropped.
  EXPECT_EQ(GetMimeTypeForExtension("foo", none), "application/foo");
  EXPECT_EQ(GetMimeTypeForExtension("x\r\nSet: 1; a b", none), "application/xSet1ab");
  // Without the system database ".png" is not found, so it came from that file and not from the
  // built-ins.
  EXPECT_EQ(GetExtensionForMimeType("image/png", none), "");
}

// The list loads at time 1000. The rewrite seen at 1010 is within 15 s and ignored. At 1025 the
// changed time triggers a reload, and after the file is removed the last list stays.
TEST(ContentPolicyTest, BlockListReloads) {
  common::test::TempDir dir;
  const std::string path = dir.File("MMSBLOCK.TXT");
  ASSERT_TRUE(common::test::WriteFile(path, "video/3gpp\r\n\taudio/amr"));
  SetTime(path, 100);
  int64_t now = 1000;
  BlockList list(path, [&now] { return now; });
  EXPECT_TRUE(list.IsBlockedContentType("VIDEO/3GPP"));
  EXPECT_TRUE(list.IsBlockedContentType("audio/amr"));
  EXPECT_FALSE(list.IsBlockedContentType("image/gif"));
  ASSERT_TRUE(common::test::WriteFile(path, "image/gif"));
  SetTime(path, 50);
  now += 10;
  EXPECT_FALSE(list.IsBlockedContentType("image/gif"));  // not checked again yet
  now += kBlockListCheckSeconds;
  EXPECT_TRUE(list.IsBlockedContentType("image/gif"));
  EXPECT_FALSE(list.IsBlockedContentType("audio/amr"));
  std::filesystem::remove(path);
  now += 100;
  EXPECT_TRUE(list.IsBlockedContentType("image/gif"));  // the last list stays in force
}

// A missing file is looked for again only on the check schedule, not at every call.
TEST(ContentPolicyTest, BlockListAppearsAtTheNextCheck) {
  common::test::TempDir dir;
  const std::string path = dir.File("MMSBLOCK.TXT");
  int64_t now = 1000;
  BlockList list(path, [&now] { return now; });
  EXPECT_FALSE(list.IsBlockedContentType("image/gif"));  // no file: nothing blocked
  ASSERT_TRUE(common::test::WriteFile(path, "image/gif"));
  now += 10;
  EXPECT_FALSE(list.IsBlockedContentType("image/gif"));  // not looked for again yet
  now += kBlockListCheckSeconds;
  EXPECT_TRUE(list.IsBlockedContentType("image/gif"));
}

// Fixed leading header bytes come first, then the given Content-Type and body. The scan skips past
// the Content-Type to reach the body.
Bytes Pdu(const Bytes& content_type, const Bytes& body) {
  return Cat({{0x8C, 0x80, 0x98, 'T', 0, 0x8D, 0x92, 0x84}, content_type, body});
}

TEST(ContentPolicyTest, BlockedContentInPdus) {
  common::test::TempDir dir;
  const std::string path = dir.File("MMSBLOCK.TXT");
  // The two entries are separated by a blank and include a multipart type, which applies only to
  // parts, not to the message itself.
  ASSERT_TRUE(common::test::WriteFile(path, "video/3gpp application/vnd.wap.multipart.related"));
  BlockList list(path);
  Bytes text_3gpp;
  Append(text_3gpp, "video/3gpp");  // sent as a text-string
  // This multipart is reused as the data of a part in the second case, putting the video part one
  // level down.
  const Bytes nested = Multipart({{{0x83}, {}, "a"}, {text_3gpp, {}, "v"}});
  const struct {
    Bytes pdu;
    bool blocked;
  } cases[] = {
      {Pdu({0xA3}, Multipart({{{0x83}, {}, "a"}, {text_3gpp, {}, "v"}})), true},
      {Pdu({0xA3}, Multipart({{{0x83}, {}, "a"}, {{0xA3}, {}, std::string(nested.begin(), nested.end())}})), true},
      {Pdu({0xB3}, Multipart({{{0x83}, {}, "a"}, {{0x9E}, {}, "j"}})), false},  // only its own type is blocked
      {Pdu({0xB3}, {}), false},
  };
  std::vector<std::string> lines;
  const BlockScanLog log = [&lines](const std::string& line) { lines.push_back(line); };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckMMSBlockedContent(c.pdu.data(), c.pdu.data() + c.pdu.size(), list, log), c.blocked);
    // Every truncation of each PDU is scanned with an empty log; a cut inside a length or a part
    // must end the scan within the given bytes.
    for (size_t n = 0; n < c.pdu.size(); ++n) {  // every cut is safe
      CheckMMSBlockedContent(c.pdu.data(), c.pdu.data() + n, list, {});
    }
  }
  // Each part looked at is named, the blocked one last.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "body part #1 Content-Type = text/plain");
  EXPECT_EQ(lines[1], "body part #2 Content-Type = video/3gpp");
  common::test::TempDir prog;
  ASSERT_TRUE(common::test::WriteFile(prog.File("QUIBTYPE.INI"),
                                      "[MMS Content Types]\r\napplication/pdf=.pdf\r\nvideo/3gpp=.3gp\r\n"));
  const ContentTypeFiles files{prog.path(), ""};
  const ContentTypeFiles bare{"", ""};
  // With bare files, only built-ins or smtp_allow_all let a type through, so application/pdf needs
  // the INI entry. video/3gpp stays refused because the block list wins over both.
  EXPECT_TRUE(IsAllowedMmsContentType("image/jpeg", list, bare, false));
  EXPECT_FALSE(IsAllowedMmsContentType("application/pdf", list, bare, false));
  EXPECT_TRUE(IsAllowedMmsContentType("application/pdf", list, files, false));
  EXPECT_TRUE(IsAllowedMmsContentType("application/zip", list, bare, true));
  EXPECT_FALSE(IsAllowedMmsContentType("video/3gpp", list, files, true));
  EXPECT_FALSE(IsAllowedMmsContentType("", list, files, true));
  // A multipart is split into its parts, whatever the settings allow.
  EXPECT_FALSE(IsAllowedMmsContentType("multipart/mixed; boundary=b", list, files, true));
  EXPECT_FALSE(IsAllowedMmsContentType("Multipart/Alternative", list, files, true));
}

}  // namespace
}  // namespace relay
