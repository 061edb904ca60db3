// Cutting long messages into concatenated segments.
#include "common/text/long_message_split.h"

#include <algorithm>

#include "common/strings/strings.h"
#include "common/text/udh.h"
#include "common/text/wap_push.h"

namespace common {
namespace {

constexpr uint8_t kCarriageReturnSeptet = 0x0D;


// Appends the low 4 x digits bits of value as upper-case hexadecimal.
void AppendHex(std::string& out, unsigned value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += HexDigitChar((value >> shift) & 0xFu);
  }
}

// Octets of a header made of the other elements and the new concatenation
// element, its length octet included.
size_t HeaderOctets(size_t other_octets, bool bits16) {
  return 1 + other_octets + (bits16 ? 6 : 5);
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Pieces of at most size septets; a piece never ends between an escape and
// the code it introduces. Stops after max_pieces pieces.
std::vector<Septets> CutSeptets(const Septets& septets, size_t size,
                                        size_t max_pieces) {
  std::vector<bool> pair_start(septets.size(), false);
  for (size_t j = 0; j < septets.size();) {
    if (septets[j] == kGsmEscape && j + 1 < septets.size()) {
      pair_start[j] = true;
      j += 2;
    } else {
      ++j;
    }
  }
  std::vector<Septets> pieces;
  size_t i = 0;
  while (i < septets.size() && pieces.size() < max_pieces) {
    size_t end = std::min(i + size, septets.size());
    if (end < septets.size() && end - i > 1 && pair_start[end - 1]) --end;
    pieces.emplace_back(septets.begin() + static_cast<ptrdiff_t>(i),
                        septets.begin() + static_cast<ptrdiff_t>(end));
    i = end;
  }
  return pieces;
}

// Pieces of at most size hexadecimal characters; with ucs2 (size a multiple
// of 4) a piece never ends on the first half of a surrogate pair. Stops
// after max_pieces pieces.
std::vector<std::string> CutHex(std::string_view hex, size_t size, bool ucs2, size_t max_pieces) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < hex.size() && pieces.size() < max_pieces;) {
    size_t end = std::min(i + size, hex.size());
    if (ucs2 && end < hex.size() && end - i > 4 &&
        IsHighSurrogate(HexToInt(hex.substr(end - 4, 4)))) {
      end -= 4;
    }
    pieces.emplace_back(hex.substr(i, end - i));
    i = end;
  }
  return pieces;
}

// Applies the overflow rule to pieces cut with max_segments + 1 as their
// limit. False when the message is refused.
template <typename Piece>
bool WithinLimit(std::vector<Piece>& pieces, size_t max_segments, SegmentOverflow overflow) {
  if (pieces.size() <= max_segments) return true;
  if (overflow == SegmentOverflow::Refuse) return false;
  pieces.resize(max_segments);
  return true;
}

// Septet pieces packed behind a header of header_octets, a CR septet first
// when cr_first.
std::vector<std::string> PackPieces(const std::vector<Septets>& pieces,
                                    size_t header_octets, bool cr_first) {
  std::vector<std::string> packed;
  packed.reserve(pieces.size());
  for (const Septets& piece : pieces) {
    if (!cr_first) {
      packed.push_back(PackSeptetsHex(piece, header_octets));
      continue;
    }
    Septets septets{kCarriageReturnSeptet};
    septets.insert(septets.end(), piece.begin(), piece.end());
    packed.push_back(PackSeptetsHex(septets, header_octets));
  }
  return packed;
}

// The segments of the pieces: the new concatenation element, then others.
void MakeSegments(std::vector<std::string> pieces, uint8_t reference, bool bits16,
                  std::span<const uint8_t> others, std::vector<ConcatSegment>& out) {
  if (pieces.empty()) pieces.emplace_back();
  std::string length;
  AppendHex(length, static_cast<unsigned>(HeaderOctets(others.size(), bits16) - 1), 2);
  std::string others_hex;
  for (uint8_t octet : others) AppendHex(others_hex, octet, 2);
  out.reserve(pieces.size());
  for (size_t n = 0; n < pieces.size(); ++n) {
    ConcatSegment segment;
    segment.udh = length + ConcatElement(reference, pieces.size(), n + 1, bits16) + others_hex;
    segment.data = std::move(pieces[n]);
    out.push_back(std::move(segment));
  }
}

// Hexadecimal data cut to fill each segment behind its header.
ConcatSplitStatus SplitHex(std::string_view hex, bool ucs2, std::span<const uint8_t> others,
                           uint8_t reference, bool bits16, size_t max_segments,
                           SegmentOverflow overflow, std::vector<ConcatSegment>& out) {
  const size_t header_octets = HeaderOctets(others.size(), bits16);
  if (2 * header_octets >= kSmsHexDigits) return ConcatSplitStatus::NoRoomForData;
  size_t per = kSmsHexDigits - 2 * header_octets;
  if (ucs2) per -= per % 4;  // whole code values
  if (per == 0) return ConcatSplitStatus::NoRoomForData;
  std::vector<std::string> pieces = CutHex(hex, per, ucs2, max_segments + 1);
  if (!WithinLimit(pieces, max_segments, overflow)) return ConcatSplitStatus::TooManySegments;
  MakeSegments(std::move(pieces), reference, bits16, others, out);
  return ConcatSplitStatus::Ok;
}

}  // namespace

UdhElements ReadUdhElements(std::span<const uint8_t> header) {
  UdhElements info;
  if (header.empty()) return info;
  info.present = true;
  const size_t given_end = size_t{header[0]} + 1;
  info.length_fits = given_end <= header.size();
  const size_t end = std::min(header.size(), given_end);
  UdhFields fields;
  info.elements_fit = WalkUdhElements(
      header.data() + 1, end - 1, [&](const UdhElement& element) {
        if (element.available < element.length) return false;
        if (element.id == 0x00 || element.id == 0x08) {
          // One too short for its values is neither read nor kept.
          ReadUdhElement(element, UdhLengthRule::kAtLeast, fields);
        } else {
          info.others.insert(info.others.end(), element.data - 2, element.data + element.length);
        }
        return true;
      });
  info.concatenated = fields.concatenated;
  info.reference = fields.reference;
  info.count = fields.total;
  info.number = fields.sequence;
  return info;
}

ConcatSplitStatus SplitLongGsmText(const Septets& septets, uint8_t reference,
                                   const ConcatOptions& options, size_t max_segments,
                                   SegmentOverflow overflow, std::vector<ConcatSegment>& out) {
  out.clear();
  max_segments = std::min(max_segments, kMaxConcatSegments);
  const bool bits16 = options.concat_ref_16bit;
  // The CR septet fills the bit that a 6-octet header leaves before the
  // first whole septet; behind a 7-octet header there is no such bit.
  const bool cr_first = options.alt_long_text && !bits16;
  const size_t size = bits16 || options.alt_long_text ? 152 : 153;
  std::vector<Septets> pieces = CutSeptets(septets, size, max_segments + 1);
  if (!WithinLimit(pieces, max_segments, overflow)) return ConcatSplitStatus::TooManySegments;
  MakeSegments(PackPieces(pieces, HeaderOctets(0, bits16), cr_first), reference, bits16, {}, out);
  return ConcatSplitStatus::Ok;
}

ConcatSplitStatus SplitLongUcs2Text(std::u16string_view units, uint8_t reference,
                                    bool concat_ref_16bit, size_t max_segments,
                                    SegmentOverflow overflow, std::vector<ConcatSegment>& out) {
  out.clear();
  std::string hex;
  hex.reserve(units.size() * 4);
  for (char16_t unit : units) AppendHex(hex, unit, 4);
  return SplitHex(hex, true, {}, reference, concat_ref_16bit,
                  std::min(max_segments, kMaxConcatSegments), overflow, out);
}

ConcatSplitStatus SplitLongBinary(const LongBinary& message, uint8_t reference,
                                  bool concat_ref_16bit, std::vector<ConcatSegment>& out) {
  out.clear();
  const UdhElements header = ReadUdhElements(message.header);
  if (!header.elements_fit || !header.length_fits) return ConcatSplitStatus::BadHeader;
  if (header.others.size() > kMaxKeptUdhOctets) return ConcatSplitStatus::NoRoomForData;
  if (message.coding != DataCoding::Septets) {
    return SplitHex(message.data, message.coding == DataCoding::Ucs2, header.others, reference,
                    concat_ref_16bit, kMaxConcatSegments, SegmentOverflow::Refuse, out);
  }
  const size_t header_octets = HeaderOctets(header.others.size(), concat_ref_16bit);
  const size_t header_septets = (8 * header_octets + 6) / 7;
  if (header_septets >= kSmsSeptets) return ConcatSplitStatus::NoRoomForData;
  // Every septet the data holds: no fixed cap may drop the end of it.
  const size_t most = message.data.size() * 4 / 7 + 8;
  const Septets septets =
      UnpackSeptets(message.data, most, message.packed_behind);
  std::vector<Septets> pieces =
      CutSeptets(septets, kSmsSeptets - header_septets, kMaxConcatSegments + 1);
  if (!WithinLimit(pieces, kMaxConcatSegments, SegmentOverflow::Refuse)) {
    return ConcatSplitStatus::TooManySegments;
  }
  MakeSegments(PackPieces(pieces, header_octets, false), reference, concat_ref_16bit,
               header.others, out);
  return ConcatSplitStatus::Ok;
}

}  // namespace common
