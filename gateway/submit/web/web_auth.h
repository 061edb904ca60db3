// Who is asking: web authentication of a request (Basic authorisation or
// the "User" and "Password" parameters) against the SMS accounts of pradlo,
// the built-in "localsystem" account of the relay program on this host, and
// the failed-login delay that slows guessing down (login_failures.h).
//
// Reads USERS.DAT through pradlo and [ORVIK] WebAuth, AdminUser and its
// passwords, [QUIB] HostName.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/bind_address.h"
#include "libs/pradlo/ini_snapshot.h"

namespace gw {

struct WebContext;
class RequestParameters;

using common::IsLocalHostAddress;

// Authenticates the request in context, whose "User" and "Password"
// parameters request reads; takes the snapshot of ORVIK.INI into context.ini
// for the rest of the request. With [ORVIK] WebAuth off every
// request passes as anonymous (user and password cleared). Otherwise the
// given name and password must match an account that may log in over the
// web from this peer, or be the built-in account from this host; on success
// the account's menu rights and forced senders are taken into context and
// the account's failed-login count starts again. On failure the 401 page is
// sent and false returned; a wrong password (a user name given) is counted
// in WebLoginFailures and its answer held back by that brake
// (login_failures.h, RefuseWhileHeld): while it is held, every other login
// of that name from the peer's address is answered at once without being
// checked; other names are checked as usual. A request without a user name
// and the administrator's credentials (AdminCredentialsMatch; not an
// account's) get the 401 page at once, uncounted. When the account store
// cannot tell whether the name is there (it cannot be opened, or is
// damaged) the 503 page is sent at once, uncounted. May block for the
// brake: before the check while another login of the name from the address
// is being checked, after it for the wrong answer's delay (both end early
// when the program stops, the second also when the client closes the
// connection).
bool AuthenticateWebRequest(WebContext& context, const RequestParameters& request);

// True when the authenticated request is the built-in account's (the relay
// on this host) or the administrator's (an account whose name and password
// are AdminUser's and one of its passwords): those may write received
// messages for any account. Only a request that passed the login is asked,
// so the comparison never serves as an unbraked password check.
bool MayActForAnyAccount(const WebContext& context);

// The same rule for any door that has logged a client in: user and its
// password, given from peer (dotted text), with ini the snapshot of
// ORVIK.INI. The SMPP server asks it before it takes a receipt.
bool MayActForAnyAccount(std::string_view user, std::string_view password,
                         std::string_view peer, const pradlo::IniSnapshot& ini);

}  // namespace gw
