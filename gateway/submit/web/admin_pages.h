// The administration area (/ADMIN) and the provisioning interface
// (/PROVISION) of the web port: the entry the connection frame calls, and
// the pages the dispatcher (admin_dispatch.cpp) hands a request to once its
// access checks passed. Each page answers the request completely through
// Reply (web_context.h). Pages run on the connection's thread and keep
// nothing between requests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/submit/web/admin_access.h"
#include "common/web/admin_account_pages.h"
#include "gateway/submit/web/admin_template.h"
#include "gateway/submit/web/web_request.h"

namespace gw {

struct WebContext;

// True for paths the administration area and the provisioning interface
// answer ("/ADMIN...", "/PROVISION...", any case).
bool IsAdministrationPath(std::string_view path);
// Answers such a request completely: access checks, credentials, the page.
void ServeAdministration(WebContext& context, std::string_view path);

// One administration request after its checks.
struct AdminRequest {
  WebContext& context;
  const RequestParameters& parameters;
  const AdminSettings& settings;
  // The parameter name, or its image-button form "<name>.x", is present.
  bool Button(std::string_view name) const;
  // The value of a parameter (at most max_length bytes); empty when absent.
  std::string Value(std::string_view name, size_t max_length) const;
  // The k-th (from 1) value of a repeated list field, cut at " - " (list
  // entries are "<name> - <full name>"); false past the last.
  bool ListValue(std::string_view name, unsigned k, std::string& value) const;
};

// Longest text a form field of the account pages may hold.
inline constexpr size_t kMaxFormField = 249;

// Main page (INDEX.HTM) and its form.
void SendAdminIndexPage(AdminRequest& request);
void ProcessAdminRequestPostIndex(AdminRequest& request);

// Status pages and log files (admin_status.cpp, admin_logfiles.cpp).
void SendStatusPage(AdminRequest& request);
void SendXMLStatus(AdminRequest& request);
void SendLogFilesPage(AdminRequest& request);

// SMS accounts (admin_sms_users.cpp).
void SendSMSUsersPage(AdminRequest& request, uint32_t group_start, std::string_view select,
                      std::string_view error);
void ProcessAdminRequestPostSMSUsers(AdminRequest& request);

// MMS users (admin_mms_users.cpp).
void ProcessAdminRequestUsers(AdminRequest& request, uint32_t group_start,
                              std::string_view select, std::string_view error);
void ProcessAdminRequestPostUsers(AdminRequest& request);

// The provisioning interface (admin_provision.cpp); its own access checks.
void ProcessAdminActionRequest(WebContext& context);

}  // namespace gw

namespace gw {



// The parts the MMS user pages and the SMS account pages share
// (common/web/admin_account_pages.h), answered through Reply.
using common::AccountPageNames;
using common::FillAccountPageCommon;
using common::FillMessageLimits;
void SendAccountListPage(AdminRequest& request, const AccountPageNames& names,
                         const AccountList& list, std::string_view error);
void SendAccountDeletePage(AdminRequest& request, const AccountPageNames& names,
                           uint32_t group_start, std::string_view error);
// The limits a saved edit form gives its account (common::MessageLimitsOfForm);
// a non-empty "MessageLimitDefault" is the checked box.
common::FormLimits MessageLimitsOfRequest(const AdminRequest& request);

}  // namespace gw
