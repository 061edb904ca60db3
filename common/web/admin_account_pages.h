// The account pages both programs' administration areas share: the
// placeholders every account page has, the message-limit block of the edit
// forms, the list and delete-confirmation pages, and the MMS user edit page.
// Each builds the whole reply from a template folder (common/web/admin_template.h
// rules); an empty text when the template cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/web/admin_template.h"

namespace common {

// "@@PostURL@@", "@@QuitURL@@", "@@ErrorMessage@@".
void FillAccountPageCommon(std::string& line, std::string_view post_url, std::string_view quit_url,
                           std::string_view error);
// "@@DefaultMessageLimitPerDay@@" and the other placeholders of the limit
// block; the account's limits count as the defaults when both are 0 or equal
// them.
void FillMessageLimits(std::string& line, uint32_t default_day, uint32_t default_month,
                       uint32_t day, uint32_t month);

// The limits a saved edit form gives the account, from its three limit
// fields ("MessageLimitDefault", "MessageLimitPerDay", "MessageLimitPerMonth"),
// each absent when the request does not carry it. default_checked is the
// caller's reading of the default box. The page hides the limit block
// unless both defaults are set, and the browser then sends none of them:
// such a form keeps the stored limits (both absent). Otherwise the checked
// box gives 0 and 0 (the defaults); else each limit sent is set and one not
// sent is kept. A limit sent must be a whole number from 0 to 4294967295
// (decimal digits, blanks around them allowed); anything else, an empty
// field too, refuses the whole form with error (nothing set).
struct FormLimits {
  std::optional<uint32_t> day, month;
  std::string error;  // not empty: the page shows it and saves nothing
};
FormLimits MessageLimitsOfForm(std::optional<bool> default_checked,
                               std::optional<std::string_view> per_day,
                               std::optional<std::string_view> per_month);

// Names of one kind of account page: its template and placeholders.
struct AccountPageNames {
  const char* list_template;       // "USERS.HTM"
  const char* delete_template;     // "DELUSER.HTM"
  const char* post_url;            // "/ADMIN/USERS"
  const char* group_text;          // "@@UserGroupText@@"
  const char* group_top;           // "@@UserGroupTop@@"
  const char* defined;             // "@@DefinedUsers@@"
  const char* to_delete;           // "@@UsersToDelete@@"
  const char* defined_field;       // "DefinedUsers"
  const char* quit_url = "/ADMIN";  // "@@QuitURL@@" of the list page
};
std::string BuildAccountListPage(std::string_view dir, const AccountPageNames& names,
                                 const AccountList& list, std::string_view error);
// selected: the chosen entries, already cut at " - ".
std::string BuildAccountDeletePage(std::string_view dir, const AccountPageNames& names,
                                   const std::vector<std::string>& selected, uint32_t group_start,
                                   std::string_view error);

// The MMS user edit page (NEWUSER.HTM): the form's values (the password is
// never shown), the limit block when both defaults are set, the usage block
// from the counter files of old_number in user_dir.
struct MmsUserPage {
  std::string old_number, new_number, alias, full_name;
  uint32_t day_limit = 0, month_limit = 0;
  uint32_t default_day = 0, default_month = 0;
  std::string user_dir;  // the old number's directory; empty: no usage
  int this_year = 0;
};
std::string BuildMmsUserEditPage(std::string_view dir, std::string_view post_url,
                                 const MmsUserPage& page, std::string_view error);

}  // namespace common
