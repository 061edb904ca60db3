// Template pages of the administration area.
#include "common/web/admin_template.h"

#include <algorithm>

#include "common/queue/day_counter.h"
#include "common/queue/quota_files.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "platform/file.h"

namespace common {
namespace {

// Indexed by month - 1 in UserStatsEntries, where month runs 1 to 12.
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

// The block name of a "@@BeginIf<Name>@@" or "@@EndIf<Name>@@" marker in
// line; empty when the line holds none.
std::string BlockMarker(std::string_view line, std::string_view kind) {
  // The name runs from just after "@@<kind>" to the next "@@". For example, "<!-- @@BeginIfAdmin@@
  // -->" with kind "BeginIf" gives "Admin". "@@BeginIf@@" gives an empty name, so that line is
  // treated as an ordinary line.
  const std::string opening = "@@" + std::string(kind);
  const size_t at = common::FindToken(line, opening);
  if (at == common::kNone) return std::string();
  const size_t name = at + opening.size();
  const size_t end = line.find("@@", name);
  if (end == std::string_view::npos || end == name) return std::string();
  return std::string(line.substr(name, end - name));
}

// The comparison ignores case, so the set's own ordering cannot be used for lookup; each entry is
// compared in turn, and "admin" matches "Admin".
bool Shown(const std::set<std::string>& shown, const std::string& name) {
  for (const std::string& s : shown) {
    if (common::EqualsNoCase(s, name)) return true;
  }
  return false;
}

}  // namespace

bool BuildAdminPage(std::string_view template_dir, std::string_view template_name, std::string_view header,
                    const std::set<std::string>& shown_blocks, const AdminLineFiller& fill,
                    std::string& reply) {
  reply.clear();
  // Slashes, backslashes and a leading dot are refused, so only a file directly in template_dir is
  // read; reply stays cleared on false.
  if (template_name.empty() || template_name.find_first_of("/\\") != std::string_view::npos ||
      template_name.front() == '.') {
    return false;
  }
  std::string text;
  if (!plat::ReadWholeFile(std::string(template_dir) + std::string(template_name), text)) return false;
  reply.reserve(8192 + text.size());
  reply.append(header);
  bool line_ends = true;
  // Inside a hidden block every BeginIf counts, even a shown one, so its EndIf cannot end the
  // outer block early. Hidden A holding shown B goes 1, 2, 1, 0.
  int hidden_depth = 0;  // > 0 inside a block that is not shown
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // On a last line without '\n', end equals text.size(), so pos passes the end and the loop
    // stops; a trailing '\n' adds no empty line.
    pos = end + 1;
    // CR is stripped so templates with CRLF or LF line ends give the same lines; "\r\n" is added
    // again when the line is sent.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    if (const std::string name = BlockMarker(line, "BeginIf"); !name.empty()) {
      if (hidden_depth > 0 || !Shown(shown_blocks, name)) ++hidden_depth;
      continue;
    }
    // An EndIf closes the innermost open block whatever its name; outside a hidden block it is
    // dropped with no effect.
    if (!BlockMarker(line, "EndIf").empty()) {
      if (hidden_depth > 0) --hidden_depth;
      continue;
    }
    // NoCrlf markers inside a hidden block are skipped with it, so they do not toggle line ends.
    if (hidden_depth > 0) continue;
    if (common::FindNoCase(line, "@@BeginNoCrlf@@") != common::kNone) {
      line_ends = false;
      continue;
    }
    if (common::FindNoCase(line, "@@EndNoCrlf@@") != common::kNone) {
      line_ends = true;
      continue;
    }
    // The filler may add no lines (the line is dropped) or several; each one gets "\r\n" unless it
    // lies between the NoCrlf markers.
    out.clear();
    fill(line, out);
    for (const std::string& sent : out) {
      reply.append(sent);
      if (line_ends) reply.append("\r\n");
    }
  }
  // True even when BeginIf and EndIf markers are unbalanced; any block still open at the end is
  // simply not sent.
  return true;
}

std::string ResolvePageFile(std::string_view dir, std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '.' ||
      name.find("..") != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return std::string();
  }
  for (char c : name) {
    // The cast to unsigned char lets bytes of 128 and above pass instead of reading as negative;
    // only 0-31 and 127 are refused.
    if (static_cast<unsigned char>(c) < 32 || c == 127) return std::string();
  }
  std::string full = std::string(dir) + std::string(name);
  // A name that resolves to a folder is refused, as is one that does not exist.
  if (!plat::FileExists(full) || plat::DirectoryExists(full)) return std::string();
  return full;
}

void FillHtml(std::string& line, std::string_view placeholder, std::string_view value) {
  // The search ignores case, and ReplacePlaceholderHtml is only called when the placeholder is
  // present.
  if (common::FindNoCase(line, placeholder) != common::kNone) {
    MarkupPlaceholderOptions options;
    options.search = PlaceholderSearch::kAnyCase;
    options.width_in_characters = false;
    options.escape_apostrophe = false;
    options.drop_empty_width = false;
    ReplacePlaceholderHtml(line, placeholder, value, kUnbounded, options);
  }
}

std::vector<std::string> UserStatsEntries(const std::function<std::string(int)>& year_file,
                                          int this_year) {
  std::vector<std::string> entries;
  // Years whose file cannot be read are skipped, and each one that can be read is decoded in full.
  for (int year = 2000; year <= this_year; ++year) {
    std::string data;
    if (!plat::ReadWholeFile(year_file(year), data)) continue;
    common::DayCounterPage page;
    common::DecodeDayCounterPage(reinterpret_cast<const uint8_t*>(data.data()), data.size(), page);
    for (int month = 1; month <= 12; ++month) {
      int first = 0, count = 0;
      // QuotaMonthSlots gives the month's first slot in the page and its number of days; a month
      // it refuses is skipped.
      if (!common::QuotaMonthSlots(year, month, first, count)) continue;
      uint64_t total = 0;
      for (int day = 1; day <= count; ++day) {
        // Day d of the month sits at slot first + d - 1. For example, with first = 31, day 3 reads
        // slot 33.
        const uint32_t value = page[static_cast<size_t>(first + day - 1)];
        if (value == 0) continue;
        // The total is 64 bits, so adding many 32-bit day counts cannot overflow it.
        total += value;
        entries.push_back(std::string(kMonthNames[month - 1]) + " " + std::to_string(day) + ", " +
                          std::to_string(year) + " -- " + std::to_string(value) + " messages");
      }
      // Days with a zero count add no line, so a month without messages gets no TOTAL line either.
      if (total != 0) {
        entries.push_back("TOTAL - " + std::string(kMonthNames[month - 1]) + " " +
                          std::to_string(year) + " -- " + std::to_string(total) + " messages");
      }
    }
  }
  return entries;
}

}  // namespace common

namespace common {

bool RepeatLine(const std::string& line, std::string_view placeholder,
                const std::vector<std::string>& values, std::vector<std::string>& out,
                size_t selected) {
  // Returns false so that the filler can try its next placeholder; the default selected of
  // size_t(-1) matches no index.
  if (common::FindNoCase(line, placeholder) == common::kNone) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    std::string copy = line;
    FillHtml(copy, placeholder, values[i]);
    if (i == selected) {
      const size_t at = common::FindToken(copy, "<OPTION>");
      // 8 is the length of "<OPTION>"; only the first one in the line is marked.
      if (at != common::kNone) copy.replace(at, 8, "<OPTION SELECTED>");
    }
    out.push_back(std::move(copy));
  }
  return true;
}

bool GroupLines(const std::string& line, std::string_view text_placeholder,
                std::string_view top_placeholder, const ListGroups& groups,
                std::vector<std::string>& out) {
  if (common::FindNoCase(line, text_placeholder) == common::kNone) return false;
  // A group_size of 0 counts as ungrouped, which keeps the division below and the loop step from
  // being zero.
  const bool grouped = groups.Grouped() && groups.group_size != 0;
  const uint32_t end = grouped ? groups.count : 1;
  for (uint32_t start = 0; start < end; start += grouped ? groups.group_size : 1) {
    std::string copy = line;
    // With count 25 and group_size 10, the starts are 0, 10 and 20, and without bounds the labels
    // are "User 1 - 10", "User 11 - 20" and "User 21 - 25".
    const uint32_t last = std::min(start + groups.group_size, groups.count);
    std::string text = "All Users";
    if (grouped) {
      const size_t index = start / groups.group_size;
      text = index < groups.bounds.size()
                 ? "User " + groups.bounds[index].first + " - " + groups.bounds[index].second
                 : "User " + std::to_string(start + 1) + " - " + std::to_string(last);
    }
    FillHtml(copy, text_placeholder, text);
    FillHtml(copy, top_placeholder, std::to_string(start));
    if (start == groups.start) {
      const size_t at = common::FindToken(copy, "<OPTION VALUE=");
      // 14 is the length of "<OPTION VALUE=".
      if (at != common::kNone) copy.replace(at, 14, "<OPTION SELECTED VALUE=");
    }
    out.push_back(std::move(copy));
  }
  return true;
}

}  // namespace common

namespace common {

AccountList BuildAccountList(const std::vector<std::pair<std::string, std::string>>& accounts,
                             uint32_t group_size, uint32_t grouped_from, uint32_t group_start,
                             std::string_view select) {
  AccountList list;
  const uint32_t count = static_cast<uint32_t>(accounts.size());
  list.groups.count = count;
  list.groups.group_size = group_size;
  list.groups.grouped_from = grouped_from;
  list.groups.start = group_start;
  // An ungrouped list ignores group_start and always begins at entry 0.
  if (!list.groups.Grouped()) {
    list.groups.start = 0;
  } else if (!select.empty() && group_start == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      // Rounds down to the group's first index: with group_size 10, i = 23 gives 20. When several
      // keys match, the last one wins.
      if (common::EqualsNoCase(accounts[i].first, select)) list.groups.start = i / group_size * group_size;
    }
  }
  // A start past the end, such as an old group_start, falls back to the first group.
  if (list.groups.start >= count) list.groups.start = 0;
  if (list.groups.Grouped() && group_size != 0) {
    // With count 25 and group_size 10, the bounds are the keys at indices (0,9), (10,19) and
    // (20,24).
    for (uint32_t first = 0; first < count; first += group_size) {
      const uint32_t last = std::min(first + group_size, count) - 1;
      list.groups.bounds.emplace_back(accounts[first].first, accounts[last].first);
    }
  }
  const uint32_t start = list.groups.start;
  for (uint32_t i = start; i < count && i - start < group_size; ++i) {
    const auto& [key, full] = accounts[i];
    // selected is the match's index within entries, taken before it is pushed.
    if (!select.empty() && common::EqualsNoCase(key, select)) list.selected = list.entries.size();
    list.entries.push_back(full.empty() ? key : key + " - " + full);
  }
  return list;
}

}  // namespace common
