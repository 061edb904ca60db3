// Daily message logs: line builders and the four log files.
#include "gateway/core/message_logs.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common/files/daily_log.h"
#include "common/strings/strings.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "common/text/ucs2.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/routines.h"
#include "gateway/core/settings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

// Decoded message content is cut to this many bytes before escaping, so one huge message cannot
// make an unbounded SMSOUT or SMSIN line.
constexpr size_t kMaxLoggedContent = 16 * 1024;
// FormatUserSmsLine cuts the text to 2,045 bytes and then adds the two-byte CR LF.
constexpr size_t kMaxUserLine = 2047;  // with its CR LF
constexpr uint32_t kUserLogOpenLimitMs = 120000;

// The three daily logs live for the whole process; each is built from its file-name prefix and
// GetLogDirectory.
common::DailyLogFile g_out_log{"SMSOUT-", pradlo::GetLogDirectory};
common::DailyLogFile g_in_log{"SMSIN-", pradlo::GetLogDirectory};
common::DailyLogFile g_web_log{"SMSWEB-", pradlo::GetLogDirectory};

// Cuts text to at most limit bytes without splitting a UTF-8 character.
void CutUtf8(std::string& text, size_t limit) {
  // Text already within the limit stays whole; otherwise text[limit] exists and is the first byte
  // to be dropped.
  if (text.size() <= limit) return;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a lead byte: for
  // "abé" (4 bytes) and limit 3, text[3] is a continuation byte, end becomes 2 and "ab" remains.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// A text as it may stand in a line: CR and LF as escapes.
std::string Escaped(std::string_view text) {
  std::string out(text);
  EscapeCrLf(out);
  return out;
}

std::string Head(const plat::LocalTime& t) { return common::DailyLogLineHead(t); }

// Callers pass one-byte values, so the longest result is six characters such as "PID=FF"; snprintf
// would cut anything past the 16-byte buffer.
std::string Hex(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The content as the SMSOUT and SMSIN logs show it: GSM 7-bit and UCS-2 data
// given as hexadecimal becomes text; other binary data stays hexadecimal.
struct LoggedContent {
  bool binary = false;
  std::string text;
};

// Plain text passes through; binary content becomes UTF-8 when its DCS names the GSM default
// alphabet or UCS-2, and only other binary data keeps the binary flag and its hex.
LoggedContent DecodeContent(const SmsDetails& d) {
  LoggedContent out;
  if (!d.binary) {
    out.text = std::string(d.content);
  } else if (common::IsGSMDefaultAlphabetDCS(d.dcs)) {
    // Hands over the header length in bytes (two hex digits each) along with the packed septets.
    out.text = common::UnpackSeptetsHex(d.content, d.udh.size() / 2);
  } else if (common::IsUCS2DCS(d.dcs)) {
    out.text = common::UCS2HexToUTF8(d.content);
  } else {
    out.binary = true;
    out.text = std::string(d.content);
  }
  CutUtf8(out.text, kMaxLoggedContent);
  return out;
}

// The message items shared by SMSOUT and SMSIN.
void AddMessageItems(std::vector<std::string>& items, const SmsDetails& d) {
  // The item order is fixed: Binary=1, PID=, DCS=, UDH=, then the content; a zero PID or DCS and
  // an empty header add nothing. Binary=1 marks only undecoded data, so UCS-2 content logs as
  // DCS=8;Text="Hi" with no flag.
  LoggedContent content = DecodeContent(d);
  if (content.binary) items.push_back("Binary=1");
  if (d.pid != 0) items.push_back(Hex("PID=%X", d.pid));
  if (d.dcs != 0) items.push_back(Hex("DCS=%X", d.dcs));
  if (!d.udh.empty()) items.push_back("UDH=" + Escaped(d.udh));
  if (content.text.empty()) return;
  if (content.binary) {
    items.push_back("Data=" + Escaped(content.text));
  } else {
    items.push_back("Text=\"" + Escaped(content.text) + "\"");
  }
}

void AddItem(std::vector<std::string>& items, const char* name, std::string_view value) {
  if (!value.empty()) items.push_back(name + Escaped(value));
}

// line + "," + items joined with ";" (nothing when there are none).
void AppendItems(std::string& line, const std::vector<std::string>& items) {
  // The first item follows the fixed fields after a comma and the rest are split by semicolons:
  // items A and B give ",A;B".
  for (size_t i = 0; i < items.size(); ++i) {
    line += i == 0 ? ',' : ';';
    line += items[i];
  }
}

// Writes one finished line, moving to a new file when the date has changed.
void WriteLine(common::DailyLogFile& log, std::string_view line, bool sync) {
  log.WriteLine(line, sync);
  // With Debug on, each line is also echoed to stdout and flushed at once so it shows while the
  // gateway runs.
  if (Settings().Debug) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace

std::string FormatSmsOutLine(const plat::LocalTime& now, std::string_view file_name,
                             std::string_view record_text, std::string_view recipient,
                             std::string_view status, const SmsDetails& details,
                             std::string_view submit_user, std::string_view smsc_message_id,
                             std::string_view sender, bool exclude_details) {
  // The fixed fields are written even when empty, which gives the "System,," form of link events.
  std::string line = Head(now) + "," + Escaped(file_name) + "," + Escaped(record_text) + "," +
                     Escaped(recipient) + "," + Escaped(status);
  std::vector<std::string> items;
  AddItem(items, "SubmitUser=", submit_user);
  AddItem(items, "Sender=", sender);
  AddItem(items, "SMSCMsgId=", smsc_message_id);
  // Excluding details drops only the message items; SubmitUser, Sender and SMSCMsgId stay because
  // they are added first.
  if (!exclude_details) AddMessageItems(items, details);
  AppendItems(line, items);
  return line + "\r\n";
}

std::string FormatSmsInLine(const plat::LocalTime& now, std::string_view sender,
                            std::string_view connection, std::string_view recipient,
                            const SmsDetails& details, std::string_view receipt_message_id,
                            std::string_view first_receipt_message_id, bool exclude_details) {
  std::string line = Head(now) + "," + Escaped(sender) + "," + Escaped(connection);
  std::vector<std::string> items;
  // In SMSIN the message items come before Recip= and the receipt ids, which stay even when
  // details are excluded.
  if (!exclude_details) AddMessageItems(items, details);
  AddItem(items, "Recip=", recipient);
  AddItem(items, "SMSCReceiptMsgId=", receipt_message_id);
  AddItem(items, "SMSCReceiptMsgIdOrig=", first_receipt_message_id);
  AppendItems(line, items);
  return line + "\r\n";
}

std::string FormatSmsWebLine(const plat::LocalTime& now, std::string_view text1,
                             std::string_view text2, std::string_view text3,
                             std::string_view text4) {
  return Head(now) + "," + Escaped(text1) + "," + Escaped(text2) + "," + Escaped(text3) + "," +
         Escaped(text4) + "\r\n";
}

std::string FormatUserSmsLine(const plat::LocalTime& now, std::string_view account,
                              std::string_view operation, std::string_view recipient,
                              std::string_view client, std::string_view message_id,
                              std::string_view target, const SmsDetails& details,
                              std::string_view sender, bool exclude_details) {
  std::string line = Head(now) + "," + Escaped(account) + "," + Escaped(operation) + "," +
                     Escaped(recipient) + "," + Escaped(client) + "," + Escaped(message_id) +
                     "," + Escaped(target);
  std::vector<std::string> items;
  AddItem(items, "Sender=", sender);
  // Unlike the other logs, account lines take the content as given: no GSM or UCS-2 decoding, no
  // 16 KiB cut, no quotes, and Data= or Text= is chosen by the binary flag alone.
  if (!exclude_details) {
    if (details.binary) items.push_back("Binary=1");
    if (details.pid != 0) items.push_back(Hex("PID=%X", details.pid));
    if (details.dcs != 0) items.push_back(Hex("DCS=%X", details.dcs));
    AddItem(items, "UDH=", details.udh);
    AddItem(items, details.binary ? "Data=" : "Text=", details.content);
  }
  AppendItems(line, items);
  // Keeps room for CR LF: 5,000 bytes of text become 2,045 bytes plus CR LF, 2,047 in all, cut on
  // a UTF-8 boundary.
  CutUtf8(line, kMaxUserLine - 2);
  return line + "\r\n";
}

bool OpenSmsOutLog() { return g_out_log.Open(); }
bool OpenSmsInLog() { return g_in_log.Open(); }
bool OpenSmsWebLog() { return g_web_log.Open(); }
void CloseSmsOutLog() { g_out_log.Close(); }
void CloseSmsInLog() { g_in_log.Close(); }
void CloseSmsWebLog() { g_web_log.Close(); }
// The per-account log holds no file between lines.
void CloseUserSmsLog() {}

void LogSmsOut(std::string_view file_name, std::string_view record_text,
               std::string_view recipient, std::string_view status,
               const SmsDetails& details, std::string_view submit_user,
               std::string_view smsc_message_id, std::string_view sender) {
  const GlobalSettings& settings = Settings();
  if (settings.DisableOutLog) return;
  std::string line = FormatSmsOutLine(plat::GetLocalTime(), file_name, record_text, recipient,
                                      status, details, submit_user, smsc_message_id, sender,
                                      settings.ExcludeSmsDetailsFromLog);
  // Only SMSOUT lines can be synced, and only when FlushOutLog is set.
  WriteLine(g_out_log, line, settings.FlushOutLog);
}

void LogSmsIn(std::string_view sender, std::string_view connection,
              std::string_view recipient, const SmsDetails& details,
              std::string_view receipt_message_id, std::string_view first_receipt_message_id) {
  const GlobalSettings& settings = Settings();
  if (settings.DisableInLog) return;
  // Goes through WriteSmsInLog, the same path as finished lines from other callers, so SMSIN lines
  // are written without sync.
  WriteSmsInLog(FormatSmsInLine(plat::GetLocalTime(), sender, connection, recipient, details,
                                receipt_message_id, first_receipt_message_id,
                                settings.ExcludeSmsDetailsFromLog));
}

void WriteSmsInLog(std::string_view line) { WriteLine(g_in_log, line, false); }

void WriteSmsWebLog(std::string_view line) { WriteLine(g_web_log, line, false); }

void LogSmsWeb(std::string_view text1, std::string_view text2, std::string_view text3,
               std::string_view text4) {
  if (Settings().DisableWebLog) return;
  WriteSmsWebLog(FormatSmsWebLine(plat::GetLocalTime(), text1, text2, text3, text4));
}

void LogUserSms(std::string_view account, std::string_view operation,
                std::string_view recipient, std::string_view client,
                std::string_view message_id, std::string_view target,
                const SmsDetails& details, std::string_view sender) {
  const GlobalSettings& settings = Settings();
  // An empty account or "localsystem" in any case is skipped before any path is built, so no
  // directory is made for it.
  if (settings.DisableUserLog || account.empty() || common::EqualsNoCase(account, "localsystem")) {
    return;
  }
  // One time stamp serves both the line head and the file name, so a line written at midnight
  // lands in the file of its own date.
  plat::LocalTime now = plat::GetLocalTime();
  std::string line = FormatUserSmsLine(now, account, operation, recipient, client, message_id,
                                       target, details, sender,
                                       settings.ExcludeSmsDetailsFromLog);
  std::string path = GetUsersDirectory(account) + common::DailyLogFileName("SMS-", now);
  // Each line opens the file anew, waiting up to kUserLogOpenLimitMs; a failure only goes to the
  // debug log and the caller is not told.
  if (!common::AppendLineWithRetry(path, line, kUserLogOpenLimitMs)) {
    DebugLogF("LogUserSms", "Error writing %s", path.c_str());
  }
}

}  // namespace gw
