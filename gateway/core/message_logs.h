// Daily message logs: one comma-separated line per message or event, one
// file per day.
//
// Writes, in the log directory: SMSOUT-yyyymmdd.LOG (outbound messages and
// link events), SMSIN-yyyymmdd.LOG (received messages and receipts) and
// SMSWEB-yyyymmdd.LOG (web submissions); and SMS-yyyymmdd.LOG in each
// account's directory (that account's traffic, which the relay appends to
// as well). Operators and the administration pages read them; retention
// deletes them after LogRetainDays. Each of the three daily logs has one
// open file (held with a one-writer lock, readers welcome) and one lock, so
// lines never interleave; a line goes to the file of the date it is written
// on. Lines are not flushed to disk one by one (FlushOutLog does so for
// SMSOUT). Every text that goes into a line has its CR and LF written as the
// two-character escapes "\r" and "\n", so one message is always one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/thread.h"

namespace gw {

// The message itself, as the sending or receiving code holds it.
struct SmsDetails {
  bool binary = false;    // content is hexadecimal data
  uint8_t pid = 0;        // protocol identifier
  uint8_t dcs = 0;        // data coding scheme
  std::string_view udh;   // user data header, hexadecimal (may be empty)
  std::string_view content;
};

// Open today's file when closed (main opens SMSOUT at start; the others open
// with their first line). True when open.
bool OpenSmsOutLog();
bool OpenSmsInLog();
bool OpenSmsWebLog();
// Shutdown.
void CloseSmsOutLog();
void CloseSmsInLog();
void CloseSmsWebLog();
void CloseUserSmsLog();

// One SMSOUT line, unless DisableOutLog. For a message: the queue file name,
// a text of the message record, the recipient and the sending thread's status
// ("OK -- <connection>" or "<error> -- <connection>"); for a link event:
// "System", "", the connection name and the event text. Details follow when
// present: SubmitUser=, Sender=, SMSCMsgId= and, unless
// ExcludeSmsDetailsFromLog, the message (Binary=1, PID=, DCS=, UDH=, then
// Data=<hex> or Text="<text>"). Binary GSM 7-bit or UCS-2 content is logged
// as readable text.
void LogSmsOut(std::string_view file_name, std::string_view record_text,
               std::string_view recipient, std::string_view status,
               const SmsDetails& details, std::string_view submit_user,
               std::string_view smsc_message_id, std::string_view sender);
// One SMSIN line, unless DisableInLog: sender and connection, then the
// message details as above (unless ExcludeSmsDetailsFromLog) and always, when
// present, Recip=, SMSCReceiptMsgId=, SMSCReceiptMsgIdOrig=.
void LogSmsIn(std::string_view sender, std::string_view connection,
              std::string_view recipient, const SmsDetails& details,
              std::string_view receipt_message_id, std::string_view first_receipt_message_id);
// Finished lines (with CR LF) for the SMSIN and SMSWEB files.
void WriteSmsInLog(std::string_view line);
void WriteSmsWebLog(std::string_view line);
// One SMSWEB line of four texts of the web submission server, unless
// DisableWebLog.
void LogSmsWeb(std::string_view text1, std::string_view text2, std::string_view text3,
               std::string_view text4);
// One line in the account's SMS-yyyymmdd.LOG, unless DisableUserLog, the
// account is empty or it is "localsystem" (any case): the account, the
// operation ("SMSSubmit", "WAPPush", "SMSOut" ...), the recipient, the
// client address, the message id and the target; details: Sender= and,
// unless ExcludeSmsDetailsFromLog, Binary=1, PID=, DCS=, UDH=, Data= or
// Text= (no quotes). The line is at most 2,047 characters with its CR LF.
// The file is opened for each line (waiting up to 120 s for another writer),
// so the relay can append to it too.
void LogUserSms(std::string_view account, std::string_view operation,
                std::string_view recipient, std::string_view client,
                std::string_view message_id, std::string_view target,
                const SmsDetails& details, std::string_view sender);

// ---- Line builders (exposed for tests) ---------------------------------------

std::string FormatSmsOutLine(const plat::LocalTime& now, std::string_view file_name,
                             std::string_view record_text, std::string_view recipient,
                             std::string_view status, const SmsDetails& details,
                             std::string_view submit_user, std::string_view smsc_message_id,
                             std::string_view sender, bool exclude_details);
std::string FormatSmsInLine(const plat::LocalTime& now, std::string_view sender,
                            std::string_view connection, std::string_view recipient,
                            const SmsDetails& details, std::string_view receipt_message_id,
                            std::string_view first_receipt_message_id, bool exclude_details);
std::string FormatSmsWebLine(const plat::LocalTime& now, std::string_view text1,
                             std::string_view text2, std::string_view text3,
                             std::string_view text4);
std::string FormatUserSmsLine(const plat::LocalTime& now, std::string_view account,
                              std::string_view operation, std::string_view recipient,
                              std::string_view client, std::string_view message_id,
                              std::string_view target, const SmsDetails& details,
                              std::string_view sender, bool exclude_details);

}  // namespace gw
