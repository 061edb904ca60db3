// The PAP request fuzzer's properties.
#include "gateway/submit/push/pap_fuzz_check.h"

#include <string_view>
#include <vector>

#include "gateway/submit/push/pap_push.h"

namespace gw {

std::string CheckPapRequestOnInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  PapRequest request;
  std::string error;
  if (!ParsePapRequest(input, request, error)) {
    // A refusal is expected to carry an error text; only one without a reason is a violation.
    return error.empty() ? "refused without a reason" : "";
  }
  // An accepted request must have at least one recipient.
  if (request.recipients.empty()) return "accepted without recipients";
  for (const std::string& recipient : request.recipients) {
    std::string again;
    // PapRecipient must give back each accepted recipient unchanged.
    if (!PapRecipient(recipient, again) || again != recipient) {
      return "recipient breaks the rule: " + recipient;
    }
  }
  // The content must be a non-empty piece of the input and no longer than it.
  if (request.content.empty() || request.content.size() > size ||
      input.find(request.content) == std::string_view::npos) {
    return "content not taken from the request";
  }
  std::vector<uint8_t> pdu;
  // A request that cannot be built into a PDU is not a violation.
  if (!BuildPapPdu(request, 0x42, pdu, error)) return "";
  // The PDU starts with the transaction id 0x42 passed in, then push type 06, and it may not
  // exceed kMaxPapPdu.
  if (pdu.size() < 3 || pdu[0] != 0x42 || pdu[1] != 0x06) return "not a push PDU";
  if (pdu.size() > kMaxPapPdu) return "PDU over its limit";
  return "";
}

}  // namespace gw
