// An MMS body as MIME, for the mail the relay writes to e-mail recipients:
// the Content-Type header (application/vnd.wap.multipart.* as multipart/*,
// related as mixed without its start and type), one MIME part per MMS part
// (file names, charsets, transfer encodings, UCS-2 text as UTF-8), an empty
// text part ahead of a first part that is not text, the SMIL presentation
// dropped or kept with its "cid:" references rewritten to the parts' file
// names. AMR audio goes as WAV when a converter is given. A body that is
// not multipart gets a transfer encoding too.
// Pure: the decoded PDU in, the text out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/mime/mms_body.h"

namespace relay {

struct MmsMimeOptions {
  uint32_t message_number = 0;  // names the boundary
  bool keep_smil = false;       // EMailKeepSmil
  // The extension with its dot of a media type ("" when unknown).
  std::function<std::string(std::string_view)> extension;
  // AMR audio as WAV (ConvertEMailWAVAMR): false when it could not be
  // converted. Empty: AMR parts go as they are.
  std::function<bool(std::string_view amr, std::string* wav)> amr_to_wav;
  // Debug log lines; may be empty.
  std::function<void(const std::string&)> log;
};

// Inside every src attribute value of a SMIL text (from "src", blanks and
// "=" to the next ">"), each `from` (any case) becomes `to`. Returns how many.
size_t ReplaceInSmilSources(std::string& smil, std::string_view from, std::string_view to);

// "--mime-boundary-mms-message-%08X"; used whole as the boundary.
std::string MimeBoundary(uint32_t message_number);

// The header lines from "Content-Type:" on (each ended CR LF), the empty
// line and the body. pdu is the decoded message, bytes the whole PDU (for a
// body that is not multipart).
std::string MmsBodyToMime(const common::MmsPdu& pdu, std::span<const uint8_t> bytes,
                          const MmsMimeOptions& options);

}  // namespace relay
