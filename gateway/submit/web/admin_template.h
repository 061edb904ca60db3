// The page templates of the administration area: WEBADMIN/ beside the
// program, filled by the shared template rules (common/web/admin_template.h).
#pragma once

#include <string>
#include <string_view>

#include "common/web/admin_template.h"

namespace gw {

using common::AccountList;
using common::AdminLineFiller;
using common::BuildAccountList;
using common::FillHtml;
using common::GroupLines;
using common::kAdminHtmlHeader;
using common::kAdminTemplateMissing;
using common::ListGroups;
using common::RepeatLine;
using common::UserStatsEntries;

// <program directory>/WEBADMIN/
std::string AdminDirectory();

// A page from a template of AdminDirectory().
bool BuildAdminPage(std::string_view template_name, std::string_view header,
                    const std::set<std::string>& shown_blocks, const AdminLineFiller& fill,
                    std::string& reply);

}  // namespace gw
