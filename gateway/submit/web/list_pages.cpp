// Distribution lists and the address book: files, templates and the two
// branches.
#include "gateway/submit/web/list_pages.h"

#include <algorithm>
#include <cctype>

#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/submit/web/distribution_list.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/lock_file.h"
#include "platform/thread.h"

namespace gw {
namespace {

// Log tag of every DebugLogF here.
constexpr char kTag[] = "ThreadProcessConnection";
// The address book lives beside the lists. It does not end in .TXT, so ListNames never shows it.
constexpr char kAddressBook[] = "ADDRESS.LST";
// Cap on lines read from a file, on list names, on import entries and on lines Import leaves in a
// file.
constexpr size_t kMaxEntries = 100000;
// The lock of a list is held for one small read and write: a request waits
// for it at most this many rounds of kLockWaitMs.
constexpr int kLockRounds = 500;
// 500 rounds of 10 ms come to about five seconds of sleeping before EditListFile gives up.
constexpr uint32_t kLockWaitMs = 10;

// Reads at most max bytes, then trims the right end.
std::string Param(const RequestParameters& request, const char* name,
                  size_t max = kMaxListField) {
  std::string value;
  request.Get(name, value, max);
  common::TrimRight(value);
  return value;
}

// A member address as a parameter gives it: leading blanks removed, cut at
// its first blank.
std::string MemberParam(const RequestParameters& request, const char* name, size_t max) {
  std::string value = Param(request, name, max);
  // An all-blank value becomes empty. "  555 1234" gives "555".
  const size_t start = value.find_first_not_of(" \t");
  value.erase(0, start == std::string::npos ? value.size() : start);
  common::CutAtBlank(value);
  return value;
}

std::string RemoveControls(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Bytes from 0x80 up are kept, so UTF-8 names survive.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view data) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < data.size() && lines.size() < kMaxEntries) {
    size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) end = data.size();
    std::string line(data.substr(pos, end - pos));
    // LF and CR LF both end a line. Empty lines, including a lone CR, are dropped, but a line of
    // blanks is kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::string data;
  // On failure lines is left untouched and false is returned; callers use this to tell whether a
  // list exists.
  if (!plat::ReadWholeFile(path, data)) return false;
  lines = SplitLines(data);
  return true;
}

// The directory of the request's lists; empty for an account name that
// cannot be one path level.
std::string ListDirectory(const WebContext& context) {
  const std::string root = pradlo::GetProgramDataDirectory() + "DLists/";
  // Anonymous requests share the root directory. An account gets its own subdirectory.
  if (context.user.empty()) return root;
  if (!pradlo::IsValidAccountName(context.user)) return {};
  return root + context.user + "/";
}

// The list names of dir (its *.TXT files), in directory order.
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<plat::DirEntry> entries;
  std::vector<std::string> names;
  if (!plat::ScanDirectory(dir, "*.TXT", entries)) return names;
  for (const plat::DirEntry& entry : entries) {
    // Directories and a file named only ".TXT" are skipped; the last four characters are cut off
    // to give the name.
    if (entry.is_dir || entry.name.size() <= 4) continue;
    names.push_back(entry.name.substr(0, entry.name.size() - 4));
    if (names.size() >= kMaxEntries) break;
  }
  return names;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compares byte by byte after tolower, so "alpha" sorts before "Beta".
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::vector<std::string> SortedTrimmed(std::vector<std::string> lines) {
  // Sorting is by the text after leading blanks and tabs, byte order, case-sensitive. The lines
  // themselves keep their blanks, and lines with equal keys end up in no set order.
  auto trimmed = [](const std::string& s) {
    const size_t start = s.find_first_not_of(" \t");
    return start == std::string::npos ? std::string_view() : std::string_view(s).substr(start);
  };
  std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
    return trimmed(a) < trimmed(b);
  });
  return lines;
}

struct Repeat {
  const char* placeholder;
  const std::vector<std::string>* values;
};
struct Single {
  const char* placeholder;
  std::string value;
};

// Sends the template <program directory>/html/<name>: a line holding a
// repeat placeholder once per value, other placeholders replaced. False
// (nothing sent) when the template cannot be read.
bool SendTemplate(WebContext& context, const char* name, const std::vector<Single>& singles,
                  const std::vector<Repeat>& repeats) {
  std::string data;
  // A template that cannot be read sends nothing, so the caller can fall back to another page.
  if (!plat::ReadWholeFile(pradlo::GetRealProgramDirectory() + "html/" + name, data)) return false;
  std::string page = "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n";
  page += kNoCacheLines;
  page += "\r\n\r\n";
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    // Single placeholders are replaced first, on every line, so a repeated line carries them too.
    for (const Single& single : singles) ReplacePlaceholderHtml(line, single.placeholder, single.value);
    const Repeat* repeat = nullptr;
    // Only the first repeat placeholder found on a line (case-insensitive, in the order of
    // repeats) is expanded.
    for (const Repeat& r : repeats) {
      if (common::FindNoCase(line, r.placeholder) != common::kNone) {
        repeat = &r;
        break;
      }
    }
    if (repeat == nullptr) {
      page += line + "\r\n";
      continue;
    }
    // With no values the line disappears from the page.
    for (const std::string& value : *repeat->values) {
      std::string copy = line;
      ReplacePlaceholderHtml(copy, repeat->placeholder, value);
      page += copy + "\r\n";
    }
  }
  Reply(context, page);
  return true;
}

void SendText(WebContext& context, const std::vector<std::string>& lines) {
  std::string reply = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n";
  reply += kNoCacheLines;
  reply += "\r\n\r\n";
  for (const std::string& line : lines) reply += line + "\r\n";
  Reply(context, reply);
}

bool CreateIfMissing(const std::string& path) {
  // The edit asks for a write only when the file is absent, so an existing list is never
  // rewritten. A new file is written empty.
  return EditListFile(path, false, [&](std::vector<std::string>&) {
    return !plat::FileExists(path);
  });
}

// Appends the line for address unless one is there (replace: the old line
// goes first).
bool AddMember(const std::string& path, const std::string& address, const std::string& name,
               bool replace) {
  return EditListFile(path, false, [&](std::vector<std::string>& lines) {
    // The return value reflects only the lock and the write. A duplicate that is not replaced
    // makes the edit return false, so nothing is written and true comes back.
    auto at = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return IsLineFor(line, address); });
    if (at != lines.end()) {
      if (!replace) return false;
      // With replace, the address's line moves to the end with its new name.
      lines.erase(at);
    }
    lines.push_back(ListLine(address, name));
    return true;
  });
}

bool RemoveMember(const std::string& path, const std::string& address) {
  // Only the first matching line goes, and a file left empty is deleted.
  return EditListFile(path, true, [&](std::vector<std::string>& lines) {
    auto at = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return IsLineFor(line, address); });
    if (at == lines.end()) return false;
    lines.erase(at);
    return true;
  });
}

bool DeleteFileLocked(const std::string& path) {
  return EditListFile(path, true, [](std::vector<std::string>& lines) {
    // Clearing with delete_when_empty set removes the file under its lock.
    lines.clear();
    return true;
  });
}

// Imports text into the file: replace empties it first; an existing
// address is kept (update false) or given the new line (update true).
void Import(const std::string& path, std::string_view text, bool replace, bool update,
            const char* echo) {
  // The text is parsed before the lock is taken, so the lock covers only the merge and write.
  const auto entries = ParseImportEntries(text);
  EditListFile(path, true, [&](std::vector<std::string>& lines) {
    // Emptying a non-empty file counts as a change even if no entry follows, so empty text with
    // replace empties the file.
    bool changed = replace && !lines.empty();
    if (replace) lines.clear();
    for (const auto& [address, name] : entries) {
      DebugLogF(kTag, "%sMember = %s", echo, address.c_str());
      DebugLogF(kTag, "%sMemberName = %s", echo, name.c_str());
      auto at = std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return IsLineFor(line, address); });
      if (at != lines.end()) {
        // Duplicates within the text follow the same rule: without update the first one stays;
        // with update the last one wins.
        if (!update) continue;
        lines.erase(at);
      }
      // Entries past kMaxEntries lines are dropped.
      if (lines.size() >= kMaxEntries) break;
      lines.push_back(ListLine(address, name));
      changed = true;
    }
    return changed;
  });
}

void SendIndexOrNotFound(WebContext& context, const std::string& dir) {
  const std::vector<std::string> names = ListNames(dir);
  if (!SendTemplate(context, "DList Index.htm", {}, {{"@@DListIndex@@", &names}})) {
    Reply(context, NotFoundReply());
  }
}

}  // namespace

std::string ListLine(std::string_view address, std::string_view name) {
  // Address and name are each cut to kMaxListField bytes before controls are removed.
  // ListLine("555", "Ann") gives "555 - Ann"; an empty name gives just "555".
  std::string line = RemoveControls(address.substr(0, std::min(address.size(), kMaxListField)));
  const std::string clean_name =
      RemoveControls(name.substr(0, std::min(name.size(), kMaxListField)));
  if (!clean_name.empty()) line += " - " + clean_name;
  return line;
}

bool IsLineFor(std::string_view line, std::string_view address) {
  const size_t blank = line.find(' ');
  // Compares the text before the first blank, or the whole line, case-insensitively. "555 - Ann"
  // is the line for "555" but not for "55".
  return common::EqualsNoCase(line.substr(0, blank), address);
}

std::vector<std::pair<std::string, std::string>> ParseImportEntries(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& raw : SplitLines(text)) {
    std::string_view line = raw;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The address ends at the first blank, tab, comma or semicolon. "5551234 - Ann Lee " gives an
    // address from "5551234" and the name "Ann Lee".
    const size_t end = std::min(line.find_first_of(" \t,;"), line.size());
    std::string address(line.substr(0, std::min(end, kMaxListField)));
    // The address is kept as NormalisePhoneNumber leaves it; an entry whose address comes out
    // empty is skipped.
    common::NormalisePhoneNumber(address, nullptr);
    address = RemoveControls(address);
    if (address.empty()) continue;
    line.remove_prefix(end);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // A single '-', ',' or ';' between address and name is dropped, with the blanks around it.
    if (!line.empty() && (line.front() == '-' || line.front() == ',' || line.front() == ';')) {
      line.remove_prefix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::string name(line.substr(0, std::min(line.size(), kMaxListField)));
    common::TrimRight(name);
    entries.emplace_back(std::move(address), RemoveControls(name));
    if (entries.size() >= kMaxEntries) break;
  }
  return entries;
}

bool EditListFile(const std::string& path, bool delete_when_empty,
                  const std::function<bool(std::vector<std::string>&)>& edit) {
  plat::LockFile lock;
  int round = 0;
  // The lock is a separate file beside the list. After kLockRounds failed attempts, nothing is
  // read or written.
  while (!lock.Acquire(path + ".LCK")) {
    if (++round >= kLockRounds) {
      DebugLogF(kTag, "List file %s is locked by another request", path.c_str());
      return false;
    }
    plat::SleepMs(kLockWaitMs);
  }
  std::vector<std::string> lines;
  // A missing or unreadable file is edited as an empty list.
  ReadLines(path, lines);
  bool ok = true;
  // The edit returns whether to write. When it returns false, the file stays as it was and the
  // result is still true.
  if (edit(lines)) {
    if (lines.empty() && delete_when_empty) {
      plat::RemoveFile(path);
    } else {
      std::string data;
      for (const std::string& line : lines) data += line + "\r\n";
      // Missing directories are created first, so an account's first list can be written.
      ok = plat::CreateDirectoryPath(path) && plat::WriteWholeFileAtomic(path, data);
      if (!ok) DebugLogF(kTag, "Error writing list file %s", path.c_str());
    }
  }
  // Once acquired, the lock is removed on every path. The result is false only on a lock timeout
  // or a failed write.
  lock.Remove();
  return ok;
}

void ProcessDistributionListRequest(WebContext& context, const RequestParameters& request) {
  const std::string dir = ListDirectory(context);
  // An account name that cannot be one path level gets no list pages at all.
  if (dir.empty()) {
    Reply(context, NotFoundReply());
    return;
  }
  const std::string name = Param(request, "DListName");
  const std::string action = Param(request, "DListAction");
  // An invalid name is logged with its controls stripped, and the list index is shown instead.
  if (!name.empty() && !IsPlainListName(name)) {
    DebugLogF(kTag, "Invalid list name %s", RemoveControls(name).c_str());
    SendIndexOrNotFound(context, dir);
    return;
  }
  // With an empty name this path names no list; every branch that uses it first requires a name.
  const std::string path = dir + name + ".TXT";

  if (common::EqualsNoCase(action, "Import") && !name.empty()) {
    std::string data;
    request.Get("DListImportData", data);
    // Empty import data writes nothing, but the import page is still sent.
    if (!data.empty()) {
      Import(path, data, common::IsTrueValue(Param(request, "DListImportReplace")), false,
             "dlist");
    }
    if (SendTemplate(context, "DList Import.htm", {{"@@DListName@@", name}}, {})) return;
  } else if (common::EqualsNoCase(action, "List")) {
    std::vector<std::string> lines;
    // Without a name, List returns the list names. With one, it returns "OK : name" followed by
    // the lines, or an error line when the file cannot be read.
    if (name.empty()) {
      lines = ListNames(dir);
    } else if (ReadLines(path, lines)) {
      lines.insert(lines.begin(), "OK : " + name);
    } else {
      lines = {"ERROR : " + name + " not found"};
    }
    SendText(context, lines);
    return;
  } else if (!name.empty()) {
    const std::string member = MemberParam(request, "DListMember", kMaxListField);
    const std::string member_action = Param(request, "DListMemberAction");
    const std::string member_name = Param(request, "DListMemberName");
    // The list action is checked before the member action, so a member action sent with Delete or
    // Add is ignored.
    const bool deleting = common::EqualsNoCase(action, "Delete");
    if (deleting) {
      DeleteFileLocked(path);
    } else if (common::EqualsNoCase(action, "Add")) {
      CreateIfMissing(path);
    } else if (common::EqualsNoCase(member_action, "Add") && !member.empty()) {
      AddMember(path, member, member_name, false);
      // A member added with a name also goes into the address book, where an existing entry is
      // kept.
      if (!member_name.empty()) AddMember(dir + kAddressBook, member, member_name, false);
    } else if (common::EqualsNoCase(member_action, "Delete") && !member.empty()) {
      RemoveMember(path, member);
    }
    std::vector<std::string> members;
    // After a delete, or when the list cannot be read, the index page is sent instead of the
    // members page.
    if (!deleting && ReadLines(path, members)) {
      std::vector<std::string> book;
      ReadLines(dir + kAddressBook, book);
      book = SortedTrimmed(std::move(book));
      if (SendTemplate(context, "DList Members.htm", {{"@@DListName@@", name}},
                       {{"@@DListMembers@@", &members}, {"@@AddrBookMembers@@", &book}}))
        return;
    }
  }
  SendIndexOrNotFound(context, dir);
}

void ProcessAddressBookRequest(WebContext& context, const RequestParameters& request) {
  const std::string dir = ListDirectory(context);
  if (dir.empty()) {
    Reply(context, NotFoundReply());
    return;
  }
  const std::string path = dir + kAddressBook;
  const std::string action = Param(request, "AddrBookAction");
  const std::string member_action = Param(request, "AddrBookMemberAction");

  // Unlike a list import, this runs even with empty data, and an existing address gets the new
  // line.
  if (common::EqualsNoCase(action, "Import")) {
    std::string data;
    request.Get("AddrBookImportData", data);
    Import(path, data, common::IsTrueValue(Param(request, "AddrBookImportReplace")), true,
           "addrbook");
    if (SendTemplate(context, "Address Book Import.htm", {}, {})) return;
  } else if (common::EqualsNoCase(member_action, "List")) {
    std::vector<std::string> lines;
    if (ReadLines(path, lines)) {
      lines.insert(lines.begin(), std::string("OK : ") + kAddressBook);
    } else {
      lines = {std::string("ERROR : ") + kAddressBook + " not found"};
    }
    SendText(context, lines);
    return;
  } else if (common::EqualsNoCase(member_action, "Add")) {
    // The value is read unbounded and trimmed, then cut to kMaxListField. An existing entry for
    // the address is replaced.
    const std::string member = MemberParam(request, "AddrBookMember", common::kUnbounded);
    if (!member.empty()) {
      AddMember(path, member.substr(0, kMaxListField), Param(request, "AddrBookMemberName"),
                true);
    }
  } else if (common::EqualsNoCase(member_action, "Delete")) {
    std::string members;
    request.Get("AddrBookMember", members);
    size_t pos = 0;
    // Entries are separated by commas. Empty ones, including one after a trailing comma, are
    // skipped. "#Friends [DList], 555" deletes Friends.TXT and removes the line for 555.
    while (pos <= members.size()) {
      size_t end = members.find(',', pos);
      if (end == std::string::npos) end = members.size();
      std::string entry = members.substr(pos, end - pos);
      pos = end + 1;
      const size_t start = entry.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      entry.erase(0, start);
      common::TrimRight(entry);
      // Only an entry starting with '#' that also holds "[DList]" names a list; the name runs from
      // after '#' to the first blank.
      if (entry[0] == '#' && entry.find("[DList]") != std::string::npos) {
        std::string list = entry.substr(1);
        common::CutAtBlank(list);
        if (IsPlainListName(list)) {
          DeleteFileLocked(dir + list + ".TXT");
        } else {
          DebugLogF(kTag, "Invalid list name %s", RemoveControls(list).c_str());
        }
      } else {
        RemoveMember(path, entry);
      }
    }
  }
  // The book is created when missing, so the page below always has a file to read.
  CreateIfMissing(path);
  std::vector<std::string> names = ListNames(dir);
  std::sort(names.begin(), names.end(), LessNoCase);
  std::vector<std::string> entries;
  // Lists come first, sorted case-insensitively, in the "#name [DList]" form the Delete branch
  // recognises; book lines follow, sorted by their trimmed text.
  for (const std::string& list : names) entries.push_back("#" + list + " [DList]");
  std::vector<std::string> lines;
  ReadLines(path, lines);
  for (std::string& line : SortedTrimmed(std::move(lines))) entries.push_back(std::move(line));
  if (!SendTemplate(context, "Address Book.htm", {}, {{"@@AddrBookMembers@@", &entries}})) {
    Reply(context, NotFoundReply());
  }
}

}  // namespace gw
