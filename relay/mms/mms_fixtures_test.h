// Test fixtures: small MMS PDUs built with common's WSP encoders, and the
// tshark run that proves each of them before a test relies on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text_test_tools.h"
#include "common/wsp/wsp_codec.h"

namespace relay::test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& out, std::string_view text, bool nul = true) {
  out.insert(out.end(), text.begin(), text.end());
  if (nul) out.push_back(0);
}

// Value-length and the value.
inline Bytes WithLength(const Bytes& value) {
  Bytes out;
  common::EncodeValueLength(static_cast<uint32_t>(value.size()), out);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// An Encoded-string-value in a charset (MIBenum), quote octet when needed.
inline Bytes EncodedString(uint32_t charset, std::string_view text) {
  Bytes value;
  common::EncodeIntegerValue(charset, value);
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) value.push_back(0x7F);
  Append(value, text);
  return WithLength(value);
}

struct Entry {
  Bytes content_type;  // the content-type value
  Bytes headers;       // further part headers
  std::string data;
};

// A content type with parameters: value-length, media (well-known number or
// text), then the parameter octets.
inline Bytes ContentType(int well_known, std::string_view text_media, const Bytes& params) {
  Bytes value;
  if (well_known >= 0) {
    value.push_back(static_cast<uint8_t>(0x80 | well_known));
  } else {
    Append(value, text_media);
  }
  value.insert(value.end(), params.begin(), params.end());
  return WithLength(value);
}

inline Bytes Multipart(const std::vector<Entry>& entries) {
  Bytes out;
  common::EncodeUintvar(static_cast<uint32_t>(entries.size()), out);
  for (const Entry& e : entries) {
    common::EncodeUintvar(static_cast<uint32_t>(e.content_type.size() + e.headers.size()), out);
    common::EncodeUintvar(static_cast<uint32_t>(e.data.size()), out);
    out.insert(out.end(), e.content_type.begin(), e.content_type.end());
    out.insert(out.end(), e.headers.begin(), e.headers.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

inline Bytes TextHeader(uint8_t field, std::string_view text) {
  Bytes out;
  out.reserve(text.size() + 2);
  out.push_back(field);
  Append(out, text);
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A JPEG-like byte string with CR, LF and NUL bytes in it.
inline std::string JpegBytes(size_t n) {
  std::string s = "\xFF\xD8\xFF\xE0";
  for (size_t i = 0; s.size() < n; ++i) s.push_back(static_cast<char>((i * 37 + 13) & 0xFF));
  return s;
}

// Each PDU as the body of an HTTP POST in its own TCP packet, read by
// tshark's MMSE dissector: the -V text of all of them. Fails the test when
// tshark marks anything malformed.
inline std::string TsharkView(const std::vector<Bytes>& pdus, const std::string& dir) {
  std::string dump;
  for (const Bytes& pdu : pdus) {
    std::string packet = "POST /mms HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                         "Content-Length: " + std::to_string(pdu.size()) + "\r\n\r\n";
    packet.append(pdu.begin(), pdu.end());
    dump += common::test::Text2PcapPacket(packet);
  }
  EXPECT_TRUE(common::test::WriteFile(dir + "/pdus.txt", dump));
  const auto made = common::test::RunCommand("text2pcap -q -4 127.0.0.1,127.0.0.1 -T 40000,8080 '" + dir +
                                             "/pdus.txt' '" + dir + "/pdus.pcap'");
  EXPECT_EQ(made.exit_code, 0) << "text2pcap failed";
  const auto view = common::test::RunCommand("tshark -r '" + dir + "/pdus.pcap' -o tcp.desegment_tcp_streams:FALSE "
                                             "-d tcp.port==8080,http -V -O mmse 2>/dev/null");
  EXPECT_EQ(view.exit_code, 0) << "tshark failed";
  EXPECT_EQ(view.output.find("Malformed"), std::string::npos) << view.output;
  return view.output;
}

}  // namespace relay::test
