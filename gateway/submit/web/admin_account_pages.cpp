// The shared list and delete pages (common/web/admin_account_pages.h) answered
// from WEBADMIN/, and the limit fields of the edit forms.
#include <optional>

#include "gateway/submit/web/admin_pages.h"
#include "gateway/submit/web/admin_sms_accounts.h"
#include "gateway/submit/web/admin_template.h"
#include "gateway/submit/web/web_context.h"

namespace gw {

void SendAccountListPage(AdminRequest& request, const AccountPageNames& names,
                         const AccountList& list, std::string_view error) {
  // An empty build result means the template could not be used, and the fixed missing-template
  // reply is sent instead.
  const std::string reply = common::BuildAccountListPage(AdminDirectory(), names, list, error);
  Reply(request.context, reply.empty() ? std::string(kAdminTemplateMissing) : reply);
}

void SendAccountDeletePage(AdminRequest& request, const AccountPageNames& names,
                           uint32_t group_start, std::string_view error) {
  std::vector<std::string> selected;
  std::string value;
  // Entries are read for k = 1, 2, … until the first missing one. ListValue has already cut each
  // value at " - ", so "bob - Bob" is kept as "bob".
  for (unsigned k = 1; request.ListValue(names.defined_field, k, value); ++k) selected.push_back(value);
  const std::string reply = common::BuildAccountDeletePage(AdminDirectory(), names, selected, group_start, error);
  Reply(request.context, reply.empty() ? std::string(kAdminTemplateMissing) : reply);
}

common::FormLimits MessageLimitsOfRequest(const AdminRequest& request) {
  const auto field = [&](const char* name) {
    std::string value;
    // Each field is capped at 20 characters. An absent field becomes nullopt, so "not sent" is
    // kept apart from "sent empty".
    return request.parameters.Get(name, value, 20) ? std::optional(value) : std::nullopt;
  };
  const std::optional<std::string> box = field("MessageLimitDefault");
  const std::optional<std::string> day = field("MessageLimitPerDay"), month = field("MessageLimitPerMonth");
  // The default box counts only when the form sent it: any non-empty value means checked, an empty
  // value means unchecked, and nullopt means left alone.
  return common::MessageLimitsOfForm(box ? std::optional(!box->empty()) : std::nullopt, day, month);
}

}  // namespace gw
