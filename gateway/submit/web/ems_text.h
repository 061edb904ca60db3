// The EMS text kind of the web submission (a request with "EMSText"): text
// written in a small HTML-like markup becomes concatenated short messages
// with Enhanced Messaging Service elements: text formatting (IEI 0A),
// predefined sounds (IEI 0B) and predefined animations (IEI 0D).
//
// Markup: <b> <i> <u> <strike> <big> <small> and their closing tags;
// <color=name|number> (or "colour", quoted or bare) and </color>, which
// sets black; <sound=name|number>; <animation=name|number>. Any other tag
// is skipped. At most kMaxEmsSegments segments; later text is dropped.
// Writes ordinary queue files through submission_writer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/submit/web/segmentation.h"

namespace gw {

struct WebContext;
struct WebSubmission;
struct SubmissionFiles;

inline constexpr size_t kMaxEmsSegments = 20;

struct EmsSettings {
  uint8_t dcs = 0;                // the request's dcs, for GSM text
  bool concat_ref_16bit = false;  // ConcatRef16Bit
  uint8_t reference = 0;          // concatenation reference (low byte of NextTimeId)
};

// Converts markup (UTF-8) into its segments. The text travels as UCS-2
// (dcs 08) when the GSM alphabet cannot carry it, else as GSM septets
// packed behind the header (binary) or, without any element, as plain
// text. GSM mode counts septets (an extension character is two); UCS-2
// mode writes characters beyond U+FFFF as surrogate pairs. Characters are
// never cut. log_kind is "EMSText", user_log_kind "EMSTText".
SegmentedMessage ConvertEmsText(std::string_view markup, const EmsSettings& settings);

// The branch: the "EMSText" parameter (after the request's charset
// conversion) to every recipient. Replies itself on refusal or failure; on
// success fills context.submit_info.
void ProcessEmsText(WebContext& context, const WebSubmission& submission, SubmissionFiles base,
                    std::string_view markup);

}  // namespace gw
