// Tests of the push PDU builder: bodies by encoding, the content-type field
// with its parameters and the SEC/MAC of each PIN kind (MACs judged by
// openssl dgst), headers and application ids, the capacity, the hex headers
// of BuildWapPushHeaders under the [ORVIK] settings, and tshark's WSP
// dissector reading whole PDUs.
#include "gateway/wap/push_pdu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/text_test_tools.h"
#include "gateway/core/settings.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wbxml_test_tools.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

using test::HexBytes;

constexpr char kNapdef[] =
    R"(<wap-provisioningdoc><characteristic type="NAPDEF"><parm name="NAME" value="x"/>)"
    R"(</characteristic></wap-provisioningdoc>)";
constexpr char kNapdefWbxml[] = "03 0B 6A 00 45 C6 55 01 87 07 06 03 78 00 01 01 01";

std::vector<std::string> g_log;
void CatchLog(const char*, const std::string& text) { g_log.push_back(text); }

// Spaced hex of a text, without a NUL.
std::string SpacedHex(std::string_view text) {
  return HexBytes(std::vector<uint8_t>(text.begin(), text.end()));
}

// The bytes of spaced hex ("03 0B").
std::vector<uint8_t> BytesOfHex(std::string_view spaced) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < spaced.size(); i += 3) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(spaced.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Unspaced upper-case hex of a text, as BuildWapPushHeaders writes it.
std::string UpperHex(std::string_view text) {
  std::string hex;
  for (char c : text) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

class PushPduTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    pradlo::SMSIniSetFilename(dir_.File("ORVIK.INI"));
    g_log.clear();
    SetWapLogSinkForTest(CatchLog);
  }
  void TearDown() override { SetWapLogSinkForTest(nullptr); }

  // Replaces [ORVIK] of ORVIK.INI with the lines given and loads them as
  // the gateway does at start.
  void Settings(const std::string& lines) {
    std::ofstream(dir_.File("ORVIK.INI")) << "[ORVIK]\n" << lines;
    GlobalSettings settings;
    LoadGlobalSettings(settings);
    SetGlobalSettings(settings);
  }

  // The PDU as spaced hex with the transaction id 0x42, or "error: ...".
  static std::string Build(WapPushRequest request) {
    request.transaction_id = 0x42;
    std::vector<uint8_t> pdu;
    std::string error;
    if (!CreateWAPPushBinary(request, pdu, error)) {
      return "error: " + error + (pdu.empty() ? "" : " (pdu not empty)");
    }
    return HexBytes(pdu);
  }

  // HMAC-SHA1 of data under the key as openssl dgst prints it, upper case.
  std::string OpensslMac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
    const std::string file = dir_.File("mac.data");
    EXPECT_TRUE(common::test::WriteFile(file, std::string(data.begin(), data.end())));
    std::string key_hex;
    for (uint8_t b : key) {
      char pair[3];
      snprintf(pair, sizeof pair, "%02x", b);
      key_hex += pair;
    }
    const common::test::RunResult run = common::test::RunCommand(
        "openssl dgst -sha1 -mac HMAC -macopt hexkey:" + key_hex + " -r '" + file + "'");
    EXPECT_EQ(run.exit_code, 0) << "openssl dgst failed";
    std::string mac = run.output.substr(0, run.output.find(' '));
    for (char& c : mac) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return mac;
  }

  common::test::TempDir dir_;
};

TEST_F(PushPduTest, BodiesByEncoding) {
  struct Case {
    std::string content_type;
    std::string content;
    PushContentEncoding encoding;
    std::string want;
  };
  const Case cases[] = {
      // Non-hex characters are skipped even inside a pair; the odd digit goes.
      {"text/html", "0A 1b-2", PushContentEncoding::kHex, "42 06 01 82 0A 1B"},
      {"text/plain", "Hi", PushContentEncoding::kText, "42 06 01 83 48 69"},
      // The body ends at a NUL.
      {"text/plain", std::string("Hi\0there", 8), PushContentEncoding::kText, "42 06 01 83 48 69"},
      // The textual type becomes application/vnd.wap.sic (0x2E).
      {"text/vnd.wap.si", "<si><indication>a</indication></si>", PushContentEncoding::kXml,
       "42 06 01 AE 02 05 6A 00 45 46 03 61 00 01 01"},
      {"text/vnd.wap.connectivity-xml", kNapdef, PushContentEncoding::kXml,
       std::string("42 06 01 B6 ") + kNapdefWbxml},
      // A type not in the table goes as text.
      {"application/x-mine", "", PushContentEncoding::kHex,
       "42 06 13 " + test::HexText("application/x-mine")},
  };
  for (const Case& c : cases) {
    WapPushRequest request;
    request.content_type = c.content_type;
    request.content = c.content;
    request.encoding = c.encoding;
    EXPECT_EQ(Build(request), c.want) << c.content;
  }
}

TEST_F(PushPduTest, XmlDocumentKinds) {
  struct Case {
    std::string content_type;
    std::string xml;
    std::string want;  // the start of the PDU, or the error
  };
  const Case cases[] = {
      // "<si>" in a comment of an SL: the markers are tried in table order,
      // so it compiles as an SI (public id 05) and the SL type (0x2F) is kept.
      {"text/vnd.wap.sl", R"(<sl href="http://a/"/><!-- <si> -->)",
       "42 06 01 AF 02 05 6A"},
      {"text/vnd.wap.sl", R"(<sl href="http://a/"/>)", "42 06 01 B0 02 06 6A"},
      {"TEXT/VND.WAP.CO", R"(<co><invalidate-object uri="http://a/"/></co>)",
       "42 06 01 B2 02 07 6A"},
      // Any other type is kept as given, even for a compiled document.
      {"application/vnd.wap.connectivity-wbxml", kNapdef, "42 06 01 B6 03 0B"},
      // The markers ignore case, the compilers do not: no body, no push.
      {"text/vnd.wap.si", "<SI><indication>a</indication></SI>",
       "error: XML Content Not Recognised"},
      {"text/vnd.wap.si", R"(<si x="1"><indication>a</indication></si>)",
       "error: XML Content Not Recognised"},
      {"text/vnd.wap.si", "<foo/>", "error: XML Content Not Recognised"},
      {"text/vnd.wap.si", "", "error: XML Content Not Recognised"},
  };
  for (const Case& c : cases) {
    WapPushRequest request;
    request.content_type = c.content_type;
    request.content = c.xml;
    request.encoding = PushContentEncoding::kXml;
    const std::string got = Build(request);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.xml << "\n" << got;
  }
}

TEST_F(PushPduTest, ContentTypeParameters) {
  struct Case {
    std::string content_type;
    std::string field;  // the content-type field after the headers length
  };
  const Case cases[] = {
      {"text/plain; charset=utf-8", "03 83 81 EA"},
      // Blanks before ";" and around "=" values; an unknown charset is left out.
      {"text/plain ;charset=klingon", "83"},
      // A quoted value keeps its blank, and the parameters after it are read.
      {"text/plain; name=\"a b\"; charset='utf-8'", "08 83 85 61 20 62 00 81 EA"},
      {"text/plain; filename=x.txt; start=<p1>",
       "0E 83 86 78 2E 74 78 74 00 8A 3C 70 31 3E 00"},
      {"application/vnd.wap.multipart.related; type=application/smil",
       "13 B3 89 " + test::HexText("application/smil")},
      {"application/vnd.wap.multipart.related; type=text/plain", "03 B3 89 83"},
      // Untyped: the name less its trailing blanks; empty values, names
      // without "=" and names that are not tokens are left out.
      {"text/plain; level = 1; empty=; novalue; =x; caf\xC3\xA9=1", "09 83 6C 65 76 65 6C 00 31 00"},
      // A value starting with a byte from 0x80 gets the text quote.
      {"text/plain; name=\xC3\xA9", "06 83 85 7F C3 A9 00"},
      // Longer than 30: the 0x1F form.
      {"text/plain; name=" + std::string(40, 'n'), "1F 2B 83 85 " + SpacedHex(std::string(40, 'n')) + " 00"},
  };
  for (const Case& c : cases) {
    WapPushRequest request;
    request.content_type = c.content_type;
    const std::string got = Build(request);
    EXPECT_EQ(got.substr(0, 6), "42 06 ") << c.content_type;
    // Skip the one-octet headers length.
    EXPECT_EQ(got.substr(9), c.field) << c.content_type;
  }
}

TEST_F(PushPduTest, BadContentTypes) {
  for (const std::string type : {"", " ; charset=utf-8", "text plain", "\x01text"}) {
    WapPushRequest request;
    request.content_type = type;
    EXPECT_EQ(Build(request), "error: Invalid content type") << type;
  }
  // Only 499 characters are read: a parameter past them is not there.
  WapPushRequest request;
  const std::string type = "text/plain;x=" + std::string(486, 'v') + ";charset=utf-8";
  request.content_type = type;
  const std::string got = Build(request);
  EXPECT_EQ(got.find("81 EA"), std::string::npos);
  EXPECT_NE(got.find(SpacedHex(std::string(486, 'v')) + " 00"), std::string::npos);
}

TEST_F(PushPduTest, PinKinds) {
  struct Case {
    std::string pin;
    std::string pin_type;
    uint8_t sec;
    std::string key_hex;  // spaced; what openssl is given
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"1234", "USERPIN", 0x81, "31 32 33 34", {}},
      // Any type other than the two network kinds is a user PIN.
      {"262011234567890", "whatever", 0x81, SpacedHex("262011234567890"), {}},
      {"262011234567890", "NETWPIN", 0x80, "29 26 10 21 43 65 87 09",
       {"Encoded IMSI is 2926102143658709"}},
      {"262011234567890:1234", "netwpin", 0x82, "29 26 10 21 43 65 87 09 31 32 33 34",
       {"Encoded IMSI is 2926102143658709", "Encoded IMSI is 292610214365870931323334"}},
      // 14 digits: even, so 0x1 in the first octet and 0xF at the end.
      {"26201123456789", "NETWPIN", 0x80, "21 26 10 21 43 65 87 F9",
       {"Encoded IMSI is 21261021436587F9"}},
      {"1", "NETWPIN", 0x80, "19", {"Encoded IMSI is 19"}},
      // USERNETWPIN without ":" is the network method.
      {"262011234567890", "USERNETWPIN", 0x80, "29 26 10 21 43 65 87 09",
       {"Encoded IMSI is 2926102143658709"}},
      {"12:", "USERNETWPIN", 0x82, "11 F2", {"Encoded IMSI is 11F2", "Encoded IMSI is 11F2"}},
  };
  const std::vector<uint8_t> body = BytesOfHex(kNapdefWbxml);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin + " " + c.pin_type);
    g_log.clear();
    WapPushRequest request;
    request.content_type = "text/vnd.wap.connectivity-xml";
    request.content = kNapdef;
    request.encoding = PushContentEncoding::kXml;
    request.pin = c.pin;
    request.pin_type = c.pin_type;
    request.transaction_id = 0x42;
    std::vector<uint8_t> pdu;
    std::string error;
    ASSERT_TRUE(CreateWAPPushBinary(request, pdu, error)) << error;
    // 42 06 2F 1F 2D B6 91 sec 92, 40 MAC characters, 00, the body.
    ASSERT_EQ(pdu.size(), 9 + 41 + body.size());
    char sec[3];
    snprintf(sec, sizeof sec, "%02X", c.sec);
    EXPECT_EQ(HexBytes({pdu.begin(), pdu.begin() + 9}), std::string("42 06 2F 1F 2D B6 91 ") + sec + " 92");
    EXPECT_EQ(pdu[9 + 40], 0);
    EXPECT_EQ(std::vector<uint8_t>(pdu.begin() + 50, pdu.end()), body);
    const std::string mac(pdu.begin() + 9, pdu.begin() + 49);
    EXPECT_EQ(mac, OpensslMac(BytesOfHex(c.key_hex), body));
    EXPECT_EQ(g_log, c.logged);
  }

  // Known answers, byte for byte.
  WapPushRequest request;
  request.content_type = "text/vnd.wap.connectivity-xml";
  request.content = kNapdef;
  request.encoding = PushContentEncoding::kXml;
  request.pin = "1234";
  request.pin_type = "USERPIN";
  EXPECT_EQ(Build(request), "42 06 2F 1F 2D B6 91 81 92 " +
                                SpacedHex("990FE8D1600745E85B1E99BE83E8E631B750B8D0") + " 00 " +
                                kNapdefWbxml);
  request.pin = "262011234567890";
  request.pin_type = "NETWPIN";
  EXPECT_NE(Build(request).find(SpacedHex("C194665C24E9C762ABE2C0E8237C914AC4694B3C")),
            std::string::npos);
}

TEST_F(PushPduTest, NetworkPinMustBeAnImsi) {
  for (const std::string pin : {"26201abc", "1234567890123456", ":1234", "+262011234567890", " 1234"}) {
    for (const std::string type : {"NETWPIN", "USERNETWPIN"}) {
      g_log.clear();
      WapPushRequest request;
      request.content_type = "application/vnd.wap.connectivity-wbxml";
      request.content = "00";
      request.encoding = PushContentEncoding::kHex;
      request.pin = pin;
      request.pin_type = type;
      EXPECT_EQ(Build(request),
                "error: Invalid IMSI in OTAPIN: a network PIN must begin with 1 to 15 digits")
          << pin << " " << type;
      EXPECT_TRUE(g_log.empty());
    }
  }
}

TEST_F(PushPduTest, HeadersAndApplicationId) {
  struct Case {
    std::string headers;
    std::string application_id;
    std::string want;  // the PDU after the transaction id and 06
  };
  const Case cases[] = {
      {"Push-Flag: 1\r\nCache-Control: max-age=3600", "x-wap-application:mms.ua",
       "0B 83 B4 81 88 04 82 02 0E 10 AF 84 78"},
      // A lone CR ends a line.
      {"Push-Flag: 1\rContent-Range: bytes 0-99/*", "", "07 83 B4 81 BE 02 00 80 78"},
      // CR and LF in the id cannot start a line of their own.
      {"", "ab\r\nPush-Flag: 1", "11 83 AF " + test::HexText("abPush-Flag: 1") + " 78"},
      {"", std::string("4\0", 2), "03 83 AF 84 78"},
      {"Content-type: text/html", "", "01 83 78"},
  };
  for (const Case& c : cases) {
    WapPushRequest request;
    request.content_type = "text/plain";
    request.content = "x";
    request.headers = c.headers;
    request.application_id = c.application_id;
    EXPECT_EQ(Build(request), "42 06 " + c.want) << c.headers << " / " << c.application_id;
  }

  // An id of 499 characters goes whole, and one of 600 is cut to 499.
  for (size_t n : {499u, 600u}) {
    WapPushRequest request;
    request.content_type = "text/plain";
    const std::string id(n, 'i');
    request.application_id = id;
    request.capacity = kAdvancedPushCapacity;
    EXPECT_EQ(Build(request), "42 06 83 76 83 AF " + test::HexText(std::string(499, 'i'))) << n;
  }
}

TEST_F(PushPduTest, Capacity) {
  // Prefix 42 06 01 82 (4) + body: capacity 0 means 1000.
  WapPushRequest request;
  request.content_type = "text/html";
  request.encoding = PushContentEncoding::kText;
  const std::string fits(996, 'b');
  request.content = fits;
  EXPECT_EQ(Build(request).size(), 1000u * 3 - 1);
  const std::string over(997, 'b');
  request.content = over;
  EXPECT_EQ(Build(request), "error: Push data is too large (4 + 0 + 997 > 1000)");

  request.headers = "Push-Flag: 1";
  request.capacity = 1002;
  EXPECT_EQ(Build(request), "error: Push data is too large (4 + 2 + 997 > 1002)");
  request.capacity = 1003;
  EXPECT_EQ(Build(request).size(), 1003u * 3 - 1);
}

TEST_F(PushPduTest, TransactionIdFromTheGateway) {
  WapPushRequest request;
  request.content_type = "text/plain";
  request.content = "x";
  std::vector<uint8_t> first, second;
  std::string error;
  ASSERT_TRUE(CreateWAPPushBinary(request, first, error));
  ASSERT_TRUE(CreateWAPPushBinary(request, second, error));
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[1], 0x06);
  EXPECT_EQ(static_cast<uint8_t>(first[0] + 1), second[0]);
}

TEST_F(PushPduTest, BuildWapPushHeaders) {
  struct Case {
    std::string ini;
    std::string content_type;
    std::string uri;
    std::string flag;
    std::string want;
  };
  const Case cases[] = {
      {"", "AE", "", "", "01AE"},
      {"", "AE", "x", "1", "06AEB17800B481"},
      {"", "03AE81EA", "", "7", "0603AE81EAB487"},
      // The flag: one hex digit, two hex digits, anything else.
      {"", "B0", "", "f", "03B0B48F"},
      {"", "B0", "", "1F", "03B0B49F"},
      {"", "B0", "", "g", "03B0B480"},
      {"", "B0", "", "zz", "03B0B480"},
      {"", "B0", "", "123", "03B0B480"},
      // The settings stand in for empty arguments; arguments win.
      {"WAPPushInitiatorURI=http://i/\nWAPPushFlag=2\n", "AE", "", "",
       "0EAEB1" + UpperHex("http://i/") + "00B482"},
      {"WAPPushInitiatorURI=http://i/\nWAPPushFlag=2\n", "AE", "y", "3", "06AEB17900B483"},
      // A URI starting with a byte from 0x80 is quoted.
      {"", "AE", "\xC3\xA9", "", "06AEB17FC3A900"},
  };
  for (const Case& c : cases) {
    Settings(c.ini);
    std::string hex = "4206";
    BuildWapPushHeaders(hex, c.content_type, c.uri, c.flag);
    EXPECT_EQ(hex, "4206" + c.want) << c.uri << " " << c.flag << " " << c.ini;
  }

  // 249 characters of URI: the headers length needs a two-octet uintvar.
  Settings("");
  std::string hex;
  BuildWapPushHeaders(hex, "AE", std::string(300, 'u'), "");
  EXPECT_EQ(hex, "817C" "AE" "B1" + UpperHex(std::string(249, 'u')) + "00");
}

// The signed content types of the settings pushes: the quoted value length
// counts the media part and SEC and MAC (44 octets).
TEST_F(PushPduTest, SignedContentTypeHex) {
  const std::vector<uint8_t> body{0x03, 0x0B, 0x6A, 0x00, 0x45, 0x01};
  const std::string wv_media = UpperHex("application/x-vnd.wv.csp-prov.ota+wbxml") + "0081EA";
  struct Case {
    std::string media_hex, pin, pin_type, head;
  };
  const Case cases[] = {
      {"B6", "1234", "USERPIN", "1F2DB6" "9181" "92"},
      {"02020B81EA", "1234", "", "1F3102020B81EA" "9181" "92"},
      {wv_media, "262011234567890", "netwpin", "1F56" + wv_media + "9180" "92"},
      {"B6", "262011234567890:1234", "USERNETWPIN", "1F2DB6" "9182" "92"},
  };
  for (const Case& c : cases) {
    std::string hex, error;
    ASSERT_TRUE(SignedContentTypeHex(c.media_hex, c.pin, c.pin_type, body, hex, error)) << error;
    EXPECT_EQ(hex.substr(0, c.head.size()), c.head) << c.pin;
    EXPECT_EQ(hex.size(), c.head.size() + 82) << hex;  // 40 MAC characters and the NUL
    EXPECT_EQ(hex.substr(hex.size() - 2), "00");
  }
  std::string hex, error;
  EXPECT_FALSE(SignedContentTypeHex("B6", "26201x", "NETWPIN", body, hex, error));
  EXPECT_NE(error.find("IMSI"), std::string::npos) << error;
}

TEST_F(PushPduTest, DateHeaderWhenAsked) {
  Settings("WAPPushIncludeDate=Yes\n");
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  std::string hex;
  BuildWapPushHeaders(hex, "AE", "", "1");
  const uint32_t after = static_cast<uint32_t>(time(nullptr));
  // 09 AE 92 04 xxxxxxxx B4 81
  ASSERT_EQ(hex.size(), 20u) << hex;
  EXPECT_EQ(hex.substr(0, 8), "09AE9204");
  EXPECT_EQ(hex.substr(16), "B481");
  const uint32_t seconds = static_cast<uint32_t>(std::stoul(hex.substr(8, 8), nullptr, 16));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

// Whole PDUs in UDP 9200 -> 2948 (text2pcap), read by tshark's WSP dissector.
TEST_F(PushPduTest, TsharkReadsOurPushes) {
  struct Case {
    WapPushRequest request;
    std::vector<std::string> shown;
  };
  std::vector<Case> cases(4);
  cases[0].request.content_type = "text/vnd.wap.connectivity-xml";
  cases[0].request.content = kNapdef;
  cases[0].request.encoding = PushContentEncoding::kXml;
  cases[0].request.pin = "1234";
  cases[0].request.pin_type = "USERPIN";
  cases[0].shown = {"application/vnd.wap.connectivity-wbxml",
                    "SEC=USERPIN; MAC=990FE8D1600745E85B1E99BE83E8E631B750B8D0"};
  cases[1].request = cases[0].request;
  cases[1].request.pin = "262011234567890:1234";
  cases[1].request.pin_type = "USERNETWPIN";
  cases[1].shown = {"SEC=USERNETWPIN; MAC="};
  cases[2].request.content_type = "text/vnd.wap.si";
  cases[2].request.content = R"(<si><indication href="http://www.a/b">Hello</indication></si>)";
  cases[2].request.encoding = PushContentEncoding::kXml;
  cases[2].request.headers = "Push-Flag: 1\r\nCache-Control: max-age=3600\nContent-Range: bytes 0-99/*";
  cases[2].request.application_id = "x-wap-application:mms.ua";
  cases[2].shown = {"application/vnd.wap.sic", "Push-Flag:  (Initiator URI authenticated)",
                    "Cache-Control: max-age=3600 seconds",
                    "Content-Range: first-byte-pos=0; entity-length=unknown",
                    "X-Wap-Application-Id: x-wap-application:mms.ua", "href='http://www.'", "'a/b'",
                    "'Hello'"};
  cases[3].request.content_type = "text/plain; charset=utf-8; name=\"a b\"; level=1";
  cases[3].request.content = "body";
  cases[3].shown = {"Content-Type: text/plain; charset=UTF-8; Name=a b; level=1"};

  std::string dump;
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].request.transaction_id = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> pdu;
    std::string error;
    ASSERT_TRUE(CreateWAPPushBinary(cases[i].request, pdu, error)) << error;
    dump += common::test::Text2PcapPacket(pdu);
  }
  ASSERT_TRUE(common::test::WriteFile(dir_.File("pdus.txt"), dump));
  const common::test::RunResult made =
      common::test::RunCommand("text2pcap -q -4 127.0.0.1,127.0.0.1 -u 9200,2948 '" +
                               dir_.File("pdus.txt") + "' '" + dir_.File("pdus.pcap") + "'");
  ASSERT_EQ(made.exit_code, 0) << "text2pcap failed";
  const common::test::RunResult decoded = common::test::RunCommand(
      "tshark -r '" + dir_.File("pdus.pcap") + "' -d udp.port==2948,wsp -V 2>/dev/null");
  ASSERT_EQ(decoded.exit_code, 0) << "tshark failed";

  std::vector<std::string> frames;
  for (size_t pos = decoded.output.find("Frame "); pos != std::string::npos;) {
    const size_t next = decoded.output.find("\nFrame ", pos + 1);
    frames.push_back(decoded.output.substr(pos, next == std::string::npos ? next : next - pos));
    pos = next == std::string::npos ? next : next + 1;
  }
  ASSERT_EQ(frames.size(), cases.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i]);
    for (const std::string& shown : cases[i].shown) {
      EXPECT_NE(frames[i].find(shown), std::string::npos) << shown;
    }
    EXPECT_EQ(frames[i].find("Malformed"), std::string::npos);
    EXPECT_EQ(frames[i].find("Expert Info"), std::string::npos);
  }
}

}  // namespace
}  // namespace gw
