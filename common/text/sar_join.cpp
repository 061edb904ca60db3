// Joining the segments of a long received message; see sar_join.h.
#include "common/text/sar_join.h"

#include <cstdio>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "common/text/udh.h"

namespace common {
namespace {

// Accepts one to nine decimal digits, so the value stays below 10^9 and cannot overflow uint32_t;
// on a non-digit it returns false with out holding only the digits read so far.
bool ParseDecimal(std::string_view text, uint32_t& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

// Cuts the last "-field" off stem into field; false when there is no "-".
bool TakeLastField(std::string_view& stem, std::string_view& field) {
  const size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos) return false;
  field = stem.substr(dash + 1);
  stem = stem.substr(0, dash);
  return true;
}

}  // namespace

// For example ("My-Shop", 0x2A, 3, 1) gives "My_Shop-2A-3-1"; three 32-bit fields take at most 30
// characters of the 48-byte tail.
std::string SarNameStem(std::string_view sender, uint32_t reference, uint32_t count,
                        uint32_t number) {
  // "-" separates the fields of the name, so the sender holds none.
  std::string name = SanitiseFileNamePart(sender);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%X-%u-%u", reference, count, number);
  return name + tail;
}

// Fields come off the right in the order number, count, reference, and whatever is left is the
// sender, so a sender that holds "-" still parses.
bool ParseSarNameStem(std::string_view stem, SarNameFields& out) {
  std::string_view number, count, reference;
  if (!TakeLastField(stem, number) || !TakeLastField(stem, count) ||
      !TakeLastField(stem, reference)) {
    return false;
  }
  if (reference.empty() || reference.size() > 8) return false;
  for (char c : reference) {
    if (!IsHexDigit(c)) return false;
  }
  // Sender and reference are written before count and number are checked, so a false result can
  // leave out partly filled.
  out.sender = std::string(stem);
  out.reference = HexToInt(reference);
  return ParseDecimal(count, out.count) && ParseDecimal(number, out.number);
}

// Returns 0 both when segment 0 is present and when none is, so callers must check present
// themselves.
size_t FirstPresentSegment(const std::vector<SarSegment>& segments) {
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].present) return i;
  }
  return 0;
}

SarJoined JoinSarSegments(const std::vector<SarSegment>& segments, size_t head, uint8_t dcs,
                          size_t max_udh_octets, size_t max_data) {
  SarJoined joined;
  // A head out of range gives an empty join: no header, not binary, no data.
  if (head >= segments.size()) return joined;
  const SarSegment& first = segments[head];
  const bool gsm = IsGSMDefaultAlphabetDCS(dcs);
  joined.binary = first.binary;
  // Only the head segment's header decides the joined header and coding.
  const ReceivedUdh udh = ReadReceivedUdh(first.udh, max_udh_octets);
  if (udh.malformed) {
    joined.udh = first.udh;
  } else if (udh.ports && (udh.destination_port != 0 || udh.source_port != 0)) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "060504%02X%02X%02X%02X", udh.destination_port >> 8,
                  udh.destination_port & 0xFF, udh.source_port >> 8, udh.source_port & 0xFF);
    joined.udh = buffer;
  } else if (gsm) {
    joined.binary = false;
  }
  // Every present segment is joined, including any before head, and missing ones add nothing.
  for (const SarSegment& segment : segments) {
    if (!segment.present) continue;
    // A segment stored as text, or one without a header, is appended as it is, never unpacked.
    if (gsm && segment.binary && !segment.udh.empty()) {
      // Each segment's septets follow its own header's fill bits.
      joined.data += UnpackSeptetsHex(segment.data,
                                      ReadReceivedUdh(segment.udh, max_udh_octets).octets);
    } else {
      joined.data += segment.data;
    }
  }
  CutAtUtf8Boundary(joined.data, max_data);
  return joined;
}

}  // namespace common
