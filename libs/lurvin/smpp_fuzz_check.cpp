// Decoder properties for the fuzzer and its corpus replay.
#include "libs/lurvin/smpp_fuzz_check.h"

#include <string_view>
#include <vector>

#include "libs/lurvin/smpp_pdu.h"
#include "libs/lurvin/smpp_receipt.h"

namespace lurvin {

std::string CheckDecoderOnInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;

  // The whole input as one PDU, trusting nothing.
  Pdu whole;
  DecodePdu(p, end, &whole);

  // The input as a stream, PDU after PDU, as an engine reads it.
  while (p < end) {
    uint32_t length = 0;
    const FrameResult frame = FramePdu(p, end, &length);
    if (frame != FrameResult::kComplete) break;
    if (length < kHeaderLength || length > static_cast<size_t>(end - p)) {
      return "framer gave a length outside the data";
    }
    Pdu pdu;
    if (DecodePdu(p, p + length, &pdu) == kEsmeROk) {
      if (pdu.header.command_length != length) return "decoded length differs from the frame";
      std::vector<uint8_t> again;
      const uint32_t status = EncodePdu(pdu, kSmppVersion34, &again);
      if (status != kEsmeROk) return "accepted PDU does not encode, status " + std::to_string(status);
      if (again != std::vector<uint8_t>(p, p + length)) return "accepted PDU encodes differently";
      if (auto* sm = std::get_if<ShortMessageBody>(&pdu.body)) {
        const std::vector<uint8_t> text = MessageData(*sm);
        DeliveryReceipt receipt;
        ParseDeliveryReceipt(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                             &receipt);
      }
    }
    p += length;
  }
  return "";
}

}  // namespace lurvin
