// Messages that client applications submit to the gateway's SMPP server:
// the server receive callback the SMPP engine calls for every submit_sm
// and data_sm, the split of long messages (smpp_server_split.h), the
// account checks (quota, pre-authorisation, credit), and the outbound queue
// file each message or segment becomes.
//
// Writes "<prefix><8 hex>.req" and, for segments of a long message,
// "SAR-<prefix><recipient>-<id>-<count>-<n>.req" into the queue directory of
// the route and account (directories.h), each published by rename; the
// connection threads claim and delete them. Also writes the SMSWEB and
// account log lines and statistics, and debits the account's quota and
// credit files (quotas.h). Safe from any thread: the engine calls in on the
// session threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/strings/safe_text.h"
#include "gateway/message/sms_message.h"

namespace gw {

using common::PrintableText;
using common::SanitiseFileNamePart;

// SMPP command statuses the server answers with itself.
inline constexpr uint32_t kSmppStatusOk = 0x00;
inline constexpr uint32_t kSmppStatusInvalidLength = 0x01;  // ESME_RINVMSGLEN
inline constexpr uint32_t kSmppStatusSystemError = 0x08;    // ESME_RSYSERR
inline constexpr uint32_t kSmppStatusInvalidSource = 0x0A;  // ESME_RINVSRCADR
inline constexpr uint32_t kSmppStatusInvalidDest = 0x0B;    // ESME_RINVDSTADR
inline constexpr uint32_t kSmppStatusInvalidEsmClass = 0x43;  // ESME_RINVESMCLASS
inline constexpr uint32_t kSmppStatusThrottled = 0x58;      // ESME_RTHROTTLED

// One message as the engine hands it over (texts as lurvin_api.h describes
// them: data is UTF-8 text, or hexadecimal octets when binary), with the
// client it came from.
struct SmppServerSubmission : SmsMessage {
  std::string submitter;  // the client's address, dotted text
  std::string account;    // the account the session is bound as
};

// The engine's server receive callback (lurvin_api.h
// SMPPServerReceiveMessageCallback): refuses a receipt (flag 0x04, from
// esm_class) unless the account's login may act for any account as the web
// door rules it (web_auth.h MayActForAnyAccount: the built-in account from
// this host, the administrator) with 0x43, for a receipt filed for another
// account's message would report that message's fate falsely; refuses a
// malformed user data header (0x01), splits a long message (more than 100 text segments: 0x01), checks
// the account's quota, pre-authorisation and credit for all segments at
// once, then queues them in order until one fails. Returns 0 or the SMPP
// status for the client; the message id (the first queue file's name
// without extension) goes into message_id unless it already holds one.
unsigned int SMPPServerReceiveMessageCallback(const char* submitter, const char* account,
                                              const char* sender, const char* recipient,
                                              unsigned int pid, unsigned int dcs,
                                              const char* udh, const char* data,
                                              unsigned int msg_flags, int binary,
                                              const char* receipt_message_id, char* message_id,
                                              size_t message_id_size,
                                              const char* extra_parameters);

// The callback above on a message already in our own form. The account is
// taken as its record spells it once a session has logged it in.
uint32_t ReceiveSmppServerMessage(const SmppServerSubmission& submitted,
                                  std::string& message_id);

// Writes one queue file for the message after the account checks; paces
// the account before it returns. 0, or the status to refuse with: the
// pre-authorisation's code or 0x58 for a quota, pre-authorisation or
// credit refusal; 0x01, 0x0A or 0x0B for a message whose data, header or
// address does not fit its queue-file line, or that has no recipient; 0x08
// when the file could not be written. message_id gets the file name
// without extension unless it already holds one.
uint32_t SubmitSMPPServerMessage(const SmppServerSubmission& message, std::string& message_id);

// True when a Modem<n> value or that connection's RouteName equals route
// (without regard to case); otherwise logs "Unknown smscRoute=<route>"
// under "ValidateSMSCRoute". An empty route is false without a log.
bool ValidateSMSCRoute(std::string_view route);

// The items of the extra parameters the queue file takes over, each cut to
// its width and free of CR, LF and NUL.
struct SmppServerExtras {
  std::string service_type;  // ServiceType= (99)
  std::string local_user;    // RouteToLocalUser= (99)
  std::string validity;      // Validity= (99)
  std::string smsc_route;    // SMSCRouteInfo= (249)
  // "SMPPOption_<name>=<value>" items, "; "-separated, of the names that
  // [SMPPOptions] of ORVIK.INI gives a non-empty value (499 at most; an
  // item that does not fit whole is left out).
  std::string options;
};
SmppServerExtras ParseSmppServerExtras(std::string_view extra);

// The id that names the segment files of one long message. Segments of one
// account, recipient, reference and count share an id while they arrive; a
// segment number that the current message has already had starts a new
// message with a new id, so a second message with the same reference never
// meets the first one's files. Ids are unique ids (unique_id.h).
uint32_t LongMessageId(std::string_view account, std::string_view recipient,
                       uint32_t reference, uint32_t count, uint32_t number);
// Tests: forget every long message in progress.
void ResetLongMessageIdsForTest();

}  // namespace gw
