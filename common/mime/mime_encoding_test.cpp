// Transfer encodings judged by Python's base64, quopri and email, and by
// openssl; the part copiers read mail written by Python's email generator.
#include "common/mime/mime_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/python_oracle_test.h"
#include "common/text_test_tools.h"

namespace common {
namespace {

using test::FromHex;
using test::RunPython;
using test::SplitLines;
using test::ToHex;

// Every byte value appears: 7 is odd, so i * 7 runs through all 256 residues in each block of 256,
// and i / 256 shifts each block. For example, i = 1 gives 7, and i = 256 gives (1792 + 1) & 0xFF =
// 1. NUL, CR, LF, "=" and 8-bit bytes are therefore all covered.
std::string AllBytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return s;
}

// Traced: 81 letters give one problem past column 80, so quoted-printable; 20 bytes of 0xE9 reach
// the cap of 20, so base64; the two 8-bit bytes of "café" give quoted-printable, which strict
// turns into as-is unless mm7_ok is set.
TEST(MimeEncodingTest, ChooseTransferEncodingCases) {
  const std::string line80(80, 'a'), line81(81, 'a');
  struct Case {
    std::string text;
    bool strict;
    bool mm7_ok;
    TransferEncoding expected;
  } const cases[] = {
      {"Hello\r\n" + line80 + "\r\nbye", false, false, kSendAsIs},
      {line81, false, false, kQuotedPrintable},
      {std::string(20, '\xE9'), false, false, kBase64},
      {std::string("a\0b", 3), false, false, kBase64},
      {".start", false, false, kBase64},
      {"x\r\n.y", false, false, kBase64},
      {"a\nb", false, false, kQuotedPrintable},
      {"a\tb", false, false, kQuotedPrintable},
      {"caf\xC3\xA9", true, false, kSendAsIs},
      {"caf\xC3\xA9", true, true, kQuotedPrintable},
      {"caf\xC3\xA9", false, false, kQuotedPrintable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseTransferEncoding(c.text, c.strict, c.mm7_ok), c.expected) << c.text;
  }
}

TEST(MimeEncodingTest, QuotedPrintableShapes) {
  EXPECT_EQ(EncodeQuotedPrintable("a=b", false, false), "a=3Db");
  // TAB becomes =09, the lone LF becomes CR LF, the space before CR LF becomes =20, and DEL
  // becomes =7F.
  EXPECT_EQ(EncodeQuotedPrintable("a\tb\nc \r\nd\x7F", false, false), "a=09b\r\nc=20\r\nd=7F");
  // Of 100 characters, 79 stay on the first line, then the soft break, then the other 21.
  EXPECT_EQ(EncodeQuotedPrintable(std::string(100, 'x'), false, false),
            std::string(79, 'x') + "=\r\n" + std::string(21, 'x'));
  EXPECT_EQ(EncodeQuotedPrintable(".a\r\n.b", false, true), "=2Ea\r\n=2Eb");
  // In binary form the line end itself is encoded, so no CR LF appears in the output.
  EXPECT_EQ(EncodeQuotedPrintable("a\r\nb", true, false), "a=0D=0Ab");
  // 60 bytes make exactly 80 base64 characters; a full last line still gets its CR LF, so 82.
  EXPECT_EQ(Base64EncodeLines(std::string(60, 'z')).size(), 82u);
  EXPECT_EQ(Base64EncodeLines(std::string(60, 'z')).substr(80), "\r\n");
  // A short last line gets no line end.
  EXPECT_EQ(Base64EncodeLines("a"), "YQ==");
  std::string smil = "<smil><a>\r\n<b>\n</smil>";
  BreakLinesAfterTag(smil);
  EXPECT_EQ(smil, "<smil>\r\n<a>\r\n<b>\r\n</smil>\r\n");
  // "=3d" decodes in lower case, "=\r\n" and "=\n" vanish as soft breaks, and "=zz" and the final
  // "=" are not hex pairs, so they stay.
  EXPECT_EQ(DecodeQuotedPrintable("a=3db=\r\nc=\nd=zz="), "a=bcd=zz=");
}

TEST(MimeEncodingTest, PeersDecodeOurEncodings) {
  const std::vector<std::string> inputs = {
      AllBytes(1000),
      "line one\nline two \r\nthird\rtab\tend=" + std::string(200, 'q') + "\r\n.dot\r\n",
      std::string(3, '\xFF'),
      "",
  };
  // Three arguments per input, in the order the script reads them: base64, binary
  // quoted-printable, text quoted-printable. Hex carries arbitrary bytes through argv.
  std::vector<std::string> args;
  for (const std::string& in : inputs) {
    args.push_back(ToHex(Base64EncodeLines(in)));
    args.push_back(ToHex(EncodeQuotedPrintable(in, true, true)));
    args.push_back(ToHex(EncodeQuotedPrintable(in, false, true)));
  }
  // Each line: base64 decoded, quopri of the binary form, email's decoding of
  // the binary form as a non-text part and of the text form as text/plain.
  const auto lines = SplitLines(RunPython(
      "import sys, base64, quopri, email\n"
      "from email import policy\n"
      "a = [bytes.fromhex(x) for x in sys.argv[1:]]\n"
      "for i in range(0, len(a), 3):\n"
      "    b64, qpb, qpt = a[i], a[i+1], a[i+2]\n"
      "    for b in b64.split(b'\\r\\n'): assert len(b) <= 80\n"
      "    print(base64.b64decode(b64, validate=False).hex())\n"
      "    print(quopri.decodestring(qpb).hex())\n"
      "    m = email.message_from_bytes(b'Content-Type: application/octet-stream\\r\\n'\n"
      "        b'Content-Transfer-Encoding: quoted-printable\\r\\n\\r\\n' + qpb)\n"
      "    print(m.get_payload(decode=True).hex())\n"
      "    m = email.message_from_bytes(b'Content-Type: text/plain\\r\\n'\n"
      "        b'Content-Transfer-Encoding: quoted-printable\\r\\n\\r\\n' + qpt)\n"
      "    print(m.get_payload(decode=True).hex())\n",
      args));
  // Four printed lines per input, so the line for input i and check k is at i * 4 + k.
  ASSERT_EQ(lines.size(), inputs.size() * 4);
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Text-form encoding turns a lone CR, a lone LF and CR LF each into CR LF, so the text/plain
    // decoding is compared with this form, not with the raw input.
    std::string crlf;  // the text with every line end as CR LF
    for (size_t k = 0; k < inputs[i].size(); ++k) {
      const char c = inputs[i][k];
      if (c == '\r' || c == '\n') {
        if (c == '\r' && k + 1 < inputs[i].size() && inputs[i][k + 1] == '\n') ++k;
        crlf += "\r\n";
      } else {
        crlf.push_back(c);
      }
    }
    EXPECT_EQ(lines[i * 4], ToHex(inputs[i])) << i;
    EXPECT_EQ(lines[i * 4 + 1], ToHex(inputs[i])) << i;
    EXPECT_EQ(lines[i * 4 + 2], ToHex(inputs[i])) << i;
    EXPECT_EQ(lines[i * 4 + 3], ToHex(crlf)) << i;
  }
  // openssl reads the base64 lines too.
  test::TempDir dir;
  // 5000 bytes give 1667 groups, that is 6668 characters, so the last line holds 28 characters and
  // has no line end.
  const std::string data = AllBytes(5000);
  // The appended CR LF gives that short last line a line end like the others.
  ASSERT_TRUE(test::WriteFile(dir.File("b64"), Base64EncodeLines(data) + "\r\n"));
  const test::RunResult r = test::RunCommand("openssl base64 -d", dir.File("b64"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, data);
}

TEST(MimeEncodingTest, PartCopiersReadPythonMail) {
  // Python writes a multipart mail with a plain, a quoted-printable and a
  // base64 leaf (long lines included) and prints each leaf's decoded bytes.
  test::TempDir dir;
  const std::string mail_path = dir.File("mail.eml");
  const auto lines = SplitLines(RunPython(
      "import sys, email\n"
      "from email.message import EmailMessage\n"
      "from email import policy\n"
      "from email.mime.multipart import MIMEMultipart\n"
      "from email.mime.text import MIMEText\n"
      "from email.mime.application import MIMEApplication\n"
      "from email.charset import Charset, QP\n"
      "m = MIMEMultipart(boundary='BOUND')\n"
      "plain = MIMEText('first\\n' + 'p' * 2500 + '\\nlast line', 'plain', 'us-ascii')\n"
      "m.attach(plain)\n"
      "cs = Charset('utf-8'); cs.body_encoding = QP\n"
      "q = MIMEText('', 'plain'); q.set_payload('caf\\u00e9 ' * 200 + '\\n' + 'x=y ' * 150 + '\\nend', cs)\n"
      "m.attach(q)\n"
      "m.attach(MIMEApplication(bytes(range(256)) * 40))\n"
      "data = m.as_bytes(policy=policy.SMTP)\n"
      "open(sys.argv[1], 'wb').write(data)\n"
      "for part in email.message_from_bytes(data).get_payload():\n"
      "    print(part.get_payload(decode=True).hex())\n",
      {mail_path}));
  ASSERT_EQ(lines.size(), 3u);
  std::string mail;
  ASSERT_TRUE(plat::ReadWholeFile(mail_path, mail));
  const std::string delimiter = "--BOUND";
  size_t pos = 0;
  std::string skipped;
  // This leaves pos at the first boundary line; the preamble and top headers collected in skipped
  // are not checked.
  CopyPlainPart(mail, pos, delimiter, skipped);  // preamble and headers up to the first boundary
  using Copier = bool (*)(std::string_view, size_t&, std::string_view, std::string&);
  const Copier copiers[] = {CopyPlainPart, DecodeQuotedPrintablePart, DecodeBase64Part};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_LT(pos, mail.size());
    // The search starts on the boundary line, so it skips both that line and the part's headers up
    // to the blank line.
    pos = mail.find("\r\n\r\n", pos) + 4;  // past the part's headers
    std::string out;
    // The copiers are in the order the script attached the leaves: plain, quoted-printable,
    // base64.
    EXPECT_TRUE(copiers[i](mail, pos, delimiter, out));
    EXPECT_EQ(ToHex(out), lines[i]) << i;
    // Each copier stops at the start of the next boundary line, so the delimiter begins right at
    // pos.
    EXPECT_TRUE(IsBoundaryLine(std::string_view(mail).substr(pos, delimiter.size()), delimiter));
  }
  // After the third leaf only the closing "--BOUND--" line remains.
  EXPECT_TRUE(IsFinalBoundaryLine(std::string_view(mail).substr(pos), delimiter));
  // A part without a boundary runs to the end; ".." loses a dot.
  size_t p = 0;
  std::string out;
  EXPECT_FALSE(DecodeQuotedPrintablePart("..x\r\nend", p, delimiter, out));
  EXPECT_EQ(out, ".x\r\nend");
  // With no boundary, pos runs to the end: "..x\r\nend" is 8 bytes.
  EXPECT_EQ(p, 8u);
  // Trailing blanks and a different case are both accepted, but a character other than "--" or
  // blanks right after the delimiter is not.
  EXPECT_TRUE(IsBoundaryLine("--BOUND  ", delimiter));
  EXPECT_TRUE(IsBoundaryLine("--bound--", delimiter));
  EXPECT_FALSE(IsBoundaryLine("--BOUNDx", delimiter));
  EXPECT_FALSE(IsBoundaryLine("--BOUND", ""));
}

}  // namespace
}  // namespace common
