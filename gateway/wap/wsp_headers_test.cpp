// Tests of the WSP header encoders: header lines and the octets they give,
// the line walker, the value encoders, and tshark's WSP dissector reading
// push PDUs made of our headers.
#include "gateway/wap/wsp_headers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "common/strings/log.h"
#include "common/text_test_tools.h"
#include "gateway/wap/wsp_headers_fuzz_check.h"

namespace gw {
namespace {

// Writes each byte as two uppercase hex digits, so every expected octet string below is written in
// uppercase hex.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char pair[3];
  for (uint8_t b : bytes) {
    snprintf(pair, sizeof pair, "%02X", b);
    hex += pair;
  }
  return hex;
}

// The hex of the raw bytes of a text, used to spell out the expected text-form and Text-string
// octets.
std::string HexOfText(std::string_view text) {
  return Hex(std::vector<uint8_t>(text.begin(), text.end()));
}

// Encodes into an empty buffer at the given encoding version, so the result holds only what the
// lines themselves produce.
std::string Headers(std::string_view text, int version = kWspEncodingVersion13) {
  std::vector<uint8_t> out;
  WspEncodeHeaders(text, out, version);
  return Hex(out);
}

// Log lines of the encoders, to see that a refused header is reported.
std::vector<std::string> g_log;
// Keeps each log line as "tag: text" in g_log; the tests clear g_log before each check and count
// what arrived.
void CollectLog(const char* tag, const char* text) { g_log.push_back(std::string(tag) + ": " + text); }

// Worked examples: "max-age=3600" is 88, Value-length 04, directive 82, then Long-integer 02 0E10
// (3600 is 0x0E10); a 40-byte realm needs Value-length 42 (80, 40 bytes, NUL), over 30, so it is
// 1F 2A; "bytes 100-199/1000" is BE 03 64 87 68, since 1000 is 7*128+104, giving the uintvar 87
// 68; the 1994 date is 784111777 seconds, 2EBC98A1.
TEST(WspHeaders, LinesAndTheirOctets) {
  struct Case {
    std::string line;
    std::string hex;
  };
  const std::string realm40(40, 'r');
  const Case cases[] = {
      {"Push-Flag: 1", "B481"},
      {"Push-Flag: 7", "B487"},
      {"push-flag:127", "B4FF"},
      {"X-WAP-Application-ID: x-wap-application:mms.ua", "AF84"},
      {"X-WAP-Application-ID: X-WAP-Application:PUSH.SIA", "AF81"},
      {"X-WAP-Application-ID: 0xC8", "AF01C8"},
      {"X-WAP-Application-ID: 0x0", "AF00"},
      {"X-WAP-Application-ID: 0", "AF3000"},
      {"X-WAP-Application-ID: 126", "AFFE"},
      {"X-WAP-Application-ID: 127", "AF017F"},
      {"X-WAP-Application-ID: x-my:app", "AF" + HexOfText("x-my:app") + "00"},
      {"X-WAP-Application-ID: \xC3\xA9", "AF7FC3A900"},
      {"Cache-Control: max-age=3600", "880482020E10"},
      {"Cache-Control: no-cache, max-age=0", "8880"},
      {"Cache-Control: max-age=127", "880282FF"},
      {"Cache-Control: Max-Stale=128", "8803830180"},
      {"Cache-Control: min-fresh=", "88028480"},
      {"Cache-Control: s-maxage= 5", "88028B85"},
      {"Cache-Control: must-revalidate", "8889"},
      {"Cache-Control: foo", ""},
      {"WWW-Authenticate: Basic realm=\"abc\"", "AD0580616263" "00"},
      {"Proxy-Authenticate: basic Realm='a b'", "A00580612062" "00"},
      {"WWW-Authenticate: Basic xyz", "AD058078797A00"},
      {"WWW-Authenticate: Basic realm=\"" + realm40 + "\"", "AD1F2A80" + HexOfText(realm40) + "00"},
      {"WWW-Authenticate: Digest realm=\"abc\"", ""},
      {"Content-Range: bytes 0-99/*", "BE020080"},
      {"Content-Range: bytes 100-199/1000", "BE03648768"},
      {"Content-Range: bytes 0-99", ""},
      {"Content-Range: bytes -99/100", ""},
      {"Content-Range: bytes 0-99/x", ""},
      {"Date: Sun, 06 Nov 1994 08:49:37 GMT", "92042EBC98A1"},
      {"Date: Sun Nov  6 08:49:37 1994", "92042EBC98A1"},
      {"Expires: Sunday, 06-Nov-94 08:49:37 GMT", "94042EBC98A1"},
      {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", "97042EBC98A1"},
      {"Last-modified: Sun, 06 Nov 1994 08:49:37 GMT", "9D042EBC98A1"},
      {"Pragma: no-cache", "9F80"},
      {"Pragma: x", ""},
      {"Accept-ranges: bytes", "8481"},
      {"Accept-ranges: none", ""},
      {"ETag: \"v1\"", "93227631" "2200"},
      {"Location: http://a/", "9C" + HexOfText("http://a/") + "00"},
      {"Location: \xC3\xA9t\xC3\xA9", "9C7FC3A974C3A900"},
      {"Location: \x7F", "9C7F7F00"},
      {"Content-base: x", "8A7800"},
      // A TAB or control byte before a value would read as a Value-length.
      {"Location:\t\x01x", "9C7800"},
      {"Referer: x", "A47800"},
      {"X-WAP-Content-URI: x", "B07800"},
      // The spelling handsets have always been sent B1 for; the correct one
      // goes in text form.
      {"X-WAP-Inititator-URI: http://a", "B1" + HexOfText("http://a") + "00"},
      {"X-WAP-Initiator-URI: http://a",
       HexOfText("X-WAP-Initiator-URI") + "00" + HexOfText("http://a") + "00"},
      {"Content-Type: text/plain", ""},
      {"Content-Length: 5", HexOfText("Content-Length") + "00" + "3500"},
      {"Set-Cookie: a=b", HexOfText("Set-Cookie") + "00" + HexOfText("a=b") + "00"},
      {"X-Foo : \xC3\xA9", HexOfText("X-Foo") + "00" + "7FC3A900"},
      {"J-Bar:", HexOfText("J-Bar") + "00" + "00"},
      {"X-Foo:\t\x0B" "bar", HexOfText("X-Foo") + "00" + HexOfText("bar") + "00"},
      // Pre-encoded octets.
      {"AF84", "AF84"},
      {"Bad", "BA"},
      {"abc", "AB"},
      // Lines that cannot be headers.
      {"NoColonHere", ""},
      {": value", ""},
      {"My Header: value", ""},
      {"\xC3\xA9t\xC3\xA9: value", ""},
  };
  // Each line is encoded on its own, and the line is shown when its octets differ.
  for (const Case& c : cases) {
    EXPECT_EQ(Headers(c.line), c.hex) << c.line;
  }
}

// Every line here has a number that cannot be written; it must produce no octets and exactly one
// log line that contains "header left out". A date in 2107 lies past the range of 32-bit seconds.
TEST(WspHeaders, RefusedNumbersWriteNothingAndAreLogged) {
  const char* lines[] = {
      "Push-Flag: 200",
      "Push-Flag: 128",
      "Push-Flag: -1",
      "Cache-Control: max-age=4294967296",
      "X-WAP-Application-ID: 4294967296",
      "X-WAP-Application-ID: 0x100000000",
      "Content-Range: bytes 4294967296-1/*",
      "Date: Sat, 01 Jan 2107 00:00:00 GMT",
  };
  // The sink is installed only for this test and is reset at the end, so other tests do not write
  // into g_log.
  common::SetLogSink(CollectLog);
  for (const char* line : lines) {
    g_log.clear();
    EXPECT_EQ(Headers(line), "") << line;
    ASSERT_EQ(g_log.size(), 1u) << line;
    EXPECT_NE(g_log[0].find("header left out"), std::string::npos) << g_log[0];
  }
  // The unknown length "*" came with encoding version 1.3; before it the
  // entity length is a plain uintvar.
  g_log.clear();
  // At version 2 the unknown length "*" cannot be written, so the line is refused and logged.
  EXPECT_EQ(Headers("Content-Range: bytes 0-99/*", 2), "");
  EXPECT_EQ(g_log.size(), 1u);
  // Below version 3 the octet is 90 rather than BE: Value-length 03, first 00, length 1000 as 87
  // 68.
  EXPECT_EQ(Headers("Content-Range: bytes 0-99/1000", 2), "9003008768");
  common::SetLogSink(nullptr);
}

// One line for each way a line can end, and blanks at the start of a line are skipped; the result
// is one header per line, in order.
TEST(WspHeaders, LineBreaks) {
  // CR LF, a lone LF, a lone CR, empty lines and leading blanks.
  EXPECT_EQ(Headers("Push-Flag: 1\r\nPush-Flag: 2\nPush-Flag: 3\rPush-Flag: 4\r\n\r\n \t Pragma: "
                    "no-cache\r\n"),
            "B481B482B483B4849F80");
  // The text ends at a NUL; nothing after it is read.
  EXPECT_EQ(Headers(std::string_view("AF84\0Push-Flag: 1", 17)), "AF84");
  // Empty text, and text made only of line breaks and blanks, produce nothing.
  EXPECT_EQ(Headers(""), "");
  EXPECT_EQ(Headers("\r\n \r\n"), "");
  // Appends to what the buffer holds.
  std::vector<uint8_t> out = {0x01, 0x06};
  // The bytes already in the buffer stay in front of the new header.
  WspEncodeHeaders("Push-Flag: 1", out);
  EXPECT_EQ(Hex(out), "0106B481");
}

// Each value goes through all three integer encoders. 65535 as a uintvar is 83 FF 7F, because
// 3*16384 + 127*128 + 127 = 65535. 128 is the first value that no longer fits a Short-integer, so
// Integer-value switches to a Long-integer.
TEST(WspHeaders, ValueEncoders) {
  struct IntCase {
    uint32_t value;
    const char* uintvar;
    const char* long_integer;
    const char* integer;
  };
  const IntCase ints[] = {
      {0, "00", "0100", "80"},
      {127, "7F", "017F", "FF"},
      {128, "8100", "0180", "0180"},
      {65535, "83FF7F", "02FFFF", "02FFFF"},
      {0xFFFFFFFF, "8FFFFFFF7F", "04FFFFFFFF", "04FFFFFFFF"},
  };
  for (const IntCase& c : ints) {
    std::vector<uint8_t> u, l, i;
    WspEncodeUintvar(c.value, u);
    WspEncodeLongInteger(c.value, l);
    WspEncodeInteger(c.value, i);
    EXPECT_EQ(Hex(u), c.uintvar) << c.value;
    EXPECT_EQ(Hex(l), c.long_integer) << c.value;
    EXPECT_EQ(Hex(i), c.integer) << c.value;
  }

  struct TextCase {
    std::string text;
    std::string hex;
  };
  // 27 ASCII letters and one two-octet letter: 29 octets, length 31.
  const std::string accented = std::string(27, 'a') + "\xC3\xA9";
  // The UTF-8 cases count the quote in their length: EA 7F C3 A9 00 is 5 octets.
  const TextCase texts[] = {
      {"abc", "61626300"},
      {"", "00"},
      {"a\xC3\xA9", "05EA61C3A900"},
      {"\xC3\xA9", "05EA7FC3A900"},
      // A control byte first would read as a Value-length.
      {"\tab", "05EA09616200"},
      // A first 0x7F would be dropped as the quote.
      {"\x7F" "a", "7F7F6100"},
      {accented, "1F1FEA" + HexOfText(accented) + "00"},
      {std::string("ab\0cd", 5), "616200"},
  };
  for (const TextCase& c : texts) {
    std::vector<uint8_t> out;
    WspEncodeStringValue(c.text, out);
    EXPECT_EQ(Hex(out), c.hex) << c.text;
  }
}

// Each header text in a Push PDU of its own (UDP 9200 -> 2948 on loopback,
// written by text2pcap), decoded by tshark's WSP dissector: every header is
// shown as expected and nothing is malformed or flagged.
TEST(WspHeaders, TsharkReadsOurHeaders) {
  struct Case {
    std::string headers;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"Push-Flag: 1\r\nX-WAP-Application-ID: x-wap-application:mms.ua\r\n"
       "Cache-Control: max-age=3600\r\nContent-Range: bytes 0-99/*",
       {"Push-Flag:  (Initiator URI authenticated)\n",
        "X-Wap-Application-Id: x-wap-application:mms.ua\n",
        "Cache-Control: max-age=3600 seconds\n",
        "Content-Range: first-byte-pos=0; entity-length=unknown\n"}},
      {"Push-Flag: 7\nCache-Control: no-cache, max-age=0\rContent-Range: bytes 100-199/1000",
       {"Push-Flag:  (Initiator URI authenticated) (Content trusted) (Last push message)\n",
        "Cache-Control: no-cache\n", "Content-Range: first-byte-pos=100; entity-length=1000\n"}},
      {"Date: Sun Nov  6 08:49:37 1994\r\nExpires: Sunday, 06-Nov-94 08:49:37 GMT\r\n"
       "Last-modified: Sun, 06 Nov 1994 08:49:37 GMT",
       {"Date: Nov  6, 1994 08:49:37 UTC\n", "Expires: Nov  6, 1994 08:49:37 UTC\n",
        "Last-Modified: Nov  6, 1994 08:49:37 UTC\n"}},
      {"WWW-Authenticate: Basic realm=\"abc\"\r\nProxy-Authenticate: Basic realm='" +
           std::string(60, 'r') + "'",
       {"Www-Authenticate: basic; realm=abc\n",
        "Proxy-Authenticate: basic; realm=" + std::string(60, 'r') + "\n"}},
      {"X-WAP-Inititator-URI: http://a/\r\nX-WAP-Initiator-URI: http://b/\r\n"
       "Location: \xC3\xA9t\xC3\xA9\r\nETag: \"v1\"\r\nX-Foo: bar\r\nContent-Length: 5",
       {"Initiator-Uri: http://a/\n", "X-WAP-Initiator-URI: http://b/\n", "Location: ",
        "ETag: \"v1\"\n", "X-Foo: bar\n", "Content-Length: 5\n"}},
      {"Pragma: no-cache\r\nAccept-ranges: bytes\r\nAF84",
       {"Pragma: no-cache\n", "Accept-Ranges: bytes\n",
        "X-Wap-Application-Id: x-wap-application:mms.ua\n"}},
  };

  // Collects every PDU in text2pcap's input format so that all of them go into one capture.
  std::string dump;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<uint8_t> headers;
    WspEncodeHeaders(cases[i].headers, headers);
    // Transaction id, Push, headers length, text/plain, a body.
    std::vector<uint8_t> pdu = {static_cast<uint8_t>(i + 1), 0x06};
    // The headers length counts the content-type octet 83 as well as the headers, hence the +1.
    WspEncodeUintvar(static_cast<uint32_t>(headers.size() + 1), pdu);
    pdu.push_back(0x83);
    pdu.insert(pdu.end(), headers.begin(), headers.end());
    // A one-byte body after the headers, so the dissector finds the end of the headers.
    pdu.push_back('x');
    dump += common::test::Text2PcapPacket(pdu);
  }
  common::test::TempDir dir;
  // An empty path means the temporary directory could not be made.
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(common::test::WriteFile(dir.File("pdus.txt"), dump));
  // text2pcap wraps each packet in IPv4 and UDP from port 9200 to port 2948 on loopback.
  const common::test::RunResult made =
      common::test::RunCommand("text2pcap -q -4 127.0.0.1,127.0.0.1 -u 9200,2948 '" +
                               dir.File("pdus.txt") + "' '" + dir.File("pdus.pcap") + "'");
  ASSERT_EQ(made.exit_code, 0) << "text2pcap failed";
  // -d makes tshark decode port 2948 as WSP, and -V prints the full decode tree; stderr is
  // discarded so that only the decode is searched.
  const common::test::RunResult decoded = common::test::RunCommand(
      "tshark -r '" + dir.File("pdus.pcap") + "' -d udp.port==2948,wsp -V 2>/dev/null");
  ASSERT_EQ(decoded.exit_code, 0) << "tshark failed";

  // The verbose text of each frame begins with "Frame N:".
  std::vector<std::string> frames;
  // Each frame runs up to the next line that starts with "Frame ". A search from pos+1 skips the
  // current frame's own heading, and the last frame takes the rest of the output.
  for (size_t pos = decoded.output.find("Frame "); pos != std::string::npos;) {
    const size_t next = decoded.output.find("\nFrame ", pos + 1);
    frames.push_back(decoded.output.substr(pos, next == std::string::npos ? next : next - pos));
    pos = next == std::string::npos ? next : next + 1;
  }
  // The counts must match so that frame i can be paired with case i.
  ASSERT_EQ(frames.size(), std::size(cases));
  for (size_t i = 0; i < frames.size(); ++i) {
    // The search starts at the Headers subtree, so text elsewhere in the frame cannot satisfy the
    // expectations.
    const size_t start = frames[i].find("    Headers\n");
    ASSERT_NE(start, std::string::npos) << frames[i];
    const std::string headers = frames[i].substr(start);
    SCOPED_TRACE(cases[i].headers + "\n" + headers);
    size_t pos = 0;
    // pos moves past each match, so the shown strings must appear in the order listed, not just
    // somewhere in the frame.
    for (const std::string& shown : cases[i].shown) {
      const size_t at = headers.find(shown, pos);
      EXPECT_NE(at, std::string::npos) << shown;
      if (at != std::string::npos) pos = at + shown.size();
    }
    // Expert Info or Malformed anywhere in the frame means the dissector disagreed with our
    // octets.
    EXPECT_EQ(frames[i].find("Expert Info"), std::string::npos);
    EXPECT_EQ(frames[i].find("Malformed"), std::string::npos);
  }
}

// The fuzzer's corpus through the harness's checks, so a fixed fault stays
// fixed.
TEST(WspHeaders, FuzzCorpusKeepsTheProperties) {
  // Any input in the corpus whose checks return a fault text fails the test, and that text is
  // shown.
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckWspHeadersOnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_WAP_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace gw
