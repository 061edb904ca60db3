// The fuzz properties of FixMmsHeaderBytes; see mms_content_fuzz_check.h.
#include "gateway/wap/mms_content_fuzz_check.h"

#include <algorithm>
#include <vector>

#include "gateway/wap/mms_content.h"

namespace gw {

// Each input is tried first without recipients and then with two. A refused PDU must come back
// identical. A rewritten one must end with the input's tail from some 0x84 octet onward, and the
// first such position is enough.
std::string CheckFixMmsHeaderOnInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> recipients = {"447700900123", "a@b.test"};
  const std::vector<uint8_t> input(data, data + size);
  for (const std::vector<std::string>* list : {static_cast<const std::vector<std::string>*>(nullptr), &recipients}) {
    std::vector<uint8_t> pdu = input;
    // sms_push is true and the route is "R", so recipients get the routed form; the time is fixed
    // at 1.
    if (!FixMmsHeaderBytes(pdu, kMmsSendReq, list, false, true, "R", 1)) {
      if (pdu != input) return "a refused PDU was changed";
      continue;
    }
    bool kept = false;
    for (size_t at = 0; at < input.size() && !kept; ++at) {
      const size_t tail = input.size() - at;
      kept = input[at] == 0x84 && pdu.size() >= tail &&
             std::equal(input.begin() + static_cast<std::ptrdiff_t>(at), input.end(),
                        pdu.end() - static_cast<std::ptrdiff_t>(tail));
    }
    if (!kept) return "the rewritten PDU lost its Content-Type and body";
  }
  return "";
}

}  // namespace gw
