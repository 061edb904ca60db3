// Optional parameters (tag, length, value) of SMPP 3.4 PDUs: the list kept in
// wire order, typed access to the parameters the engines use, and the
// encoder and decoder of the optional part of a body. Unknown tags are kept
// as raw tag/value pairs, so options passed through by name can carry any
// parameter. Pure code: no I/O, no logging.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lurvin {

struct Tlv {
  uint16_t tag = 0;
  std::vector<uint8_t> value{};

  bool operator==(const Tlv&) const = default;
};

struct TlvList {
  std::vector<Tlv> items{};  // wire order; a tag may repeat

  bool operator==(const TlvList&) const = default;

  bool Empty() const { return items.empty(); }
  // First parameter with the tag, or nullptr.
  const Tlv* Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }

  // Typed reads of the first parameter with the tag: false when it is absent
  // or its length does not fit the type (the output is then unchanged).
  bool GetU8(uint16_t tag, uint8_t* value) const;
  bool GetU16(uint16_t tag, uint16_t* value) const;
  // A C-octet string value: the octets before the first NUL (a missing
  // final NUL, which some peers omit, is tolerated).
  bool GetCString(uint16_t tag, std::string* value) const;
  // network_error_code: network type octet and 16-bit error code.
  bool GetNetworkErrorCode(uint8_t* network_type, uint16_t* error_code) const;

  // Replace the value of the first parameter with the tag, or append one.
  void Set(uint16_t tag, std::vector<uint8_t> value);
  void SetU8(uint16_t tag, uint8_t value);
  void SetU16(uint16_t tag, uint16_t value);
  void SetCString(uint16_t tag, const std::string& value);  // adds the NUL
  void SetNetworkErrorCode(uint8_t network_type, uint16_t error_code);
  // Removes every parameter with the tag.
  void Remove(uint16_t tag);
};

// Reads the optional part [p, end) of a body and appends to *out.
// Returns kEsmeROk, kEsmeRInvOptParStream when a parameter's header or value
// runs past end, or kEsmeRInvParLen when a parameter of fixed size
// (sar_msg_ref_num, source_port, message_state, network_error_code, ...)
// has another length or receipted_message_id is empty or over 65 octets.
uint32_t DecodeTlvs(const uint8_t* p, const uint8_t* end, TlvList* out);

// Appends the parameters in list order. Returns kEsmeROk, or kEsmeRInvParLen
// (nothing appended) for a value over 65535 octets or one the decoder above
// would refuse, so we never send what we would not accept.
uint32_t EncodeTlvs(const TlvList& list, std::vector<uint8_t>* out);

}  // namespace lurvin
