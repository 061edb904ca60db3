// Connection-oriented WSP PDUs (carried by WTP, no transaction-id octet):
// pure encoders for Connect, Disconnect and the Get and Post methods, and
// (pointer, end) decoders for ConnectReply and Reply; the translation of an
// HTTP-style request text into a method PDU and of a Reply into an
// HTTP-style answer text. No I/O, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vadrin {

inline constexpr uint8_t kWspConnect = 0x01;
inline constexpr uint8_t kWspConnectReply = 0x02;
inline constexpr uint8_t kWspRedirect = 0x03;
inline constexpr uint8_t kWspReply = 0x04;
inline constexpr uint8_t kWspDisconnect = 0x05;
inline constexpr uint8_t kWspGet = 0x40;
inline constexpr uint8_t kWspPost = 0x60;

// The largest SDU we offer to send and to take in a session (the Client- and
// Server-SDU-Size capabilities of Connect).
inline constexpr uint32_t kMaxSduSize = 4 * 1024 * 1024;

// Connect: version 1.0, the two SDU-size capabilities and the session header
// lines ("Name: value\r\n"...) as WSP headers.
std::vector<uint8_t> EncodeConnect(std::string_view header_lines);
std::vector<uint8_t> EncodeDisconnect(uint32_t server_session_id);

// An HTTP-style request text: "METHOD url HTTP/1.x", header lines, an empty
// line, the body.
struct HttpRequestText {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
};
// False when the request line or a header line is not well formed.
bool ParseRequestText(std::string_view text, HttpRequestText& request);

// The method PDU of a request: Get (no body) or Post (Content-Type from its
// header; every other header but Content-Length as a text header). False for
// a method WSP has no PDU for, or a header that cannot be carried.
bool EncodeMethod(const HttpRequestText& request, std::vector<uint8_t>& out);

enum class WspDecode { Ok, Malformed, Unexpected };

// ConnectReply: the server session id. Unexpected: another PDU type.
WspDecode DecodeConnectReply(const uint8_t* p, const uint8_t* end, uint32_t& server_session_id);

struct WspReply {
  uint16_t status = 0;  // HTTP status
  std::string content_type;
  // Those given as text or integers; a header with a control character in
  // its name or value is dropped.
  std::vector<std::pair<std::string, std::string>> headers;
  const uint8_t* body = nullptr;
  size_t body_length = 0;
};
// Reply (status, headers length, content type, headers, body). Unexpected:
// another PDU type; Malformed also for a content type with a control character.
WspDecode DecodeReply(const uint8_t* p, const uint8_t* end, WspReply& reply);

// "HTTP/1.1 <status> <reason>\r\n", "Content-Type: ...", the headers,
// "Content-Length: n", an empty line and the body.
std::string ReplyToHttpText(const WspReply& reply);

// The WSP status octet of an HTTP status and back (0 / 0 when none).
uint8_t WspStatusOctet(uint16_t http_status);
uint16_t HttpStatusOfOctet(uint8_t octet);

}  // namespace vadrin
