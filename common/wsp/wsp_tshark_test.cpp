// Our WSP encodings read back by an independent decoder: connectionless WSP
// Push PDUs built with our encoders and tables, written into a capture with
// text2pcap (UDP 9200 -> 2948 on loopback addresses) and decoded by tshark's
// WSP dissector.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/text_test_tools.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"

namespace common {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kPushPdu = 0x06;
constexpr uint8_t kFieldAge = 0x85;
constexpr uint8_t kFieldContentLength = 0x8D;
constexpr uint8_t kFieldDate = 0x92;
constexpr uint8_t kFieldApplicationId = 0xAF;
constexpr uint8_t kFieldInitiatorUri = 0xB1;
constexpr uint8_t kParameterCharset = 0x81;

// A Push PDU: transaction id, PDU type, headers length (uintvar), then the
// content type and headers, then the body.
Bytes PushPdu(uint8_t tid, const Bytes& content_type, const Bytes& headers, const std::string& body) {
  Bytes pdu = {tid, kPushPdu};
  EncodeUintvar(static_cast<uint32_t>(content_type.size() + headers.size()), pdu);
  pdu.insert(pdu.end(), content_type.begin(), content_type.end());
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

// Content-Type with parameters: a Value-length, the well-known media type
// and the charset parameter (an Integer-value), then filler text parameters
// to make the Value-length as long as wanted.
Bytes ContentTypeWithCharset(uint8_t media, uint32_t charset, size_t padding) {
  Bytes value = {static_cast<uint8_t>(0x80 | media), kParameterCharset};
  EncodeIntegerValue(charset, value);
  if (padding > 0) {
    // An untyped parameter: a text name and a text value.
    const std::string name = "x-pad";
    value.insert(value.end(), name.begin(), name.end());
    value.push_back(0);
    value.insert(value.end(), padding, 'p');
    value.push_back(0);
  }
  Bytes field;
  EncodeValueLength(static_cast<uint32_t>(value.size()), field);
  field.insert(field.end(), value.begin(), value.end());
  return field;
}

struct Expectation {
  std::string headers_length;
  std::string content_type;
  std::string charset;
  std::string content_length;
  std::string age;
  std::string date;
  std::string initiator_uri;
};

TEST(WspTsharkTest, TsharkDecodesOurEncodings) {
  std::vector<Bytes> pdus;
  std::vector<Expectation> expected;
  uint8_t tid = 0;

  // Every WAP-230 content-type number as a Short-integer.
  for (uint32_t code = 0; code <= 0x46; ++code) {
    Bytes ct;
    EncodeIntegerValue(code, ct);
    pdus.push_back(PushPdu(++tid, ct, {}, "x"));
    Expectation e;
    e.headers_length = "1";
    e.content_type = WspContentTypeName(code);
    // The dissector names two numbers by the later WTA channel names where
    // WAP-230 has the event names we keep.
    if (code == 0x0A) e.content_type = "text/vnd.wap.channel";
    if (code == 0x16) e.content_type = "application/vnd.wap.channelc";
    expected.push_back(e);
  }

  // Every charset of the table as a parameter (Short- and Long-integers),
  // and Value-lengths of both forms.
  const uint32_t charsets[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 106, 1000, 2025, 2026};
  for (uint32_t charset : charsets) {
    for (size_t padding : {0, 40}) {
      const Bytes ct = ContentTypeWithCharset(0x03, charset, padding);
      pdus.push_back(PushPdu(++tid, ct, {}, "hi"));
      Expectation e;
      e.headers_length = std::to_string(ct.size());
      e.content_type = "text/plain";
      e.charset = WspCharsetName(charset);
      expected.push_back(e);
    }
  }

  // Integer-values and Long-integers in headers, and headers lengths that
  // take one, two and three uintvar octets.
  const uint32_t integers[] = {0, 1, 126, 127, 128, 255, 256, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
  for (uint32_t v : integers) {
    Bytes ct;
    EncodeIntegerValue(0x3E, ct);
    Bytes headers = {kFieldApplicationId, 0x84, kFieldContentLength};
    EncodeIntegerValue(v, headers);
    headers.push_back(kFieldAge);
    EncodeIntegerValue(v, headers);
    headers.push_back(kFieldDate);
    EncodeLongInteger(v, headers);
    pdus.push_back(PushPdu(++tid, ct, headers, ""));
    Expectation e;
    e.headers_length = std::to_string(ct.size() + headers.size());
    e.content_type = "application/vnd.wap.mms-message";
    e.content_length = std::to_string(v);
    e.age = std::to_string(v) + (v == 1 ? " second" : " seconds");
    char date[64];
    const time_t t = static_cast<time_t>(v);
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(date, sizeof date, "%b %e, %Y %H:%M:%S UTC", &tm);
    e.date = date;
    expected.push_back(e);
  }
  for (size_t uri_length : {100, 200, 20000}) {
    Bytes ct;
    EncodeIntegerValue(0x03, ct);
    const std::string uri = "http://127.0.0.1/" + std::string(uri_length, 'u');
    Bytes headers = {kFieldInitiatorUri};
    headers.insert(headers.end(), uri.begin(), uri.end());
    headers.push_back(0);
    pdus.push_back(PushPdu(++tid, ct, headers, "z"));
    Expectation e;
    e.headers_length = std::to_string(ct.size() + headers.size());
    e.content_type = "text/plain";
    e.initiator_uri = uri;
    expected.push_back(e);
  }

  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string dump;
  for (const Bytes& pdu : pdus) dump += test::Text2PcapPacket(pdu);
  ASSERT_TRUE(test::WriteFile(dir.File("pdus.txt"), dump));
  const test::RunResult made = test::RunCommand("text2pcap -q -4 127.0.0.1,127.0.0.1 -u 9200,2948 '" +
                                                dir.File("pdus.txt") + "' '" + dir.File("pdus.pcap") + "'");
  ASSERT_EQ(made.exit_code, 0) << "text2pcap failed";

  const test::RunResult fields = test::RunCommand(
      "tshark -r '" + dir.File("pdus.pcap") +
      "' -d udp.port==2948,wsp -T fields -E separator=/t -E occurrence=a -E aggregator=, "
      "-e wsp.headers_length -e wsp.header.content_type -e wsp.parameter.charset "
      "-e wsp.header.content_length -e wsp.header.age -e wsp.header.date -e wsp.header.initiator_uri "
      "-e wsp.oversized_uintvar 2>/dev/null");
  ASSERT_EQ(fields.exit_code, 0) << "tshark failed";
  const std::vector<std::string> lines = test::SplitLines(fields.output);
  ASSERT_EQ(lines.size(), pdus.size());

  for (size_t i = 0; i < pdus.size(); ++i) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      const size_t tab = lines[i].find('\t', start);
      f.push_back(lines[i].substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    f.resize(8);
    const Expectation& e = expected[i];
    SCOPED_TRACE("packet " + std::to_string(i + 1) + ": " + lines[i].substr(0, 200));
    EXPECT_EQ(f[0], e.headers_length);
    EXPECT_EQ(f[1], e.content_type);
    EXPECT_EQ(strcasecmp(f[2].c_str(), e.charset.c_str()), 0) << f[2] << " vs " << e.charset;
    EXPECT_EQ(f[3], e.content_length);
    EXPECT_EQ(f[4], e.age);
    EXPECT_EQ(f[5], e.date);
    EXPECT_EQ(f[6], e.initiator_uri);
    EXPECT_EQ(f[7], "") << "tshark found an oversized uintvar";
  }

  // And nothing of ours was malformed in tshark's view (the MMS body of the
  // mms-message pushes is not ours to check).
  const test::RunResult verbose = test::RunCommand("tshark -r '" + dir.File("pdus.pcap") +
                                                   "' -d udp.port==2948,wsp -V -O wsp 2>/dev/null");
  ASSERT_EQ(verbose.exit_code, 0);
  EXPECT_EQ(verbose.output.find("Malformed Packet: WSP"), std::string::npos);
  EXPECT_EQ(verbose.output.find("Expert Info (Error"), std::string::npos);
}

}  // namespace
}  // namespace common
