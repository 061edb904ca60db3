// Recipient lists of web submissions.
#include "gateway/submit/web/distribution_list.h"

#include <algorithm>

#include "common/strings.h"
#include "gateway/net/sockets.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

bool IsSeparator(char c) {
  return c == ',' || c == ';' || static_cast<unsigned char>(c) <= ' ';
}

// The lines of a list file, each cut at its first blank after leading
// blanks ("447700900123 - Anna" gives the number) and to 250 bytes.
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
    size_t stop = start;
    while (stop < line.size() && static_cast<unsigned char>(line[stop]) > ' ') ++stop;
    if (stop > start) entries.emplace_back(line.substr(start, stop - start));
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
