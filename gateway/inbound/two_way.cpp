// 2-way commands: choosing the command and filling its placeholders.
#include "gateway/inbound/two_way.h"

#include <cstdio>
#include <utility>

#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "common/text/code_pages.h"
#include "gateway/core/debug_log.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_entry.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

namespace {

constexpr char kTag[] = "GetProgramToExecute";
constexpr std::string_view kSmppOptionPrefix = "SMPPOption_";

constexpr std::string_view kShownContent = "****";

// A placeholder's value; a content value (the message's words, its header)
// is shown in logs as "****".
struct Value {
  std::string_view name;
  std::string value;
  bool content = false;
};
using Values = std::vector<Value>;

std::string Hex2(uint8_t value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02X", value);
  return buffer;
}

// Replaces every "@@NAME@@" of the template whose name is in values (without
// regard to case) in one left-to-right pass: inserted values are never
// searched again. Unknown placeholders stay as they are. shown gets the same
// with the content values as "****", for the log.
std::string Substitute(std::string_view tmpl, const Values& values, bool url_escape,
                       std::string& shown) {
  std::string out;
  shown.clear();
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl.compare(i, 2, "@@") == 0) {
      bool replaced = false;
      for (const Value& v : values) {
        std::string_view rest = tmpl.substr(i + 2);
        if (rest.size() >= v.name.size() + 2 && common::StartsWithNoCase(rest, v.name) &&
            rest.compare(v.name.size(), 2, "@@") == 0) {
          const std::string value = url_escape ? common::UrlEscapeValue(v.value) : v.value;
          out += value;
          if (v.content && !value.empty()) {
            shown += kShownContent;
          } else {
            shown += value;
          }
          i += 2 + v.name.size() + 2;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += tmpl[i];
    shown += tmpl[i];
    ++i;
  }
  return out;
}

std::string ReceiptIdWithReq(std::string_view id) {
  if (id.empty()) return {};
  std::string out(id);
  if (out.size() < 4 || !common::EqualsNoCase(std::string_view(out).substr(out.size() - 4), ".req")) {
    out += ".req";
  }
  return out;
}

Values PlaceholderValues(const TwoWayMessage& message, const std::string& keyword,
                         const std::string& text) {
  std::string after = text.substr(std::min(text.size(), keyword.size()));
  after.erase(0, common::SkipSpaces(after));
  std::string prefix = keyword;
  common::CutAtUtf8Boundary(prefix, kMaxTwoWayKeyword);
  return {
      {"SENDER", message.sender},
      {"RECIP", message.recipient},
      {"SMSPREFIX", prefix, true},
      {"FULLSMS", text, true},
      {"TEXT", text, true},
      {"SMS", after, true},
      {"Binary", message.binary ? "1" : "0"},
      {"UDH", message.udh, true},
      {"PID", Hex2(message.pid)},
      {"DCS", Hex2(message.dcs)},
      {"MESSAGEID", message.file_name},
      {"RECEIPTMESSAGEID", ReceiptIdWithReq(message.receipt_message_id)},
      {"SERVICETYPE", message.service_type},
      {"RECEIVEDSMSC", message.received_smsc},
      {"SMSCROUTE", message.route_name},
      {"MSGDATE", message.date},
      {"MSGTIME", message.time},
  };
}

// "&<name>=<value>" for each SMPP option of the message that [SMPPOptions]
// knows, both URL-escaped; shown gets the same with the values as "****"
// (an option may carry the message too).
std::string SmppOptionArguments(std::string_view options, std::string& shown) {
  std::string out;
  shown.clear();
  for (const SmppOptionItem& option : KnownSmppOptions(options)) {
    const std::string name =
        "&" + common::UrlEscapeValue(std::string(kSmppOptionPrefix) + option.name) + "=";
    const std::string value = common::UrlEscapeValue(option.value);
    out += name + value;
    shown += name + (value.empty() ? "" : std::string(kShownContent));
  }
  return out;
}

}  // namespace

std::string TwoWayKeyword(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && static_cast<unsigned char>(text[end]) > 32) ++end;
  return std::string(text.substr(0, end));
}

bool ParseTwoWayEntry(std::string value, TwoWayEntry& out) {
  out = TwoWayEntry();
  size_t tabs = 0;
  for (char c : value) tabs += c == '\t';
  if (tabs < 2) {
    size_t last = value.rfind(' ');
    if (last != std::string::npos) {
      value[last] = '\t';
      if (tabs == 0 && last > 0) {
        size_t before = value.rfind(' ', last - 1);
        if (before != std::string::npos) value[before] = '\t';
      }
    }
  }
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = value.find('\t', start);
    fields.push_back(value.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 2 || fields[1].empty()) return false;
  out.pattern = fields[0];
  out.command = fields[1];
  out.capture = fields.size() > 2 && common::IsTrueValue(fields[2]);
  if (fields.size() > 3) out.recipients = fields[3];
  return true;
}

int ChooseTwoWayEntry(const std::vector<TwoWayEntry>& entries, std::string_view keyword,
                      std::string_view recipient) {
  int chosen = -1;
  size_t best = 0;
  bool listed_found = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TwoWayEntry& entry = entries[i];
    if (!WildcardMatch(entry.pattern, keyword)) continue;
    bool listed = !entry.recipients.empty() && entry.recipients != "*";
    if (listed) {
      if (!WildcardListMatch(entry.recipients, recipient)) continue;
      if (!listed_found) {
        listed_found = true;
        chosen = -1;
        best = 0;
      }
    } else if (listed_found) {
      continue;
    }
    size_t score = common::EqualsNoCase(keyword, entry.pattern) ? keyword.size() + 1
                                                                 : entry.pattern.size();
    if (chosen < 0 || score > best) {
      chosen = static_cast<int>(i);
      best = score;
    }
  }
  return chosen;
}

bool GetProgramToExecute(const TwoWayMessage& message, TwoWayCommand& out) {
  out = TwoWayCommand();
  std::string keyword = TwoWayKeyword(message.text);
  std::vector<TwoWayEntry> entries;
  for (unsigned n = 1;; ++n) {
    std::string value =
        pradlo::SMSIniGetProfileString("ORVIK", "ReceiveSMSCommand" + std::to_string(n));
    if (value.empty()) break;
    TwoWayEntry entry;
    // An entry without a command can never be chosen, but keeps its place.
    if (!ParseTwoWayEntry(value, entry)) entry = TwoWayEntry{"", "", false, ""};
    entries.push_back(std::move(entry));
  }
  int index = ChooseTwoWayEntry(entries, keyword, message.recipient);
  if (index < 0 || entries[index].command.empty()) return false;
  const TwoWayEntry& entry = entries[index];
  if (message.binary && common::FindToken(entry.command, "@@Binary@@") == common::kNone) {
    return false;
  }
  DebugLogF(kTag, "Command template: %s", entry.command.c_str());

  std::string text = message.text;
  bool url = common::StartsWithNoCase(entry.command, "http://") ||
             common::StartsWithNoCase(entry.command, "https://");
  bool mail = common::StartsWithNoCase(entry.command, "mailto:");
  if (!mail) {
    std::string charset = pradlo::SMSIniGetProfileString("ORVIK", "ReceiveSMSCharset");
    if (!charset.empty() && !common::EqualsNoCase(charset, "utf-8")) {
      unsigned code_page = common::CharsetToCodePage(charset);
      if (code_page != 0) {
        DebugLogF(kTag, "Converting character set for received SMS message to %s",
                  charset.c_str());
        common::Utf8ToCodePage(keyword, code_page);
        common::Utf8ToCodePage(text, code_page);
      }
    }
  }
  out.capture = entry.capture;

  if (url) {
    out.kind = TwoWayKind::Url;
    std::string shown_options;
    out.command = Substitute(entry.command, PlaceholderValues(message, keyword, text), true,
                             out.shown) +
                  SmppOptionArguments(message.smpp_options, shown_options);
    out.shown += shown_options;
  } else if (common::EqualsNoCase(entry.command, "mailto:@@SMSPREFIX@@")) {
    // The first word of the message is the address, the rest the text.
    // One address only: what follows it in the word (more addresses, a
    // query with cc or bcc) is dropped, and a "%" stays a "%", so that a
    // sender cannot make the mail go anywhere else.
    out.kind = TwoWayKind::Mail;
    out.command = "mailto:";
    for (char c : std::string_view(keyword).substr(0, keyword.find_first_of(",;?"))) {
      if (c == '%') {
        out.command += "%25";
      } else {
        out.command += c;
      }
    }
    std::string rest = text.substr(keyword.size());
    rest.erase(0, common::SkipSpaces(rest));
    out.mail_text = rest;
    // The address is the command's: the log shows it as it shows a
    // recipient, the text stays off it.
    out.shown = out.command;
  } else if (mail) {
    out.kind = TwoWayKind::Mail;
    out.command = Substitute(entry.command, PlaceholderValues(message, keyword, text), true,
                             out.shown);
    out.mail_text = text;
  } else {
    out.kind = TwoWayKind::Program;
    for (size_t i = keyword.size(); i < text.size(); ++i) {
      if (static_cast<unsigned char>(text[i]) < 32) text[i] = ' ';
    }
    Values values = PlaceholderValues(message, keyword, text);
    for (const std::string& argument : SplitCommandLine(entry.command)) {
      std::string shown;
      out.argv.push_back(Substitute(argument, values, false, shown));
      if (!out.command.empty()) out.command += ' ';
      out.command += out.argv.back();
      if (!out.shown.empty()) out.shown += ' ';
      out.shown += shown;
    }
    if (out.argv.empty()) return false;
  }
  DebugLogF(kTag, "Command: %s", out.shown.c_str());
  return true;
}

}  // namespace gw
