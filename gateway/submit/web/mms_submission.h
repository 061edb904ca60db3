// The MMS kind of web submission (a request with "MMSText", "MMSFile",
// "MMSFile[]" or "MMSImageFile"): the parts (text, files in TEMP/ or the
// request's own upload directory below it, files fetched from URLs, or one
// ready-made binary .mms) become a header file that tamblo compiles, with an automatic
// SMIL presentation when none is given; the compiled message is POSTed to
// the relay's web port under its built-in local account and the relay's
// Message-ID is the submission's result.
//
// When nothing routes MMS through the relay (RouteMMSViaQuib=No and none
// of the relay's routing settings), the message is compiled as an
// m-retrieve-conf and stays in the relay's store, where the relay serves it
// to the handsets; the request goes on as a notification submission
// (mms_notification.h) of its URL there.
//
// Files: <private data>/TEMP/<8 hex>.hdr, .txt, .smil and the part files
// (deleted when compiled); <private data>/TEMP/<8 hex>/ for fetched parts
// (deleted with its tree); the compiled message in the relay's store
// <DataDir>/yyyymmdd/hh/<8 hex>a.MMS (8 random hex digits), until it is
// POSTed or, filed for a notification, for the relay's retention of store
// days. Nothing outside TEMP/ is read on a request's word, and nothing but
// what the request wrote is changed or deleted: a file placed in TEMP/ is
// used through a copy in the request's own directory.
#pragma once

#include <string>
#include <string_view>

#include "gateway/submit/web/submission_writer.h"

namespace gw {

struct WebContext;
struct WebSubmission;
class RequestParameters;

// Serves the MMS submission; replies with an error page itself, else fills
// context.submit_info ("MMSMessageID=..." from the relay, or the
// notification's "MessageID=..., Recipient=..." lines) and leaves the reply
// to the caller. files is the submission's own (recipients, fields,
// account); its accounting is what the account checks charge. Logs under
// "ThreadProcessConnection".
void ProcessMmsSubmission(WebContext& context, const RequestParameters& request,
                          const WebSubmission& submission, const SubmissionFiles& files);

// The text of a request rewritten for another branch of the submission:
// "GET /?PhoneNumber=" with the recipients, fields ("&name=value" pairs,
// values escaped by the caller), then what the submission carries over
// ("SENDER", "VALIDITY", "ReplyRequested", "ReceiptRequested" and the
// non-empty ExtraHttpArgList parameters of request), " HTTP/1.0" and the
// empty line.
std::string RewrittenSubmission(const WebSubmission& submission, const RequestParameters& request,
                                std::string_view fields);

}  // namespace gw
