// Web authentication.
#include "gateway/submit/web/web_auth.h"

#include <optional>

#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/process_state.h"
#include "gateway/net/ip_lists.h"
#include "gateway/net/sockets.h"
#include "gateway/submit/web/admin_access.h"
#include "common/web/admin_access.h"
#include "common/web/login_door.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "libs/pradlo/pradlo.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr char kBuiltInAccount[] = "localsystem";
constexpr char kBuiltInPassword[] = "yoln";

// The expected name and password for the given name, from the account
// store; "not" + the given values (which never match) when the account is
// unknown, may not log in over the web, or not from this peer. kFailed when
// the store cannot tell whether the account is there (it cannot be opened,
// or is damaged where the name may have been).
pradlo::Lookup ExpectedCredentials(WebContext& context, std::string& expected_user,
                                   std::string& expected_password) {
  expected_user = "not" + context.user;
  expected_password = "not" + context.password;
  pradlo::SmsAccountRecord record;
  const pradlo::Lookup found = pradlo::SMSLookUpUserOnce(context.user, record);
  if (found == pradlo::Lookup::kFound) {
    context.menu_rights = record.WebMenuRights();
    const std::string allowed = record.AllowedAddresses();
    if (!record.WebLoginDisabled() &&
        (allowed.empty() || IsAddressAllowed(context.peer, allowed))) {
      expected_user = record.UserName();
      expected_password = record.Password();
      context.forced_senders = record.ForcedSenders();
    }
  }
  return found;
}

}  // namespace

bool AuthenticateWebRequest(WebContext& context, const RequestParameters& request) {
  GetBasicAuthorization(context.request, context.user, context.password);
  if (context.user.empty() && context.password.empty()) {
    request.Get("User", context.user, kMaxWebCredential);
    request.Get("Password", context.password, kMaxWebCredential);
  }
  context.ini = pradlo::SMSIniGetSnapshot();
  if (!common::IsTrueValue(context.ini.GetString("ORVIK", "WebAuth", "No"))) {
    context.user.clear();
    context.password.clear();
    return true;
  }

  if (common::EqualsNoCase(context.user, kBuiltInAccount) &&
      common::EqualsNoCase(context.password, kBuiltInPassword) &&
      IsLocalHostAddress(context.peer)) {
    return true;
  }
  // A right password gets in at once unless a wrong answer to the same
  // name from this address is being held back; wrong ones are answered
  // late (the brake of login_failures.h), and meanwhile the other logins of
  // their name from their address are refused unchecked. A request without
  // credentials is the challenge every client meets first, the
  // administrator's credentials are those a browser sends with its icon
  // from the administration pages, and a store that cannot tell is not the
  // client's fault: none of them is a failed login.
  common::LoginDoor door{common::WebLoginFailures(), "ThreadProcessConnection", "", true, context.peer,
                         context.socket};
  std::string expected_user;
  std::string expected_password;
  bool administrator = false;
  const common::LoginCheck check = common::CheckDoorLogin(
      door, context.user, context.user.empty(), [&]() -> std::optional<bool> {
        if (context.user.empty()) return false;
        const pradlo::Lookup found = ExpectedCredentials(context, expected_user, expected_password);
        if (common::EqualsNoCase(context.user, expected_user) &&
            common::EqualsNoCase(context.password, expected_password)) {
          return true;
        }
        administrator =
            AdminCredentialsMatch(ReadAdminSettings(context.ini), context.user, context.password);
        if (administrator || found == pradlo::Lookup::kFailed) return std::nullopt;
        return false;
      });
  if (check == common::LoginCheck::Granted) return true;

  // Other accounts' settings must not leak into a refused request.
  context.menu_rights = 0;
  context.forced_senders.clear();
  if (check == common::LoginCheck::Busy) {
    Reply(context, StoreFailurePage());
    return false;
  }
  if (check == common::LoginCheck::Undecided && administrator) {
    DebugLogF("ThreadProcessConnection",
              "Login for %s from %s with the administrator's password - not an account, not counted",
              context.user.c_str(), context.peer.c_str());
  } else if (check == common::LoginCheck::Undecided) {
    DebugLogF("ThreadProcessConnection", "Login for %s from %s not checked - account store failure",
              context.user.c_str(), context.peer.c_str());
    Reply(context, StoreFailurePage());
    return false;
  }
  Reply(context, AuthorizationRequiredPage(pradlo::QuibIniGetProfileString("QUIB", "HostName")));
  return false;
}

bool MayActForAnyAccount(const WebContext& context) {
  return MayActForAnyAccount(context.user, context.password, context.peer, context.ini);
}

bool MayActForAnyAccount(std::string_view user, std::string_view password,
                         std::string_view peer, const pradlo::IniSnapshot& ini) {
  if (user.empty()) return false;
  if (common::EqualsNoCase(user, kBuiltInAccount) &&
      common::EqualsNoCase(password, kBuiltInPassword) && IsLocalHostAddress(peer)) {
    return true;
  }
  return AdminCredentialsMatch(ReadAdminSettings(ini), user, password);
}

}  // namespace gw
