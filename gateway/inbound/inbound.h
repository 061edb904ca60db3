// Inbound message processing: what the rest of the gateway calls.
//
// Every message and delivery receipt an SMSC link receives enters through
// ProcessInboundSMS, which writes it as one queue file: into a local
// account's queue (<users>/<account>/Q/*.req), back into the outbound queue
// (Q/, re-routing) or into the inbound directory SMS-IN/ (*.in, *.rec,
// *.rct), where the inbound worker threads pick it up. The send cycle uses
// FindInboundSMSRoute / DeliverReceivedSMS for outbound files addressed to a
// local account, and WriteRejectedReceipt for a message that failed for good
// after asking for a receipt. The connection threads of the links, the
// workers below, the web interface (simulated received messages) and other
// applications all write into SMS-IN/; only the workers claim and delete
// files there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/message/queue_file.h"
#include "gateway/message/sms_message.h"
#include "gateway/routing/wildcard_match.h"
#include "platform/file.h"

namespace gw {

// The local-user name that stands for the inbound directory itself;
// "~SMSIN::<ext>" names it with another file extension ("~SMSIN::BAD").
inline constexpr std::string_view kInboundUser = "~SMSIN";

// Takes over one received message or delivery receipt of an SMSC link.
//   connection  the ConnectionName of the link (may be empty)
//   message     Sender, PhoneNumber (the recipient), UDH (hexadecimal, may
//               be empty), Data (text, or hexadecimal when Binary), PID and
//               DCS; MessageFlags are MessageFlagBits: 0x02 receipt
//               requested, 0x04 a receipt, 0x10 in transit, 0x20 failed (a
//               receipt with neither is delivered), 0x40 non-delivery
//               receipt requested; ReceiptMessageId is the SMSC's id of the
//               message a receipt reports on; Extra holds the options,
//               "key=value" items separated by ";" (ServiceType=,
//               RouteToLocalUser=, ReceivedSMSC=, ResolveReceiptID=,
//               SMPPOption_<name>=), and for a re-routed message it is
//               replaced by "SMSCMsgId=<queue file name without extension>".
//               The other fields are not read.
// Decides local account, re-routing or inbound directory, writes exactly
// one file (published by rename, so no scanner sees half of it), logs and
// counts it and wakes the inbound workers. Safe from any thread; may block
// on the accounting application (pre-authorisation of re-routed messages,
// at most its connect and 20 s for the answer).
// True when the message has been taken over: written, or refused by the
// pre-authorisation (then dropped on purpose). False when it could not be
// stored (disk full, write error) or the pre-authorisation got no answer:
// the link must not acknowledge it, so the SMSC delivers it again.
bool ProcessInboundSMS(std::string_view connection, SmsMessage& message);

// The local account a message goes to. True with user set when one was
// found: the candidate itself when it is "~SMSIN" (any case) or an account
// whose directory holds RECV.FLG, else the best line of [Inbound SMS
// Routing] of ORVIK.INI (longest matching recipient pattern; "!" items
// exclude; "service_type=" items must match the service type). False with
// user emptied otherwise. The routing section is re-read at most every 15 s
// and only when ORVIK.INI has changed. Safe from any thread.
bool FindInboundSMSRoute(std::string_view recipient, std::string_view service_type,
                         std::string_view candidate, std::string& user);

// Writes a loaded received message for user: an account ("[SMS]" .req file
// in its queue, logged to its message log, SMSOUT "OK -- LocalUser:<user>"
// and the "SMSOut" accounting report), "~SMSIN" (an "[SMS-IN]" .in file in
// SMS-IN, one SMSIN log line) or "~SMSIN::<ext>" (the same with that
// extension, no log). source_path names the file the message came from, for
// logs only. True when the file was written; false leaves the caller's file
// to be tried again.
bool DeliverReceivedSMS(const SmsMessage& message, std::string_view user,
                        std::string_view source_path);

// Writes a failure receipt ("stat:REJECTD") as a .REC file in SMS-IN for an
// outbound message that failed for good after asking for a receipt.
//   queue_file / queue_path  the claimed queue file of the failed message
//   connection, submit_user  where it failed and who submitted it
//   original_sender          the failed message's sender (the receipt goes
//                            to this number)
//   original_recipient       the number it was addressed to (the receipt's
//                            sender)
//   error_code               its low 12 bits go into "err:%03X"
//   text                     the message text; its first 19 characters
//                            follow "text:"
// Logs the receipt to SMSIN and the "SMSIN" accounting report. True when
// the file was written. Does not close or change the queue file.
bool WriteRejectedReceipt(plat::File& queue_file, std::string_view queue_path,
                          std::string_view connection, std::string_view submit_user,
                          std::string_view original_sender,
                          std::string_view original_recipient, uint32_t error_code,
                          std::string_view text);

// True when any pattern of a comma-separated list matches text
// (WildcardMatch); each pattern is taken after its leading spaces.
bool WildcardListMatch(std::string_view list, std::string_view text);

// Thread procedures that main starts (each runs until the stop flag):
// kind 1 for the first worker of received messages (SMS-IN/*.in, and the
// only one that joins long-message parts), 0 for each further one, 2 for a
// worker of received receipts (*.rec). Kinds 0 and 1 wait on
// InboundSmsEvent(), kind 2 on InboundReceiptEvent(), at most 1 s at a time.
void ThreadProcessInboundSMS(int kind);
// The worker of receipts whose SMSC message id must still be resolved
// (SMS-IN/*.rct); argument 1 for the first, 0 for a further one.
void ThreadProcessInboundReceipts(int first);

}  // namespace gw
