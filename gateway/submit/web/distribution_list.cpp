// Recipient lists of web submissions.
#include "gateway/submit/web/distribution_list.h"

#include <algorithm>

#include "common/strings/strings.h"
#include "gateway/net/sockets.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

bool IsSeparator(char c) {
  return c == ',' || c == ';' || static_cast<unsigned char>(c) <= ' ';
}

// The number part of a list line: before " - " (the name follows it), and
// before anything that cannot be part of a written number, so that
// "+44 (0)20 7946 0018 - Anna" and "44 7700 900123 Anna" keep their blanks
// for NormaliseRecipient to drop. A "(0)" in an international number
// ("+44 (0)20") is the national prefix, left out when dialled from abroad.
std::string ListLineNumber(std::string_view line) {
  size_t name = line.find(" - ");
  if (name != std::string_view::npos) line = line.substr(0, name);
  size_t end = line.find_first_not_of("0123456789+()-./: \t");
  std::string number(line.substr(0, end));
  if (!number.empty() && number[0] == '+') {
    for (size_t at; (at = number.find("(0)")) != std::string::npos;) number.erase(at, 3);
  }
  common::TrimRight(number);
  return number;
}

// The lines of a list file, each cut to 250 bytes, leading blanks skipped,
// and reduced to its number part (ListLineNumber); a line that begins with
// no number part is skipped.
std::vector<std::string> ListFileEntries(const std::string& data) {
  std::vector<std::string> entries;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    std::string_view line(data.data() + pos, end - pos);
    if (line.size() > kMaxListLine) line = line.substr(0, kMaxListLine);
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    std::string number = ListLineNumber(line.substr(start));
    if (!number.empty()) entries.push_back(std::move(number));
    pos = end + 1;
  }
  return entries;
}

}  // namespace

std::vector<std::string> SplitRecipientEntries(std::string_view value) {
  std::vector<std::string> entries;
  size_t pos = 0;
  while (pos < value.size()) {
    while (pos < value.size() && IsSeparator(value[pos])) ++pos;
    size_t end = pos;
    while (end < value.size() && !IsSeparator(value[end])) ++end;
    if (end > pos) {
      std::string entry(value.substr(pos, end - pos));
      common::CutAtUtf8Boundary(entry, kMaxRecipientEntry);
      common::TrimRight(entry);
      if (!entry.empty()) entries.push_back(std::move(entry));
    }
    pos = end;
  }
  return entries;
}

bool IsPlainListName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < ' ' || c == 0x7F) return false;
  }
  return true;
}

std::string NormaliseRecipient(std::string_view entry, std::string* port_text) {
  std::string number(entry);
  common::TrimRight(number);
  if (IsDottedQuad(number)) return number;
  std::string suffix;
  common::NormalisePhoneNumber(number, &suffix);
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  if (port_text != nullptr && port_text->empty() && !suffix.empty()) *port_text = suffix;
  return number;
}

std::vector<std::string> LoadDistributionList(std::string_view value, std::string_view account,
                                              std::string* port_text) {
  const std::vector<std::string> entries = SplitRecipientEntries(value);
  // Each entry that can name a list is looked for as a list file, once the
  // directory has been seen: a user without lists costs one look (a failed
  // look-up of a directory is cheaper than a failed open of a file), and a
  // request without a possible list name costs none.
  std::string list_dir;
  if (std::any_of(entries.begin(), entries.end(),
                  [](const std::string& entry) { return IsPlainListName(entry); })) {
    list_dir = pradlo::GetProgramDataDirectory() + "DLists/";
    if (!account.empty()) {
      // Only a name that is safe as one path level names a list directory.
      list_dir = pradlo::IsValidAccountName(account) ? list_dir + std::string(account) + "/"
                                                     : std::string();
    }
  }
  const bool look_up = !list_dir.empty() && plat::DirectoryExists(list_dir);

  std::vector<std::string> recipients;
  auto add = [&](std::string_view entry) {
    std::string recipient = NormaliseRecipient(entry, port_text);
    if (!recipient.empty()) recipients.push_back(std::move(recipient));
  };
  for (const std::string& entry : entries) {
    std::string data;
    if (look_up && IsPlainListName(entry) &&
        plat::ReadWholeFile(list_dir + entry + ".TXT", data)) {
      for (const std::string& line : ListFileEntries(data)) add(line);
    } else {
      add(entry);
    }
  }
  return recipients;
}

}  // namespace gw
