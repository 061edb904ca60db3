// What the MMS user pages and the SMS account pages share: their common
// placeholders, the message-limit block, and the list and delete pages.
#include "gateway/submit/web/admin_pages.h"
#include "gateway/submit/web/admin_template.h"
#include "gateway/submit/web/web_context.h"

namespace gw {

void FillAccountPageCommon(std::string& line, std::string_view post_url, std::string_view quit_url,
                           std::string_view error) {
  FillHtml(line, "@@PostURL@@", post_url);
  FillHtml(line, "@@QuitURL@@", quit_url);
  FillHtml(line, "@@ErrorMessage@@", error);
}

void FillMessageLimits(std::string& line, uint32_t default_day, uint32_t default_month,
                       uint32_t day, uint32_t month) {
  const bool is_default = (day == 0 && month == 0) || (day == default_day && month == default_month);
  FillHtml(line, "@@DefaultMessageLimitPerDay@@", std::to_string(default_day));
  FillHtml(line, "@@DefaultMessageLimitPerMonth@@", std::to_string(default_month));
  FillHtml(line, "@@CheckedIfMessageLimitDefault@@", is_default ? "CHECKED" : "");
  FillHtml(line, "@@MessageLimitPerDay@@", std::to_string(is_default ? default_day : day));
  FillHtml(line, "@@MessageLimitPerMonth@@", std::to_string(is_default ? default_month : month));
}

void SendAccountListPage(AdminRequest& request, const AccountPageNames& names,
                         const AccountList& list, std::string_view error) {
  std::set<std::string> shown;
  if (!error.empty()) shown.insert("Error");
  std::string reply;
  const bool built = BuildAdminPage(names.list_template, kAdminHtmlHeader, shown,
      [&](std::string& line, std::vector<std::string>& out) {
        FillAccountPageCommon(line, names.post_url, "/ADMIN", error);
        if (GroupLines(line, names.group_text, names.group_top, list.groups, out)) return;
        FillHtml(line, names.group_top, std::to_string(list.groups.start));
        if (!RepeatLine(line, names.defined, list.entries, out, list.selected)) out.push_back(line);
      }, reply);
  Reply(request.context, built ? reply : std::string(kAdminTemplateMissing));
}

void SendAccountDeletePage(AdminRequest& request, const AccountPageNames& names,
                           uint32_t group_start, std::string_view error) {
  std::vector<std::string> selected;
  std::string value;
  for (unsigned k = 1; request.ListValue(names.defined_field, k, value); ++k) selected.push_back(value);
  std::set<std::string> shown;
  if (!error.empty()) shown.insert("Error");
  std::string reply;
  const bool built = BuildAdminPage(names.delete_template, kAdminHtmlHeader, shown,
      [&](std::string& line, std::vector<std::string>& out) {
        FillAccountPageCommon(line, names.post_url, names.post_url, error);
        FillHtml(line, names.group_top, std::to_string(group_start));
        if (!RepeatLine(line, names.to_delete, selected, out)) out.push_back(line);
      }, reply);
  Reply(request.context, built ? reply : std::string(kAdminTemplateMissing));
}

}  // namespace gw
