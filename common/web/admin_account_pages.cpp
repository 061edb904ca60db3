// What the MMS user pages and the SMS account pages share: their common
// placeholders, the message-limit block, and the list and delete pages.
#include "common/web/admin_account_pages.h"

#include <set>

namespace common {
namespace {

// A limit typed in a form: decimal digits (blanks around them allowed) that
// fit 32 bits. A sign, a fraction, an exponent or an empty field is no limit
// the page can store, and one past 4294967295 must not wrap to a small one.
bool LimitValue(std::string_view text, uint32_t& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Blanks alone or nothing at all is refused rather than read as 0.
  if (text.empty()) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit number never grows far and "4294967296" fails at
    // its last digit instead of wrapping to 0.
    if (number > 0xFFFFFFFFu) return false;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

void FillAccountPageCommon(std::string& line, std::string_view post_url, std::string_view quit_url,
                           std::string_view error) {
  FillHtml(line, "@@PostURL@@", post_url);
  FillHtml(line, "@@QuitURL@@", quit_url);
  FillHtml(line, "@@ErrorMessage@@", error);
}

void FillMessageLimits(std::string& line, uint32_t default_day, uint32_t default_month,
                       uint32_t day, uint32_t month) {
  // With defaults 100 and 3000, limits 0/0 or 100/3000 check the box and show 100 and 3000; limits
  // 100/2000 leave it unchecked and show the account's own.
  const bool is_default = (day == 0 && month == 0) || (day == default_day && month == default_month);
  FillHtml(line, "@@DefaultMessageLimitPerDay@@", std::to_string(default_day));
  FillHtml(line, "@@DefaultMessageLimitPerMonth@@", std::to_string(default_month));
  FillHtml(line, "@@CheckedIfMessageLimitDefault@@", is_default ? "CHECKED" : "");
  FillHtml(line, "@@MessageLimitPerDay@@", std::to_string(is_default ? default_day : day));
  FillHtml(line, "@@MessageLimitPerMonth@@", std::to_string(is_default ? default_month : month));
}

FormLimits MessageLimitsOfForm(std::optional<bool> default_checked,
                               std::optional<std::string_view> per_day,
                               std::optional<std::string_view> per_month) {
  // A form with none of the three fields (the hidden limit block) keeps the stored limits: both
  // stay absent.
  if (!default_checked && !per_day && !per_month) return {};
  // The checked box wins over any typed limits and stores 0 and 0, which FillMessageLimits later
  // shows as the defaults.
  if (default_checked.value_or(false)) return {0, 0, {}};
  FormLimits limits;
  const auto take = [&](std::optional<std::string_view> text, std::optional<uint32_t>& out,
                        const char* name) {
    // A field not sent leaves its limit absent, so only the other one changes.
    if (!text) return true;
    uint32_t value = 0;
    if (!LimitValue(*text, value)) {
      limits.error = std::string("Message limit per ") + name + " must be a whole number from 0 to 4294967295";
      return false;
    }
    out = value;
    return true;
  };
  // day is read first and a bad day skips month; either failure returns both limits absent with
  // just the error, so nothing is partly saved.
  if (!take(per_day, limits.day, "day") || !take(per_month, limits.month, "month")) {
    return {std::nullopt, std::nullopt, limits.error};
  }
  return limits;
}

std::string BuildAccountListPage(std::string_view dir, const AccountPageNames& names,
                                 const AccountList& list, std::string_view error) {
  std::set<std::string> shown;
  // The template's "Error" block is shown only when there is a message.
  if (!error.empty()) shown.insert("Error");
  std::string reply;
  BuildAdminPage(dir, names.list_template, kAdminHtmlHeader, shown,
      [&](std::string& line, std::vector<std::string>& out) {
        FillAccountPageCommon(line, names.post_url, names.quit_url, error);
        // A line with the group placeholders becomes one line per group through GroupLines and
        // needs nothing more; any other line gets the current group's start in group_top.
        if (GroupLines(line, names.group_text, names.group_top, list.groups, out)) return;
        FillHtml(line, names.group_top, std::to_string(list.groups.start));
        // A line holding the defined placeholder repeats once per entry, marking list.selected; a
        // line without it is kept as it is.
        if (!RepeatLine(line, names.defined, list.entries, out, list.selected)) out.push_back(line);
      }, reply);
  return reply;
}

std::string BuildAccountDeletePage(std::string_view dir, const AccountPageNames& names,
                                   const std::vector<std::string>& selected, uint32_t group_start,
                                   std::string_view error) {
  std::set<std::string> shown;
  if (!error.empty()) shown.insert("Error");
  std::string reply;
  BuildAdminPage(dir, names.delete_template, kAdminHtmlHeader, shown,
      [&](std::string& line, std::vector<std::string>& out) {
        // The delete page fills both its post and its quit URL with post_url.
        FillAccountPageCommon(line, names.post_url, names.post_url, error);
        FillHtml(line, names.group_top, std::to_string(group_start));
        // Each chosen entry repeats the to_delete line; a line without the placeholder is kept as
        // it is.
        if (!RepeatLine(line, names.to_delete, selected, out)) out.push_back(line);
      }, reply);
  return reply;
}

std::string BuildMmsUserEditPage(std::string_view dir, std::string_view post_url,
                                 const MmsUserPage& page, std::string_view error) {
  std::set<std::string> shown;
  if (!error.empty()) shown.insert("Error");
  // The limit block is shown only when both defaults are non-zero, as a zero default leaves the
  // form nothing to offer.
  if (page.default_day != 0 && page.default_month != 0) shown.insert("MessageLimitEnabled");
  std::vector<std::string> stats;
  // Usage needs both an old number and its directory; each counter file is named
  // "<user_dir><old_number>-<year>.QTA" for the years UserStatsEntries asks for.
  if (!page.old_number.empty() && !page.user_dir.empty()) {
    stats = UserStatsEntries(
        [&](int year) { return page.user_dir + page.old_number + "-" + std::to_string(year) + ".QTA"; },
        page.this_year);
    if (!stats.empty()) shown.insert("UserStats");
  }
  std::string reply;
  BuildAdminPage(dir, "NEWUSER.HTM", kAdminHtmlHeader, shown,
      [&](std::string& line, std::vector<std::string>& out) {
        FillAccountPageCommon(line, post_url, post_url, error);
        FillHtml(line, "@@OldPhoneNumber@@", page.old_number);
        FillHtml(line, "@@NewPhoneNumber@@", page.new_number);
        FillHtml(line, "@@Alias@@", page.alias);
        // The password placeholder is always filled empty, so a stored password is never sent back
        // in the page.
        FillHtml(line, "@@Password@@", "");
        FillHtml(line, "@@FullName@@", page.full_name);
        FillMessageLimits(line, page.default_day, page.default_month, page.day_limit, page.month_limit);
        if (!RepeatLine(line, "@@UserStatsEntry@@", stats, out)) out.push_back(line);
      }, reply);
  return reply;
}

}  // namespace common
