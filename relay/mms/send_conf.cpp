// The MM1 confirmation PDUs. See the header.
#include "relay/mms/send_conf.h"

#include <iterator>

namespace relay {

// Builds the PDU in order: 0x8C and the confirmation type, the transaction field (or a 0x98 field
// with "nil"), 0x8D and version, 0x92 and status, then at most one text field.
std::vector<uint8_t> MM1ConfirmationPdu(uint8_t confirmation_type,
                                        std::span<const uint8_t> transaction_field,
                                        uint8_t version, uint8_t status, std::string_view text,
                                        std::string_view message_id) {
  static constexpr uint8_t kNil[] = {0x98, 'n', 'i', 'l', 0};
  std::vector<uint8_t> pdu;
  pdu.reserve(kMaxConfirmationPdu + transaction_field.size());
  pdu.push_back(0x8C);
  pdu.push_back(confirmation_type);
  if (!transaction_field.empty()) {
    pdu.insert(pdu.end(), transaction_field.begin(), transaction_field.end());
  } else {
    pdu.insert(pdu.end(), std::begin(kNil), std::end(kNil));
  }
  for (uint8_t b : {uint8_t{0x8D}, version, uint8_t{0x92}, status}) pdu.push_back(b);
  // A message id takes the place of the text; the two are never written together.
  std::string_view value = message_id.empty() ? text : message_id;
  if (!message_id.empty() || !text.empty()) {
    // A NUL would end the text-string early, so the value is cut there.
    size_t nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    // Field octet, text, NUL: whatever the text, the PDU stays in its bounds.
    size_t room = kMaxConfirmationPdu + transaction_field.size() - pdu.size() - 2;
    if (value.size() > room) value = value.substr(0, room);
    pdu.push_back(message_id.empty() ? 0x93 : 0x8B);
    pdu.insert(pdu.end(), value.begin(), value.end());
    pdu.push_back(0);
  }
  return pdu;
}

}  // namespace relay
