// The relay's web pages, filled into the connection handler's prefix slots
// (relay/phone/prefix_handlers.h) by main: user administration (/ADMIN),
// the provisioning interface (/PROVISION?), the sign-up portal (/SIGNUP),
// the user portal (/USER) and password recovery (/PASSWORD). Pages are
// templates in QUIBADMIN/, QUIBSIGNUP/ and QUIBUSER/ beside the program,
// read at every request, filled by the shared template rules
// (common/web/admin_template.h). Each handler answers one request completely
// and turns keep-alive off. Passwords are never shown in a page or a log
// line; requests another site makes a browser send are refused before
// anything runs on the administration and user pages.
#pragma once

#include "relay/phone/prefix_handlers.h"

namespace relay {

// The answer of a page whose decision needs the MMS user store when the
// store cannot be read: a temporary failure, never "unknown user".
inline constexpr char kStoreFailureReply[] =
    "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 60\r\nContent-Type: text/html\r\n\r\n"
    "<HTML><BODY>ERROR:  The user store cannot be read now; please try again later.</BODY></HTML>\r\n";

void ProcessAdminRequest(PrefixRequest& request);
void ProcessProvisionRequest(PrefixRequest& request);
void ProcessSignupRequest(PrefixRequest& request);
void ProcessUserRequest(PrefixRequest& request);
void ProcessPasswordRequest(PrefixRequest& request);

}  // namespace relay
