// Segmentation of a web submission's text or binary data into the short
// messages that go into queue files: whether the message fits one SMS, the
// coding and limits of a long one, and its segments as queue file fields.
// The cutting itself is common/text/long_message_split.h. Pure functions;
// no files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/message/long_message_split.h"

namespace gw {

// A long text message is cut into at most kMaxTextSegments
// (long_message_split.h); a text that needs more is refused whole.

// Most segments a concatenation header can count.
inline constexpr size_t kMaxBinarySegments = kMaxConcatSegments;
// Most bytes of text a short text message carries in its "Data=" line.
inline constexpr size_t kMaxShortTextBytes = 1023;
// Most bytes of a submission's text (as UTF-8) or hexadecimal data; a longer
// one is refused, never cut.
inline constexpr size_t kMaxMessageText = 8192;

struct SegmentSettings {
  bool send_long_as_is = false;   // SendLongMessagesAsIs: never split
  bool concat_ref_16bit = false;  // ConcatRef16Bit: IEI 08 with a 16-bit reference
  bool alt_long_text = false;     // AltLongText: CR septet first in 7-bit segments
  uint8_t long_text_dcs = 0;      // LongTextDCS: dcs of long 7-bit text given dcs 0
};

// What the submission parameters produced.
struct MessageContent {
  std::string text;  // UTF-8 text, or hexadecimal octets in binary mode
  bool binary = false;
  std::string udh;   // hexadecimal, with its length octet; may be empty
  uint8_t pid = 0;
  uint8_t dcs = 0;
};

// One queue file's message fields.
struct MessageSegment {
  std::string data;  // UTF-8 text (binary false) or hexadecimal
  std::string udh;   // hexadecimal, may be empty
  uint8_t pid = 0;
  uint8_t dcs = 0;
  bool binary = false;
  bool always_pid_dcs = false;  // write "pid=" and "dcs=" even when 0
};

struct SegmentedMessage {
  std::vector<MessageSegment> segments;  // one for a message that fits
  const char* log_kind = "Text";         // "Text", "Binary" or "LongText"
  const char* user_log_kind = nullptr;   // the account log's kind; null: log_kind
  bool ucs2 = false;                     // the text travels as UCS-2
  bool long_binary = false;              // split binary data (its own key order)
};

enum class SegmentStatus {
  Ok,
  BadUdh,           // the header's elements run past its end
  NoRoomForData,    // the header leaves no room for data in a segment
  TooManySegments,  // binary data needs more segments than a header counts
  TextTooLong,      // text needs more than kMaxTextSegments segments
};

// Splits content as the settings say; reference is the concatenation
// reference of this submission (the low 8 bits of NextTimeId).
SegmentStatus SegmentMessage(MessageContent content, uint8_t reference,
                             const SegmentSettings& settings, SegmentedMessage& out);

// The message of the invalid-parameter page for a refusal.
const char* SegmentStatusText(SegmentStatus status);

// The data coding scheme of a text sent as UCS-2, keeping what dcs says
// besides the alphabet: 0x00-0x4F with the alphabet bits set to UCS-2;
// 0xC0-0xDF as the same indication in 0xE0-0xEF; 0xE0-0xEF as they are;
// 0xF0-0xFF as 0x18 with the class; else 0x08.
uint8_t Ucs2Dcs(uint8_t dcs);

}  // namespace gw
