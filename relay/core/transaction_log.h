// The relay's message logs:
// - the transaction log <log directory>/QUIB-yyyymmdd.LOG, one line per
//   event "yyyy-mm-dd hh:mm:ss,<event>,<t1>,<t2>,<t3>,<t4>,<t5>[,<number>]"
//   CR LF, echoed to standard output without ever waiting for it;
// - LogAccountSms, the relay's lines in an account's
//   USERS/<account>/SMS-yyyymmdd.LOG, which the gateway appends to as well.
// Fields are not quoted; CR and LF inside them become blanks, so no field
// can start a line of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/thread.h"

namespace relay {

// Opens today's transaction log (echo: copy each line to standard output).
bool OpenQuibLog(bool echo);
void CloseQuibLog();
// Writes one finished line, moving to the file of a new day first.
void WriteQuibLogLine(std::string_view line);
void LogQuibTransaction(std::string_view event, std::string_view text1, std::string_view text2,
                        std::string_view text3, std::string_view text4, std::string_view text5,
                        uint32_t number);
std::string FormatQuibTransaction(const plat::LocalTime& now, std::string_view event,
                                  std::string_view text1, std::string_view text2,
                                  std::string_view text3, std::string_view text4,
                                  std::string_view text5, uint32_t number);

// The message of an account's line.
struct AccountSms {
  bool binary = false;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string_view udh;   // hexadecimal
  std::string_view text;  // hexadecimal data when binary
};
// Nothing for an empty account or "localsystem" (any case).
void LogAccountSms(std::string_view account, std::string_view text1, std::string_view text2,
                   std::string_view text3, std::string_view text4, std::string_view text5,
                   const AccountSms& sms);
std::string FormatAccountSms(const plat::LocalTime& now, std::string_view account,
                             std::string_view text1, std::string_view text2,
                             std::string_view text3, std::string_view text4,
                             std::string_view text5, const AccountSms& sms);

}  // namespace relay
