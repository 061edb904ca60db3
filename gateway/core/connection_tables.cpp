// Connection names and the start-up tables.
#include "gateway/core/connection_tables.h"

#include <cctype>
#include <cstdio>

#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

// Route keys of one connection are read up to Route10000, stopping earlier at the first empty
// value.
constexpr uint32_t kMaxRoutesPerConnection = 10000;
// Modem1 through Modem201 are always read, even with gaps. Past 201, reading goes on only while
// the previous key is set: with Modem5 and Modem250 set and Modem201 empty, reading stops at 202
// and Modem250 is never seen.
constexpr uint32_t kModemKeysAlwaysRead = 201;
constexpr const char* kTag = "main";

struct StartupTables {
  std::vector<std::string> allowed;
  std::vector<std::string> blocked;
  std::vector<std::string> routes;
  std::vector<std::string> preferred_senders;
  std::vector<std::string> extra_http_args;
};
StartupTables g_tables;

std::string Numbered(const char* key, uint32_t n) {
  char text[64];
  // Names longer than the buffer are truncated by snprintf.
  std::snprintf(text, sizeof text, "%s%u", key, n);
  return text;
}

// Values of key1, key2, ... of section up to the first empty one.
std::vector<std::string> ReadNumberedKeys(std::string_view section, const char* key,
                                          uint32_t limit) {
  std::vector<std::string> values;
  for (uint32_t n = 1; n <= limit; ++n) {
    std::string value = pradlo::SMSIniGetProfileString(section, Numbered(key, n));
    if (value.empty()) break;
    values.push_back(std::move(value));
  }
  return values;
}

// The section names of ORVIK.INI in file order, each once.
std::vector<std::string> IniSectionNames() {
  std::vector<std::string> names;
  std::string text;
  // An unreadable ini file yields no section names.
  if (!plat::ReadWholeFile(pradlo::SMSIniFilename(), text)) return names;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    size_t start = line.find_first_not_of(" \t");
    // Lines whose first non-blank character is not '[' are skipped, and so are lines with no ']'.
    if (start == std::string_view::npos || line[start] != '[') continue;
    size_t close = line.find(']', start + 1);
    if (close == std::string_view::npos) continue;
    // Only the text between the brackets is kept, trimmed of spaces and tabs; anything after ']'
    // is ignored.
    std::string_view name = line.substr(start + 1, close - start - 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    bool seen = false;
    // Duplicates are found without regard to case, and the first spelling is kept.
    for (const std::string& known : names) seen = seen || common::EqualsNoCase(known, name);
    if (!seen && !name.empty()) names.emplace_back(name);
  }
  return names;
}

bool HasConnectionPrefix(std::string_view name) {
  for (const char* prefix : {"HTTP - ", "SMPP - ", "UCP - ", "CIMD - ", "Modem - ",
                             "IPModem - "}) {
    if (common::StartsWithNoCase(name, prefix)) return true;
  }
  return false;
}

// The connection name as tables and logs show it: unescaped, without a
// leading "Modem - ".
std::string TableName(std::string_view section) {
  std::string name = UnescapeLinkName(section);
  // 8 is the length of "Modem - ".
  if (common::StartsWithNoCase(name, "Modem - ")) name.erase(0, 8);
  return name;
}

// The configured connection sections (file order) that name a connection.
std::vector<std::string> ConnectionSections() {
  std::vector<std::string> formatted;
  for (const ConfiguredConnection& c : GetConfiguredConnections()) {
    formatted.push_back(FormatLinkName(c.name));
  }
  std::vector<std::string> sections;
  for (std::string& section : IniSectionNames()) {
    bool configured = false;
    for (const std::string& f : formatted) {
      configured = configured || common::EqualsNoCase(f, section);
    }
    if (configured && HasConnectionPrefix(UnescapeLinkName(section))) {
      sections.push_back(std::move(section));
    }
  }
  return sections;
}

}  // namespace

// Only \x5B and \x5D, with uppercase hex, become brackets, and other backslashes stay as they are.
// i += 3 plus the loop's ++ steps over the four-character escape: "a\x5Bb\x5D" gives "a[b]".
std::string UnescapeLinkName(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view rest = text.substr(i);
    if (rest.substr(0, 4) == "\\x5B") {
      out += '[';
      i += 3;
    } else if (rest.substr(0, 4) == "\\x5D") {
      out += ']';
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<ConfiguredConnection> GetConfiguredConnections() {
  std::vector<ConfiguredConnection> out;
  bool previous_set = false;
  for (uint32_t n = 1;; ++n) {
    if (n > kModemKeysAlwaysRead && !previous_set) break;
    std::string value = pradlo::SMSIniGetProfileString("ORVIK", Numbered("Modem", n));
    previous_set = !value.empty();
    // Each entry keeps its key number n, and empty keys leave no entry.
    if (previous_set) out.push_back({n, std::move(value)});
  }
  return out;
}

// Rereads the Modem keys on each call.
bool IsConfiguredConnection(std::string_view section) {
  for (const ConfiguredConnection& c : GetConfiguredConnections()) {
    if (common::EqualsNoCase(FormatLinkName(c.name), section)) return true;
  }
  return false;
}

void LoadIPRestrictions() {
  // There is no cap on the count; the lists end only at the first empty key.
  g_tables.allowed = ReadNumberedKeys("IPRestrictions", "Allowed", UINT32_MAX);
  g_tables.blocked = ReadNumberedKeys("IPRestrictions", "Blocked", UINT32_MAX);
}

void LoadRouteTable() {
  g_tables.routes.clear();
  for (const std::string& section : ConnectionSections()) {
    std::string name = TableName(section);
    for (std::string value : ReadNumberedKeys(section, "Route", kMaxRoutesPerConnection)) {
      std::string entry;
      // ReadNumberedKeys returns no empty values, so value[0] exists. An entry is "!" when the
      // value is negated, "=" when it contains '=', then the value, a comma and the table name:
      // Route1 "!44*" of "Modem - Fast" gives "!44*,Fast".
      if (value[0] == '!') {
        entry += '!';
        value.erase(0, 1);
      }
      if (value.find('=') != std::string::npos) entry += '=';
      entry += value + "," + name;
      DebugLogF(kTag, "preferred routing = %s", entry.c_str());
      g_tables.routes.push_back(std::move(entry));
    }
  }
}

void LoadPreferredSenders() {
  g_tables.preferred_senders.clear();
  for (const std::string& section : ConnectionSections()) {
    // SenderAddress is used only when PhoneNumber is empty.
    std::string senders = pradlo::SMSIniGetProfileString(section, "PhoneNumber");
    if (senders.empty()) senders = pradlo::SMSIniGetProfileString(section, "SenderAddress");
    if (senders.empty()) continue;
    std::string name = TableName(section);
    size_t pos = 0;
    // pos <= size lets an item after a trailing comma be visited; being empty, it is skipped.
    // Items after the first lose leading bytes 1 to 32, while the first item and trailing blanks
    // are kept: "111, 222" gives "111,Name" and "222,Name".
    for (bool first = true; pos <= senders.size(); first = false) {
      size_t comma = senders.find(',', pos);
      if (comma == std::string::npos) comma = senders.size();
      std::string_view item(senders.data() + pos, comma - pos);
      pos = comma + 1;
      if (!first) {
        while (!item.empty() && item.front() >= 1 && item.front() <= 32) item.remove_prefix(1);
      }
      if (item.empty()) continue;  // "a,,b" or a trailing comma names no sender
      std::string entry = std::string(item) + "," + name;
      DebugLogF(kTag, "preferred sender = %s", entry.c_str());
      g_tables.preferred_senders.push_back(std::move(entry));
    }
  }
}

void LoadExtraHttpArgList() {
  g_tables.extra_http_args.clear();
  std::string value = pradlo::SMSIniGetProfileString("ORVIK", "ExtraHttpArgList");
  size_t pos = 0;
  // Items split at ',' or ';'. An empty item stops the list rather than being skipped: "a,,b"
  // gives only "a", and a leading separator gives nothing.
  while (pos < value.size()) {
    size_t end = value.find_first_of(",;", pos);
    if (end == std::string::npos) end = value.size();
    if (end == pos) break;  // an empty item ends the list
    g_tables.extra_http_args.push_back(value.substr(pos, end - pos));
    pos = end + 1;
  }
}

void BuildStartupTables() {
  LoadIPRestrictions();
  LoadRouteTable();
  LoadPreferredSenders();
  LoadExtraHttpArgList();
}

// Resets all five tables to empty.
void FreeStartupTables() { g_tables = StartupTables(); }

const std::vector<std::string>& GetAllowedAddresses() { return g_tables.allowed; }
const std::vector<std::string>& GetBlockedAddresses() { return g_tables.blocked; }
const std::vector<std::string>& GetRouteTable() { return g_tables.routes; }
const std::vector<std::string>& GetPreferredSenders() { return g_tables.preferred_senders; }
const std::vector<std::string>& GetExtraHttpArgs() { return g_tables.extra_http_args; }

}  // namespace gw
