// The voice-mail indicator kind of the web submission (a request with
// "VoiceMail"): one binary SMS per recipient whose data coding is a
// message-waiting group and whose header carries the special SMS message
// indication element (IEI 01) with the kind of waiting message and a count;
// an optional text goes along as the visible message. No segmentation.
// Writes ordinary queue files through submission_writer.h.
#pragma once

#include <string_view>

#include "gateway/submit/web/segmentation.h"

namespace gw {

struct WebContext;
class RequestParameters;
struct WebSubmission;
struct SubmissionFiles;

// Most UCS-2 code values and GSM septets of the visible text.
inline constexpr size_t kMaxVoiceMailUcs2 = 60;
inline constexpr size_t kMaxVoiceMailSeptets = 140;

// The one segment of an indication: kind is the "VoiceMail" value
// ("FaxOn", "EMailOff", ... any case; any other true value is the voice
// mail indication on, anything else off), count the
// "VoiceMailMessageCount" value (decimal, at most 255; an active
// indication counts at least 1, an inactive one 0), text the UTF-8 text
// (empty: none). pid 0, always binary.
MessageSegment VoiceMailSegment(std::string_view kind, std::string_view count,
                                std::string_view text);

// The branch: builds the segment (the text is dropped when the request
// gave its own header or ports) and writes one file per recipient. Replies
// itself on refusal or failure; on success fills context.submit_info.
void ProcessVoiceMail(WebContext& context, const RequestParameters& request,
                      const WebSubmission& submission, SubmissionFiles base);

}  // namespace gw
