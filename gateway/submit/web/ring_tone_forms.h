// The short-message forms of a converted ring tone: Nokia smart messaging
// binary (port 5505), Nokia smart messaging text ("//SCKL" headers) and the
// EMS user-defined sound (iMelody carried in the user data header). Pure
// functions: the segments go to submission_writer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/submit/web/segmentation.h"

namespace gw {

inline constexpr char kRingToneTooLarge[] = "Ringtone is too large for selected output format";
// Segments a ring tone (or a picture) may take when MaxRingToneFragmentCount
// is 0 or absent.
inline constexpr size_t kDefaultFragmentCount = 6;
// Longest Nokia text ring tone that goes as one message.
inline constexpr size_t kMaxSingleNokiaText = 129;
// Characters of the tone in each "//SCKL" segment.
inline constexpr size_t kNokiaTextSlice = 118;

// How ring tones and pictures are split into smart messages.
struct SmartMessageSplit {
  uint8_t reference = 0;          // concatenation reference
  bool concat_ref_16bit = false;  // ConcatRef16Bit
  uint8_t dcs = 0xF5;             // BinaryDCS, for the binary forms
  size_t max_segments = kDefaultFragmentCount;  // MaxRingToneFragmentCount
};

// Nokia binary: hex (upper-case pairs) as one message behind
// "06050415811581" when at most 133 octets, else slices of 128 octets (126
// with 16-bit references) behind port and concatenation elements. False
// (out empty) when more than max_segments would be needed.
bool NokiaBinarySegments(std::string_view hex, const SmartMessageSplit& split,
                         std::vector<MessageSegment>& out);

// Nokia text: "//SCKL1581 " and the tone text when at most 129 characters,
// else ceil(L / 118) segments "//SCKL15811581RRCCNN " with 118 characters
// each. Plain text, pid and dcs 00 written. False past max_segments.
bool NokiaTextSegments(std::string_view text, const SmartMessageSplit& split,
                       std::vector<MessageSegment>& out);

// An iMelody cut for EMS: head (up to and with "MELODY:", a "BEAT:120" line
// removed), notes, tail (the CR LF that ends the notes line, then the lines
// after it, ending in CR LF), and the shorter head of later segments
// (without NAME, COMPOSER, BEAT, STYLE and VOLUME lines). The short form
// uses "MELODY:" as both heads and CR LF alone as the tail. False when the
// text holds no "MELODY:".
struct IMelodyParts {
  std::string head;
  std::string notes;
  std::string tail;
  std::string later_head;
};
bool SplitIMelody(std::string_view imelody, bool short_form, IMelodyParts& out);

enum class EmsSoundStatus { Ok, HeadTooLong, TooLarge };

// The EMS user-defined sound segments: one message when head + notes + tail
// + 4 is at most 140 octets, else a first share of the notes beside head
// and tail, later shares beside the later head and tail, with
// concatenation and (first segment) user prompt indicator elements. Each
// segment carries everything in its header; no data. HeadTooLong when head
// and tail leave no room (121 octets or more); TooLarge when a share would
// be empty or the count passes max_segments.
EmsSoundStatus EmsSoundSegments(const IMelodyParts& parts, const SmartMessageSplit& split,
                                std::vector<MessageSegment>& out);

}  // namespace gw
