// The browser bookmark kind of web submission (a request with
// "WAPBookmark"): one bookmark written directly as WBXML in an OTA browser
// bookmarks push to the handset's settings port, sent through DeliverPush.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/submit/web/submission_params.h"
#include "gateway/submit/web/submission_writer.h"

namespace gw {

struct WebContext;
class RequestParameters;

// The bookmark push as upper-case hex: transaction id, 06, the headers of
// application/x-wap-prov.browser-bookmarks and the WBXML with the name and
// URL ("http://" put in front of one without "://"). False with error when
// the URL is longer than 1,024 characters or either holds a NUL.
bool BuildBookmarkPush(std::string url, const std::string& name, uint8_t transaction_id,
                       std::string& hex, std::string& error);

void ProcessWapBookmark(WebContext& context, const RequestParameters& request,
                        const WebSubmission& submission, SubmissionFiles base);

}  // namespace gw
