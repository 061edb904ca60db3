// Long messages that client applications submit to the gateway's SMPP
// server in one piece: binary data longer than one short message and GSM
// text longer than 160 characters are cut into concatenated segments (each
// with its own user data header) before they are queued. A message that
// already carries a concatenation element is a segment the client made
// itself and is left as it is. The cutting itself is
// common/text/long_message_split.h; this file decides what is split, how
// the data is coded and which coding the segments travel with. Pure
// functions; no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/message/long_message_split.h"

namespace gw {

// Hexadecimal characters of one short message (140 octets of header and data).
inline constexpr size_t kServerMaxHexPerSms = kSmsHexDigits;
// Septets of one GSM text message.
inline constexpr size_t kServerMaxSeptetsPerSms = kSmsSeptets;
// Most octets of the header a binary message keeps when it is split.
inline constexpr size_t kServerMaxKeptUdhOctets = kMaxKeptUdhOctets;
// A concatenation header counts its segments in one octet.
inline constexpr size_t kServerMaxSegments = kMaxConcatSegments;
// Text (GSM or UCS-2) is cut into at most this many, as on the web.
inline constexpr size_t kServerMaxTextSegments = kMaxTextSegments;

// The message fields the split looks at and changes.
struct ServerMessagePart {
  std::string udh;   // hexadecimal, its length octet first; may be empty
  std::string data;  // UTF-8 text (binary false) or hexadecimal octets
  uint8_t dcs = 0;
  bool binary = false;
};

struct ServerSplitSettings {
  bool concat_ref_16bit = false;  // ConcatRef16Bit: element 08 with a 16-bit reference
  bool alt_long_text = false;     // AltLongText: a CR septet first in 8-bit-reference text segments
  uint8_t long_text_dcs = 0;      // LongTextDCS: the coding of split text given a plain coding
};

enum class ServerSplitResult {
  Unchanged,        // submit the message as it is (out holds it alone)
  Split,            // out holds the segments, in order
  NoRoomForData,    // the header leaves no room for data in a segment
  TooManySegments,  // more segments than a header counts (text: than kServerMaxTextSegments)
  BadHeader,        // the header's elements run past its end
};

// What a user data header holds: its concatenation element, if any, and
// whether its elements fit in the length it gives.
struct ServerUdhInfo {
  bool present = false;
  bool well_formed = true;  // every element lies within the header
  bool concatenated = false;  // element 00 (length above 2) or 08 (above 3)
  uint32_t reference = 0;
  uint32_t count = 0;
  uint32_t number = 0;
  size_t octets = 0;  // octets of hexadecimal text, length octet included
};
ServerUdhInfo ReadServerUdh(std::string_view udh_hex);

// Codings of the data as the SMPP engine reads data_coding: packed GSM
// septets (0x00 and the GSM default-alphabet coding groups) and UCS-2
// (0x08 and the UCS-2 coding groups).
bool IsSeptetCoding(uint8_t dcs);
bool IsUcs2Coding(uint8_t dcs);

// True when SplitServerMessage would cut the message into segments: binary
// data without a concatenation element longer than one short message, or
// text without a header longer than 160 GSM characters.
bool NeedsServerSplit(const ServerMessagePart& message);

// Splits message as described above; reference is the new concatenation
// reference (the low 8 bits of NextTimeId). Binary segments keep the
// header's other elements behind the new concatenation element and are cut
// at a whole UCS-2 character or GSM escape pair; split text is packed as
// GSM septets and submitted as binary.
ServerSplitResult SplitServerMessage(const ServerMessagePart& message, uint8_t reference,
                                     const ServerSplitSettings& settings,
                                     std::vector<ServerMessagePart>& out);

}  // namespace gw
