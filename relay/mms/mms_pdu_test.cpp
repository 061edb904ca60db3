// MMS PDU decoding to the header file, judged by tshark's MMSE dissector
// and Python's email.utils / email.header.
#include "relay/mms/mms_pdu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mime/mime_names.h"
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
using test::EncodedString;
using test::Entry;
using test::Multipart;
using test::TextHeader;
using test::WithLength;

// Fixed Unix seconds. RetrieveConf uses kDate + 1, so each PDU's Date line is checked against its
// own value.
constexpr uint32_t kDate = 1700000000;
// "cid:img10" checks whole-id matching against the "cid:img1" pair. "CID:t" checks that the prefix
// matches in any case.
const std::string kSmil =
    "<smil><body><par><img src=\"cid:img1\"/><img src=\"cid:img10\"/><text src=\"CID:t\"/></par></body></smil>";

// Field octet 0x85 followed by the seconds as a long integer. The decoded Date line is compared
// with Python's formatdate.
Bytes Date(uint32_t seconds) {
  Bytes out = {0x85};
  common::EncodeLongInteger(seconds, out);
  return out;
}

// One case per part. The Windows path gives "pic.gif" even though the type is jpeg. A part with
// only a content id is named from it ("img10.jpg"). The text part has a name, a charset and an
// X-header. An unnamed part gets "unk5.txt" from its 1-based number. A repeated name becomes
// "hello1.txt". The name "../.." falls back to "unk7.txt".
std::vector<Entry> SendReqParts() {
  Bytes smil_type;
  Append(smil_type, "application/smil");  // a plain text-string media type
  Bytes x_header;
  Append(x_header, "X-Note");
  // The CR must come out blanked, as "X-Note: a b".
  Append(x_header, "a\rb");
  return {
      {smil_type, TextHeader(0xC0, "\"<s>"), kSmil},
      {ContentType(0x1E, "", Cat({{0x85}, [] { Bytes b; Append(b, "D:\\x\\pic.gif"); return b; }()})),
       TextHeader(0xC0, "\"<img1>"), test::JpegBytes(300)},
      {{0x9E}, TextHeader(0xC0, "\"<img10>"), test::JpegBytes(120)},
      {ContentType(0x03, "", {0x81, 0xEA}), Cat({TextHeader(0x8E, "hello.txt"), TextHeader(0xC0, "\"<t>"), x_header}),
       "Hello\r\nworld"},
      {{0x83}, {}, "no name"},
      {{0x83}, TextHeader(0x8E, "hello.txt"), "clash"},
      {{0x83}, TextHeader(0x8E, "../.."), "dots"},
  };
}

// Carries a reserved header that the relay must drop and log, plus a multipart/related type with
// type and start parameters.
Bytes SendReq() {
  Bytes reserved;
  Append(reserved, "X-ZintMMS-Content-Location");
  Append(reserved, "evil");
  Bytes related_params = {0x89};
  Append(related_params, "application/smil");
  related_params.push_back(0x8A);
  Append(related_params, "<s>");
  return Cat({{0x8C, 0x80}, TextHeader(0x98, "T-0001"), {0x8D, 0x92}, Date(kDate), {0x89, 0x01, 0x81},
              TextHeader(0x97, "+4917012345/TYPE=PLMN"), {0x96}, EncodedString(106, "Gr\xC3\xBC\xC3\x9F" "e"),
              {0x86, 0x80}, reserved, {0x84}, ContentType(0x33, "", related_params), Multipart(SendReqParts())});
}

// One iso-8859-1 byte plus '_', '?', '=' and "=?", characters an encoded word has to escape. The
// test expects decode_header to return the same bytes.
const std::string kLatinSubject = "Caf\xE9 a_b?c=d =?x?=";

Bytes RetrieveConf() {
  Bytes from_value = {0x80};
  Append(from_value, "+441234/TYPE=PLMN");
  // A multipart carried as the data of a part. It is written out as one part file.
  const Bytes nested = Multipart({{{0x83}, {}, "inner one"}, {{0x83}, TextHeader(0x8E, "inner.txt"), "inner two"}});
  return Cat({{0x8C, 0x84}, TextHeader(0x98, "R-2"), {0x8D, 0x91}, TextHeader(0x8B, "msg-id-1"), Date(kDate + 1),
              {0x89}, WithLength(from_value), TextHeader(0x97, "+449999/TYPE=PLMN"), {0x96},
              EncodedString(4, kLatinSubject), {0x84}, {0xA3},
              Multipart({{{0x83}, {}, "hi"}, {{0xA3}, TextHeader(0x8E, "nested"), std::string(nested.begin(), nested.end())}})});
}

// Each part is unnamed, so it is named "unk<number>". Part i holds "p<i>", so the last of 130 is
// unk130.txt with "p129".
Bytes ManyParts(size_t n) {
  std::vector<Entry> parts;
  for (size_t i = 0; i < n; ++i) parts.push_back({{0x83}, {}, "p" + std::to_string(i)});
  return Cat({{0x8C, 0x80}, TextHeader(0x98, "M"), {0x8D, 0x92}, {0x84, 0xA3}, Multipart(parts)});
}

std::string ReadFile(const std::string& path) {
  std::string out;
  EXPECT_TRUE(plat::ReadWholeFile(path, out)) << path;
  return out;
}

// A trailing piece without CR LF fails the test and is dropped.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// The value tshark shows after "name: " in its -V text, up to " (" or the
// line end; empty when absent.
std::string TsharkValue(const std::string& view, size_t from, const std::string& name) {
  // Finds the first line at or after from with tshark's four-space indent. The caller advances
  // from to the section of the PDU it wants.
  const size_t at = view.find("    " + name + ": ", from);
  if (at == std::string::npos) return "";
  // Skips the indent, the name and ": ". Example: "    X-Mms-MMS-Version: 1.2" gives "1.2", and
  // "m-send-req (0x80)" is cut to "m-send-req".
  const size_t start = at + 4 + name.size() + 2;
  const size_t end = view.find('\n', start);
  std::string value = view.substr(start, end - start);
  if (const size_t paren = value.find(" ("); paren != std::string::npos) value.resize(paren);
  return value;
}

// formatdate with usegmt gives the GMT form a header Date line uses. An empty string is returned
// when Python prints nothing.
std::string PythonHttpDate(uint32_t seconds) {
  const auto lines = common::test::SplitLines(common::test::RunPython(
      "import sys, email.utils\nprint(email.utils.formatdate(int(sys.argv[1]), usegmt=True))\n",
      {std::to_string(seconds)}));
  return lines.empty() ? "" : lines[0];
}

struct Decoded {
  std::vector<std::string> lines;
  std::string dir;
};

// Uses an empty account and fails the test when the header file could not be written.
Decoded Decode(const Bytes& pdu, const std::string& header_path, std::string_view sender = "",
               const std::vector<std::string>& recipients = {}, std::vector<std::string>* log = nullptr) {
  ParseOptions options;
  if (log != nullptr) options.debug_log = [log](const std::string& line) { log->push_back(line); };
  EXPECT_TRUE(ParseMMSMessageToFile(pdu, "", sender, recipients, header_path, options));
  return {Lines(ReadFile(header_path)), PartDirectory(header_path)};
}

TEST(MmsPduTest, HeaderFileAgreesWithTsharkAndPython) {
  common::test::TempDir dir;
  const std::vector<Bytes> pdus = {SendReq(), RetrieveConf()};
  const std::string view = test::TsharkView(pdus, dir.path());
  size_t at = 0;
  for (size_t i = 0; i < pdus.size(); ++i) {
    // Searching from at + 1 moves to the next PDU's section, so field i is read from PDU i's
    // dissection.
    at = view.find("MMS Message Encapsulation", at + 1);
    ASSERT_NE(at, std::string::npos);
    const Decoded d = Decode(pdus[i], dir.File("m" + std::to_string(i) + ".hdr"));
    ASSERT_GE(d.lines.size(), 5u);
    EXPECT_EQ(d.lines[0], "Message-type: " + TsharkValue(view, at, "X-Mms-Message-Type"));
    EXPECT_EQ(d.lines[1], "Transaction-id: " + TsharkValue(view, at, "X-Mms-Transaction-ID"));
    EXPECT_EQ(d.lines[2], "MMS-version: " + TsharkValue(view, at, "X-Mms-MMS-Version"));
    const std::string date = "Date: " + PythonHttpDate(kDate + static_cast<uint32_t>(i));
    EXPECT_NE(std::find(d.lines.begin(), d.lines.end(), date), d.lines.end()) << date;
  }
  std::vector<std::string> log;
  // With a caller sender and recipients, their lines come first and the PDU's own From and To
  // lines are gone. The expected list below shows this.
  const Decoded send = Decode(pdus[0], dir.File("send.hdr"), "+4917099", {"CC:+4917011", "+4917022"}, &log);
  const std::vector<std::string> expected = {
      "From: +4917099/TYPE=PLMN",
      "CC:+4917011",
      "To: +4917022",
      "Message-type: m-send-req",
      "Transaction-id: T-0001",
      "MMS-version: 1.2",
      "Date: " + PythonHttpDate(kDate),
      "Subject: Gr\xC3\xBC\xC3\x9F" "e",
      "Delivery-report: Yes",
      "Content-Type: application/vnd.wap.multipart.related; type=application/smil; start=<s>",
      "X-ZintMMS-Content-Location: send/s.smil;application/smil",
      "X-ZintMMS-Content-ID: <s>",
      "X-ZintMMS-Content-Location: send/pic.gif;image/jpeg",
      "X-ZintMMS-Content-ID: <img1>",
      "X-ZintMMS-Content-Location: send/img10.jpg;image/jpeg",
      "X-ZintMMS-Content-ID: <img10>",
      "X-ZintMMS-Content-Location: send/hello.txt;text/plain;charset=utf-8",
      "X-ZintMMS-Content-ID: <t>",
      "X-ZintMMS-Content-Header: X-Note: a b",
      "X-ZintMMS-Content-Location: send/unk5.txt;text/plain",
      "X-ZintMMS-Content-Location: send/hello1.txt;text/plain",
      "X-ZintMMS-Content-Location: send/unk7.txt;text/plain",
  };
  EXPECT_EQ(send.lines, expected);
  // Part files hold their bytes exactly; tshark saw the same sizes.
  const std::vector<Entry> parts = SendReqParts();
  const char* names[] = {"s.smil", "pic.gif", "img10.jpg", "hello.txt", "unk5.txt", "hello1.txt", "unk7.txt"};
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string data = ReadFile(send.dir + "/" + names[i]);
    if (i == 0) continue;  // the SMIL part is rewritten below
    EXPECT_EQ(data, parts[i].data) << names[i];
  }
  EXPECT_NE(view.find("image/jpeg (300 bytes)"), std::string::npos);
  // SMIL: whole references only.
  EXPECT_EQ(ReadFile(send.dir + "/s.smil"),
            "<smil><body><par><img src=\"pic.gif\"/><img src=\"img10.jpg\"/><text src=\"hello.txt\"/></par></body></smil>");
  // One line for each pair the SMIL used (the pair of the SMIL part itself it did not).
  std::vector<std::string> replaced;
  for (const std::string& line : log) {
    if (line.find("SMIL") != std::string::npos) replaced.push_back(line);
  }
  EXPECT_EQ(replaced, (std::vector<std::string>{"Replaced cid reference in SMIL file:  cid:img1=pic.gif",
                                                "Replaced cid reference in SMIL file:  cid:img10=img10.jpg",
                                                "Replaced cid reference in SMIL file:  cid:t=hello.txt"}));
  // Exactly one file per part, so no stray or temporary files are left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(send.dir), {}), 7);

  // An iso-8859-1 subject as an encoded word that decode_header reads back.
  const Decoded conf = Decode(pdus[1], dir.File("m1.hdr"));
  std::string subject;
  for (const std::string& l : conf.lines) {
    if (l.rfind("Subject: ", 0) == 0) subject = l.substr(9);
  }
  ASSERT_FALSE(subject.empty());
  const auto back = common::test::SplitLines(common::test::RunPython(
      "import sys\nfrom email.header import decode_header\n"
      "parts = decode_header(sys.argv[1])\n"
      "print(len(parts), b''.join(p for p, c in parts).hex(), parts[0][1])\n",
      {subject}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], "1 " + common::test::ToHex(kLatinSubject) + " iso-8859-1");
}

TEST(MmsPduTest, CountsTruncationAndStaleFiles) {
  common::test::TempDir dir;
  // 130 parts: the count is a uintvar of two octets.
  const Bytes many = ManyParts(130);
  test::TsharkView({many}, dir.path());
  const Decoded d = Decode(many, dir.File("many.hdr"));
  EXPECT_EQ(std::count_if(d.lines.begin(), d.lines.end(),
                          [](const std::string& l) { return l.rfind("X-ZintMMS-Content-Location:", 0) == 0; }),
            130);
  EXPECT_EQ(ReadFile(d.dir + "/unk130.txt"), "p129");

  // Decoding again over an older, longer header file leaves none of it.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir.File("old.hdr"), std::string(100000, 'x') + "\r\n"));
  const Decoded again = Decode(RetrieveConf(), dir.File("old.hdr"));
  for (const std::string& l : again.lines) EXPECT_EQ(l.find("xxx"), std::string::npos);

  // Every cut of a PDU decodes as far as it goes and stays in its directory.
  const Bytes full = SendReq();
  // Every prefix, from empty to whole, goes in its own directory. Only "c.hdr" and the part
  // directory "c" may appear, and every cut must still return true.
  for (size_t n = 0; n <= full.size(); ++n) {
    common::test::TempDir cut_dir;
    const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
    std::vector<std::string> log;
    Decode(cut, cut_dir.File("c.hdr"), "", {}, &log);
    for (const auto& entry : std::filesystem::directory_iterator(cut_dir.path())) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "c.hdr" || name == "c") << n << ": " << name;
    }
  }
}

TEST(MmsPduTest, NamesAndReferences) {
  const auto ext = [](std::string_view t) { return common::GetExtensionForContentType(t); };
  struct Case {
    std::string name, id, type;
    std::string expected;
    bool mail = false;  // a mail's part: only letters, digits, ".", "-" and "_" of the id
  } const cases[] = {
      {"D:\\x\\pic.gif", "", "image/gif", "pic.gif"},
      {"\"<a/b/c.txt>\"", "", "text/plain", "c.txt"},
      {"", "<img1>", "image/jpeg", "img1.jpg"},
      {"", "<x.png>", "image/jpeg", "x.png"},
      {"", "", "image/jpeg", "unk3.jpg"},
      {"..", "", "text/plain", "unk3.txt"},
      {"dir/.", "", "text/plain", "unk3.txt"},
      {"a|b*c?\r\n", "", "text/plain", "a-b-c---"},
      {"", "<\"My Pic!\">", "image/jpeg", "MyPic.jpg", true},
      {"", "<a/../b_c-1>", "image/jpeg", "a..b_c-1", true},
      {"", "<!?*>", "image/jpeg", "unk3.jpg", true},
      {"", "<...>", "image/jpeg", "unk3.jpg", true},
      {"dir/My Pic!.jpg", "<x>", "image/jpeg", "My Pic!.jpg", true},
  };
  for (const Case& c : cases) {
    MmsPart part;
    part.number = 3;
    part.name = c.name;
    part.content_id = c.id;
    part.content_type = c.type;
    EXPECT_EQ(PartFileName(part, ext, c.mail), c.expected) << c.name << c.id;
  }
  // Three references match, including the quoted upper-case one. "cid:img1x" is one whole
  // reference that no pair names, so it stays.
  std::string smil = "cid:img1 cid:img10 \"cid:IMG1\" cid:img1x";
  EXPECT_EQ(RewriteSmilReferences(smil, {{"cid:img1", "a.jpg"}, {"cid:img10", "b.jpg"}}), 3u);
  EXPECT_EQ(smil, "a.jpg b.jpg \"a.jpg\" cid:img1x");
}

TEST(MmsPduTest, HostileTextStaysInItsLine) {
  Bytes reserved;
  Append(reserved, "X-ZintMMS-Received-From-VASP");
  Append(reserved, "x");
  Bytes app;
  Append(app, "X-App\r\nInjected");
  Append(app, "v\r\nFrom: evil");
  // CR and LF are placed in the transaction id, the subject, an application header's name and
  // value, the content-type parameters, the part name and the content id. Each must stay inside
  // its own line.
  const Bytes pdu = Cat({{0x8C, 0x80}, TextHeader(0x98, "T\r\nFrom: evil"), {0x96}, EncodedString(4, "a\r\nb"),
                         reserved, app, {0x84}, ContentType(0x23, "", Cat({{0x81, 0x83}, [] { Bytes b; Append(b, "n\r\nX"); Append(b, "v\n"); return b; }()})),
                         Multipart({{{0x83}, Cat({TextHeader(0x8E, "a\r\nb.txt"), TextHeader(0xC0, "\"<i\nd>")}), "x"}})});
  common::test::TempDir dir;
  std::vector<std::string> log;
  const Decoded d = Decode(pdu, dir.File("h.hdr"), "", {}, &log);
  for (const std::string& l : d.lines) {
    EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
    EXPECT_NE(l.rfind("From:", 0), 0u) << l;
    EXPECT_NE(l.rfind("X-ZintMMS-Received", 0), 0u) << l;
  }
  EXPECT_NE(std::find(log.begin(), log.end(), "Dropped reserved header X-ZintMMS-Received-From-VASP"), log.end());
  // The subject's CR LF survives only as Q-encoded octets.
  EXPECT_NE(std::find(d.lines.begin(), d.lines.end(), "Subject: =?iso-8859-1?Q?a=0D=0Ab?="), d.lines.end());
}

// Writes the fixtures as the fuzzer's seeds (one per codec that reads
// them) into ZINT_FUZZ_SEED_DIR. A tool, not a check: run it with
// --gtest_also_run_disabled_tests and the variable set.
TEST(MmsPduTest, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("ZINT_FUZZ_SEED_DIR");
  if (dir == nullptr) GTEST_FAIL() << "ZINT_FUZZ_SEED_DIR not set";
  const std::pair<const char*, Bytes> pdus[] = {{"send_req", SendReq()}, {"retrieve_conf", RetrieveConf()},
                                                {"parts_130", ManyParts(130)}};
  for (const auto& [name, pdu] : pdus) {
    // The first octet picks the codec the fuzz check runs, and the rest is that codec's input.
    auto write = [&](uint8_t target, const std::string& suffix, const Bytes& input) {
      std::string data(1, static_cast<char>(target));
      data.append(input.begin(), input.end());
      ASSERT_TRUE(common::test::WriteFile(std::string(dir) + "/" + name + suffix, data));
    };
    write(0, "_pdu", pdu);
    write(1, "_block", pdu);
    Bytes field;
    // The content-type field is located by searching for its bytes in the PDU, and the body starts
    // right after the first match.
    ASSERT_TRUE(common::FindMmsHeader(pdu, 0x84, field));
    write(2, "_content_type", field);
    const size_t body_at = std::search(pdu.begin(), pdu.end(), field.begin(), field.end()) - pdu.begin() + field.size();
    Bytes entry;
    // A multipart entry: uintvar header length (the field without its first octet), uintvar data
    // length, the header bytes, then the body.
    common::EncodeUintvar(static_cast<uint32_t>(field.size() - 1), entry);
    common::EncodeUintvar(static_cast<uint32_t>(pdu.size() - body_at), entry);
    entry.insert(entry.end(), field.begin() + 1, field.end());
    entry.insert(entry.end(), pdu.begin() + static_cast<long>(body_at), pdu.end());
    write(3, "_mime", entry);
    write(4, "_form", entry);
  }
}

}  // namespace
}  // namespace relay
