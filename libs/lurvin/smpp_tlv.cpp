// Optional parameter list and its wire form: each parameter is a 16-bit
// tag, a 16-bit length and that many value octets, big-endian.
#include "libs/lurvin/smpp_tlv.h"

#include <algorithm>

#include "libs/lurvin/smpp_constants.h"

namespace lurvin {
namespace {

// Lengths that the protocol fixes for the parameters we read; a parameter
// outside this table may have any length.
struct LengthRule {
  uint16_t tag;
  // min and max are inclusive bounds on the value's octet count. Where they are equal, the
  // parameter has a fixed size.
  uint16_t min;
  uint16_t max;
};

// Scanned linearly, and the first entry with the tag decides. A tag not listed here only has the
// 16-bit length limit.
constexpr LengthRule kLengthRules[] = {
    {kTagPayloadType, 1, 1},
    {kTagReceiptedMessageId, 1, kMaxMessageId},
    {kTagUserMessageReference, 2, 2},
    {kTagSourcePort, 2, 2},
    {kTagDestinationPort, 2, 2},
    {kTagSarMsgRefNum, 2, 2},
    {kTagSarTotalSegments, 1, 1},
    {kTagSarSegmentSeqnum, 1, 1},
    {kTagScInterfaceVersion, 1, 1},
    {kTagMsAvailabilityStatus, 1, 1},
    {kTagNetworkErrorCode, 3, 3},
    {kTagDeliveryFailureReason, 1, 1},
    {kTagMoreMessagesToSend, 1, 1},
    {kTagMessageState, 1, 1},
};

// For example, source_port with 1 octet gives false, message_state with 1 octet gives true, and an
// unlisted tag such as 0x1401 with 3 octets gives true.
bool LengthAllowed(uint16_t tag, size_t length) {
  for (const LengthRule& r : kLengthRules) {
    if (r.tag == tag) return length >= r.min && length <= r.max;
  }
  // Only the encoder can reach this with a larger size, because the decoder reads lengths as 16
  // bits.
  return length <= 0xFFFF;
}

// Big-endian: {0x23, 0xF0} gives 0x23F0 = 9200.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// Only the first match is returned; later parameters with the same tag can be reached only through
// items.
const Tlv* TlvList::Find(uint16_t tag) const {
  for (const Tlv& t : items) {
    if (t.tag == tag) return &t;
  }
  return nullptr;
}

bool TlvList::GetU8(uint16_t tag, uint8_t* value) const {
  const Tlv* t = Find(tag);
  if (!t || t->value.size() != 1) return false;
  *value = t->value[0];
  return true;
}

bool TlvList::GetU16(uint16_t tag, uint16_t* value) const {
  const Tlv* t = Find(tag);
  if (!t || t->value.size() != 2) return false;
  *value = ReadU16(t->value.data());
  return true;
}

// There is no length check. A value without a NUL is read whole, and an empty value gives "" and
// true.
bool TlvList::GetCString(uint16_t tag, std::string* value) const {
  const Tlv* t = Find(tag);
  if (!t) return false;
  auto nul = std::find(t->value.begin(), t->value.end(), uint8_t{0});
  value->assign(t->value.begin(), nul);
  return true;
}

// Octet 0 is the network type and octets 1–2 are the big-endian code: {3, 0x01, 0x01} gives 3 and
// 0x0101.
bool TlvList::GetNetworkErrorCode(uint8_t* network_type, uint16_t* error_code) const {
  const Tlv* t = Find(kTagNetworkErrorCode);
  if (!t || t->value.size() != 3) return false;
  *network_type = t->value[0];
  *error_code = ReadU16(t->value.data() + 1);
  return true;
}

// Only the first parameter with the tag is replaced, in place, so its position in wire order stays
// the same; later duplicates are left as they are.
void TlvList::Set(uint16_t tag, std::vector<uint8_t> value) {
  for (Tlv& t : items) {
    if (t.tag == tag) {
      t.value = std::move(value);
      return;
    }
  }
  items.push_back(Tlv{tag, std::move(value)});
}

void TlvList::SetU8(uint16_t tag, uint8_t value) { Set(tag, {value}); }

void TlvList::SetU16(uint16_t tag, uint16_t value) {
  Set(tag, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// "X" becomes {'X', 0}, a value of length 2.
void TlvList::SetCString(uint16_t tag, const std::string& value) {
  std::vector<uint8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);
  Set(tag, std::move(bytes));
}

void TlvList::SetNetworkErrorCode(uint8_t network_type, uint16_t error_code) {
  Set(kTagNetworkErrorCode, {network_type, static_cast<uint8_t>(error_code >> 8),
                             static_cast<uint8_t>(error_code)});
}

void TlvList::Remove(uint16_t tag) {
  std::erase_if(items, [tag](const Tlv& t) { return t.tag == tag; });
}

// Appends to *out without clearing it. On an error, the parameters decoded before the bad one stay
// in *out.
uint32_t DecodeTlvs(const uint8_t* p, const uint8_t* end, TlvList* out) {
  while (p < end) {
    // Fewer than 4 octets left cannot hold a tag and length, for example 3 trailing octets.
    if (end - p < 4) return kEsmeRInvOptParStream;
    const uint16_t tag = ReadU16(p);
    const size_t length = ReadU16(p + 2);
    p += 4;
    if (static_cast<size_t>(end - p) < length) return kEsmeRInvOptParStream;
    if (!LengthAllowed(tag, length)) return kEsmeRInvParLen;
    out->items.push_back(Tlv{tag, std::vector<uint8_t>(p, p + length)});
    p += length;
  }
  return kEsmeROk;
}

// Every item is checked before any octet is written, so a refusal leaves *out untouched. On
// success *out is appended to, not cleared.
uint32_t EncodeTlvs(const TlvList& list, std::vector<uint8_t>* out) {
  for (const Tlv& t : list.items) {
    if (!LengthAllowed(t.tag, t.value.size())) return kEsmeRInvParLen;
  }
  for (const Tlv& t : list.items) {
    const size_t length = t.value.size();
    out->push_back(static_cast<uint8_t>(t.tag >> 8));
    out->push_back(static_cast<uint8_t>(t.tag));
    // The length fits in these two octets because LengthAllowed has already capped it at 65535.
    out->push_back(static_cast<uint8_t>(length >> 8));
    out->push_back(static_cast<uint8_t>(length));
    out->insert(out->end(), t.value.begin(), t.value.end());
  }
  return kEsmeROk;
}

}  // namespace lurvin
