// Segmentation of web submissions into short messages.
#include "gateway/submit/web/segmentation.h"

#include <algorithm>
#include <string_view>

#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"

namespace gw {
namespace {

constexpr size_t kUnitsPerSms = 70;
constexpr size_t kMaxTextSeptets = 16383;
// Most octets of a submitted header that a split reads.
constexpr size_t kMaxUdhLength = 149;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The first count code values of units without cutting a surrogate pair.
std::u16string FirstUnits(const std::u16string& units, size_t count) {
  if (units.size() <= count) return units;
  size_t end = count;
  if (end > 0 && IsHighSurrogate(units[end - 1])) --end;
  return units.substr(0, end);
}

// The submitted header as octets for the split: its length octet is taken
// as at most kMaxUdhLength and as no more than the octets given, so a
// header that claims more than it holds loses only the elements it lacks.
std::vector<uint8_t> SplitHeaderOctets(std::string_view udh) {
  std::vector<uint8_t> octets;
  size_t pos = 0;
  while (pos < udh.size() && udh[pos] != '\0') octets.push_back(common::HexPairToByte(udh, pos));
  if (octets.empty()) return octets;
  const size_t length = std::min({size_t{octets[0]}, kMaxUdhLength, octets.size() - 1});
  octets.resize(1 + length);
  octets[0] = static_cast<uint8_t>(length);
  return octets;
}

// Queue file fields of split segments: always binary, always with pid and dcs.
void AddSegments(std::vector<ConcatSegment>& segments, uint8_t pid, uint8_t dcs,
                 SegmentedMessage& out) {
  for (ConcatSegment& piece : segments) {
    MessageSegment segment;
    segment.udh = std::move(piece.udh);
    segment.data = std::move(piece.data);
    segment.pid = pid;
    segment.dcs = dcs;
    segment.binary = true;
    segment.always_pid_dcs = true;
    out.segments.push_back(std::move(segment));
  }
}

SegmentStatus SegmentLongBinary(const MessageContent& content, uint8_t reference, bool bits16,
                                SegmentedMessage& out) {
  const std::vector<uint8_t> header = SplitHeaderOctets(content.udh);
  LongBinary message;
  message.header = header;
  message.data = content.text;
  // dcs 0 is packed GSM septets; any other coding is cut as octets, or as
  // UCS-2 code values when it says so.
  message.coding = content.dcs == 0                  ? DataCoding::Septets
                   : common::IsUCS2DCS(content.dcs) ? DataCoding::Ucs2
                                                    : DataCoding::Octets;
  message.packed_behind = content.udh.size() / 2;
  std::vector<ConcatSegment> segments;
  switch (SplitLongBinary(message, reference, bits16, segments)) {
    case ConcatSplitStatus::Ok: break;
    case ConcatSplitStatus::BadHeader: return SegmentStatus::BadUdh;
    case ConcatSplitStatus::NoRoomForData: return SegmentStatus::NoRoomForData;
    case ConcatSplitStatus::TooManySegments: return SegmentStatus::TooManySegments;
  }
  AddSegments(segments, content.pid, content.dcs, out);
  out.log_kind = "Binary";
  out.long_binary = true;
  return SegmentStatus::Ok;
}

SegmentStatus SplitLongSevenBit(const MessageContent& content, uint8_t reference,
                                const SegmentSettings& settings, SegmentedMessage& out) {
  ConcatOptions options;
  options.concat_ref_16bit = settings.concat_ref_16bit;
  options.alt_long_text = settings.alt_long_text;
  std::vector<ConcatSegment> segments;
  // A text that cannot go whole is refused, never sent cut short.
  if (SplitLongGsmText(common::Utf8ToGsm(content.text, kMaxTextSeptets), reference, options,
                       kMaxTextSegments, SegmentOverflow::Refuse,
                       segments) != ConcatSplitStatus::Ok) {
    return SegmentStatus::TextTooLong;
  }
  const uint8_t dcs = content.dcs == 0 ? settings.long_text_dcs : content.dcs;
  AddSegments(segments, content.pid, dcs, out);
  out.log_kind = "LongText";
  return SegmentStatus::Ok;
}

SegmentStatus SplitUcs2(const MessageContent& content, uint8_t reference,
                        const SegmentSettings& settings, SegmentedMessage& out) {
  out.ucs2 = true;
  const uint8_t dcs = Ucs2Dcs(content.dcs);
  std::u16string units = common::Utf8ToCodeValues(content.text, common::kNoLimit);
  if (settings.send_long_as_is || units.size() <= kUnitsPerSms) {
    MessageSegment segment;
    segment.data = common::CodeValuesToUtf8(FirstUnits(units, kUnitsPerSms));
    common::CutAtUtf8Boundary(segment.data, kMaxShortTextBytes);
    segment.pid = content.pid;
    segment.dcs = dcs;
    out.segments.push_back(std::move(segment));
    return SegmentStatus::Ok;
  }
  std::vector<ConcatSegment> segments;
  if (SplitLongUcs2Text(units, reference, settings.concat_ref_16bit, kMaxTextSegments,
                        SegmentOverflow::Refuse, segments) != ConcatSplitStatus::Ok) {
    out.ucs2 = false;
    return SegmentStatus::TextTooLong;
  }
  AddSegments(segments, content.pid, dcs, out);
  out.log_kind = "LongText";
  return SegmentStatus::Ok;
}

}  // namespace

uint8_t Ucs2Dcs(uint8_t dcs) {
  // General groups: the alphabet bits become UCS-2, class and the other
  // bits stay.
  if (dcs <= 0x4F) return static_cast<uint8_t>((dcs & ~0x0C) | 0x08);
  // Message waiting with the default alphabet: the same indication in the
  // UCS-2 group (which stores the message).
  if (dcs >= 0xC0 && dcs <= 0xDF) return static_cast<uint8_t>(0xE0 | (dcs & 0x0B));
  // Message waiting in UCS-2 already.
  if (dcs >= 0xE0 && dcs <= 0xEF) return dcs;
  // Class and coding group, which has no UCS-2: the general group with
  // its class (0xF0, flash, becomes 0x18).
  if (dcs >= 0xF0) return static_cast<uint8_t>(0x18 | (dcs & 0x03));
  return 0x08;
}

SegmentStatus SegmentMessage(MessageContent content, uint8_t reference,
                             const SegmentSettings& settings, SegmentedMessage& out) {
  out = SegmentedMessage();
  common::FoldGreekWhereItFits(content.text);

  if (content.binary) {
    out.log_kind = "Binary";
    if (!settings.send_long_as_is && content.text.size() + content.udh.size() > kSmsHexDigits) {
      return SegmentLongBinary(content, reference, settings.concat_ref_16bit, out);
    }
    MessageSegment segment;
    segment.data = std::move(content.text);
    segment.udh = std::move(content.udh);
    segment.pid = content.pid;
    segment.dcs = content.dcs;
    segment.binary = true;
    out.segments.push_back(std::move(segment));
    return SegmentStatus::Ok;
  }

  if (common::UTF8StringRequiresUnicodeEncoding(content.text)) {
    return SplitUcs2(content, reference, settings, out);
  }
  if (!settings.send_long_as_is && common::GsmLength(content.text) > kSmsSeptets) {
    return SplitLongSevenBit(content, reference, settings, out);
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
    case SegmentStatus::TextTooLong:
      return "Invalid format for Text/Data parameter (longer than 100 parts).";
  }
  return "";
}

}  // namespace gw
