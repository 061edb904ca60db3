// Who may use the administration area (/ADMIN) and the provisioning
// interface (/PROVISION): the client address against AdminIPAddressList,
// the administrator's credentials against AdminUser and its passwords, the
// failed-login delay of web logins (login_failures.h), and the
// refusal of requests that another site makes the operator's browser send.
//
// Reads [ORVIK] AdminIPAddressList, AdminUser, AdminPassword (scrambled,
// common/strings/password_scramble.h), AdminPasswordDelete and AdminPasswordModify
// from the snapshot of ORVIK.INI it is given; keeps nothing.
#pragma once

#include <string>
#include <string_view>

#include "common/web/admin_access.h"
#include "libs/pradlo/ini_snapshot.h"

namespace gw {

struct WebContext;
class RequestParameters;

// Longest credential taken from a request for the administrator.
inline constexpr size_t kMaxAdminCredential = 99;

using common::AdminAuthRequiredReply;
using common::AdminCredentialsMatch;
using common::AdminSettings;
using common::IsCrossSiteRequest;
using common::MaskPasswords;

AdminSettings ReadAdminSettings(const pradlo::IniSnapshot& ini);

// The user name and password of the "Authorization: Basic" header; when
// both are empty, the parameters "User" (else "UserName") and "Password".
// Each at most kMaxAdminCredential characters.
void GetAdminCredentials(std::string_view request, const RequestParameters& parameters,
                         std::string& user, std::string& password);

// True when list is empty or one of its patterns (common/runtime/ip_lists.h)
// matches the dotted address.
bool IsAdminIPAddressAllowed(std::string_view address, std::string_view list);


// The checks every administration and provisioning request goes through
// first, in order: the cross-site refusal (403 "Cross-site request
// refused"), the address (403 page "Connection not allowed from %s." and a
// log line under tag). True when the request may go on; otherwise the
// reply is sent.
bool CheckAdminAccess(WebContext& context, const AdminSettings& settings, const char* tag);

// Checks the administrator's credentials (GetAdminCredentials) and fills
// context.user and context.password with them. A wrong login is counted as
// failed web logins are (login_failures.h, RefuseWhileHeld), in a memory of
// its own: its 401 reply of realm "ZintSMS Administration" is held back for
// the larger count of its address and the administrator's name (1 s each),
// and meanwhile the other administrator logins from its address are
// answered 401 at once without being checked; the right password from
// another address gets in. False when refused (the reply sent). Blocks as
// AuthenticateWebRequest does.
bool AuthenticateAdmin(WebContext& context, const RequestParameters& parameters,
                       const AdminSettings& settings);

// The extra password test of deleting (AdminPasswordDelete) or modifying
// (AdminPasswordModify): true when that password is not set or the
// request's password equals it (without regard to case); otherwise sends
// 401 with the realm "ZintSMS Administration Delete User" or "... Modify
// User" and returns false.
bool CheckDeletePassword(WebContext& context, const AdminSettings& settings);
bool CheckModifyPassword(WebContext& context, const AdminSettings& settings);

}  // namespace gw

