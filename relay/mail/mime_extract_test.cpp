// The split of inbound mail into parts and the name index: nested parts in
// place, names taken from hostile headers, types resolved by extension,
// refused and empty parts dropped, caps on depth and count.
#include "relay/mail/mime_extract.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/mime/mime_names.h"
#include "relay/core/relay_test_dir.h"
#include "relay/mail/email_names.h"

namespace relay {
namespace {

// The test policy allows five types. It maps "jpg" and "exe" to real types and any other extension
// to "application/" + extension, the form ResolvePartType does not take from a name. The log is
// set only when a vector is given.
MimeExtractPolicy Policy(std::vector<std::string>* log = nullptr) {
  MimeExtractPolicy policy;
  policy.allowed = [](std::string_view type) {
    return type == "text/plain" || type == "image/jpeg" || type == "audio/amr" || type == "application/smil" ||
           type == "image/gif";
  };
  policy.type_for_extension = [](std::string_view ext) -> std::string {
    if (ext == "jpg") return "image/jpeg";
    if (ext == "exe") return "application/x-msdownload";
    return "application/" + std::string(ext);
  };
  if (log) policy.log = [log](const std::string& line) { log->push_back(line); };
  return policy;
}

// The body starts after the first CR LF CR LF, so each mail here must hold one. The top headers'
// boundary already carries the "--" prefix that ExtractMimeParts takes as its delimiter.
std::vector<MimePart> Split(const std::string& mail, std::vector<std::string>* log = nullptr) {
  std::vector<MimePart> parts;
  const size_t body = mail.find("\r\n\r\n") + 4;
  MimeHeaders top = ParseMimeHeaders(std::string_view(mail).substr(0, body));
  ExtractMimeParts(mail, body, top.boundary, Policy(log), parts);
  return parts;
}

// The quoted-printable "Caf=E9" gives the byte E9, and converting from iso-8859-1 turns it into C3
// A9. The base64 "/9j/4AAQ" is 8 characters and decodes to 6 bytes. The preamble and epilogue
// never become parts.
TEST(MimeExtractTest, NestedPartsTypesAndDrops) {
  const std::string mail =
      "Content-Type: multipart/mixed;\r\n boundary=\"outer\"\r\n\r\n"
      "preamble\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
      "--inner\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Caf=E9\r\n"
      "--inner\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n"
      "--inner--\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\n\r\n"
      "--outer\r\nContent-Type: application/x-msdownload; name=\"run.exe\"\r\n\r\nMZ\r\n"
      "--outer\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"../../QUIB.INI.jpg\"\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-ID: <p1>\r\n\r\n"
      "/9j/4AAQ\r\n"
      "--outer--\r\nepilogue\r\n";
  std::vector<std::string> log;
  std::vector<MimePart> parts = Split(mail, &log);
  // Of the six leaf parts, four are dropped: text/html is refused, the text/plain body is empty,
  // run.exe's type is refused (its extension maps back to the same refused type), and the nested
  // multipart yields only its text.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].content_type, "text/plain");
  EXPECT_EQ(parts[0].data, "Caf\xC3\xA9");
  EXPECT_EQ(parts[0].charset, "utf-8");
  // The name keeps only the last path component of "../../QUIB.INI.jpg", and the octet-stream part
  // takes image/jpeg from the "jpg" extension.
  EXPECT_EQ(parts[1].name, "QUIB.INI.jpg");
  EXPECT_EQ(parts[1].content_type, "image/jpeg");
  EXPECT_EQ(parts[1].data, std::string("\xFF\xD8\xFF\xE0\x00\x10", 6));
  EXPECT_EQ(parts[1].content_id, "p1");
  EXPECT_NE(std::find(log.begin(), log.end(), "Skipping empty text/plain body part"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Skipping run.exe, content type application/x-msdownload"), log.end());
  // A refused part without a name logs an empty name between "Skipping" and the comma.
  EXPECT_NE(std::find(log.begin(), log.end(), "Skipping , content type text/html"), log.end());
}

// A policy that allows every non-empty type still has a multipart with a boundary split. Without
// the boundary, the allowed multipart type alone does not make it one.
TEST(MimeExtractTest, AMultipartIsSplitWhateverThePolicyAllows) {
  MimeExtractPolicy every;
  every.allowed = [](std::string_view type) { return !type.empty(); };
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
      "--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
      "--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
      "--inner--\r\n"
      "--outer\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n"
      "--outer--\r\n";
  MimeHeaders top = ParseMimeHeaders(mail);
  EXPECT_TRUE(IsMultipartBody(top, every));
  top.boundary.clear();
  EXPECT_FALSE(IsMultipartBody(top, every));
  std::vector<MimePart> parts;
  // With every type allowed, text/html is kept. The nested alternative's parts come out in place,
  // before the outer pdf part.
  ExtractMimeParts(mail, mail.find("\r\n\r\n") + 4, "--outer", every, parts);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].content_type, "text/plain");
  EXPECT_EQ(parts[0].data, "plain");
  EXPECT_EQ(parts[1].content_type, "text/html");
  EXPECT_EQ(parts[2].content_type, "application/pdf");
}

TEST(MimeExtractTest, HostileNamesDepthAndCount) {
  struct Case {
    const char* raw;
    const char* plain;
  } names[] = {{"../../QUIB.INI", "QUIB.INI"}, {"\"C:\\x\\y.jpg\"", "y.jpg"}, {"..", "--"},
               {"a\r\nb", "ab"},               {"=?utf-8?Q?caf=C3=A9.txt?=", "caf\xC3\xA9.txt"}};
  for (const Case& c : names) EXPECT_EQ(PlainPartName(c.raw), c.plain) << c.raw;

  // 51 multiparts nest inside each other, far past kMaxMimeDepth. The text at the bottom is never
  // reached, and the single log line shows the cut is logged once, not once per level.
  std::string deep = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  for (int i = 0; i < 50; ++i) {
    deep += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) +
            "\r\n\r\n";
  }
  deep += "--b50\r\nContent-Type: text/plain\r\n\r\ndeep text\r\n--b50--\r\n";
  std::vector<std::string> log;
  EXPECT_TRUE(Split(deep, &log).empty());
  EXPECT_EQ(log.size(), 1u);

  std::string many = "Content-Type: multipart/mixed; boundary=m\r\n\r\n";
  // 1005 parts are sent, 1000 are kept, and one line covers all five extra.
  for (int i = 0; i < 1005; ++i) many += "--m\r\nContent-Type: text/plain\r\n\r\npart text\r\n";
  many += "--m--\r\n";
  log.clear();
  EXPECT_EQ(Split(many, &log).size(), kMaxMimeParts);
  EXPECT_EQ(log, std::vector<std::string>{"Skipping parts past 1000"});
}

class MailPartFilesTest : public test::DataDirTest {};

// The second "photo.jpg" is written under another name and holds "two", so the first file is not
// replaced. A part with no name takes 8 hexadecimal digits of new_id: 0x1234 gives "00001234.txt".
TEST_F(MailPartFilesTest, WriterNeverReplacesAndNamesStayInside) {
  const std::string decode = dir_ + "DECODE/";
  std::vector<MimePart> parts = {{"photo.jpg", "image/jpeg", "", "c1", "one"},
                                 {"photo.jpg", "image/jpeg", "", "", "two"},
                                 {"", "text/plain", "utf-8", "", "a"},
                                 {"", "text/plain", "", "", "b"}};
  // The lambda increments id on each call. The first unnamed part getting 0x1234 shows the two
  // named parts drew no id.
  uint32_t id = 0x1234;
  std::vector<WrittenPart> written = WriteMimeParts(
      decode, "N1", parts, [](std::string_view) { return std::string(".txt"); }, [&] { return id++; });
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0].relative_path, "N1/photo.jpg");
  EXPECT_NE(written[1].relative_path, written[0].relative_path);
  EXPECT_EQ(written[2].relative_path, "N1/00001234.txt");
  EXPECT_EQ(written[3].relative_path, "N1/00001235.txt");
  std::string data;
  ASSERT_TRUE(plat::ReadWholeFile(decode + written[1].relative_path, data));
  EXPECT_EQ(data, "two");
  // A Content-ID line follows only when the part has an id. A charset parameter appears only when
  // the charset is non-empty, as in the line below.
  EXPECT_EQ(PartLines(written[0]), "X-ZintMMS-Content-Location: N1/photo.jpg;image/jpeg\r\nX-ZintMMS-Content-ID: c1\r\n");
  EXPECT_EQ(PartLines(written[2]), "X-ZintMMS-Content-Location: N1/00001234.txt;text/plain;charset=utf-8\r\n");
}

TEST_F(MailPartFilesTest, NameIndexKeepsTheLaterName) {
  std::string name;
  EXPECT_FALSE(FindEMailNameIndex("carol", "bob@remote.test", name));
  // A second add for the same owner and address replaces the name, and an identical add still
  // succeeds. The lookup is per owner, so "dave" finds nothing.
  EXPECT_TRUE(AddEMailNameIndex("carol", "bob@remote.test", "Bob"));
  EXPECT_TRUE(AddEMailNameIndex("carol", "bob@remote.test", "Bob Smith"));
  EXPECT_TRUE(AddEMailNameIndex("carol", "bob@remote.test", "Bob Smith"));
  ASSERT_TRUE(FindEMailNameIndex("carol", "bob@remote.test", name));
  EXPECT_EQ(name, "Bob Smith");
  EXPECT_FALSE(FindEMailNameIndex("dave", "bob@remote.test", name));
  EXPECT_FALSE(AddEMailNameIndex("../x", "a@b", "n"));
  // Long values are cut on a character boundary.
  std::string long_name;
  // 200 two-byte characters make 400 bytes, cut to 254. Because 254 is even, the cut falls between
  // characters.
  for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9";
  EXPECT_TRUE(AddEMailNameIndex("carol", "e@x.test", long_name));
  ASSERT_TRUE(FindEMailNameIndex("carol", "e@x.test", name));
  EXPECT_EQ(name.size(), 254u);
}

}  // namespace
}  // namespace relay
