// Fitting a stored MMS to a handset's version. See the header.
#include "relay/mms/version_fit.h"

#include "common/wsp/wsp_codec.h"

namespace relay {
namespace {

// Fields of sending and of other PDU kinds that no m-retrieve-conf holds.
bool NeverInRetrieveConf(uint8_t field) {
  switch (field) {
    case 0x80: case 0x81: case 0x83: case 0x87: case 0x88: case 0x8E: case 0x9B: case 0xA2:
    case 0xBC:
      return true;
    default:
      return (field >= 0x91 && field <= 0x95) || (field >= 0xA5 && field <= 0xB0) ||
             (field >= 0xB2 && field <= 0xB6) || field >= 0xBE;
  }
}

// Fields from 0xC0 up count as newer for every version. Below that the cut depends on the version,
// and 0x93 or any other value removes nothing by this test: for 0x92, 0xA0 stays and 0xB4 goes.
bool NewerThan(uint8_t field, uint8_t version) {
  if (field >= 0xC0) return true;
  switch (version) {
    case 0x90: return field > 0x98;
    case 0x91: return field > 0xA1;
    case 0x92: return field >= 0xB4;
    default: return false;
  }
}

}  // namespace

bool FitMmsToVersion(std::string& pdu, uint8_t version) {
  // Version 0 returns before the walk, so the PDU is not rebuilt.
  if (version == 0) return false;
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(pdu.data());
  const uint8_t* end = begin + pdu.size();
  const uint8_t* pos = begin;
  std::string out;
  out.reserve(pdu.size());
  bool removed = false;
  while (pos < end) {
    uint8_t field = *pos;
    if (field == 0x84) break;  // Content-Type: the body follows
    // An octet with the high bit set is a field code whose value follows at once. Any other octet
    // starts a text header name, which is skipped to reach its value.
    const uint8_t* value = (field & 0x80) != 0 ? pos + 1 : common::SkipWspValue(pos, end);
    const uint8_t* next = common::SkipWspValue(value, end);
    // Stops on a step that would not advance or a value that starts at the end; the append after
    // the loop then keeps the rest unchanged.
    if (next <= pos || value >= end) break;
    if ((field & 0x80) != 0 && (NeverInRetrieveConf(field) || NewerThan(field, version))) {
      removed = true;
    } else {
      size_t at = out.size();
      out.append(reinterpret_cast<const char*>(pos), static_cast<size_t>(next - pos));
      // Only a two-octet MMS-Version whose value is a short-integer is rewritten, in place, to the
      // handset's version.
      if (field == 0x8D && next - pos == 2 && (pos[1] & 0x80) != 0) {
        out[at + 1] = static_cast<char>(version);
      }
    }
    pos = next;
  }
  out.append(reinterpret_cast<const char*>(pos), static_cast<size_t>(end - pos));
  pdu = std::move(out);
  return removed;
}

}  // namespace relay
