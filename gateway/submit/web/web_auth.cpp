// Web authentication.
#include "gateway/submit/web/web_auth.h"

#include "common/request_text.h"
#include "common/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/process_state.h"
#include "gateway/net/ip_lists.h"
#include "gateway/net/sockets.h"
#include "common/login_failures.h"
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

// Sleeps whole seconds while the program runs.
void SleepSeconds(uint32_t seconds) {
  for (uint32_t s = 0; s < seconds && !StopRequested(); ++s) plat::SleepMs(1000);
}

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

  common::LoginFailures& failures = common::WebLoginFailures();
  std::string expected_user;
  std::string expected_password;
  if (common::EqualsNoCase(context.user, kBuiltInAccount) &&
      common::EqualsNoCase(context.password, kBuiltInPassword) &&
      IsLocalHostAddress(context.peer)) {
    // The relay's account works from this host even while guesses from it
    // are being refused.
    return true;
  }
  // While an earlier failure from this address is being paid for, nothing
  // more from it is checked: parallel connections guess no faster.
  const bool delayed = failures.Delayed(context.peer, plat::MonotonicSeconds());
  if (!delayed) ExpectedCredentials(context, expected_user, expected_password);
  if (!delayed && common::EqualsNoCase(context.user, expected_user) &&
      common::EqualsNoCase(context.password, expected_password)) {
    failures.Succeeded(context.user);
    return true;
  }

  // Other accounts' settings must not leak into a refused request.
  context.menu_rights = 0;
  context.forced_senders.clear();
  if (delayed) {
    DebugLogF("ThreadProcessConnection", "Login refused from %s while its delay runs",
              context.peer.c_str());
  } else if (!context.user.empty()) {
    const uint32_t delay = failures.Failed(context.peer, context.user, plat::MonotonicSeconds());
    DebugLogF("ThreadProcessConnection", "Failed login for %s from %s - %u s delay",
              context.user.c_str(), context.peer.c_str(), static_cast<unsigned>(delay));
    SleepSeconds(delay);
  }
  Reply(context, AuthorizationRequiredPage(pradlo::QuibIniGetProfileString("QUIB", "HostName")));
  return false;
}

}  // namespace gw
