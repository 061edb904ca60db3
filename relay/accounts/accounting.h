// The relay's accounting callbacks: it reports the MMS traffic it handles to
// an operator's accounting server over HTTP GET ([QUIB] MMSAccountingURL)
// and lets that server approve or refuse a submission first
// (pre-authorisation); text messages the relay sends on a user's behalf go
// to [ORVIK] SMSAccountingURL. Requests are built and fetched by both
// programs' routines (common/http/accounting_url.h), without a proxy, 20 s for
// the answer, through the relay's keep-alive pools when AccountingKeepAlive
// is on. Nothing is retried; an unreachable server refuses
// pre-authorisations and loses events. No files. Safe from any thread.
//
// Event names (Type=): "MMSSend", "MMSEMail", "MMSDeliveryReport",
// "MMSReadReport", "MMSRetrieve", "MMSVASP", "MMSOut", "MMSOutFailed";
// "SMSSend" on the SMS URL. sizes are bytes, 0 for none; headers is the
// text of the message's MMS header block ("Name: value" lines) or empty.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr uint32_t kAccountingTimeoutSeconds = 20;

// The header text the callbacks take the AccountingExtraHeaders values
// from: the message's own MMS headers (the PDU's header fields as "Name:
// value" lines, recipients left out) and then the intake's request header
// block (an HTTP request's, or none), so that an operator may name either.
// An MMS header is found by its full name ("X-Mms-Message-Class") or by the
// name of its line ("Message-class"). Empty when no extra headers are asked
// for or no MMSAccountingURL is set.
std::string AccountingHeaderText(std::span<const uint8_t> pdu, std::string_view request_headers);

// Recipient lines ("TO: ", "CC: ", "BCC: " or none, then the address with
// its "/TYPE=" suffix) joined by commas: of each line the tag and blanks
// cut, at most 499 characters. Other lines (display-only "D-TO:") go whole,
// as the accounting server always saw them.
std::string JoinRecipientLines(const std::vector<std::string>& lines);

// Accepts (true) or refuses with error (when given) a submission: the first
// recipient routed to "/TYPE=DENY" refuses with "Unsupported recipient - "
// and its address; otherwise MMSPreAuthCallback of the joined list when
// MMSAccountingURL is set, else true.
bool AuthoriseRecipients(std::string_view event, std::string_view sender,
                         const std::vector<std::string>& lines, uint32_t message_count,
                         uint64_t size, std::string_view vasp_sender, std::string_view headers,
                         std::string* error);

// Pre-authorisation of a comma-separated recipient list (suffixes kept).
// "/TYPE=DENY" in it refuses ("Unsupported recipient", with " - " and the
// address when it is the only one); no URL accepts; a failed request
// refuses with "Message rejected"; an answer holding "PreAuth=Deny" refuses
// with its "RejectMessage=" text (at most 100 characters) or "Message
// rejected"; any other answer accepts.
bool MMSPreAuthCallback(std::string_view event, std::string_view sender,
                        std::string_view recipients, uint32_t message_count, uint64_t size,
                        std::string_view vasp_sender, std::string_view headers,
                        std::string* error);

// An MMS event; the answer is dropped. Nothing without a URL.
void MMSAccountingCallback(std::string_view event, std::string_view sender,
                           std::string_view recipient, std::string_view message_id,
                           uint64_t size, std::string_view vasp, std::string_view vasp_sender,
                           std::string_view headers);

// The outbound route's events ("MMSOut", "MMSOutFailed"), unless
// MMSAccountingEnableMMSOut is off: the route goes as VASP=, a message id
// "<id>@<HostName>" of this relay as the id alone.
void AccountingMMSOut(std::string_view sender, std::string_view recipient,
                      std::string_view message_id, uint64_t size, std::string_view route);
void AccountingMMSOutFailed(std::string_view sender, std::string_view recipient,
                            std::string_view message_id, uint64_t size, std::string_view route);

// SMS pre-authorisation ("PreAuth=Yes&Type=..&From=..&To=..&MsgCount=.."):
// true without a URL; false with "Quota exceeded for account" when the
// request failed or the answer holds "PreAuth=Deny".
bool SMSPreAuthCallback(std::string_view event, std::string_view user,
                        std::string_view recipients, uint32_t message_count, std::string* error);
// An SMS event ("Type=..&From=..&To=..&MessageID=.."); answer dropped.
void SMSAccountingEvent(std::string_view event, std::string_view from, std::string_view to,
                        std::string_view message_id);

// ---- Pieces, exposed for tests --------------------------------------------

// The request URLs as the calls above build them from the configured url
// (MMS requests at most 32,767 characters, SMS requests at most 1,023: a
// parameter that would pass the limit is left out whole, never MsgCount or
// Size). A pre-authorisation of more than 100 recipients leaves To and
// VASP out, as one whose lists would not fit.
std::string BuildMmsPreAuthUrl(std::string_view url, std::string_view event,
                               std::string_view sender, std::string_view recipients,
                               uint32_t message_count, uint64_t size,
                               std::string_view vasp_sender, std::string_view headers);
std::string BuildMmsAccountingUrl(std::string_view url, std::string_view event,
                                  std::string_view sender, std::string_view recipient,
                                  std::string_view message_id, uint64_t size,
                                  std::string_view vasp, std::string_view vasp_sender,
                                  std::string_view headers);
std::string BuildSmsAccountingUrl(std::string_view url, bool pre_auth, std::string_view event,
                                  std::string_view from, std::string_view to,
                                  uint32_t message_count, std::string_view message_id);
// The refusal text of a pre-authorisation answer; empty when it accepts.
std::string PreAuthRefusal(std::string_view answer);

}  // namespace relay
