// Decoding of a binary MMS PDU (m-send-req, m-retrieve-conf, ...) into the
// relay's message form: a header file of text lines and one file per body
// part in a directory named after the header file.
//
// DecodeMmsPdu is pure: (pointer, end) in, header lines and parts out.
// ParseMMSMessageToFile writes the header file (replaced whole, never a tail
// of an older file left) and creates the part files in "<header minus
// extension>/", each exclusively under a plain, unique name; then rewrites
// "cid:" references in SMIL parts to those names. The delivery engine and
// content adaptation read these files; the gateway writes the same form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/mime/mms_body.h"
#include "common/mime/mms_headers.h"

namespace relay {

using common::kMaxBodyParts;
using common::kMaxPartXHeader;
using common::kMaxPartXHeaders;
using common::MmsPart;
using common::MmsPdu;
using common::PartFileName;
inline constexpr size_t kMaxContentIds = 10000;

// Decodes headers and body entries (common::DecodeMmsPdu with the relay's
// content-type names). The caller's recipients and sender switch off the
// PDU's own To/Cc/Bcc and From lines through options.
void DecodeMmsPdu(const uint8_t* pos, const uint8_t* end, const common::MmsHeaderOptions& options,
                  MmsPdu& pdu);

// Replaces every whole "cid:<id>" reference (case-insensitive; "cid:img1"
// never touches "cid:img10") by its file name. The number of replacements;
// used, when given, receives the index of each pair that replaced any, in
// the order of cids.
size_t RewriteSmilReferences(std::string& smil, const std::vector<std::pair<std::string, std::string>>& cids,
                             std::vector<size_t>* used = nullptr);

struct ParseOptions {
  // The debug log under "ParseMMSMessageToFile"; may be empty.
  std::function<void(const std::string&)> debug_log;
  // The extension (with its dot) of a media type; the built-ins when empty.
  std::function<std::string(std::string_view)> extension;
};

// Writes the header file and the part files of one PDU. False when the
// header file could not be written (the part files already created stay).
bool ParseMMSMessageToFile(std::span<const uint8_t> pdu, std::string_view account, std::string_view sender,
                           const std::vector<std::string>& recipients, const std::string& header_path,
                           const ParseOptions& options);

// The part directory of a header file: its path without the extension.
std::string PartDirectory(const std::string& header_path);

}  // namespace relay
