// The MMS kind of web submission (a request with "MMSText", "MMSFile",
// "MMSFile[]" or "MMSImageFile"): the parts (text, files in TEMP/ or an
// upload directory below it, files fetched from URLs, or one ready-made
// binary .mms) become a header file that tamblo compiles, with an automatic
// SMIL presentation when none is given; the compiled message is POSTed to
// the relay's web port under its built-in local account and the relay's
// Message-ID is the submission's result.
//
// Files: <private data>/TEMP/<8 hex>.hdr, .txt, .smil and the part files
// (deleted when compiled); <private data>/TEMP/<8 hex>/ for fetched parts
// (deleted with its tree); the compiled message in the relay's store
// <DataDir>/yyyymmdd/hh/<8 hex>a.MMS until it is POSTed. Nothing outside
// TEMP/ is read, moved or deleted on a request's word.
#pragma once

#include "gateway/submit/web/submission_accounting.h"

namespace gw {

struct WebContext;
struct WebSubmission;
class RequestParameters;

// Serves the MMS submission; replies with an error page itself, else fills
// context.submit_info ("MMSMessageID=...") and leaves the reply to the
// caller. Logs under "ThreadProcessConnection".
void ProcessMmsSubmission(WebContext& context, const RequestParameters& request,
                          const WebSubmission& submission, const AccountingMessage& accounting);

}  // namespace gw
