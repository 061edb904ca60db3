// Segmentation of web submissions into short messages.
#include "gateway/web/segmentation.h"

#include <cstdio>
#include <string_view>

#include "common/gsm7.h"
#include "common/strings.h"
#include "common/text_convert.h"
#include "common/utf8.h"

namespace gw {
namespace {

// 140 octets of user data hold 160 septets (140*8/7).
constexpr size_t kMaxSeptetsPerSms = 160;
constexpr size_t kMaxHexPerSms = 280;  // 140 octets
// A 6-octet concatenation header takes 48 bits, which rounds up to 7 septets, and 160 - 7 = 153.
constexpr size_t kSeptetsPerSegment = 153;
// A 7-octet header with a 16-bit reference takes 56 bits, or 8 septets, and 160 - 8 = 152.
constexpr size_t kSeptetsPerSegment16 = 152;
constexpr size_t kUnitsPerSms = 70;
// (140 - 6) / 2 = 67 UTF-16 units after an 8-bit-reference header; (140 - 7) / 2 rounds down to 66
// for the 16-bit one.
constexpr size_t kUnitsPerSegment = 67;
constexpr size_t kUnitsPerSegment16 = 66;
constexpr size_t kMaxUdhLength = 149;
constexpr size_t kMaxTextSeptets = 16383;
constexpr uint8_t kCarriageReturnSeptet = 0x0D;

// Only the low 8 bits are printed (Hex4 keeps 16), so the result always has exactly 2 (or 4)
// uppercase digits.
std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

std::string Hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// The concatenation element without the header's length octet.
std::string ConcatElement(uint8_t reference, size_t count, size_t number, bool bits16) {
  if (bits16) return "0804" + Hex4(reference) + Hex2(count) + Hex2(number);
  return "0003" + Hex2(reference) + Hex2(count) + Hex2(number);
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Pieces of at most size septets; a piece never ends between an escape and
// the code it introduces. At most max_pieces; the rest is dropped.
std::vector<common::Septets> SplitSeptets(const common::Septets& septets, size_t size,
                                          size_t max_pieces) {
  // The walk steps over whole pairs, so an escape that is the second septet of a pair is never
  // marked as a pair start. An escape in the last position is not marked either.
  std::vector<bool> pair_start(septets.size(), false);
  for (size_t j = 0; j < septets.size();) {
    if (septets[j] == common::kGsmEscape && j + 1 < septets.size()) {
      pair_start[j] = true;
      j += 2;
    } else {
      ++j;
    }
  }
  std::vector<common::Septets> pieces;
  size_t i = 0;
  // Septets left once max_pieces pieces exist are dropped without any sign to the caller.
  while (i < septets.size() && pieces.size() < max_pieces) {
    size_t end = std::min(i + size, septets.size());
    // If a piece would end just after the escape of a pair, it ends one septet earlier and the
    // pair moves to the next piece. For example, with size 153 and a pair starting at index 152,
    // the first piece is 152 septets. The end - i > 1 test keeps at least one septet per piece, so
    // the loop always advances.
    if (end < septets.size() && end - i > 1 && pair_start[end - 1]) --end;
    pieces.emplace_back(septets.begin() + i, septets.begin() + end);
    i = end;
  }
  return pieces;
}

// Pieces of at most size code values; a surrogate pair stays whole.
std::vector<std::u16string> SplitUnits(const std::u16string& units, size_t size,
                                       size_t max_pieces) {
  std::vector<std::u16string> pieces;
  size_t i = 0;
  while (i < units.size() && pieces.size() < max_pieces) {
    size_t end = std::min(i + size, units.size());
    // Same rule as SplitSeptets: a piece that would end on a high surrogate leaves it for the next
    // piece, but keeps at least one unit.
    if (end < units.size() && end - i > 1 && IsHighSurrogate(units[end - 1])) --end;
    pieces.push_back(units.substr(i, end - i));
    i = end;
  }
  return pieces;
}

// The first count code values of units without cutting a surrogate pair.
std::u16string FirstUnits(const std::u16string& units, size_t count) {
  if (units.size() <= count) return units;
  size_t end = count;
  // Cutting after a high surrogate would orphan it, so one fewer unit is kept.
  if (end > 0 && IsHighSurrogate(units[end - 1])) --end;
  return units.substr(0, end);
}

// Four hex digits per UTF-16 unit, high byte first.
std::string UnitsHex(const std::u16string& units) {
  std::string out;
  out.reserve(units.size() * 4);
  for (char16_t unit : units) out.append(Hex4(unit));
  return out;
}

std::vector<uint8_t> HexOctets(std::string_view hex) {
  std::vector<uint8_t> octets;
  size_t pos = 0;
  while (pos < hex.size()) octets.push_back(common::HexPairToByte(hex, pos));
  return octets;
}

std::string OctetsHex(const std::vector<uint8_t>& octets) {
  std::string out;
  for (uint8_t octet : octets) out.append(Hex2(octet));
  return out;
}

// The elements of a user data header other than concatenation elements.
// False when an element runs past the header's end.
bool NonConcatElements(std::string_view udh, std::vector<uint8_t>& kept) {
  kept.clear();
  if (udh.empty()) return true;
  // octets[0] is the header's own length octet. The declared length is capped at kMaxUdhLength and
  // then at the octets actually present.
  std::vector<uint8_t> octets = HexOctets(udh);
  size_t length = std::min<size_t>(octets[0], kMaxUdhLength);
  size_t end = std::min(octets.size(), 1 + length);
  size_t p = 1;
  while (p < end) {
    // Each element needs its id and length octets, and then its whole body, within end; otherwise
    // the header is refused.
    if (p + 2 > end) return false;
    size_t element_length = octets[p + 1];
    if (p + 2 + element_length > end) return false;
    // Elements 00 and 08 are the 8-bit and 16-bit concatenation elements. They are dropped because
    // each segment gets a new one; every other element is kept with its id and length.
    if (octets[p] != 0x00 && octets[p] != 0x08) {
      kept.insert(kept.end(), octets.begin() + static_cast<long>(p),
                  octets.begin() + static_cast<long>(p + 2 + element_length));
    }
    p += 2 + element_length;
  }
  return true;
}

SegmentStatus SplitLongBinary(const MessageContent& content, uint8_t reference, bool bits16,
                              SegmentedMessage& out) {
  std::vector<uint8_t> kept;
  if (!NonConcatElements(content.udh, kept)) return SegmentStatus::BadUdh;
  // The concatenation element is 5 octets (6 with bits16), plus the new length octet. With no kept
  // elements that makes 6 or 7.
  const size_t header_octets = kept.size() + (bits16 ? 7 : 6);
  std::vector<std::string> pieces;
  if (content.dcs != 0) {
    if (2 * header_octets >= kMaxHexPerSms) return SegmentStatus::NoRoomForData;
    // per counts hex digits; with a 6-octet header it is 280 - 12 = 268, that is 134 octets per
    // segment.
    size_t per = kMaxHexPerSms - 2 * header_octets;
    const bool ucs2 = common::IsUCS2DCS(content.dcs);
    // For UCS-2 data, per is rounded down to whole 4-digit units: with a 7-octet header, 266
    // becomes 264.
    if (ucs2) per -= per % 4;
    if (per == 0) return SegmentStatus::NoRoomForData;
    const std::string& hex = content.text;
    size_t i = 0;
    while (i < hex.size()) {
      size_t end = std::min(i + per, hex.size());
      if (ucs2 && end < hex.size() && end - i > 4 &&
          IsHighSurrogate(static_cast<char16_t>(common::HexToInt(hex.substr(end - 4, 4))))) {
        end -= 4;
      }
      pieces.push_back(hex.substr(i, end - i));
      i = end;
      // The loop stops as soon as the limit is passed, rather than cutting all of a long text.
      if (pieces.size() > kMaxBinarySegments) return SegmentStatus::TooManySegments;
    }
  } else {
    // The header's size in septets, rounded up: 6 octets is (48 + 6) / 7 = 7, which leaves 153
    // septets per segment.
    const size_t header_septets = (8 * header_octets + 6) / 7;
    if (header_septets >= kMaxSeptetsPerSms) return SegmentStatus::NoRoomForData;
    const size_t per = kMaxSeptetsPerSms - header_septets;
    common::Septets septets =
        common::UnpackSeptets(content.text, common::kMaxUnpackedSeptets, content.udh.size() / 2);
    // One more piece than the limit is asked for, so that text beyond the limit shows up in the
    // check below instead of being dropped.
    for (const common::Septets& piece : SplitSeptets(septets, per, kMaxBinarySegments + 1)) {
      pieces.push_back(common::PackSeptetsHex(piece, header_octets));
    }
  }
  if (pieces.size() > kMaxBinarySegments) return SegmentStatus::TooManySegments;
  // Empty data still yields one segment that carries the header.
  if (pieces.empty()) pieces.emplace_back();
  const std::string kept_hex = OctetsHex(kept);
  for (size_t n = 0; n < pieces.size(); ++n) {
    MessageSegment segment;
    // The length octet excludes itself (6 octets gives "05"). The new concatenation element comes
    // first, followed by the kept elements.
    segment.udh = Hex2(static_cast<unsigned>(header_octets - 1)) +
                  ConcatElement(reference, pieces.size(), n + 1, bits16) + kept_hex;
    segment.data = std::move(pieces[n]);
    segment.pid = content.pid;
    segment.dcs = content.dcs;
    segment.binary = true;
    segment.always_pid_dcs = true;
    out.segments.push_back(std::move(segment));
  }
  out.log_kind = "Binary";
  out.long_binary = true;
  return SegmentStatus::Ok;
}

void SplitLongSevenBit(const MessageContent& content, uint8_t reference,
                       const SegmentSettings& settings, SegmentedMessage& out) {
  const bool bits16 = settings.concat_ref_16bit;
  // The CR septet of the alternative packing fills the bit that a 6-octet
  // header leaves; behind a 7-octet header there is no such bit to fill.
  const bool alternative = settings.alt_long_text && !bits16;
  // Alternative packing uses 152 septets so that the CR septet plus a piece still fit in 153. A
  // 16-bit reference uses 152 in any case.
  const size_t size = bits16 || settings.alt_long_text ? kSeptetsPerSegment16 : kSeptetsPerSegment;
  common::Septets septets = common::Utf8ToGsm(content.text, kMaxTextSeptets);
  // Text beyond kMaxTextSegments pieces is dropped; this path reports no error.
  std::vector<common::Septets> pieces = SplitSeptets(septets, size, kMaxTextSegments);
  // A DCS of 0 is replaced by the configured long-text DCS.
  const uint8_t dcs = content.dcs == 0 ? settings.long_text_dcs : content.dcs;
  for (size_t n = 0; n < pieces.size(); ++n) {
    MessageSegment segment;
    segment.udh = ConcatUdh(reference, pieces.size(), n + 1, bits16);
    if (alternative) {
      const common::Septets cr{kCarriageReturnSeptet};
      segment.data = common::PackSeptetsHex(cr, 6) + common::PackSeptetsHex(pieces[n], 0);
    } else {
      segment.data = common::PackSeptetsHex(pieces[n], bits16 ? 7 : 6);
    }
    segment.pid = content.pid;
    segment.dcs = dcs;
    segment.binary = true;
    segment.always_pid_dcs = true;
    out.segments.push_back(std::move(segment));
  }
  out.log_kind = "LongText";
}

void SplitUcs2(const MessageContent& content, uint8_t reference, const SegmentSettings& settings,
               SegmentedMessage& out) {
  out.ucs2 = true;
  const uint8_t dcs = Ucs2Dcs(content.dcs);
  std::u16string units = common::Utf8ToCodeValues(content.text, common::kNoLimit);
  // The single-message case keeps the data as UTF-8, not hex. With send_long_as_is, a longer text
  // is still cut to 70 units without splitting a pair, and then to kMaxShortTextBytes bytes.
  if (settings.send_long_as_is || units.size() <= kUnitsPerSms) {
    MessageSegment segment;
    segment.data = common::CodeValuesToUtf8(FirstUnits(units, kUnitsPerSms));
    common::CutAtUtf8Boundary(segment.data, kMaxShortTextBytes);
    segment.pid = content.pid;
    segment.dcs = dcs;
    out.segments.push_back(std::move(segment));
    return;
  }
  const bool bits16 = settings.concat_ref_16bit;
  std::vector<std::u16string> pieces =
      SplitUnits(units, bits16 ? kUnitsPerSegment16 : kUnitsPerSegment, kMaxTextSegments);
  for (size_t n = 0; n < pieces.size(); ++n) {
    MessageSegment segment;
    segment.udh = ConcatUdh(reference, pieces.size(), n + 1, bits16);
    // Concatenated UCS-2 segments carry the units as hex and are marked binary.
    segment.data = UnitsHex(pieces[n]);
    segment.pid = content.pid;
    segment.dcs = dcs;
    segment.binary = true;
    segment.always_pid_dcs = true;
    out.segments.push_back(std::move(segment));
  }
  out.log_kind = "LongText";
}

}  // namespace

uint8_t Ucs2Dcs(uint8_t dcs) {
  // 0x00 to 0x4F and 0xC0 to 0xFF keep their other bits and gain 0x08 (0x11 becomes 0x19); any
  // value in between becomes 0x08 exactly.
  if (dcs <= 0x4F || dcs >= 0xC0) return static_cast<uint8_t>(dcs | 0x08);
  return 0x08;
}

std::string ConcatUdh(uint8_t reference, size_t count, size_t number, bool bits16) {
  // For example, ConcatUdh(0x2A, 3, 1, false) is "0500032A0301".
  return (bits16 ? "06" : "05") + ConcatElement(reference, count, number, bits16);
}

SegmentStatus SegmentMessage(MessageContent content, uint8_t reference,
                             const SegmentSettings& settings, SegmentedMessage& out) {
  // Clearing out first means no segments or flags from an earlier call remain.
  out = SegmentedMessage();
  common::FoldGreekToLatin(content.text);
  common::CutAtUtf8Boundary(content.text, kMaxMessageText);

  if (content.binary) {
    out.log_kind = "Binary";
    // The text and the UDH are both hex, so over 280 digits together means more than 140 octets.
    // Only then is the message split, and not when send_long_as_is is set.
    if (!settings.send_long_as_is && content.text.size() + content.udh.size() > kMaxHexPerSms) {
      return SplitLongBinary(content, reference, settings.concat_ref_16bit, out);
    }
    // A binary message that fits is sent with its UDH exactly as given, and always_pid_dcs is left
    // at its default.
    MessageSegment segment;
    segment.data = std::move(content.text);
    segment.udh = std::move(content.udh);
    segment.pid = content.pid;
    segment.dcs = content.dcs;
    segment.binary = true;
    out.segments.push_back(std::move(segment));
    return SegmentStatus::Ok;
  }

  // Any text that needs UCS-2 goes there. That path has no failure, so it returns Ok.
  if (common::UTF8StringRequiresUnicodeEncoding(content.text)) {
    SplitUcs2(content, reference, settings, out);
    return SegmentStatus::Ok;
  }
  // More than 160 septets goes to concatenated 7-bit; otherwise one segment, cut to
  // kMaxShortTextBytes at a UTF-8 boundary.
  if (!settings.send_long_as_is && common::GsmLength(content.text) > kMaxSeptetsPerSms) {
    SplitLongSevenBit(content, reference, settings, out);
    return SegmentStatus::Ok;
  }
  MessageSegment segment;
  segment.data = std::move(content.text);
  common::CutAtUtf8Boundary(segment.data, kMaxShortTextBytes);
  segment.pid = content.pid;
  segment.dcs = content.dcs;
  out.segments.push_back(std::move(segment));
  return SegmentStatus::Ok;
}

const char* SegmentStatusText(SegmentStatus status) {
  switch (status) {
    case SegmentStatus::Ok: return "";
    case SegmentStatus::BadUdh: return "Invalid format for UDH (elements run past its length).";
    case SegmentStatus::NoRoomForData: return "Invalid format for UDH (no room left for data).";
    case SegmentStatus::TooManySegments: return "Binary data too long.";
  }
  // Reached only for a value outside the listed statuses.
  return "";
}

}  // namespace gw
