// What one request to the MMS-to-SMS view server asks for: a plain file of
// the view directory, a part or page of one view, or the login page. Pure:
// reads nothing, so the server and its fuzz harness share it. No request
// text reaches a path unchecked: a plain file is one name not beginning
// with "."; a number is "+" and digits; a code four digits; a Ref one name
// component.
#pragma once

#include <string>
#include <string_view>

namespace relay {

struct ViewRequest {
  enum class Kind { PlainFile, ViewFile, Login } kind = Kind::Login;
  bool wml = false;        // the Accept: header asks for WML before HTML
  std::string path;        // PlainFile and ViewFile: below the view directory
  bool page = false;       // ViewFile: the message page itself (no Ref)
  std::string view_base;   // ViewFile: "AB/CD/<view name>" (the record is view_base + ".INI")
  std::string number, code;  // as given (for the login page)
  std::string error;       // Login: "Invalid Code" or empty
};

// Resolves the request (its whole text: request line, headers, body).
// number_from_header, when not empty, stands for an absent PhoneNumber.
ViewRequest ResolveViewRequest(std::string_view request, std::string_view number_from_header = {});

}  // namespace relay
