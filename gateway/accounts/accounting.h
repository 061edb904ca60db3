// Accounting callbacks: an outside billing application watches and steers
// the gateway's traffic over HTTP.
//
// Before a message is accepted (web submission, SMPP server, inbound
// routing) SMSAccountingPreAuth asks it for permission: a GET of
// [ORVIK] SMSAccountingURL with "PreAuth=Yes&Type=..." and the message's
// values as query parameters. Its answer may refuse (SMPPErrorCode=,
// PreAuth=Deny, RejectMessage=), choose the route (SMSCRoute=), set a charge
// (RouteCharge=) and attach user data (UserData=). After events (submitted,
// sent, failed, received) SMSAccountingCallback notifies it ("Type=...").
// With AccountingKeepAlive one kept-alive connection is reused through the
// HTTP client's pool. No files. Safe from any thread; each request blocks
// for its connect and at most 20 seconds more for the whole answer, however
// slowly its bytes come (a pre-authorisation per recipient: one request
// each).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/http/accounting_url.h"
#include "common/strings/string_list.h"
#include "gateway/message/sms_message.h"

namespace gw {

// The refusal of a pre-authorisation that got no answer, or a "PreAuth=Deny"
// without a code: SMPP's "throttled", a temporary error.
inline constexpr uint32_t kPreAuthThrottled = 0x58;
inline constexpr uint32_t kAccountingTimeoutSeconds = 20;
// With more recipients than this, one pre-authorisation for all leaves To out.
inline constexpr size_t kMaxJoinedRecipients = 100;

// What both kinds of request tell about a message.
struct AccountingFields {
  std::string user;             // From: the submitting account
  std::string recipient;        // To: the recipient (or a joined list)
  std::string submit_address;   // SubmitIP: the submitter's address
  std::string sender;           // Sender
  bool binary = false;          // data holds hexadecimal user data
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string udh;              // user data header, hexadecimal
  std::string data;             // the text, or the hexadecimal data when binary
  bool receipt_requested = false;
};

// The fields of a message submitted or received for user.
AccountingFields AccountingFieldsOf(const SmsMessage& message, std::string_view user);

// What a notification tells besides the message.
struct AccountingEvent {
  std::string message_id;               // MessageID: QueueFileMessageId of the queue file
  std::string smsc_message_id;          // SMSCMsgId
  std::string receipt_message_id;       // SMSCReceiptMsgId
  std::string receipt_message_id_orig;  // SMSCReceiptMsgIdOrig
  std::string connection;               // SMSCName
  std::string status;                   // Status: the result text
  std::string route;                    // SMSCRoute: the route used
  std::string route_charge;             // RouteCharge from the pre-authorisation
  std::string user_data;                // UserData from the pre-authorisation
};

// Asks for permission to send message_count messages. 0 accepts; otherwise
// the SMPP error code to refuse with (kPreAuthThrottled when the request
// failed or the answer denied without a code). Without SMSAccountingURL,
// 0 at once. The outputs that are given are filled from the answer: route
// (a configured connection or RouteName; any other name is logged as
// "Unknown smscRoute=" and left empty), charge (digits and "." as
// ParseCreditValue reads them), user data, and, when refusing, the refusal
// text (RejectMessage=, else "Quota exceeded for account").
// answered, when given, tells a decision from an outage: false when the
// application could not tell (no connection, no whole answer in time, a
// status other than 2xx, a response that is not HTTP). The result is then
// kPreAuthThrottled, a refusal for now only: a caller that cannot hand that
// back to its sender keeps the message or asks again, and never drops it.
uint32_t SMSAccountingPreAuth(std::string_view type, const AccountingFields& message,
                              uint32_t message_count, std::string_view requested_route,
                              std::string* route, std::string* charge, std::string* user_data,
                              std::string* reject_text, bool* answered = nullptr);

// The form the submission servers call, for the recipients of one message
// (message.recipient is not used). With [ORVIK] SMSAccountingPreAuthPerRecip
// (read at each call) one SMSAccountingPreAuth per recipient in list order,
// each for message_count / recipients messages, until one refuses; every
// asked recipient's route, charge and user data (empty ones included) are
// appended to the lists given, so entry i belongs to recipient i. Otherwise
// one request for all, To being the recipients joined by "," (blanks before
// each skipped) when there are at most 100, else left out; the lists are
// then not touched. 0 accepts, else the refusing code. answered, when
// given, is false when the refusal is the application's silence (as for
// SMSAccountingPreAuth): the caller answers a temporary failure then.
uint32_t AccountingPreAuthPerRecip(std::string_view type, const AccountingFields& message,
                                   common::StringList& recipients, uint32_t message_count,
                                   std::string_view requested_route, common::StringList* routes,
                                   common::StringList* charges, common::StringList* user_data,
                                   std::string* reject_text, bool* answered = nullptr);

// Notifies the application of an event (type "SMSSend", "SMSOut", "SMSIn"
// and the like). A failed request is dropped. For "SMSSend" with out_route
// given, an SMSCRoute= of the answer that names a configured connection or
// RouteName is put there (else it is left empty and the name logged).
// Without SMSAccountingURL nothing happens.
void SMSAccountingCallback(std::string_view type, const AccountingFields& message,
                           const AccountingEvent& event, std::string* out_route = nullptr);

// SMSAccountingCallback with Status and SMSCName taken from a result text
// "<status> -- <connection>" (blanks after " -- " skipped; the whole text
// is the status when it has no " -- "); event.status and event.connection
// are replaced.
void AccountingCallbackWithStatus(std::string_view type, const AccountingFields& message,
                                  AccountingEvent event, std::string_view result_text);

// ---- Pieces (exposed for tests) -------------------------------------------

// The request URLs: url, "&" when it holds a "?" else "?", then the
// parameters in their fixed order, each value URL-escaped; a parameter is
// left out when its value is empty or 0. Binary data with a GSM 7-bit or
// UCS-2 coding scheme goes as Text, converted to UTF-8, without Binary.
std::string BuildPreAuthUrl(std::string_view url, std::string_view type,
                            const AccountingFields& message, uint32_t message_count,
                            std::string_view requested_route);
std::string BuildNotificationUrl(std::string_view url, std::string_view type,
                                 const AccountingFields& message, const AccountingEvent& event);

// The value after key in an answer (common/http/accounting_url.h).
using common::GetAnswerValue;

// The refusal code a pre-authorisation answer gives: SMPPErrorCode= (decimal,
// or hexadecimal after an "x"), else kPreAuthThrottled with "PreAuth=Deny",
// else 0; a code of 0 with "PreAuth=Deny" is kPreAuthThrottled.
uint32_t PreAuthAnswerCode(std::string_view answer);

// True when name is the value of a Modem<n> key of [ORVIK] or the RouteName
// of one of those connections (without regard to case).
bool IsAccountingRoute(std::string_view name);

}  // namespace gw
