// Access control of the administration area and the provisioning interface.
#include "gateway/submit/web/admin_access.h"

#include "common/runtime/ip_lists.h"
#include "common/strings/password_scramble.h"
#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/process_state.h"
#include "common/web/admin_access.h"
#include "common/web/login_door.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "platform/thread.h"

namespace gw {
namespace {

// The administrator's failed logins, kept apart from those of web
// accounts: a guess at an account must not hold up the administrator.
common::LoginFailures& AdminLoginFailures() {
  static common::LoginFailures failures(common::AddressBrake::RefuseWhileHeld);
  return failures;
}

bool CheckExtraPassword(WebContext& context, const std::string& password, const char* realm) {
  // An empty configured password disables the extra check. Otherwise the password already in
  // context must equal it, ignoring case.
  if (password.empty() || common::EqualsNoCase(context.password, password)) return true;
  // Each operation passes its own realm, so the 401 asks for a separate password for delete and
  // for modify.
  Reply(context, AdminAuthRequiredReply(realm));
  return false;
}

}  // namespace

AdminSettings ReadAdminSettings(const pradlo::IniSnapshot& ini) {
  AdminSettings settings;
  settings.ip_list = ini.GetString("ORVIK", "AdminIPAddressList");
  settings.user = ini.GetString("ORVIK", "AdminUser");
  common::UnscrambleLoginPassword(ini.GetString("ORVIK", "AdminPassword"), settings.password);
  settings.password_delete = ini.GetString("ORVIK", "AdminPasswordDelete");
  settings.password_modify = ini.GetString("ORVIK", "AdminPasswordModify");
  return settings;
}

void GetAdminCredentials(std::string_view request, const RequestParameters& parameters,
                         std::string& user, std::string& password) {
  // The Basic header wins. The form parameters are read only when it yields neither a user nor a
  // password, so a header with a user and an empty password never falls back to the form.
  GetBasicAuthorization(request, user, password);
  if (user.empty() && password.empty()) {
    // "UserName" is tried when "User" is absent or present but empty.
    if (!parameters.Get("User", user, kMaxAdminCredential) || user.empty()) {
      parameters.Get("UserName", user, kMaxAdminCredential);
    }
    parameters.Get("Password", password, kMaxAdminCredential);
  }
  // These caps also cover the header values, which are not length-limited when they are read.
  if (user.size() > kMaxAdminCredential) user.resize(kMaxAdminCredential);
  if (password.size() > kMaxAdminCredential) password.resize(kMaxAdminCredential);
}

bool IsAdminIPAddressAllowed(std::string_view address, std::string_view list) {
  return common::IsAddressAllowed(address, list, common::kUnbounded);
}

bool CheckAdminAccess(WebContext& context, const AdminSettings& settings, const char* tag) {
  // The cross-site test runs before the address test, so a cross-site request gets 403 even from
  // an allowed address. Each refusal has already replied when false comes back, so the caller must
  // send nothing more.
  if (IsCrossSiteRequest(context.request)) {
    DebugLogF(tag, "Cross-site request refused from %s", context.peer.c_str());
    Reply(context, ForbiddenPage("ERROR:  Cross-site request refused.\r\n"));
    return false;
  }
  if (!IsAdminIPAddressAllowed(context.peer, settings.ip_list)) {
    DebugLogF(tag, "Connection not allowed from %s...", context.peer.c_str());
    Reply(context, AddressNotAllowedPage(context.peer));
    return false;
  }
  return true;
}

bool AuthenticateAdmin(WebContext& context, const RequestParameters& parameters,
                       const AdminSettings& settings) {
  // The credentials are left in context so that CheckDeletePassword and CheckModifyPassword can
  // later compare context.password.
  GetAdminCredentials(context.request, parameters, context.user, context.password);
  // The door ties the administrator's own failure memory to this peer and socket, so the delays
  // described in the header apply here.
  common::LoginDoor door{AdminLoginFailures(), "ProcessAdminRequest", "administrator ", false, context.peer,
                         context.socket};
  // The match is handed over as a callback, not as a result, so CheckDoorLogin decides whether the
  // credentials are compared at all. The third argument tells it whether no credentials were
  // given.
  const common::LoginCheck check =
      common::CheckDoorLogin(door, context.user, context.user.empty() && context.password.empty(),
                             [&] { return AdminCredentialsMatch(settings, context.user, context.password); });
  if (check == common::LoginCheck::Granted) return true;
  // A refused request keeps no credentials in context.
  context.user.clear();
  context.password.clear();
  Reply(context, AdminAuthRequiredReply("ZintSMS Administration"));
  return false;
}

bool CheckDeletePassword(WebContext& context, const AdminSettings& settings) {
  return CheckExtraPassword(context, settings.password_delete, "ZintSMS Administration Delete User");
}

bool CheckModifyPassword(WebContext& context, const AdminSettings& settings) {
  return CheckExtraPassword(context, settings.password_modify, "ZintSMS Administration Modify User");
}

}  // namespace gw

