// Who may use the administration area (/ADMIN) and the provisioning
// interface (/PROVISION): the client address against AdminIPAddressList,
// the administrator's credentials against AdminUser and its passwords, the
// failed-login delay of web logins (login_failures.h), and the
// refusal of requests that another site makes the operator's browser send.
//
// Reads [ORVIK] AdminIPAddressList, AdminUser, AdminPassword (scrambled,
// common/password_scramble.h), AdminPasswordDelete and AdminPasswordModify
// from the snapshot of ORVIK.INI it is given; keeps nothing.
#pragma once

#include <string>
#include <string_view>

#include "libs/pradlo/ini_snapshot.h"

namespace gw {

struct WebContext;
class RequestParameters;

// Longest credential taken from a request for the administrator.
inline constexpr size_t kMaxAdminCredential = 99;

// The administration settings of one request.
struct AdminSettings {
  std::string ip_list;          // AdminIPAddressList
  std::string user;             // AdminUser; empty: nobody logs in
  std::string password;         // AdminPassword unscrambled; empty when unusable
  std::string password_delete;  // AdminPasswordDelete (plain)
  std::string password_modify;  // AdminPasswordModify (plain)
};
AdminSettings ReadAdminSettings(const pradlo::IniSnapshot& ini);

// The user name and password of the "Authorization: Basic" header; when
// both are empty, the parameters "User" (else "UserName") and "Password".
// Each at most kMaxAdminCredential characters.
void GetAdminCredentials(std::string_view request, const RequestParameters& parameters,
                         std::string& user, std::string& password);

// True when list is empty or one of its patterns (common/ip_lists.h)
// matches the dotted address.
bool IsAdminIPAddressAllowed(std::string_view address, std::string_view list);

// True when the user equals AdminUser (not empty) and the password one of
// the three passwords that are set, all without regard to case.
bool AdminCredentialsMatch(const AdminSettings& settings, std::string_view user,
                           std::string_view password);

// True when the browser says another site made this request: an "Origin"
// header (without one, "Referer") whose host and port differ from the
// "Host" header (or with no Host to compare), or "Sec-Fetch-Site:
// cross-site" or "same-site". A request without these headers (curl,
// provisioning systems) is not cross-site.
bool IsCrossSiteRequest(std::string_view request);

// The checks every administration and provisioning request goes through
// first, in order: the cross-site refusal (403 "Cross-site request
// refused"), the address (403 page "Connection not allowed from %s." and a
// log line under tag). True when the request may go on; otherwise the
// reply is sent.
bool CheckAdminAccess(WebContext& context, const AdminSettings& settings, const char* tag);

// Checks the administrator's credentials (GetAdminCredentials) and fills
// context.user and context.password with them. A wrong login is counted as
// failed web logins are (login_failures.h), in a memory of its own, and
// starts a delay for the address and for the account; while either runs,
// logins are not checked. A refused login is answered at once with the 401
// reply of realm "ZintSMS Administration" and false returned; it never
// blocks for the delay.
bool AuthenticateAdmin(WebContext& context, const RequestParameters& parameters,
                       const AdminSettings& settings);

// The extra password test of deleting (AdminPasswordDelete) or modifying
// (AdminPasswordModify): true when that password is not set or the
// request's password equals it (without regard to case); otherwise sends
// 401 with the realm "ZintSMS Administration Delete User" or "... Modify
// User" and returns false.
bool CheckDeletePassword(WebContext& context, const AdminSettings& settings);
bool CheckModifyPassword(WebContext& context, const AdminSettings& settings);

// The 401 reply with the Basic challenge of realm.
std::string AdminAuthRequiredReply(std::string_view realm);

}  // namespace gw

namespace gw {

// text (a request path, a request line or header block) for a log line:
// the values of the parameters "Password" and "ConfirmPassword" (any case)
// and of "Authorization:" headers replaced by "****".
std::string MaskPasswords(std::string_view text);

}  // namespace gw
