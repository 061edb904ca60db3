// libFuzzer harness for the header adjustment of compiled MMS: any bytes,
// with and without recipients. A rewritten PDU must keep everything from
// its Content-Type on exactly as it was, and a refused one must be left
// as it was. Built only with ZINT_FUZZ=ON (clang).
// Run: fuzz_fix_mms_header -max_len=1024
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.h"
#include "gateway/wap/mms_content.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogSink([](const char*, const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> recipients = {"447700900123", "a@b.test"};
  const std::vector<uint8_t> input(data, data + size);
  for (const std::vector<std::string>* list : {static_cast<const std::vector<std::string>*>(nullptr), &recipients}) {
    std::vector<uint8_t> pdu = input;
    const bool changed = gw::FixMmsHeaderBytes(pdu, gw::kMmsSendReq, list, false, true, "R", 1);
    if (!changed) {
      if (pdu != input) abort();
      continue;
    }
    // Some Content-Type of the input and all after it end the output.
    bool kept = false;
    for (size_t at = 0; at < input.size() && !kept; ++at) {
      const size_t tail = input.size() - at;
      kept = input[at] == 0x84 && pdu.size() >= tail &&
             std::equal(input.begin() + static_cast<std::ptrdiff_t>(at), input.end(),
                        pdu.end() - static_cast<std::ptrdiff_t>(tail));
    }
    if (!kept) abort();
  }
  return 0;
}
