// WSP to MIME and form-data, judged by Python's email parser and by
// ImageMagick's identify.
#include "relay/mms/wsp_mime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/python_oracle_test.h"
#include "common/text_test_tools.h"
#include "platform/file.h"
#include "relay/mms/mms_fixtures_test.h"

namespace relay {
namespace {

using test::Append;
using test::Bytes;
using test::Cat;
using test::ContentType;
using test::Entry;
using test::Multipart;
using test::TextHeader;
using common::test::ToHex;

// One entry around a whole message: its content type and headers, then its
// body.
Bytes WholeEntry(const Bytes& content_type, const Bytes& headers, const Bytes& body) {
  // The first uintvar counts the content type and the headers together, the second only the body,
  // which is the entry layout DecodeWSPMultipartToMIME reads.
  Bytes out;
  common::EncodeUintvar(static_cast<uint32_t>(content_type.size() + headers.size()), out);
  common::EncodeUintvar(static_cast<uint32_t>(body.size()), out);
  return Cat({out, content_type, headers, body});
}

Bytes TextBytes(std::string_view s) {
  Bytes b;
  Append(b, s);
  return b;
}

std::string RealJpeg() {
  common::test::TempDir dir;
  // A real 24x16 gradient JPEG, so that identify can later check that the base64 leaf decodes back
  // to a readable image.
  const auto r = common::test::RunCommand("/usr/bin/convert -size 24x16 gradient:red-blue jpeg:'" + dir.File("a.jpg") + "'");
  // EXPECT rather than ASSERT: without convert the test goes on with empty data and fails later.
  EXPECT_EQ(r.exit_code, 0) << "ImageMagick's convert is needed (Debian package imagemagick)";
  std::string data;
  plat::ReadWholeFile(dir.File("a.jpg"), data);
  return data;
}

// The counter is static, so every call continues one sequence from 0x1001. Boundaries and
// generated file names differ across calls and tests, and they are not fixed values.
MimeOptions Options(std::vector<std::string>* progress = nullptr) {
  MimeOptions o;
  static uint32_t counter = 0x1000;
  o.next_random_id = [] { return ++counter; };
  // The lambda keeps the raw pointer, so the caller's vector must outlive every use of these
  // options.
  if (progress != nullptr) o.progress = [progress](const std::string& l) { progress->push_back(l); };
  return o;
}

// Python parses the MIME (with its Content-Type line added) and prints, for
// the root, its type and the type/start/boundary parameters, then one line
// per leaf: content type, filename, decoded payload in hex, CTE.
std::vector<std::string> PythonLeaves(const MimeOutput& out) {
  // out.content_type is returned apart from the body, so it is added back as a header before
  // Python parses the whole message.
  const std::string message = "Content-Type: " + out.content_type + "\r\nMIME-Version: 1.0\r\n\r\n" + out.body;
  // The message goes in as hex so that CR, LF and high bytes pass through argv unchanged. The
  // script fails on any parser defect, which makes a malformed boundary or header a test failure.
  return common::test::SplitLines(common::test::RunPython(
      "import sys, email\n"
      "from email import policy\n"
      "m = email.message_from_bytes(bytes.fromhex(sys.argv[1]), policy=policy.compat32)\n"
      "assert not m.defects, m.defects\n"
      "print(m.get_content_type(), m.get_param('type'), m.get_param('start'))\n"
      "for p in m.walk():\n"
      "    if p.is_multipart(): continue\n"
      "    assert not p.defects, p.defects\n"
      "    print(p.get_content_type(), p.get_filename(), p.get_payload(decode=True).hex(),\n"
      "          p.get('Content-Transfer-Encoding'), len(p.keys()), sep='\\t')\n",
      {ToHex(message)}));
}

// Splits on tabs and keeps empty fields, so "a\t\tb" gives {"a", "", "b"}. A line without a tab
// gives one field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t sp = line.find('\t', start);
    f.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) return f;
    start = sp + 1;
  }
}

TEST(WspMimeTest, ContentTypeParameters) {
  struct Case {
    Bytes field;
    std::string expected;
  };
  Bytes related = {0x89};
  Append(related, "application/smil");
  related.push_back(0x8A);
  Append(related, "<s>");
  Bytes secmac = {0x91, 0x81, 0x92};
  Append(secmac, "ABCD");
  // Q-values are uintvars: 1 to 100 stand for (q-1)/100 and 101 to 1099 for (q-100)/1000. So 0x02
  // gives 0.01, 0x33 (51) gives 0.50 and 0x65 (101) gives 0.001.
  const Case cases[] = {
      {{0x84, 0xBE}, "application/vnd.wap.mms-message"},
      {Cat({{0x84}, TextBytes("application/smil")}), "application/smil"},
      {Cat({{0x84}, ContentType(0x33, "", related)}),
       "application/vnd.wap.multipart.related; type=application/smil; start=<s>"},
      {Cat({{0x84}, ContentType(0x03, "", {0x80, 0x02, 0x80, 0x33, 0x80, 0x65})}), "text/plain; Q=0.01; Q=0.50; Q=0.001"},
      {Cat({{0x84}, ContentType(0x03, "", secmac)}), "text/plain; SEC=1; MAC=ABCD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeWSPContentTypeParameters(c.field.data(), c.field.data() + c.field.size()), c.expected);
  }
}

TEST(WspMimeTest, MimeAsPythonReadsIt) {
  const std::string jpeg = RealJpeg();
  Bytes related = {0x89};
  Append(related, "application/smil");
  related.push_back(0x8A);
  Append(related, "<s\"x>");
  const std::string smil = "<smil><body><par><img src=\"cid:i\"/></par></body></smil>";
  // A header whose value carries CR LF and a second header line, to check that header text cannot
  // start a new line.
  Bytes evil_header = TextBytes("X-Evil");
  Append(evil_header, "v\r\nX-Injected: 1");
  // A nested multipart whose second leaf is 30 non-ASCII bytes, so that nesting and binary text
  // both reach the output.
  const Bytes nested = Multipart({{{0x83}, {}, "inner"}, {{0x83}, {}, std::string(30, '\xE9')}});
  const std::vector<Entry> parts = {
      {ContentType(-1, "application/smil", {}), TextHeader(0xC0, "\"<s\"x>"), smil},
      {ContentType(0x1E, "", Cat({{0x85}, TextBytes("pic\".jpg\r\nX-Injected: 2")})),
       Cat({TextHeader(0x8E, "a\r\nX-Injected: 3"), evil_header}), jpeg},
      {{0x83}, {}, "Short plain text.\r\nTwo lines."},
      {ContentType(0x03, "", {0x81, 0xEA}), {}, "caf\xC3\xA9 au lait " + std::string(100, 'x')},
      {{0xA3}, {}, std::string(nested.begin(), nested.end())},
  };
  const Bytes entry = WholeEntry(ContentType(0x33, "", related), {}, Multipart(parts));
  MimeOutput out;
  ASSERT_TRUE(DecodeWSPMultipartToMIME(entry.data(), entry.data() + entry.size(), "TOP-b", Options(), out));
  EXPECT_EQ(out.content_type, "multipart/related; type=\"application/smil\"; start=\"<s\\\"x>\"; boundary=\"TOP-b\"");
  const auto lines = PythonLeaves(out);
  // The root line plus six leaves: walk() skips the nested multipart itself but visits its two
  // leaves.
  ASSERT_EQ(lines.size(), 7u) << out.body;
  EXPECT_EQ(lines[0], "multipart/related application/smil <s\"x>");
  EXPECT_EQ(Fields(lines[2])[1], "pic\".jpg  X-Injected: 2");  // one blank per control byte
  const std::string expected_data[] = {smil, jpeg, "Short plain text.\r\nTwo lines.",
                                       "caf\xC3\xA9 au lait " + std::string(100, 'x'), "inner",
                                       std::string(30, '\xE9')};
  // Each leaf's payload, decoded by Python from whatever transfer encoding was chosen, must equal
  // the bytes that went in.
  for (size_t i = 0; i < 6; ++i) {
    const auto f = Fields(lines[i + 1]);
    ASSERT_GE(f.size(), 5u) << lines[i + 1];
    EXPECT_EQ(f[2], ToHex(expected_data[i])) << lines[i + 1];
  }
  EXPECT_EQ(Fields(lines[2])[3], "base64");
  EXPECT_EQ(Fields(lines[3])[3], "None");  // short plain text goes as it is
  // Measures each line that begins with '/' (as base64 text can). Such a line must hold at most 80
  // characters between its CR LF pairs.
  for (size_t pos = 0; (pos = out.body.find("\r\n", pos)) != std::string::npos; pos += 2) {
    const size_t next = out.body.find("\r\n", pos + 2);
    if (next != std::string::npos && out.body.compare(pos + 2, 1, "/") == 0) {
      EXPECT_LE(next - pos - 2, 80u);
    }
  }
  // No body line may begin with the injected header, so CR LF from names, parameters and header
  // values never became real line breaks.
  EXPECT_EQ(out.body.find("\nX-Injected"), std::string::npos);
  // identify reads the decoded image.
  common::test::TempDir dir;
  const auto f = Fields(lines[2]);
  ASSERT_TRUE(common::test::WriteFile(dir.File("x"), common::test::FromHex(f[2])));
  const auto id = common::test::RunCommand("/usr/bin/identify -format %m '" + dir.File("x") + "'");
  EXPECT_EQ(id.output, "JPEG");

  // SMIL with MM4QuotedPrintableOK off: line breaks after ">" and no CTE.
  const std::string long_smil = smil + std::string(90, 'z');
  const Bytes smil_entry_body(long_smil.begin(), long_smil.end());
  const Bytes smil_whole = WholeEntry(ContentType(-1, "application/smil", {}), {}, smil_entry_body);
  MimeOptions off = Options();
  off.mm4_quoted_printable_ok = false;
  MimeOutput s;
  // The entry is a single SMIL part, not a multipart, so no boundary is given.
  ASSERT_TRUE(DecodeWSPMultipartToMIME(smil_whole.data(), smil_whole.data() + smil_whole.size(), "", off, s));
  EXPECT_EQ(s.headers.find("Content-Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(s.body.substr(0, 8), "<smil>\r\n");
}

TEST(WspMimeTest, FormDataAsPythonReadsIt) {
  // The charset is 1000, given as a two-octet long integer, and the file name is u.txt.
  Bytes ucs2_type = ContentType(0x03, "", Cat({{0x81, 0x02, 0x03, 0xE8}, {0x86}, TextBytes("u.txt")}));
  const std::string ucs2 = std::string("\x00" "A" "\x00\xE9" "\x20\xAC", 6);
  // The charset is named in text here. In windows-1252, 0xE9 is é and 0x80 is the euro sign, so
  // both must come out as UTF-8.
  Bytes cp_type = ContentType(0x03, "", Cat({{0x81}, TextBytes("windows-1252")}));
  const std::vector<Entry> form_parts = {
      {ucs2_type, {}, ucs2},
      {cp_type, TextHeader(0x8E, "w.txt"), "caf\xE9 \x80"},
      {{0x9E}, {}, "\xFF\xD8 jpeg"},
  };
  const Bytes entry = WholeEntry({0xA3}, {}, Multipart(form_parts));
  MimeOutput out;
  ASSERT_TRUE(DecodeWSPMultipartToFormData(entry.data(), entry.data() + entry.size(), "F-b", Options(), out));
  const auto lines = common::test::SplitLines(common::test::RunPython(
      "import sys, email\n"
      "m = email.message_from_bytes(bytes.fromhex(sys.argv[1]))\n"
      "for p in m.walk():\n"
      "    if p.is_multipart(): continue\n"
      "    print(p.get_param('name', header='content-disposition'), p.get_filename(), p.get_payload(decode=True).hex())\n",
      {ToHex("Content-Type: " + out.content_type + "\r\n\r\n" + out.body)}));
  ASSERT_EQ(lines.size(), 3u) << out.body;
  EXPECT_EQ(lines[0], "MMSFile[] u.txt " + ToHex("A\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(lines[1], "MMSFile[] w.txt " + ToHex("caf\xC3\xA9 \xE2\x82\xAC"));
  // "MMSFile[] " is 10 characters and "00001" ends at index 15. The three characters after it
  // depend on the shared counter, so they are copied from the line itself.
  EXPECT_EQ(lines[2], "MMSFile[] 00001" + std::string(lines[2].substr(15, 3)) + ".jpg " + ToHex("\xFF\xD8 jpeg"));
}

TEST(WspMimeTest, LimitsHold) {
  // 1,000 tiny parts, and 50 multiparts nested in each other.
  std::vector<Entry> tiny(1100, Entry{{0x83}, {}, "t"});
  // 1100 parts, more than kMaxMimeParts (1001), so conversion must stop and report.
  const Bytes wide = WholeEntry({0xA3}, {}, Multipart(tiny));
  Bytes deep = WholeEntry({0x83}, {}, TextBytes("leaf"));
  for (int i = 0; i < 50; ++i) {
    Bytes body;
    // A WSP multipart body starts with a uintvar count of its entries, here 1. Fifty wrappings go
    // far past kMaxMimeDepth (8).
    common::EncodeUintvar(1, body);
    body.insert(body.end(), deep.begin(), deep.end());
    deep = WholeEntry({0xA3}, {}, body);
  }
  for (const Bytes* entry : std::vector<const Bytes*>{&wide, &deep}) {
    std::vector<std::string> progress;
    MimeOutput out;
    ASSERT_TRUE(DecodeWSPMultipartToMIME(entry->data(), entry->data() + entry->size(), "", Options(&progress), out));
    // The output must stay under 200 bytes per input byte, so neither limit lets the output grow
    // out of proportion.
    EXPECT_LT(out.body.size(), entry->size() * 200);
    bool logged = false;
    // Either message counts: one starting with "Too many parts" or one containing "nested too
    // deep".
    for (const std::string& l : progress) logged = logged || l.find("Too many parts") == 0 || l.find("nested too deep") != std::string::npos;
    EXPECT_TRUE(logged);
    MimeOutput form;
    ASSERT_TRUE(DecodeWSPMultipartToFormData(entry->data(), entry->data() + entry->size(), "", Options(), form));
  }
  // A corrupt entry gives nothing.
  const Bytes cut(wide.begin(), wide.begin() + 10);
  MimeOutput out;
  EXPECT_FALSE(DecodeWSPMultipartToMIME(cut.data(), cut.data() + cut.size(), "", Options(), out));
  EXPECT_TRUE(out.body.empty());
}

}  // namespace
}  // namespace relay
