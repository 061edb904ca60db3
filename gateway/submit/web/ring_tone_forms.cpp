// The short-message forms of a converted ring tone.
#include "gateway/submit/web/ring_tone_forms.h"

#include <cstdio>
#include <initializer_list>

#include "common/strings/strings.h"

namespace gw {
namespace {

constexpr size_t kMaxSingleBinaryHex = 267;
constexpr size_t kSliceOctets = 128;
constexpr size_t kSliceOctets16 = 126;
constexpr size_t kMaxEmsMessage = 140;
constexpr size_t kMaxHeadAndTail = 120;

// Formats up to three unsigned values into at most 63 characters; formats with fewer conversions
// ignore the rest, so callers pass 0 for them.
std::string Format(const char* format, unsigned a, unsigned b, unsigned c) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The concatenation element without a length octet.
std::string ConcatElement(const SmartMessageSplit& split, size_t count, size_t number) {
  // Both forms are IEI, length, reference, count and number. The 8-bit form is IEI 00 of 3 octets
  // and the 16-bit form is IEI 08 of 4 with a 4-digit reference. For example, reference 0x5A,
  // count 3 and number 2 give "00035A0302".
  return Format(split.concat_ref_16bit ? "0804%04X%02X%02X" : "0003%02X%02X%02X",
                split.reference, static_cast<unsigned>(count), static_cast<unsigned>(number));
}

// always_pid_dcs makes the queue file carry pid and dcs even though pid stays 0.
MessageSegment Binary(std::string data, std::string udh, uint8_t dcs) {
  MessageSegment segment;
  segment.data = std::move(data);
  segment.udh = std::move(udh);
  segment.dcs = dcs;
  segment.binary = true;
  segment.always_pid_dcs = true;
  return segment;
}

// True when line begins with one of names.
bool LineStartsWith(std::string_view line, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (common::StartsWithNoCase(line, name)) return true;
  }
  return false;
}

// "BEAT: 120 " matches (blanks after the colon, trailing space trimmed); "BEAT:1200" does not.
bool IsBeat120(std::string_view line) {
  if (!common::StartsWithNoCase(line, "BEAT:")) return false;
  line.remove_prefix(5);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return common::TrimRightView(line) == "120";
}

}  // namespace

bool NokiaBinarySegments(std::string_view hex, const SmartMessageSplit& split,
                         std::vector<MessageSegment>& out) {
  out.clear();
  if (hex.size() <= kMaxSingleBinaryHex) {
    out.push_back(Binary(std::string(hex), "06050415811581", split.dcs));
    return true;
  }
  // The slice is in hex digits: 256, or 252 with a 16-bit reference.
  const size_t slice = 2 * (split.concat_ref_16bit ? kSliceOctets16 : kSliceOctets);
  // Ceiling division. For example, 600 digits in slices of 256 give 3 segments of 256, 256 and 88
  // digits.
  const size_t count = (hex.size() + slice - 1) / slice;
  if (count > split.max_segments) return false;
  // The header's length octet also counts the concatenation element, which is one octet longer
  // with a 16-bit reference.
  const std::string ports = split.concat_ref_16bit ? "0C050415811581" : "0B050415811581";
  for (size_t n = 0; n < count; ++n) {
    out.push_back(Binary(std::string(hex.substr(n * slice, slice)),
                         ports + ConcatElement(split, count, n + 1), split.dcs));
  }
  return true;
}

bool NokiaTextSegments(std::string_view text, const SmartMessageSplit& split,
                       std::vector<MessageSegment>& out) {
  out.clear();
  auto plain = [](std::string data) {
    MessageSegment segment;
    segment.data = std::move(data);
    segment.always_pid_dcs = true;
    return segment;
  };
  if (text.size() <= kMaxSingleNokiaText) {
    out.push_back(plain("//SCKL1581 " + std::string(text)));
    return true;
  }
  // For example, 300 characters give ceil(300 / 118) = 3 segments of 118, 118 and 64.
  const size_t count = (text.size() + kNokiaTextSlice - 1) / kNokiaTextSlice;
  if (count > split.max_segments) return false;
  for (size_t n = 0; n < count; ++n) {
    // The reference, count and number are two hex digits each, after the doubled port.
    out.push_back(plain(Format("//SCKL15811581%02X%02X%02X ", split.reference,
                               static_cast<unsigned>(count), static_cast<unsigned>(n + 1)) +
                        std::string(text.substr(n * kNokiaTextSlice, kNokiaTextSlice))));
  }
  return true;
}

bool SplitIMelody(std::string_view imelody, bool short_form, IMelodyParts& out) {
  out = IMelodyParts();
  const size_t melody = common::FindNoCase(imelody, "MELODY:");
  if (melody == common::kNone) return false;
  // The notes: after "MELODY:" and its blanks up to the first control
  // character; the tail: the line end of the notes line, then the lines
  // after it. Handsets read iMelody by lines, so the notes line keeps its
  // end in every segment, also in the short form.
  size_t pos = melody;
  while (pos < imelody.size() && imelody[pos] == ' ') ++pos;
  // The notes stop at the first character below 0x20, so a CR, LF or tab ends them.
  size_t end = pos;
  while (end < imelody.size() && static_cast<unsigned char>(imelody[end]) >= 0x20) ++end;
  out.notes = std::string(imelody.substr(pos, end - pos));
  out.tail = "\r\n";
  if (short_form) {
    out.head = out.later_head = "MELODY:";
    return true;
  }
  // The tail gains the text after the notes line's LF only when something follows it. Since the
  // tail starts as CR LF, the two-character compare below always has room.
  const size_t next = imelody.find('\n', end);
  if (next != std::string_view::npos && next + 1 < imelody.size()) {
    out.tail += imelody.substr(next + 1);
    if (out.tail.compare(out.tail.size() - 2, 2, "\r\n") != 0) out.tail += "\r\n";
  }

  // The head lines are the text before "MELODY:", whose seven characters end at melody.
  const std::string_view before = imelody.substr(0, melody - 7);
  size_t line = 0;
  // Each line keeps its LF; a last line without one is taken whole.
  while (line < before.size()) {
    size_t lf = before.find('\n', line);
    const size_t stop = lf == std::string_view::npos ? before.size() : lf + 1;
    const std::string_view text = before.substr(line, stop - line);
    line = stop;
    if (IsBeat120(text)) continue;
    out.head += text;
    if (!LineStartsWith(text, {"NAME:", "COMPOSER:", "BEAT:", "STYLE:", "VOLUME:"})) {
      out.later_head += text;
    }
  }
  out.head += "MELODY:";
  out.later_head += "MELODY:";
  return true;
}

EmsSoundStatus EmsSoundSegments(const IMelodyParts& parts, const SmartMessageSplit& split,
                                std::vector<MessageSegment>& out) {
  out.clear();
  const size_t head = parts.head.size();
  const size_t tail = parts.tail.size();
  const size_t notes = parts.notes.size();
  // A head and tail over 120 octets are refused before any share is worked out.
  if (head + tail > kMaxHeadAndTail) return EmsSoundStatus::HeadTooLong;
  // For example, head 40, notes 90 and tail 6 give 136 + 4 = 140, which fits one message.
  if (head + notes + tail + 4 <= kMaxEmsMessage) {
    const size_t length = head + notes + tail;
    // Element 0C holds a position octet 00 and the sound, so its length is length + 1, and the
    // header's is two more. For length 136 the header starts "8B0C8900".
    std::string udh = Format("%02X0C%02X00", static_cast<unsigned>(length + 3),
                             static_cast<unsigned>(length + 1), 0);
    udh += common::HexOfBytes(parts.head + parts.notes + parts.tail);
    out.push_back(Binary("", std::move(udh), split.dcs));
    return EmsSoundStatus::Ok;
  }
  // The shares the first and the later segments leave for the notes; a
  // share of nothing would never end the melody.
  const long extra = split.concat_ref_16bit ? 0 : 1;
  // For example, with 8-bit references, head 40 and tail 6, the first share is 127 + 1 - 46 = 82
  // notes.
  const long first = 127 + extra - static_cast<long>(head + tail);
  const long later = 130 + extra - static_cast<long>(parts.later_head.size() + tail);
  if (first <= 0 || later <= 0) return EmsSoundStatus::TooLarge;
  // One segment if the first share holds all the notes, else ceil of the rest over the later
  // share, plus one. For example, notes 200, first 82 and later 118 give 2.
  const size_t count =
      notes <= static_cast<size_t>(first)
          ? 1
          : (notes - static_cast<size_t>(first) + static_cast<size_t>(later) - 1) /
                    static_cast<size_t>(later) +
                1;
  if (count > split.max_segments) return EmsSoundStatus::TooLarge;
  size_t at = 0;
  for (size_t n = 1; n <= count; ++n) {
    const std::string& opening = n == 1 ? parts.head : parts.later_head;
    const size_t share = n == 1 ? static_cast<size_t>(first) : static_cast<size_t>(later);
    // std::min keeps substr inside the notes; the last slice may be shorter than its share.
    const std::string slice = parts.notes.substr(std::min(at, notes), share);
    at += share;
    const size_t element = opening.size() + slice.size() + tail;
    // The first segment has a 5-octet concatenation element, a 3-octet prompt element and 3 octets
    // of sound-element header; later segments lack the prompt element. A 16-bit reference adds one
    // octet.
    const size_t fixed = (n == 1 ? 11 : 8) + (split.concat_ref_16bit ? 1 : 0);
    std::string udh = Format("%02X", static_cast<unsigned>(element + fixed), 0, 0) +
                      ConcatElement(split, count, n);
    // The user prompt indicator (IEI 13, one octet) goes in the first segment only and carries the
    // segment count.
    if (n == 1) udh += Format("1301%02X", static_cast<unsigned>(count), 0, 0);
    udh += Format("0C%02X00", static_cast<unsigned>(element + 1), 0, 0);
    udh += common::HexOfBytes(opening + slice + parts.tail);
    out.push_back(Binary("", std::move(udh), split.dcs));
  }
  return EmsSoundStatus::Ok;
}

}  // namespace gw
