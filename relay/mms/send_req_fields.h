// The field copier of the m-send-req PDUs the route branches build from a
// queued message (MM1 to another relay, EAIF to an application server), and
// the readers of single fields they and the readers of m-send-conf answers
// use. Every field is copied whole (code octet and value, as FindMmsHeader
// finds it) or not at all, the output grows as needed, and no read goes
// past the bytes given. Pure functions; no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// Appends the message's field (code and value) when it has it whole; true
// when it did.
bool CopyMmsField(std::span<const uint8_t> pdu, uint8_t field, std::vector<uint8_t>& out);
// The value of a one-octet field (0x80 ...), -1 when absent or longer.
int MmsShortFieldValue(std::span<const uint8_t> pdu, uint8_t field);
// A field whose value is a Text-string starting with a character 0x20 to
// 0x7F (Message-ID, the application ids): the text, at most max bytes;
// empty when absent, of another form or without its NUL.
std::string MmsTextFieldValue(std::span<const uint8_t> pdu, uint8_t field, size_t max);
// The Subject field as UTF-8: a Text-string as it is, an
// Encoded-string-value converted from its charset; at most max bytes, cut on
// a character boundary. Empty when absent or shorter than 3 octets.
std::string MmsSubjectUtf8(std::span<const uint8_t> pdu, size_t max);

// From (0x89): Value-length, Address-present-token (0x80), the address, NUL;
// an empty address gives the Insert-address-token: 89 01 81.
void AppendFromField(std::string_view address, std::vector<uint8_t>& out);
// A field whose value is a Text-string: the code, the text, NUL.
void AppendTextField(uint8_t field, std::string_view text, std::vector<uint8_t>& out);
// Subject (0x96): a Text-string when the text is ASCII; otherwise an
// Encoded-string-value (Value-length, 0xEA for utf-8, the text, NUL), written
// as it is so that no part of the text is read as an encoding.
void AppendSubjectField(std::string_view utf8, std::vector<uint8_t>& out);
// The message's Content-Type field, or 84 B3 (multipart/related) when it
// has none, then every byte after its Content-Type field (none without one).
void AppendContentTypeAndBody(std::span<const uint8_t> pdu, std::vector<uint8_t>& out);

}  // namespace relay

namespace relay {

// What the route branches read of an m-send-conf answer: whether it has a
// message type (and its value, -1 when absent or not one byte; 0x81 is an
// m-send-conf) and a transaction id, its Message-ID when that is a text
// (at most 256 bytes, so that a longer one shows), and its
// X-Mms-Response-Status (-1 when absent).
struct SendConfFields {
  bool has_message_type = false;
  int message_type = -1;
  bool has_transaction_id = false;
  std::string message_id;
  int response_status = -1;
};
SendConfFields ReadSendConfFields(std::span<const uint8_t> body);

}  // namespace relay
