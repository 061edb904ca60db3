// libFuzzer harness for the MMS encoder: the input is a header file (its
// text may name parts; each part's data is a slice of the input). Checks
// that no accepted part path leaves the header file's directory, that a
// compiled PDU starts with its Message-type and keeps within its limit.
// Built only with ZINT_FUZZ=ON (clang).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/mms_encoder/mms_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  common::MmsHeaderFile file;
  if (common::ParseMmsHeaderFile(text, file) != common::MmsEncodeStatus::Ok) return 0;
  std::vector<std::vector<uint8_t>> parts;
  for (const common::MmsPartLine& part : file.parts) {
    const std::string_view path = part.relative_path;
    if (path.empty() || path.front() == '/' || part.file_name.empty()) abort();
    if (path == ".." || path.starts_with("../") || path.ends_with("/..") ||
        path.find("/../") != std::string_view::npos) {
      abort();
    }
    parts.emplace_back(data, data + (size < 64 ? size : 64));
  }
  common::MmsEncodeOptions options;
  options.now = 1234567890;
  std::vector<uint8_t> pdu;
  if (common::EncodeMms(file, parts, options, pdu) != common::MmsEncodeStatus::Ok) return 0;
  if (pdu.size() < 2 || pdu[0] != 0x8C || pdu.size() > common::kMaxMmsPduBytes) abort();
  return 0;
}
