// Cutting a long message into concatenated short messages, for every
// submitter that splits one (the gateway's web submission and SMPP server,
// the relay's SMS push and e-mail to SMS): the concatenation header of each segment, GSM text repacked
// behind it, UCS-2 text as code values, and binary data behind a header of
// its own whose concatenation elements are replaced by the new one. When to
// split, the data coding of the segments, limits on the segment count and
// how segments are written stay with the callers. Pure functions; no files.
//
// Segment boundaries never fall inside a GSM escape pair or a UTF-16
// surrogate pair, so a segment may carry one septet or code value fewer
// than the nominal size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/gsm7.h"
#include "common/text/wap_push.h"

namespace common {

// Hexadecimal characters of one short message: 140 octets of header and data.
inline constexpr size_t kSmsHexDigits = 280;
// Septets of one GSM text message.
inline constexpr size_t kSmsSeptets = 160;
// Most octets of other elements a split binary message keeps in its header.
inline constexpr size_t kMaxKeptUdhOctets = 149;

// One segment as it is submitted.
struct ConcatSegment {
  std::string udh;   // hexadecimal, its length octet first
  std::string data;  // hexadecimal: packed septets, UCS-2 code values or octets
};

struct ConcatOptions {
  bool concat_ref_16bit = false;  // element 08 with a 16-bit reference, not 00
  bool alt_long_text = false;     // GSM text: 152 septets, a CR septet first (8-bit reference)
};

enum class ConcatSplitStatus {
  Ok,
  BadHeader,        // the header's elements run past its end
  NoRoomForData,    // the header leaves no room for data in a segment
  TooManySegments,  // more segments than the caller allows
};

// What to do with a message that needs more segments than allowed.
enum class SegmentOverflow {
  DropTail,  // keep the allowed segments; the rest of the message is lost
  Refuse,    // TooManySegments, and no segment
};

// How the data of a binary message is coded.
enum class DataCoding {
  Octets,   // cut anywhere between octets
  Ucs2,     // cut between whole code values, never inside a surrogate pair
  Septets,  // packed GSM septets: unpacked and repacked behind each new header
};

// The concatenation header of one segment with its length octet,
// "050003RRCCNN" or, 16-bit, "060804RRRRCCNN", is ConcatUdh (wap_push.h);
// kMaxConcatSegments (the count is one octet) is there too.

// What a user data header (octets, its length octet first) holds.
struct UdhElements {
  bool present = false;       // the header has at least its length octet
  bool elements_fit = true;   // no element runs past the length given (or the octets)
  bool length_fits = true;    // the octets reach as far as the length given
  bool concatenated = false;  // element 00 (length above 2) or 08 (above 3); the last one counts
  uint32_t reference = 0;
  uint32_t count = 0;
  uint32_t number = 0;
  // Elements other than 00 and 08 that lie within the header, in order,
  // each with its identifier and length octets.
  std::vector<uint8_t> others;
};
UdhElements ReadUdhElements(std::span<const uint8_t> header);

// Long GSM text as segments of 153 septets (152 with a 16-bit reference or
// alt_long_text), each packed behind its 6- or 7-octet header; with
// alt_long_text and an 8-bit reference a CR septet comes first in each.
// max_segments (at most kMaxConcatSegments) limits the count as overflow
// says. Returns Ok or TooManySegments; out holds the segments, in order,
// and nothing when the result is not Ok.
ConcatSplitStatus SplitLongGsmText(const Septets& septets, uint8_t reference,
                                   const ConcatOptions& options, size_t max_segments,
                                   SegmentOverflow overflow, std::vector<ConcatSegment>& out);

// Long UCS-2 text (UTF-16 code values) as segments of 67 code values (66
// with a 16-bit reference), each value "%04X". Otherwise as SplitLongGsmText.
ConcatSplitStatus SplitLongUcs2Text(std::u16string_view units, uint8_t reference,
                                    bool concat_ref_16bit, size_t max_segments,
                                    SegmentOverflow overflow, std::vector<ConcatSegment>& out);

// A binary message to split.
struct LongBinary {
  std::span<const uint8_t> header;  // its own user data header; may be empty
  std::string_view data;            // hexadecimal
  DataCoding coding = DataCoding::Octets;
  size_t packed_behind = 0;         // Septets: header octets the data was packed behind
};

// Splits binary data: each segment's header is the new concatenation
// element followed by the given header's other elements (at most
// kMaxKeptUdhOctets octets), and carries what fills the segment up to 140
// octets. At most kMaxConcatSegments segments; data that needs none still
// gives one segment with empty data. out as for SplitLongGsmText.
ConcatSplitStatus SplitLongBinary(const LongBinary& message, uint8_t reference,
                                  bool concat_ref_16bit, std::vector<ConcatSegment>& out);

}  // namespace common
