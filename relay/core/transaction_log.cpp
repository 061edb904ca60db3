/*
 * Writes the relay's transaction log and its lines in an account's daily SMS log. Each line starts
 * with Fields: the daily log's time head, then six comma-separated fields with CR and LF made
 * blanks. Transaction lines go through WriteQuibLogLine to the shared daily file, and also to
 * standard output while the echo flag set by OpenQuibLog is on. Account lines also carry a
 * semicolon-separated option list, are cut to the line limit and are appended to the account's
 * dated file, with retries.
 */
#include "relay/core/transaction_log.h"

#include <atomic>
#include <cstdio>

#include "common/files/daily_log.h"
#include "common/files/file_routines.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/console.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"

namespace relay {
namespace {

// The limit counts the CR LF, so the line is cut at kMaxAccountLine - 2 before the CR LF is added.
constexpr size_t kMaxAccountLine = 2047;  // with its CR LF
constexpr size_t kMaxOptions = 2048;
// How long AppendLineWithRetry may keep trying to open an account's file: 120 seconds.
constexpr uint32_t kAccountLogOpenLimitMs = 120000;

common::DailyLogFile g_log{"QUIB-", pradlo::GetQuibLogDirectory};
// Atomic because OpenQuibLog stores it while writers read it, without a lock.
std::atomic<bool> g_echo{true};

// A field as it may stand in a line: CR and LF as blanks.
std::string Field(std::string_view text) {
  std::string out(text);
  // Replaced in place, so the field keeps its length: "B\r\nC" becomes "B  C".
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string Fields(const plat::LocalTime& now, std::string_view first, std::string_view text1,
                   std::string_view text2, std::string_view text3, std::string_view text4,
                   std::string_view text5) {
  return common::DailyLogLineHead(now) + "," + Field(first) + "," + Field(text1) + "," + Field(text2) + "," +
         Field(text3) + "," + Field(text4) + "," + Field(text5);
}

}  // namespace

bool OpenQuibLog(bool echo) {
  g_echo.store(echo);
  return g_log.Open();
}

void CloseQuibLog() { g_log.Close(); }

void WriteQuibLogLine(std::string_view line) {
  g_log.WriteLine(line);
  if (g_echo.load()) plat::WriteStandardOutputIfReady(line);
}

std::string FormatQuibTransaction(const plat::LocalTime& now, std::string_view event,
                                  std::string_view text1, std::string_view text2,
                                  std::string_view text3, std::string_view text4,
                                  std::string_view text5, uint32_t number) {
  std::string line = Fields(now, event, text1, text2, text3, text4, text5);
  // A number of 0 means none, and no trailing field is written.
  if (number != 0) line += "," + std::to_string(number);
  return line + "\r\n";
}

void LogQuibTransaction(std::string_view event, std::string_view text1, std::string_view text2,
                        std::string_view text3, std::string_view text4, std::string_view text5,
                        uint32_t number) {
  WriteQuibLogLine(FormatQuibTransaction(plat::GetLocalTime(), event, text1, text2, text3,
                                         text4, text5, number));
}

std::string FormatAccountSms(const plat::LocalTime& now, std::string_view account,
                             std::string_view text1, std::string_view text2,
                             std::string_view text3, std::string_view text4,
                             std::string_view text5, const AccountSms& sms) {
  std::string options;
  auto add = [&options](std::string_view item) {
    // The separator goes only between items: Binary and a PID of 0x1F give "Binary=1;PID=1F".
    if (!options.empty()) common::AppendBounded(options, ";", kMaxOptions);
    common::AppendBounded(options, item, kMaxOptions);
  };
  // A uint8_t prints as at most two hex digits, so "DCS=FF" and its terminator fit easily.
  char hex[16];
  if (sms.binary) add("Binary=1");
  if (sms.pid != 0) {
    std::snprintf(hex, sizeof hex, "PID=%X", sms.pid);
    add(hex);
  }
  if (sms.dcs != 0) {
    std::snprintf(hex, sizeof hex, "DCS=%X", sms.dcs);
    add(hex);
  }
  if (!sms.udh.empty()) add("UDH=" + Field(sms.udh));
  if (!sms.text.empty()) {
    if (sms.binary) {
      add("Data=" + Field(sms.text));
    } else {
      // Text is escaped rather than blanked, so its line ends stay readable in the option.
      std::string text(sms.text);
      common::EscapeCrLf(text);
      add("Text=" + text);
    }
  }
  std::string line = Fields(now, account, text1, text2, text3, text4, text5);
  if (!options.empty()) line += "," + options;
  // Cut at a UTF-8 boundary so no character is split, leaving room for the CR LF.
  common::CutAtUtf8Boundary(line, kMaxAccountLine - 2);
  return line + "\r\n";
}

void LogAccountSms(std::string_view account, std::string_view text1, std::string_view text2,
                   std::string_view text3, std::string_view text4, std::string_view text5,
                   const AccountSms& sms) {
  if (account.empty() || common::EqualsNoCase(account, "localsystem")) return;
  plat::LocalTime now = plat::GetLocalTime();
  std::string line = FormatAccountSms(now, account, text1, text2, text3, text4, text5, sms);
  // The file's day comes from the same now as the line's time, so they always agree.
  std::string path = GetUsersDirectory(account) + common::DailyLogFileName("SMS-", now);
  if (!common::AppendLineWithRetry(path, line, kAccountLogOpenLimitMs)) {
    // A failed append is only logged; the caller is not told.
    DebugLogF("LogAccountSms", "Error writing %s", path.c_str());
  }
}

}  // namespace relay
