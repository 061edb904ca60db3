// WSP (WAP-230) binary encodings: the integer forms (uintvar, Short-integer,
// Long-integer, Integer-value), Value-length and Text-string, and two
// scanners over binary header blocks (skip one value; find one header field
// of a binary MMS header). Pure functions over caller bytes; no files.
//
// Encoders append to a byte vector. Decoders take a cursor and the end of
// the data, check every length against what is there before reading, and
// advance the cursor only on success; on failure the cursor stays where it
// was and the output is untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace common {

// A 32-bit value takes at most five uintvar octets.
inline constexpr size_t kMaxUintvarOctets = 5;
// Short-length: the octets 0 to 30; 31 quotes a uintvar length.
inline constexpr uint8_t kMaxShortLength = 30;
inline constexpr uint8_t kLengthQuote = 0x1F;
// The Content-Type field of a binary MMS header; the headers end with it.
inline constexpr uint8_t kMmsContentTypeField = 0x84;
// The X-Mms-Message-Type field, the first of every MMS PDU.
inline constexpr uint8_t kMmsMessageTypeField = 0x8C;

// uintvar: 7 bits an octet, most significant group first, the high bit set on
// all but the last octet (127 is 7F, 128 is 81 00).
void EncodeUintvar(uint32_t value, std::vector<uint8_t>& out);
// Long-integer: a length octet, then the value big-endian without leading
// zero octets, at least one octet (0 is 01 00).
void EncodeLongInteger(uint32_t value, std::vector<uint8_t>& out);
// Integer-value: up to 126 a Short-integer (value | 0x80), from 127 a
// Long-integer.
void EncodeIntegerValue(uint32_t value, std::vector<uint8_t>& out);
// Value-length: up to 30 one octet, else 0x1F and a uintvar.
void EncodeValueLength(uint32_t length, std::vector<uint8_t>& out);

// A uintvar of at most five octets whose value fits in 32 bits.
bool DecodeUintvar(const uint8_t*& pos, const uint8_t* end, uint32_t& value);
// A Long-integer: a length octet of 1 to 30 and that many octets, all present;
// leading zero octets are accepted, a value beyond 32 bits is not.
bool DecodeLongInteger(const uint8_t*& pos, const uint8_t* end, uint32_t& value);
// An Integer-value: a Short-integer (an octet with the high bit set, its low
// seven bits) or a Long-integer.
bool DecodeIntegerValue(const uint8_t*& pos, const uint8_t* end, uint32_t& value);
// A Value-length (a short length, or 0x1F and a uintvar) whose octets are all
// present after it: on success end - pos >= length.
bool DecodeValueLength(const uint8_t*& pos, const uint8_t* end, uint32_t& length);
// A Text-string: octets up to a NUL that lies before the end (the NUL is
// consumed, not copied); a leading quote 0x7F is dropped.
bool DecodeTextString(const uint8_t*& pos, const uint8_t* end, std::string& text);

// The position just past one WSP value: an octet from 0x80 is a Short-integer;
// 0x1F is a uintvar length and that many octets; 0x00 to 0x1E a short length
// and that many octets; 0x20 to 0x7F a text up to and including its NUL.
// Never beyond end: a value cut short by the end, or a position at or past
// the end, gives end.
const uint8_t* SkipWspValue(const uint8_t* pos, const uint8_t* end);

// Looks for the header field `field` in a binary MMS header block: each field
// is a name (a well-known octet, or a text) and one value, each stepped over
// by the SkipWspValue rule; the search ends after the Content-Type field.
// True when the field was found whole within the block and its encoded octets
// (field octet and value) are at most `capacity`: they are copied to `out`
// (replacing what it held). False otherwise, with `out` untouched.
bool FindMmsHeader(std::span<const uint8_t> block, uint8_t field, std::vector<uint8_t>& out,
                   size_t capacity = static_cast<size_t>(-1));
// The same search, giving where the field's octets lie in the block.
bool LocateMmsHeader(std::span<const uint8_t> block, uint8_t field, size_t& offset,
                     size_t& length);

// Values of X-Mms-Message-Type.
inline constexpr uint8_t kMmsSendReq = 0x80;
inline constexpr uint8_t kMmsRetrieveConf = 0x84;

// The value of the block's X-Mms-Message-Type field (0x8C), found as
// FindMmsHeader finds it: the octet of a Short-integer value (0x80 to 0xFF);
// -1 when the block has no such field or its value is of another form.
int MmsMessageType(std::span<const uint8_t> block);

}  // namespace common
