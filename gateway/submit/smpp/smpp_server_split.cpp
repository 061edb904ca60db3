// Splitting of long messages submitted to the SMPP server.
#include "gateway/submit/smpp/smpp_server_split.h"

#include "common/strings/strings.h"
#include "common/text/gsm7.h"

namespace gw {
namespace {

// Octets of hexadecimal text, pairs up to the first character that is not
// a hexadecimal digit.
std::vector<uint8_t> HexOctets(std::string_view hex) {
  std::vector<uint8_t> octets;
  // Reads two digits per step and stops at the first non-digit or at a lone last digit. For
  // example, "0A4" gives the single octet 0x0A.
  for (size_t i = 0;
       i + 1 < hex.size() && common::IsHexDigit(hex[i]) && common::IsHexDigit(hex[i + 1]); i += 2) {
    octets.push_back(static_cast<uint8_t>(common::HexDigitValue(hex[i]) << 4 |
                                          common::HexDigitValue(hex[i + 1])));
  }
  return octets;
}

// Ok maps to Split, and each refusal maps to the refusal of the same name.
ServerSplitResult ResultOf(ConcatSplitStatus status) {
  switch (status) {
    case ConcatSplitStatus::Ok: break;
    case ConcatSplitStatus::BadHeader: return ServerSplitResult::BadHeader;
    case ConcatSplitStatus::NoRoomForData: return ServerSplitResult::NoRoomForData;
    case ConcatSplitStatus::TooManySegments: return ServerSplitResult::TooManySegments;
  }
  return ServerSplitResult::Split;
}

ServerSplitResult SplitBinary(const ServerMessagePart& m, uint8_t reference, bool bits16,
                              std::vector<ServerMessagePart>& out) {
  // The header's hex is turned into octets. packed_behind records how many octets the original
  // septets were packed behind, so they can be repacked behind the new, longer header.
  const std::vector<uint8_t> header = HexOctets(m.udh);
  LongBinary message;
  message.header = header;
  message.data = m.data;
  // Septet coding is tested first. So 0x00 is septets, 0x08 is UCS-2, and every other code, such
  // as 0xF5 or 0x04, is split as plain octets.
  message.coding = IsSeptetCoding(m.dcs) ? DataCoding::Septets
                   : IsUcs2Coding(m.dcs) ? DataCoding::Ucs2
                                         : DataCoding::Octets;
  message.packed_behind = header.size();
  std::vector<ConcatSegment> segments;
  ServerSplitResult result = ResultOf(SplitLongBinary(message, reference, bits16, segments));
  // Septets and UCS-2 are text, which is never cut into more than its limit.
  if (result == ServerSplitResult::Split && message.coding != DataCoding::Octets &&
      segments.size() > kServerMaxTextSegments) {
    return ServerSplitResult::TooManySegments;
  }
  // Segments from a refused split may still be appended here. SplitServerMessage clears them.
  for (ConcatSegment& piece : segments) {
    out.push_back({std::move(piece.udh), std::move(piece.data), m.dcs, true});
  }
  return result;
}

ServerSplitResult SplitText(const ServerMessagePart& m, uint8_t reference,
                            const ServerSplitSettings& settings,
                            std::vector<ServerMessagePart>& out) {
  ConcatOptions options;
  options.concat_ref_16bit = settings.concat_ref_16bit;
  options.alt_long_text = settings.alt_long_text;
  std::vector<ConcatSegment> segments;
  // UTF-8 becomes GSM septets before the cut, so a character outside GSM is already converted when
  // lengths are counted. Refuse makes more than kServerMaxTextSegments a refusal instead of a
  // truncation.
  const ServerSplitResult result =
      ResultOf(SplitLongGsmText(common::Utf8ToGsm(m.data), reference, options,
                                kServerMaxTextSegments, SegmentOverflow::Refuse, segments));

  // The segments are packed septets: they need a coding that says so.
  uint8_t dcs = 0;
  // Worked cases: a client dcs of 0xF1 is kept. 0x00 with LongTextDCS 0xF0 gives 0xF0. 0x03 (not
  // septets) gives 0. A LongTextDCS of 0x08 is ignored, leaving 0.
  if (IsSeptetCoding(m.dcs) && m.dcs != 0) {
    dcs = m.dcs;
  } else if (IsSeptetCoding(settings.long_text_dcs)) {
    dcs = settings.long_text_dcs;
  }
  for (ConcatSegment& piece : segments) {
    out.push_back({std::move(piece.udh), std::move(piece.data), dcs, true});
  }
  return result;
}

}  // namespace

// octets counts the parsed octets, length octet included. A header is well formed only when every
// element fits and the length octet fits the octets given.
ServerUdhInfo ReadServerUdh(std::string_view udh_hex) {
  ServerUdhInfo info;
  const std::vector<uint8_t> octets = HexOctets(udh_hex);
  const UdhElements elements = ReadUdhElements(octets);
  info.present = elements.present;
  info.octets = octets.size();
  info.well_formed = elements.elements_fit && elements.length_fits;
  info.concatenated = elements.concatenated;
  info.reference = elements.reference;
  info.count = elements.count;
  info.number = elements.number;
  return info;
}

// Ranges: 0x00 is septets, and 0x01 to 0x0F are not. In 0x10 to 0x7F, bit 0x20 must be clear and
// bits 0x0C zero. 0x80 to 0xBF are not; 0xC0 to 0xDF are. In 0xE0 to 0xEF, no; in 0xF0 and up, bit
// 0x04 must be clear, so 0xF1 is septets and 0xF5 is not.
bool IsSeptetCoding(uint8_t dcs) {
  if (dcs == 0x00) return true;
  if (dcs < 0x10) return false;  // SMPP's own codings: IA5, Latin 1, octets, UCS-2
  if (dcs < 0x80) return (dcs & 0x20) == 0 && (dcs & 0x0C) == 0x00;
  if (dcs < 0xC0) return false;
  if (dcs < 0xE0) return true;
  if (dcs < 0xF0) return false;
  return (dcs & 0x04) == 0;
}

// 0x18 passes the 0x10 to 0x7F test (bit 0x20 clear, bits 0x0C equal 0x08), and 0xE0 to 0xEF all
// pass. 0xF8 does not.
bool IsUcs2Coding(uint8_t dcs) {
  if (dcs == 0x08) return true;
  if (dcs < 0x10) return false;
  if (dcs < 0x80) return (dcs & 0x20) == 0 && (dcs & 0x0C) == 0x08;
  return dcs >= 0xE0 && dcs < 0xF0;
}

// Binary is measured in hex characters of header and data together. A header without a
// concatenation element is still split; a concatenated one never is. Text is measured in GSM
// septets of the data alone, and any header at all stops the split.
bool NeedsServerSplit(const ServerMessagePart& message) {
  const ServerUdhInfo udh = ReadServerUdh(message.udh);
  if (message.binary) {
    return !udh.concatenated && message.udh.size() + message.data.size() > kServerMaxHexPerSms;
  }
  return !udh.present && common::GsmLength(message.data) > kServerMaxSeptetsPerSms;
}

ServerSplitResult SplitServerMessage(const ServerMessagePart& message, uint8_t reference,
                                     const ServerSplitSettings& settings,
                                     std::vector<ServerMessagePart>& out) {
  // The reference is used only when the message is actually split.
  out.clear();
  ServerSplitResult result = ServerSplitResult::Unchanged;
  if (NeedsServerSplit(message)) {
    result = message.binary ? SplitBinary(message, reference, settings.concat_ref_16bit, out)
                            : SplitText(message, reference, settings, out);
  }
  if (result == ServerSplitResult::Unchanged) out.push_back(message);
  // A refusal leaves out empty, even if SplitBinary had already appended segments.
  if (result != ServerSplitResult::Split && result != ServerSplitResult::Unchanged) out.clear();
  return result;
}

}  // namespace gw
