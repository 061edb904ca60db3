// What the relay's page handlers share: one request's words and form
// fields, the reply, the template folders and the placeholders of every
// portal page, static files of a template folder, the administrator's
// guards, the host a redirect may name, and the limit on SMS that anyone
// can make the relay send.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/web/admin_access.h"
#include "common/web/admin_template.h"
#include "relay/phone/prefix_handlers.h"

namespace relay {

// Longest text a form field of the pages may hold.
inline constexpr size_t kMaxPageField = 250;

class PageRequest {
 public:
  explicit PageRequest(PrefixRequest& in);

  PrefixRequest& in;
  std::string_view text;  // the whole request
  bool post = false;      // begins "POST " (any case)
  std::string path;       // the second word of the request line

  // The path equals word (any case), with nothing after it but a query.
  bool PathIs(std::string_view word) const;
  // A field of the request line or the body (common::GetRequestParameter).
  bool Has(std::string_view name) const;
  std::string Value(std::string_view name, size_t max_length = kMaxPageField) const;
  // The k-th (from 1) value, cut at " - "; false past the last.
  bool ListValue(std::string_view name, unsigned k, std::string& value) const;
  // An image button counts when name or name + ".x" is present.
  bool Button(std::string_view name) const;

  // Sends the reply (keep-alive off).
  void Reply(std::string_view reply);
  // The Basic credentials (empty without them).
  std::string user, password;
};

// "<real program dir>/<name>/": QUIBADMIN, QUIBSIGNUP, QUIBUSER.
std::string PageFolder(std::string_view name);

inline constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
inline constexpr char kFileNotFound[] = "HTTP/1.0 404 File Not Found\r\n\r\n";

// A page from folder's template; missing: missing_reply.
std::string BuildPage(std::string_view folder, std::string_view template_name,
                      const std::set<std::string>& shown, const common::AdminLineFiller& fill,
                      std::string_view missing_reply);

// The placeholders of every sign-up, user and password page: "@@PostURL@@"
// and "@@QuitURL@@" (url), "@@ErrorMessage@@", "@@SystemTitle@@",
// "@@CancelRedirectURL@@", "@@MMSDomain@@", "@@MMSHostName@@",
// "@@MMSWAPGatewayIP@@"; "@@Password@@" and "@@PasswordURL@@" always empty.
void FillPortalCommon(std::string& line, std::string_view url, std::string_view error);

// Serves the file the rest of the path names below folder (after the
// prefix word, "/ADMIN" ...), logging under tag; 404 with a zero length
// when it is not a plain file there.
void ServeFolderFile(PageRequest& request, std::string_view folder, std::string_view prefix,
                     const char* tag);

// "HTTP/1.0 302 Redirect\r\nLocation: %s\r\n\r\n".
std::string RedirectReply(std::string_view location);
// Where a saved account (the user's own edit, a finished sign-up) is sent:
// the user pages on the same host, port and scheme, with no credentials in
// the location. A browser that already signed in keeps its login; a number
// put into the location without its password would be a failed login.
inline constexpr char kUserPageLocation[] = "/USER";

// The administrator's settings of [QUIB], read at each call.
common::AdminSettings ReadRelayAdminSettings();
// The guards of /ADMIN and /PROVISION?, in order: the cross-site refusal,
// the client address (403 page, "Connection not allowed from %s..." under
// "ProcessAdminRequest"), the credentials through the failed-login memory
// (401 realm "QUIB Administration"). True when the request may go on.
bool CheckAdminRequest(PageRequest& request, const common::AdminSettings& settings);
// The extra password of deleting or changing accounts: true when it is not
// set or matches; otherwise the 401 of realm is sent.
bool CheckExtraPassword(PageRequest& request, const std::string& expected, const char* realm);

// The failed-login memories of the areas, each its own; a wrong answer
// held back refuses the other logins of its name from its address
// unchecked (common/web/login_door.h).
common::LoginFailures& UserLoginFailures();
common::LoginFailures& SignupCodeFailures();

// The lock of one number's codes (view codes, sign-up codes), each kind in
// its own memory: once five of them have been wrong within [QUIB]
// ViewCodeLockSeconds, from whatever addresses, the number's codes are
// refused unchecked for as long (common::CheckLockedLogin). A guess then
// costs more time than a code is worth.
common::AccountLock NumberCodeLock();
// What a code of a locked number is told, the right one too.
inline constexpr char kCodesLockedError[] = "Too many wrong codes for this number: please try again later";

// SMS anyone may make the relay send (sign-up codes, password recovery):
// true when one more to number from client is allowed now: at most one per
// number and five per client address in ten minutes. A refusal is logged
// under tag. Thread-safe.
bool AllowPublicSms(std::string_view kind, std::string_view number, std::string_view client,
                    const char* tag);
// Forgets every count (tests).
void ResetPublicSmsLimits();

// A remembered number per kind ("test SMS", "test MMS"): false when number
// equals the one remembered (a duplicate), else remembers it. Thread-safe.
bool RememberLastNumber(std::string_view kind, std::string_view number);

}  // namespace relay
