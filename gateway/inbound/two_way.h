// 2-way commands: the ReceiveSMSCommand<n> table of [ORVIK] in ORVIK.INI
// chooses, by the first word of a received message (and optionally its
// recipient), an HTTP request, an e-mail or a local program to run for it,
// with the message's fields substituted into "@@NAME@@" placeholders. This
// file holds the choice and the substitution (GetProgramToExecute); running
// the command is two_way_run.h. Reads ORVIK.INI only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings/command_line.h"

namespace gw {

// Most characters of the keyword that "@@SMSPREFIX@@" gives.
inline constexpr size_t kMaxTwoWayKeyword = 199;

// The fields of a received message that commands may use.
struct TwoWayMessage {
  std::string sender;
  std::string recipient;           // PhoneNumber
  std::string text;                // UTF-8 text (or hexadecimal data when binary)
  std::string udh;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  bool binary = false;
  std::string file_name;           // "@@MESSAGEID@@": the inbound queue file's name
  std::string smpp_options;
  std::string service_type;
  std::string received_smsc;
  std::string route_name;          // "@@SMSCROUTE@@"
  std::string receipt_message_id;
  // A delivery receipt: its command runs, but nothing it answers goes back
  // to the handset, which never wrote to us.
  bool receipt = false;
  std::string date;                // "%04d%02d%02d" of the file's last change
  std::string time;                // "%02d%02d%02d"
};

// One entry of the command table: up to four TAB-separated fields.
struct TwoWayEntry {
  std::string pattern;     // keyword pattern (WildcardMatch)
  std::string command;     // URL, "mailto:" address, or program command line
  bool capture = false;    // the command's answer becomes the reply
  std::string recipients;  // comma-separated patterns; empty or "*": any
};

// Reads one table value. A value with fewer than two TABs is read in its
// space-separated form first: its last space becomes a TAB and, when it had
// no TAB at all, the space before that too. False when no command remains.
bool ParseTwoWayEntry(std::string value, TwoWayEntry& out);

// The index of the entry a keyword and recipient choose, or -1. Score: the
// pattern's length, or the keyword's length + 1 when they are equal
// (without regard to case); a strictly higher score wins, ties keep the
// earlier entry. Entries with a recipient list that matches outrank every
// entry without one.
int ChooseTwoWayEntry(const std::vector<TwoWayEntry>& entries, std::string_view keyword,
                      std::string_view recipient);

// The text up to its first character of code 32 or less.
std::string TwoWayKeyword(std::string_view text);

enum class TwoWayKind { Url, Mail, Program };

struct TwoWayCommand {
  TwoWayKind kind = TwoWayKind::Url;
  std::string command;            // the URL, the "mailto:" URL, or the program line
  std::string shown;              // command for the log: the message's words as "****"
  std::vector<std::string> argv;  // Program: the arguments, each substituted on its own
  bool capture = false;
  std::string mail_text;          // Mail: the text an e-mail without "body" carries
};

// Chooses and fills the command for a message; false when no command is
// configured for it. A binary message only runs commands that use
// "@@Binary@@". Placeholders are replaced in one pass, so a value that
// holds a placeholder's name is never expanded again: URL and "mailto:"
// commands get URL-escaped values; a program's command line is split into
// arguments first (blanks separate them, double quotes group), and each
// argument gets its values as they stand: no text of the message can add
// an argument or run another command. With ReceiveSMSCharset (not utf-8)
// the keyword and text of URL and program commands are converted to it
// first. Logs under "GetProgramToExecute", the command as shown: the
// values of the placeholders that carry the message (its text, keyword and
// header, and SMPP options) as "****", the rest as they are.
bool GetProgramToExecute(const TwoWayMessage& message, TwoWayCommand& out);

using common::SplitCommandLine;

}  // namespace gw
