// Splitting of long messages submitted to the SMPP server.
#include "gateway/queue/smpp_server_split.h"

#include <algorithm>
#include <cstdio>

#include "common/gsm7.h"
#include "common/strings.h"

namespace gw {
namespace {

// Segment sizes in septets for text split behind a 6-octet header; the 152 case covers the 7-octet
// header and the carriage-return septet of AltLongText.
constexpr size_t kSeptetsPerSegment = 153;
constexpr size_t kSeptetsPerSegmentShort = 152;  // 16-bit references or AltLongText
constexpr uint8_t kCarriageReturnSeptet = 0x0D;

// Only the low 8 bits are printed: for example 0x1FF gives "FF".
std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

std::string Hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Octets of hexadecimal text, pairs up to the first character that is not
// a hexadecimal digit.
std::vector<uint8_t> HexOctets(std::string_view hex) {
  std::vector<uint8_t> octets;
  // Reading stops at the first non-hex character or at a trailing odd character: "0A0BZ" gives the
  // two octets 0x0A and 0x0B.
  for (size_t i = 0; i + 1 < hex.size() && IsHexDigit(hex[i]) && IsHexDigit(hex[i + 1]); i += 2) {
    octets.push_back(static_cast<uint8_t>(common::HexDigitValue(hex[i]) << 4 |
                                          common::HexDigitValue(hex[i + 1])));
  }
  return octets;
}

std::string OctetsHex(const std::vector<uint8_t>& octets) {
  std::string out;
  out.reserve(octets.size() * 2);
  for (uint8_t octet : octets) out += Hex2(octet);
  return out;
}

// The concatenation element without the header's length octet.
std::string ConcatElement(uint8_t reference, size_t count, size_t number, bool bits16) {
  const auto c = static_cast<unsigned>(count);
  const auto n = static_cast<unsigned>(number);
  if (bits16) return "0804" + Hex4(reference) + Hex2(c) + Hex2(n);
  return "0003" + Hex2(reference) + Hex2(c) + Hex2(n);
}

// Walks the elements of a header: fn(iei, first data octet, length) for
// each one that lies within the header. False when one runs past its end.
template <typename Fn>
bool ForEachElement(const std::vector<uint8_t>& octets, Fn fn) {
  if (octets.empty()) return true;
  // octets[0] is the header length, so the walk is bounded by it and by the octets actually
  // present.
  const size_t end = std::min(octets.size(), size_t{octets[0]} + 1);
  size_t p = 1;
  while (p < end) {
    // An element needs its IEI and length octets, then length data octets; any that overruns the
    // end makes the header malformed.
    if (p + 2 > end) return false;
    const size_t length = octets[p + 1];
    if (p + 2 + length > end) return false;
    fn(octets[p], p + 2, length);
    p += 2 + length;
  }
  // For example, [05 00 03 AA 02 01] gives one call fn(0x00, 3, 3) and returns true; a length
  // octet of 07 over the same six octets returns false here.
  return size_t{octets[0]} + 1 <= octets.size();
}

// Pieces of at most size septets; a piece never ends between an escape and
// the code it introduces. Stops after max_pieces + 1 pieces.
std::vector<common::Septets> SplitSeptets(const common::Septets& septets, size_t size,
                                          size_t max_pieces) {
  // Positions are marked by walking from the start, so a septet equal to the escape code that is
  // itself the second half of a pair is not mistaken for a pair start.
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
  // The loop stops after max_pieces + 1 pieces, enough for the caller to see too many segments
  // without splitting the whole text.
  while (i < septets.size() && pieces.size() <= max_pieces) {
    size_t end = std::min(i + size, septets.size());
    // If a piece would end on an escape that starts a pair, the piece ends one septet early; end -
    // i > 1 keeps every piece non-empty.
    if (end < septets.size() && end - i > 1 && pair_start[end - 1]) --end;
    pieces.emplace_back(septets.begin() + static_cast<ptrdiff_t>(i),
                        septets.begin() + static_cast<ptrdiff_t>(end));
    i = end;
  }
  return pieces;
}

bool IsHighSurrogateAt(std::string_view hex, size_t pos) {
  // Reads the UTF-16 unit of four hex digits at pos; 0xD800 to 0xDBFF is the first half of a
  // surrogate pair.
  const uint32_t unit = common::HexToInt(hex.substr(pos, 4));
  return unit >= 0xD800 && unit <= 0xDBFF;
}

ServerSplitResult SplitBinary(const ServerMessagePart& m, uint8_t reference, bool bits16,
                              std::vector<ServerMessagePart>& out) {
  // Existing concatenation elements (IEI 0x00 and 0x08) are dropped; every other element is copied
  // whole, IEI and length octet included, and placed after the new concatenation element.
  const std::vector<uint8_t> header = HexOctets(m.udh);
  std::vector<uint8_t> kept;
  const bool well_formed =
      ForEachElement(header, [&](uint8_t iei, size_t first, size_t length) {
        if (iei == 0x00 || iei == 0x08) return;
        kept.insert(kept.end(), header.begin() + static_cast<ptrdiff_t>(first - 2),
                    header.begin() + static_cast<ptrdiff_t>(first + length));
      });
  if (!well_formed) return ServerSplitResult::BadHeader;
  if (kept.size() > kServerMaxKeptUdhOctets) return ServerSplitResult::NoRoomForData;
  // The length octet, the kept elements and the new concatenation element: with nothing kept, 6
  // octets for an 8-bit reference and 7 for a 16-bit one.
  const size_t header_octets = 1 + kept.size() + (bits16 ? 6 : 5);

  std::vector<std::string> pieces;
  if (IsSeptetCoding(m.dcs)) {
    // Rounds up to whole septets: 6 header octets are 48 bits, so (48 + 6) / 7 = 7 septets.
    const size_t header_septets = (8 * header_octets + 6) / 7;
    if (header_septets >= kServerMaxSeptetsPerSms) return ServerSplitResult::NoRoomForData;
    const size_t per = kServerMaxSeptetsPerSms - header_septets;
    // Every septet the data holds: no fixed cap may drop the end of it.
    const size_t most = m.data.size() * 4 / 7 + 8;
    common::Septets septets = common::UnpackSeptets(m.data, most, header.size());
    for (const common::Septets& piece : SplitSeptets(septets, per, kServerMaxSegments)) {
      pieces.push_back(common::PackSeptetsHex(piece, header_octets));
    }
  } else {
    if (2 * header_octets >= kServerMaxHexPerSms) return ServerSplitResult::NoRoomForData;
    // per counts hex characters, two for each octet left after the header.
    size_t per = kServerMaxHexPerSms - 2 * header_octets;
    const bool ucs2 = IsUcs2Coding(m.dcs);
    if (ucs2) per -= per % 4;  // whole UCS-2 characters
    if (per == 0) return ServerSplitResult::NoRoomForData;
    const std::string& hex = m.data;
    for (size_t i = 0; i < hex.size() && pieces.size() <= kServerMaxSegments;) {
      size_t end = std::min(i + per, hex.size());
      // A piece that would end on a high surrogate hands those four hex digits to the next piece,
      // so the pair is never split; end - i > 4 keeps at least one unit in the piece.
      if (ucs2 && end < hex.size() && end - i > 4 && IsHighSurrogateAt(hex, end - 4)) end -= 4;
      pieces.push_back(hex.substr(i, end - i));
      i = end;
    }
  }
  if (pieces.size() > kServerMaxSegments) return ServerSplitResult::TooManySegments;
  // Empty data still yields one segment carrying the header.
  if (pieces.empty()) pieces.emplace_back();

  const std::string kept_hex = OctetsHex(kept);
  for (size_t n = 0; n < pieces.size(); ++n) {
    ServerMessagePart segment;
    // Each segment's UDH is the length octet (header_octets - 1), the new concatenation element
    // and the kept elements, in that order.
    segment.udh = Hex2(static_cast<unsigned>(header_octets - 1)) +
                  ConcatElement(reference, pieces.size(), n + 1, bits16) + kept_hex;
    segment.data = std::move(pieces[n]);
    segment.dcs = m.dcs;
    segment.binary = true;
    out.push_back(std::move(segment));
  }
  return ServerSplitResult::Split;
}

ServerSplitResult SplitText(const ServerMessagePart& m, uint8_t reference,
                            const ServerSplitSettings& settings,
                            std::vector<ServerMessagePart>& out) {
  const bool bits16 = settings.concat_ref_16bit;
  // The CR septet fills the bit that a 6-octet header leaves before the
  // first whole septet; behind a 7-octet header there is no such bit.
  const bool alternative = settings.alt_long_text && !bits16;
  const size_t size =
      bits16 || settings.alt_long_text ? kSeptetsPerSegmentShort : kSeptetsPerSegment;
  const size_t header_octets = bits16 ? 7 : 6;
  const std::vector<common::Septets> pieces =
      SplitSeptets(common::Utf8ToGsm(m.data), size, kServerMaxSegments);
  if (pieces.size() > kServerMaxSegments) return ServerSplitResult::TooManySegments;

  // The segments are packed septets: they need a coding that says so.
  uint8_t dcs = 0;
  // The message's own coding is kept only when it is a non-zero septet coding; otherwise the
  // configured long_text_dcs if it is one, else 0.
  if (IsSeptetCoding(m.dcs) && m.dcs != 0) {
    dcs = m.dcs;
  } else if (IsSeptetCoding(settings.long_text_dcs)) {
    dcs = settings.long_text_dcs;
  }
  for (size_t n = 0; n < pieces.size(); ++n) {
    ServerMessagePart segment;
    segment.udh = Hex2(static_cast<unsigned>(header_octets - 1)) +
                  ConcatElement(reference, pieces.size(), n + 1, bits16);
    common::Septets septets;
    if (alternative) septets.push_back(kCarriageReturnSeptet);
    septets.insert(septets.end(), pieces[n].begin(), pieces[n].end());
    segment.data = common::PackSeptetsHex(septets, header_octets);
    segment.dcs = dcs;
    segment.binary = true;
    out.push_back(std::move(segment));
  }
  return ServerSplitResult::Split;
}

}  // namespace

ServerUdhInfo ReadServerUdh(std::string_view udh_hex) {
  ServerUdhInfo info;
  const std::vector<uint8_t> octets = HexOctets(udh_hex);
  // No readable octets means no UDH at all: present stays false and the other fields keep their
  // defaults.
  if (octets.empty()) return info;
  info.present = true;
  info.octets = octets.size();
  info.well_formed = ForEachElement(octets, [&](uint8_t iei, size_t first, size_t length) {
    const uint8_t* d = octets.data() + first;
    // An element with too few data octets is ignored rather than read past its end; with 16-bit
    // references, the two octets form the reference high octet first.
    if (iei == 0x00 && length > 2) {
      info.concatenated = true;
      info.reference = d[0];
      info.count = d[1];
      info.number = d[2];
    } else if (iei == 0x08 && length > 3) {
      info.concatenated = true;
      info.reference = uint32_t{d[0]} << 8 | d[1];
      info.count = d[2];
      info.number = d[3];
    }
  });
  return info;
}

bool IsSeptetCoding(uint8_t dcs) {
  // For example 0x11 has neither 0x20 nor 0x0C set and counts as septets, while 0x15 has 0x04 set
  // and does not; 0xC0 to 0xDF always count, and 0xF0 upward only without 0x04.
  if (dcs == 0x00) return true;
  if (dcs < 0x10) return false;  // SMPP's own codings: IA5, Latin 1, octets, UCS-2
  if (dcs < 0x80) return (dcs & 0x20) == 0 && (dcs & 0x0C) == 0x00;
  if (dcs < 0xC0) return false;
  if (dcs < 0xE0) return true;
  if (dcs < 0xF0) return false;
  return (dcs & 0x04) == 0;
}

bool IsUcs2Coding(uint8_t dcs) {
  // 0x08, 0x10 to 0x7F with 0x20 clear and 0x0C equal to 0x08, and 0xE0 to 0xEF are taken as
  // UCS-2.
  if (dcs == 0x08) return true;
  if (dcs < 0x10) return false;
  if (dcs < 0x80) return (dcs & 0x20) == 0 && (dcs & 0x0C) == 0x08;
  return dcs >= 0xE0 && dcs < 0xF0;
}

bool NeedsServerSplit(const ServerMessagePart& message) {
  const ServerUdhInfo udh = ReadServerUdh(message.udh);
  if (message.binary) {
    // A binary message is split only when it has no concatenation element and its UDH and data hex
    // together exceed kServerMaxHexPerSms; text is split only when it has no UDH at all.
    return !udh.concatenated && message.udh.size() + message.data.size() > kServerMaxHexPerSms;
  }
  return !udh.present && common::GsmLength(message.data) > kServerMaxSeptetsPerSms;
}

ServerSplitResult SplitServerMessage(const ServerMessagePart& message, uint8_t reference,
                                     const ServerSplitSettings& settings,
                                     std::vector<ServerMessagePart>& out) {
  // On return, out holds the original message when it was unchanged, the segments when it was
  // split, and nothing when a failure result is returned.
  out.clear();
  ServerSplitResult result = ServerSplitResult::Unchanged;
  if (NeedsServerSplit(message)) {
    result = message.binary ? SplitBinary(message, reference, settings.concat_ref_16bit, out)
                            : SplitText(message, reference, settings, out);
  }
  if (result == ServerSplitResult::Unchanged) out.push_back(message);
  if (result != ServerSplitResult::Split && result != ServerSplitResult::Unchanged) out.clear();
  return result;
}

}  // namespace gw
