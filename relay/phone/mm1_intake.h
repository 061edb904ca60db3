// The MM1 PDUs of a POST of application/vnd.wap.mms-message: submission and
// forward (to the delivery engine), read reports, acknowledgements, the
// multimedia-box refusal and the answer to every other PDU, each answered
// with a confirmation PDU, an empty answer or, for an application provider
// in the EAIF style, an EAIF status line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay/delivery/deliver.h"
#include "relay/phone/connection.h"

namespace relay {

// The delivery a request ends in: DeliverMMSMessage, or a stand-in in the
// fuzz harness.
using MM1DeliverFunction = int (*)(DeliveryRequest& request, std::string* error_text);

// False when the PDU has no message type: the caller falls back to the
// page prefixes and the "Unknown request" page.
bool ProcessMM1Request(HttpExchange& exchange, MM1DeliverFunction deliver = DeliverMMSMessage);

// The answer that refuses an MM1 request by its head (from client; http11:
// the reply's version) and the first bytes of its body, before the rest is
// read: when the head's credentials are wrong for a PDU that logs in (a
// submission, forward, read report, or an EAIF delivery report), the
// failed login's effects are done and the answer is what the whole request
// would have got (a confirmation refusing the login, or the empty answer of
// a report), with "Connection: close". Empty to read the request on (no
// credentials in the head, right ones, a PDU that needs none);
// std::nullopt until common::kJudgedBodyBytes of the body have come.
// *granted (when given) is set when the head's credentials were found right
// for a PDU that logs in, false otherwise. watch: the client's connection,
// whose close ends the hold of a wrong answer.
std::optional<std::string> JudgeMM1Head(std::string_view head, std::string_view body,
                                        const std::string& client, plat::Socket watch, bool http11,
                                        bool* granted = nullptr);

// The recipient lines of a PDU's To, Cc and Bcc fields ("TO: a", "CC: b",
// "BCC: c"; with display_only "D-TO: " and "D-CC: " and no Bcc), walked up
// to the Content-Type field, each bounded by the PDU's end.
std::vector<std::string> PduRecipientLines(std::span<const uint8_t> pdu, bool display_only);

// Keeps the lines whose address is a phone number of at most max_length
// characters (0: any) or holds exactly one "@"; "D-" lines stay as they are.
void KeepValidRecipients(std::vector<std::string>& lines, uint32_t max_length);

}  // namespace relay
