// Properties of the UCP decoder on any input. See the header.
#include "libs/gaddro/ucp_fuzz_check.h"

#include <string_view>

#include "libs/gaddro/ucp_message.h"
#include "libs/gaddro/ucp_pdu.h"

namespace gaddro {

// Walks the input frame by frame as the session does and returns the first property that fails.
std::string CheckDecoderOnInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    Frame frame;
    const ScanResult scan = ScanFrame(p, end, &frame);
    // A scanner that consumed more than it was given would read past the end.
    if (scan.consumed > static_cast<size_t>(end - p)) return "consumed past the end";
    if (scan.status == ScanStatus::kTooLong) break;
    // Need-more with nothing consumed means no progress; going on would loop for ever.
    if (scan.status == ScanStatus::kNeedMore && scan.consumed == 0) break;
    if (scan.status == ScanStatus::kFrame) {
      // The frame's bytes start after the noise skipped in front of it.
      const std::string bytes(reinterpret_cast<const char*>(p + scan.noise),
                              scan.consumed - scan.noise);
      if (EncodeFrame(frame) != bytes) {
        // Only the checksum's case may differ from what we write.
        std::string ours = EncodeFrame(frame);
        if (ours.size() != bytes.size()) return "accepted frame does not encode back";
        for (size_t i = 0; i < ours.size(); ++i) {
          // Only the last three bytes (two checksum characters and ETX) may differ, and only in
          // letter case: "a0" against "A0" passes, because | 0x20 folds the case.
          if (ours[i] != bytes[i] && (i + 3 < bytes.size() || (ours[i] | 0x20) != (bytes[i] | 0x20))) {
            return "accepted frame does not encode back";
          }
        }
      }
      InboundMessage message;
      // The readers' results are ignored; they only have to run on any frame.
      if (ReadInbound(frame, &message) == 0 && message.receipt) ReceiptText(message, "id");
      Result result;
      ReadResult(frame, &result);
      for (const std::string& field : frame.fields) {
        std::string text;
        DecodeAlphanumericAddress(field, &text);
        FindXSer(field, kXSerUdh, &text);
      }
    }
    // Advances past the noise and the frame together.
    p += scan.consumed;
  }
  return {};
}

}  // namespace gaddro
