// Web authentication.
#include "gateway/submit/web/web_auth.h"

#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/process_state.h"
#include "gateway/net/ip_lists.h"
#include "gateway/net/sockets.h"
#include "gateway/submit/web/admin_access.h"
#include "common/web/admin_access.h"
#include "common/web/login_failures.h"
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
// unknown, may not log in over the web, or not from this peer.
void ExpectedCredentials(WebContext& context, std::string& expected_user,
                         std::string& expected_password) {
  expected_user = "not" + context.user;
  expected_password = "not" + context.password;
  pradlo::SmsUserFile* store = pradlo::SMSOpenUserFile(false);
  if (store == nullptr) return;
  pradlo::SmsAccountRecord record;
  if (pradlo::SMSFindUserRecord(store, context.user, record)) {
    context.menu_rights = record.WebMenuRights();
    const std::string allowed = record.AllowedAddresses();
    if (!record.WebLoginDisabled() &&
        (allowed.empty() || IsAddressAllowed(context.peer, allowed))) {
      expected_user = record.UserName();
      expected_password = record.Password();
      context.forced_senders = record.ForcedSenders();
    }
  }
  pradlo::SMSCloseUserFile(store);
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
  // A right password gets in at once from any address whose wrong answer
  // is not being held back; wrong ones are answered late (the brake of
  // login_failures.h), and meanwhile their address's other logins are
  // refused unchecked. A request without credentials is the challenge
  // every client meets first: not a failure.
  common::LoginFailures& failures = common::WebLoginFailures();
  std::string expected_user;
  std::string expected_password;
  uint32_t delay = 0;
  const common::LoginCheck check = common::CheckLogin(
      failures, context.peer, context.user, context.user.empty(), plat::MonotonicSeconds(),
      [&] {
        ExpectedCredentials(context, expected_user, expected_password);
        return common::EqualsNoCase(context.user, expected_user) &&
               common::EqualsNoCase(context.password, expected_password);
      },
      &delay);
  if (check == common::LoginCheck::Granted) return true;

  // Other accounts' settings must not leak into a refused request.
  context.menu_rights = 0;
  context.forced_senders.clear();
  if (check == common::LoginCheck::Failed) {
    DebugLogF("ThreadProcessConnection", "Failed login for %s from %s - %u s delay",
              context.user.c_str(), context.peer.c_str(), static_cast<unsigned>(delay));
    failures.HoldWrongAnswer(context.peer, delay, context.socket);
  } else if (check == common::LoginCheck::Refused) {
    DebugLogF("ThreadProcessConnection", "Login for %s from %s refused unchecked - a failed login's delay runs",
              context.user.c_str(), context.peer.c_str());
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
