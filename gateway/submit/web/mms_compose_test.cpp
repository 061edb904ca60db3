// The texts of an MMS from the web form: DRM values, part names, header
// lines, the automatic SMIL (judged by xmllint too), the relay path and the
// Message-ID of its answer.
#include "gateway/submit/web/mms_compose.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/test_support.h"

namespace gw {
namespace {

TEST(MmsComposeTest, DrmValues) {
  const std::pair<const char*, const char*> dates[] = {
      {"2005/3/7 10:20", "2005-03-07T10:20:00"},
      {"2005-03-07T10:20:30Z", "2005-03-07T10:20:30"},
      {"0/1/1", ""},
      {"2005/3", ""},
      {"", ""},
  };
  for (const auto& [in, out] : dates) EXPECT_EQ(NormaliseDrmDateTime(in), out) << in;
  const std::pair<const char*, const char*> intervals[] = {
      {"30", "P30D"}, {"PT10H", "PT10H"}, {"p2w", "P2W"}, {"", ""}};
  for (const auto& [in, out] : intervals) EXPECT_EQ(NormaliseDrmInterval(in), out) << in;
}

TEST(MmsComposeTest, PartNames) {
  const std::pair<const char*, bool> cases[] = {
      {"clip.mms", true},       {"0000ABCD/dot.gif", true}, {"/etc/passwd", false},
      {"..", false},            {"../x", false},            {"a/../b", false},
      {"a\\b", false},          {"a/b/c", false},           {"a//b", false},
      {"", false},              {"a/", false},              {"x\ny", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(IsTempPartName(name), ok) << name;
}

TEST(MmsComposeTest, HeaderLines) {
  // CR LF are removed and the texts on either side joined, so a value cannot add a header line.
  EXPECT_EQ(HeaderValue("Hi\r\nTo: x"), "HiTo: x");
  // A single high byte makes the whole value an encoded word, inside which '=', '?' and '_' are
  // escaped.
  EXPECT_EQ(HeaderValue("Caf\xC3\xA9 =?_"), "=?utf-8?Q?Caf=C3=A9 =3D=3F=5F?=");
  // Long 8-bit text is split over words, nothing cut.
  std::string long_text;
  for (int i = 0; i < 80; ++i) long_text += "\xC3\xA9";
  std::string words = HeaderValue(long_text);
  size_t count = 0;
  // Every escaped character must be found exactly once, whole, across the words, so none is split
  // at a word boundary.
  for (size_t at = words.find("=C3=A9"); at != std::string::npos; at = words.find("=C3=A9", at + 1))
    ++count;
  EXPECT_EQ(count, 80u);

  // A lone CR separates "Subject: S" from "cc: 3"; To, Cc and the X-MMS-Bcc line are dropped by
  // key, along with the lower-case reserved line, the message type and the line without a colon,
  // while \x01 is stripped from the priority.
  EXPECT_EQ(FilterExtraHeaders("To: 1\nX-MMS-Bcc: 2\r\nSubject: S\rcc: 3\n"
                               "x-zintmms-content-location: /etc/passwd\n"
                               "X-MMS-Message-Type: m-retrieve-conf\nno colon\n"
                               "X-MMS-Priority: \x01High\n"),
            "Subject: S\r\nX-MMS-Priority: High\r\n");

  std::string block = "Subject: S\r\n";
  // "Subject" is already present, so the X-MMS- form is skipped; "X-MMS-From" is likewise skipped
  // after "From".
  AddHeaderLineIfAbsent(block, "X-MMS-Subject: other");
  AddHeaderLineIfAbsent(block, "From: f");
  AddHeaderLineIfAbsent(block, "X-MMS-From: g");
  EXPECT_EQ(block, "Subject: S\r\nFrom: f\r\n");
}

TEST(MmsComposeTest, AutoSmil) {
  const std::vector<MmsPartEntry> parts = {
      {"0000ABCD/a.gif", ""}, {"1.txt", "text/plain"}, {"b.amr", "audio/amr"},
      {"c.jpg.dm", ""},       {"2.txt", ""},
  };
  SmilSettings settings;
  const std::string smil = BuildAutoSmil(parts, settings);
  // Only the body is matched, since the text before it depends on the settings; the audio joins
  // the text's par, and the ".dm" image is typed by its cut name.
  EXPECT_NE(smil.find("<body>\r\n"
                      "<par dur=\"5s\">\r\n<img src=\"a.gif\" region=\"Image\"/>\r\n</par>\r\n"
                      "<par dur=\"3s\">\r\n<text src=\"1.txt\" region=\"Text\"/>\r\n"
                      "<audio src=\"b.amr\"/>\r\n</par>\r\n"
                      "<par dur=\"5s\">\r\n<img src=\"c.jpg.dm\" region=\"Image\"/>\r\n</par>\r\n"
                      "<par dur=\"3s\">\r\n<text src=\"2.txt\" region=\"Text\"/>\r\n</par>\r\n"
                      "</body>\r\n</smil>\r\n"),
            std::string::npos)
      << smil;

  settings.old_format = true;
  const std::string old =
      BuildAutoSmil(std::vector<MmsPartEntry>{{"a\"&<b>.gif", ""}, {"v.3gp", "video/3gpp"}, {"x.bin", ""}},
                    settings);
  // The old format gives no region attributes, escapes the quote, '&', '<' and '>' in names, and
  // shows an unknown type as a ref.
  EXPECT_EQ(old,
            "<smil>\r\n<body>\r\n<par dur=\"5s\">\r\n<img src=\"a&quot;&amp;&lt;b&gt;.gif\"/>\r\n"
            "</par>\r\n<par dur=\"11s\">\r\n<video src=\"v.3gp\"/>\r\n</par>\r\n"
            "<par dur=\"5s\">\r\n<ref src=\"x.bin\"/>\r\n</par>\r\n</body>\r\n</smil>\r\n");

  plat::test::ScratchDir dir;
  for (const std::string& text : {smil, old}) {
    ASSERT_TRUE(plat::WriteWholeFileAtomic(dir / "p.smil", text));
    // xmllint, run with a 60-second timeout, must start and exit 0 for both texts, so each must be
    // well-formed XML.
    plat::SpawnResult run = plat::RunProcess({"xmllint", "--noout", dir / "p.smil"}, 60000, false);
    EXPECT_TRUE(run.started && run.exit_code == 0) << text;
  }
}

TEST(MmsComposeTest, RelayPathAndAnswer) {
  EXPECT_EQ(RelayRequestPath("Shop", {}, false, {}), "/localSystem=yoln?SENDER=Shop");
  // Escaping turns the space into %20 and '&' into %26, and the empty sender leaves out SENDER.
  EXPECT_EQ(RelayRequestPath("", {{"Acct", "a b&c"}}, true, {{"MMWAPTemplate-x", "1"}}),
            "/localSystem=yoln?Acct=a%20b%26c&MMWAPURLOnly=Yes&MMWAPTemplate-x=1");
  // The CR LF in the sender is escaped, so it cannot end the request line; ':' passes unescaped.
  EXPECT_EQ(RelayRequestPath("x\r\nHost: y", {}, false, {}),
            "/localSystem=yoln?SENDER=x%0D%0AHost:%20y");

  const std::string conf("\x8C\x81\x98t\0\x8D\x92\x92\x80\x8B" "20250101/10/0000ABCD@mms.test\0",
                         40);
  EXPECT_EQ(RelayMessageId(conf), "20250101/10/0000ABCD");
  // An answer without a Message-ID gives empty.
  EXPECT_EQ(RelayMessageId(std::string("\x8C\x81\x92\x80", 4)), "");
  EXPECT_EQ(RelayMessageId(std::string("\x8C\x81\x8B" "abc", 6)), "");  // no NUL
}

}  // namespace
}  // namespace gw
