// MMS content routines: media types by name, the DRM message of a part (its
// rights XML judged by xmllint), and the header adjustment of compiled MMS.
#include "gateway/wap/mms_content.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/test_support.h"

namespace gw {
namespace {

// Unique ids keep their counter file in the data directory.
class MmsContentTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch data directory through ZINT_DATA_DIR, which is removed from the
  // environment afterwards.
  void SetUp() override { setenv("ZINT_DATA_DIR", data_.path().c_str(), 1); }
  void TearDown() override { unsetenv("ZINT_DATA_DIR"); }
  plat::test::ScratchDir data_;
};

TEST_F(MmsContentTest, ContentTypeByName) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPEG", "image/jpeg"},
      {"dir.d/a.gif", "image/gif"},
      {"x.smil", "application/smil"},
      {"clip.mms", "application/vnd.wap.mms-message"},
      {"note", "application/octet-stream"},
      {"a.png", "image/png"},       // the system's table
      {"tune.midi", "audio/midi"},  // what it lacks
      {"y.qqq", "application/qqq"},
  };
  // JPEG matches in any case, the dot in dir.d is ignored, and an unknown extension becomes
  // application/ followed by its text.
  for (const auto& [name, type] : cases) EXPECT_EQ(GetContentTypeForExtension(name), type) << name;
}

// Writes the XML to rights.xml in dir and runs xmllint --noout on it. The result is true only when
// xmllint started and exited with 0, so a missing xmllint fails the test.
bool XmlLintAccepts(const plat::test::ScratchDir& dir, const std::string& xml) {
  const std::string path = dir / "rights.xml";
  if (!plat::WriteWholeFileAtomic(path, xml)) return false;
  plat::SpawnResult run = plat::RunProcess({"xmllint", "--noout", path}, 60000, false);
  return run.started && run.exit_code == 0;
}

// Markup in the interval and in the part name must come out escaped while the XML stays
// well-formed. With no end set, the datetime holds only start, and display and execute do not
// appear between play and print.
TEST_F(MmsContentTest, RightsXmlIsWellFormedAndEscaped) {
  plat::test::ScratchDir dir;
  DrmOptions drm;
  drm.permission_play = drm.permission_print = true;
  drm.constraint_count = 3;
  drm.constraint_start = "2005-03-07T10:20:00";
  drm.constraint_interval = "P7D</o-dd:interval><x>";
  const std::string xml = BuildRightsXml("a<b>&c.gif", 0xAB, drm);
  EXPECT_TRUE(XmlLintAccepts(dir, xml)) << xml;
  // 0xAB prints as the 8 hex digits 000000AB in the uid.
  EXPECT_NE(xml.find("<o-dd:uid>cid:a&lt;b&gt;&amp;c.gif@000000AB</o-dd:uid>"), std::string::npos);
  const std::string constraint =
      "<o-ex:constraint><o-dd:count>3</o-dd:count><o-dd:datetime>"
      "<o-dd:start>2005-03-07T10:20:00</o-dd:start></o-dd:datetime>"
      "<o-dd:interval>P7D&lt;/o-dd:interval&gt;&lt;x&gt;</o-dd:interval></o-ex:constraint>";
  EXPECT_NE(xml.find("<o-ex:permission><o-dd:play>" + constraint + "</o-dd:play><o-dd:print>" +
                     constraint + "</o-dd:print></o-ex:permission>"),
            std::string::npos)
      << xml;

  DrmOptions bare;  // no permission: an empty permission element
  EXPECT_TRUE(XmlLintAccepts(dir, BuildRightsXml("p.jpg", 1, bare)));
}

// Text parts are refused with no .dm written, a missing part is refused, and a plain forward lock
// gives a single content part without a Content-ID.
TEST_F(MmsContentTest, ForwardLockMessages) {
  plat::test::ScratchDir dir;
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir / "t.txt", "text"));
  // The content holds a NUL and a CRLF, so any text handling of it would show.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir / "p.gif", std::string("GIF\0\r\n", 6)));
  DrmOptions drm;
  drm.forward_lock = true;
  EXPECT_FALSE(WrapForwardLock(dir / "t.txt", drm));
  EXPECT_FALSE(plat::FileExists(dir / "t.txt.dm"));
  EXPECT_FALSE(WrapForwardLock(dir / "missing.gif", drm));

  ASSERT_TRUE(WrapForwardLock(dir / "p.gif", drm));
  std::string dm;
  ASSERT_TRUE(plat::ReadWholeFile(dir / "p.gif.dm", dm));
  ASSERT_GT(dm.size(), 26u);
  const std::string boundary = dm.substr(0, 23);  // "--drm-boundary-" and 8 hex digits
  // The whole message must be the boundary line, two headers, a blank line, the content, a CRLF
  // and the closing boundary with "--".
  EXPECT_EQ(dm, boundary +
                    "\r\nContent-type: image/gif\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                    std::string("GIF\0\r\n", 6) + "\r\n" + boundary + "--\r\n");
  // Wrapping leaves the original part file.
  EXPECT_TRUE(plat::FileExists(dir / "p.gif"));

  drm.combined_delivery = true;
  drm.rights_as_xml = true;
  drm.permission_display = true;
  ASSERT_TRUE(WrapForwardLock(dir / "p.gif", drm));
  ASSERT_TRUE(plat::ReadWholeFile(dir / "p.gif.dm", dm));
  // The id sits after the 15-character boundary prefix and must reappear in both the rights uid
  // and the part's Content-ID.
  const std::string id = dm.substr(15, 8);
  EXPECT_NE(dm.find("Content-type: application/vnd.oma.drm.rights+xml\r\n"
                    "Content-Transfer-Encoding: binary\r\n\r\n<o-ex:rights"),
            std::string::npos);
  EXPECT_NE(dm.find("cid:p.gif@" + id + "</o-dd:uid>"), std::string::npos);
  EXPECT_NE(dm.find("Content-ID: <p.gif@" + id + ">\r\n\r\nGIF"), std::string::npos);

  drm.rights_as_xml = false;  // WBXML: no XML text in the message
  ASSERT_TRUE(WrapForwardLock(dir / "p.gif", drm));
  ASSERT_TRUE(plat::ReadWholeFile(dir / "p.gif.dm", dm));
  EXPECT_NE(dm.find("application/vnd.oma.drm.rights+wbxml"), std::string::npos);
  EXPECT_EQ(dm.find("<o-ex:rights"), std::string::npos);
}

// Turns int literals into octets.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds a To field: the 0x97 octet, the text, then a terminating 0 left by the zero-filled
// vector, making text length plus 2 in all.
std::vector<uint8_t> To(const std::string& text) {
  std::vector<uint8_t> out(text.size() + 2, 0);
  out[0] = 0x97;
  for (size_t i = 0; i < text.size(); ++i) out[i + 1] = static_cast<uint8_t>(text[i]);
  return out;
}

TEST_F(MmsContentTest, FixHeaderCases) {
  // sent_head is head with index 1 set to 0x80, the form every changed output carries.
  const std::vector<uint8_t> head = Bytes({0x8C, 0x84, 0x98, 'a', 0, 0x8D, 0x92});
  const std::vector<uint8_t> date = Bytes({0x85, 0x04, 0x49, 0x96, 0x02, 0xD2});
  const std::vector<uint8_t> app = Bytes({'X', '-', 'A', 0, 'v', 0});
  const std::vector<uint8_t> body = Bytes({0x84, 0xA3, 0x01, 0x00});
  const std::vector<uint8_t> cc = Bytes({0x82, 'c', 0});
  const uint32_t now = 0x01020304;
  // This is what a Date inserted at now looks like: 0x85, a length of 4, then 01 02 03 04, most
  // significant byte first.
  const std::vector<uint8_t> now_field = Bytes({0x85, 0x04, 0x01, 0x02, 0x03, 0x04});
  const std::vector<std::string> two = {"A", "B"};
  std::vector<uint8_t> sent_head = head;
  sent_head[1] = 0x80;

  // A Date goes in just before the body, after other headers such as app. New To fields replace
  // both To and cc and follow the Date. The /TYPE=SMSP:<route> suffix needs sms_push; otherwise
  // /TYPE=PLMN is used even when a route is given. An existing Date, a missing Content-Type, a cut
  // value, a bad field octet or empty input leaves the PDU unchanged.
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    const std::vector<std::string>* recipients;
    bool sms_push;
    const char* route;
    bool changed;
    std::vector<uint8_t> out;
  } cases[] = {
      {"type and date", Concat({head, app, body}), nullptr, false, "", true,
       Concat({sent_head, app, now_field, body})},
      {"date kept", Concat({sent_head, date, body}), nullptr, false, "", false, {}},
      {"recipients replaced", Concat({sent_head, To("old"), cc, date, body}), &two, true, "R", true,
       Concat({sent_head, date, To("A/TYPE=SMSP:R"), To("B/TYPE=SMSP:R"), body})},
      {"plain type, no route", Concat({sent_head, date, body}), &two, false, "R", true,
       Concat({sent_head, date, To("A/TYPE=PLMN"), To("B/TYPE=PLMN"), body})},
      {"no content type", Concat({head, date}), nullptr, false, "", false, {}},
      {"cut in a value", Bytes({0x8C, 0x80, 0x89, 0x1F, 0x7F, 0x01}), nullptr, false, "", false, {}},
      {"bad field octet", Concat({Bytes({0x8C, 0x80, 0x05}), body}), nullptr, false, "", false, {}},
      {"empty", {}, nullptr, false, "", false, {}},
  };
  for (Case& c : cases) {
    // pdu is a copy, so an unchanged case can check that the input was left exactly as given.
    std::vector<uint8_t> pdu = c.in;
    EXPECT_EQ(FixMmsHeaderBytes(pdu, kMmsSendReq, c.recipients, false, c.sms_push, c.route, now),
              c.changed)
        << c.what;
    EXPECT_EQ(pdu, c.changed ? c.out : c.in) << c.what;
  }

  // Any number of recipients.
  std::vector<std::string> many(500, "447700900123");
  // 500 recipients grow the PDU by exactly 500 To fields of text length plus 2 each, with nothing
  // else changed.
  std::vector<uint8_t> pdu = Concat({sent_head, date, body});
  ASSERT_TRUE(FixMmsHeaderBytes(pdu, kMmsSendReq, &many, false, false, "", now));
  EXPECT_EQ(pdu.size(), sent_head.size() + date.size() + body.size() + 500 * To("447700900123/TYPE=PLMN").size());
}

// A file that already has the sent type and a Date returns false. "\x8C\x84\x84\xA3" needs its
// type changed and a six-byte Date added, giving 4 + 6 = 10 bytes that start with the new type and
// the Date field. A missing file gives false.
TEST_F(MmsContentTest, FixHeaderRewritesTheFileOnlyWhenItChanges) {
  plat::test::ScratchDir dir;
  const std::string path = dir / "m.MMS";
  const std::string fixed("\x8C\x80\x85\x01\x05\x84\xA3", 7);
  ASSERT_TRUE(plat::WriteWholeFileAtomic(path, fixed));
  EXPECT_FALSE(FixMMSHeader(path, kMmsSendReq, nullptr, false, false, ""));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(path, std::string("\x8C\x84\x84\xA3", 4)));
  EXPECT_TRUE(FixMMSHeader(path, kMmsSendReq, nullptr, false, false, ""));
  std::string now;
  ASSERT_TRUE(plat::ReadWholeFile(path, now));
  ASSERT_EQ(now.size(), 10u);
  EXPECT_EQ(now.substr(0, 4), std::string("\x8C\x80\x85\x04", 4));
  EXPECT_FALSE(FixMMSHeader(dir / "none.MMS", kMmsSendReq, nullptr, false, false, ""));
}

}  // namespace
}  // namespace gw
