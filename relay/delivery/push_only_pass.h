// The passes to handsets without MMS that get a link to the message's web
// view: WAP push recipients ("/TYPE=WAPP") a Service Indication, SMS push
// recipients ("/TYPE=SMSP") a text SMS holding the URL, as request files
// for the gateway. The push-only page is written once through the engine's
// page-writer hook; while it is unset the link goes out without a page.
// Internal to the engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "relay/delivery/phone_pass.h"
#include "relay/notify/push_handoff.h"

namespace relay {

// The pages, then (unless the extra arguments set MMWAPURLOnly) each WAPP
// and SMSP recipient with its two status lines. Always true: a recipient
// whose push or files could not be written is skipped (logged).
bool PushOnlyPass(DeliveryCall& call);

// The parts of the pass, for tests and callers that build one piece.
struct SmsPushFile {
  std::string body;  // the lines between PhoneNumber= and the extra arguments
};
// The request file bodies of an SMS push text: one GSM text file, one UCS-2
// file, or concatenated segments whose headers use reference (8-bit, or
// 16-bit with concat_ref_16bit). Each body: Data, UDH, pid, dcs and Binary
// lines in the order the gateway's loader expects.
std::vector<SmsPushFile> SmsPushBodies(std::string_view text, uint8_t reference,
                                       bool concat_ref_16bit, bool send_long_as_is);
// A push to one handset with the request's submitter, sender, account and
// extra arguments (an MMS push without MessageID= unless the caller sets it).
PushHandOff HandOffFor(const DeliveryRequest& request, const std::string& hex,
                       const std::string& number, const std::string& recipient, size_t position);
// "?id=" value: letters and digits kept, every other byte "%" and two
// lower-case hexadecimal digits.
std::string EscapeViewId(std::string_view text);
// The push text: the sender's display name, else address, else a non-VASP
// account, then " - " when one was used, then the subject.
std::string PushText(const DeliveryRequest& request, std::string_view subject);

}  // namespace relay
