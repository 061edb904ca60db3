// The page templates of the web pages both programs serve (administration,
// portals), read from a template folder at every request (operators may
// replace them), and the rules every page follows: lines holding "@@BeginNoCrlf@@" and
// "@@EndNoCrlf@@" turn line ends off and on and are not sent; a block from
// a line holding "@@BeginIf<Name>@@" to one holding "@@EndIf<Name>@@" is
// sent only when the page shows <Name>; every other line goes through the
// page's filler, which replaces placeholders and may send the line any
// number of times. Reads only.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// The header of every HTML page.
inline constexpr char kAdminHtmlHeader[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
// The reply when a template cannot be read.
inline constexpr char kAdminTemplateMissing[] = "HTTP/1.0 404 File Not Found\r\n\r\n";

// Fills one template line: replaces its placeholders in line and appends
// the lines to send to out (none, the line once, or once per entry).
using AdminLineFiller = std::function<void(std::string& line, std::vector<std::string>& out)>;

// The whole reply: header, then the lines of template_dir + template_name
// as the filler makes them. False (reply empty) when the template cannot be
// read or its name is not one plain file name.
bool BuildAdminPage(std::string_view template_dir, std::string_view template_name, std::string_view header,
                    const std::set<std::string>& shown_blocks, const AdminLineFiller& fill,
                    std::string& reply);

// The file a request names below a page folder: dir + name, or empty when
// the name is empty, begins with "/" or ".", holds "..", "\\" or a control
// byte, or names no regular file. Folders below dir may be named with "/".
std::string ResolvePageFile(std::string_view dir, std::string_view name);

// Replaces placeholder (any case) in line with value, HTML-escaped.
void FillHtml(std::string& line, std::string_view placeholder, std::string_view value);

// Day counts of a quota file, as the usage block of the account pages shows
// them: for every day with a count "%s %u, %d -- %u messages" (month name,
// day, year, count), after every month with a total "TOTAL - %s %d -- %u
// messages". year_file gives the quota file of a year; years 2000 to
// this_year are read.
std::vector<std::string> UserStatsEntries(const std::function<std::string(int)>& year_file,
                                          int this_year);

}  // namespace common

namespace common {

// When line holds placeholder: appends it to out once per value with the
// placeholder replaced, the copy of index selected (if any) with
// "<OPTION>" made "<OPTION SELECTED>", and returns true.
bool RepeatLine(const std::string& line, std::string_view placeholder,
                const std::vector<std::string>& values, std::vector<std::string>& out,
                size_t selected = static_cast<size_t>(-1));

// The groups of a long list: with count at least grouped_from, one entry
// per group_size entries, else one group "All Users".
struct ListGroups {
  uint32_t count = 0;
  uint32_t group_size = 0;
  uint32_t grouped_from = 0;
  uint32_t start = 0;  // the group shown
  // When filled (one per group): the first and last entries' keys, shown
  // as "User <first> - <last>"; otherwise the group's entry numbers.
  std::vector<std::pair<std::string, std::string>> bounds;
  bool Grouped() const { return count >= grouped_from; }
};
// When line holds text_placeholder: appends it once per group, text
// "User <first> - <last>" (or "All Users") and top_placeholder the group's
// start index, the shown group's "<OPTION VALUE=" made "<OPTION SELECTED
// VALUE="; returns true.
bool GroupLines(const std::string& line, std::string_view text_placeholder,
                std::string_view top_placeholder, const ListGroups& groups,
                std::vector<std::string>& out);

}  // namespace common

namespace common {

// The shown part of an account list: its groups, the entries of the shown
// group ("<key>" or "<key> - <full name>") and which one is selected.
struct AccountList {
  ListGroups groups;
  std::vector<std::string> entries;
  size_t selected = static_cast<size_t>(-1);
};
// From every account's key and full name in list order: the group starting
// at group_start, or (without a start) the one holding select, compared
// without regard to case.
AccountList BuildAccountList(const std::vector<std::pair<std::string, std::string>>& accounts,
                             uint32_t group_size, uint32_t grouped_from, uint32_t group_start,
                             std::string_view select);

}  // namespace common
