// The texts an MMS from the web form is made of, apart from the files and
// the relay: the DRM dates and interval as the rights want them, the value
// check of a named part file, the header block of the header file, the
// automatic SMIL presentation, the relay's request path and the
// Message-ID of its answer. Pure functions over strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/mms_encoder/mms_smil.h"

namespace gw {

// "2005/3/7 10:20" as "2005-03-07T10:20:00": up to six runs of digits are
// year, month, day, hour, minute, second; empty when year, month or day is
// 0 or missing.
std::string NormaliseDrmDateTime(std::string_view text);
// Upper case, "P" put in front when missing, "D" after a last digit: "30"
// is "P30D", "PT10H" stays.
std::string NormaliseDrmInterval(std::string_view text);

// A part value that is not a URL names a file in TEMP/ ("name") or in an
// upload directory below it ("dir/name"). False for anything else: an
// absolute path, "\", "..", ".", empty levels, control bytes, deeper paths.
bool IsTempPartName(std::string_view value);

// One header-file value: CR, LF and other control bytes dropped; text with
// a byte of 0x80 or above as UTF-8 encoded words (each at most the encoder's
// length, so nothing is cut).
std::string HeaderValue(std::string_view text);

// The operator's extra header lines ("MMSHeaders") as header-file lines
// ending in CR LF: lines whose name (with or without "X-MMS-") is To, Cc,
// Bcc or Message-type, or begins "X-ZintMMS-", are dropped, as are lines
// without a name; control bytes other than TAB go.
std::string FilterExtraHeaders(std::string_view text);

// Appends "line" CR LF to block unless a line of block already names the
// same header ("X-MMS-" optional, any case).
void AddHeaderLineIfAbsent(std::string& block, std::string_view line);

// One part of the message as the header file lists it.
struct MmsPartEntry {
  std::string name;          // relative to TEMP/, "/" between levels
  std::string content_type;  // empty: by the name
};

// The part's type: content_type when given, else by its name cut at its
// first ".dm" (any case).
std::string PartContentType(const MmsPartEntry& part);

using SmilSettings = common::SmilSettings;

// The presentation of parts in order (common::BuildAutoSmil), each part's
// type by PartContentType.
std::string BuildAutoSmil(const std::vector<MmsPartEntry>& parts, const SmilSettings& settings);

// "/localSystem=yoln" and its query: "SENDER", then each extra pair, then
// "MMWAPURLOnly=Yes" when url_only, then the template pairs; values (and
// names) URL-escaped.
std::string RelayRequestPath(std::string_view sender,
                             const std::vector<std::pair<std::string, std::string>>& extra,
                             bool url_only,
                             const std::vector<std::pair<std::string, std::string>>& templates);

// The Message-ID (0x8B) of the relay's binary answer (the bytes after the
// header block), cut at the first "@" and without control bytes; empty
// when there is none.
std::string RelayMessageId(std::string_view body);

}  // namespace gw
