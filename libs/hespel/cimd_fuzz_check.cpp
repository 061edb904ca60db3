// Properties of the CIMD2 decoder on any input. See the header.
#include "libs/hespel/cimd_fuzz_check.h"

#include "libs/hespel/cimd_message.h"
#include "libs/hespel/cimd_pdu.h"

namespace hespel {

std::string CheckDecoderOnInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    Packet packet;
    const ScanResult scan = ScanPacket(p, end, &packet);
    if (scan.consumed > static_cast<size_t>(end - p)) return "consumed past the end";
    if (scan.status == ScanStatus::kTooLong) break;
    if (scan.status == ScanStatus::kNeedMore && scan.consumed == 0) break;
    if (scan.status == ScanStatus::kPacket) {
      // What we accept we can write again, and it reads back the same.
      const std::string bytes = EncodePacket(packet);
      Packet again;
      const auto* q = reinterpret_cast<const uint8_t*>(bytes.data());
      if (bytes.empty() || ScanPacket(q, q + bytes.size(), &again).status != ScanStatus::kPacket ||
          !(again == packet)) {
        return "accepted packet does not encode back";
      }
      InboundMessage message;
      if (ReadInbound(packet, &message) == 0 && message.receipt) ReceiptText(message, "id");
      AnswerError(packet);
      for (const auto& param : packet.params) {
        // The alphabet: decoding never fails, and encoding what it gave
        // decodes to the same septets.
        const std::vector<uint8_t> septets = CimdTextToSeptets(param.second);
        if (CimdTextToSeptets(SeptetsToCimdText(septets)) != septets) {
          return "alphabet does not round-trip";
        }
      }
    }
    p += scan.consumed;
  }
  return {};
}

}  // namespace hespel
