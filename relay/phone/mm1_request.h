// The MM1 request's path and its sender: the reply style (MM1 or EAIF, for
// application providers), credentials from Basic authorisation or the path,
// the query's parameters, and the authentication of the sender as the
// built-in local account, an MMS user or an application provider (VASP).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"

namespace relay {

inline constexpr size_t kMaxPathUser = 500;
inline constexpr size_t kMaxPathPassword = 101;
inline constexpr size_t kMaxRequestParameters = 2048;

enum class ReplyStyle { None, Mm1, Eaif };

struct MM1RequestPath {
  ReplyStyle style = ReplyStyle::None;
  std::string user;
  std::string password;
  // "name=value" texts, %xx decoded; their bytes together at most
  // kMaxRequestParameters.
  std::vector<std::string> parameters;
};

// Reads the request line of request (and its Authorization header). Long
// names, passwords and queries are cut, never refused. Each parameter is
// logged when log_parameters is set.
MM1RequestPath ParseMM1RequestPath(std::string_view request, bool log_parameters = true);

struct RequestIdentity {
  std::string account;  // "VASP:<name or address>" for a provider; empty for the local system
  std::string password;
  bool local_system = false;
  bool vasp = false;
  bool authenticated = false;
  // Not authenticated because the MMS user store could not be read: the
  // request is refused for now, with a temporary failure.
  bool store_failed = false;
  ReplyStyle style = ReplyStyle::None;
  std::string description;  // "LocalSystem", "MMS user %s (%s)", "VASP user %s"
  std::string sender_name;
  std::string vasp_sender;
  bool vasp_always_replace = false;
  std::string imsi;
  std::vector<std::string> parameters;
  uint8_t version = 0x90;
};

// Authenticates the sender of an MM1 request from client_address (dotted).
// Writes the user's MMS version byte back into an MMS user's record when it
// changed; logs "MMSIN,<client>,<account>,,User Not Defined,FAILED" when
// nobody authenticated, or "...,User Store Failure,FAILED" (and no failed
// login counted) when the user store could not be read (store_failed).
// vasp_only: the steps of application providers only. A named login goes
// through the brake on guessing (common/web/login_door.h): refused
// unchecked while a wrong answer to its name from client_address is held
// back; a wrong one is held back before this returns, or until the client
// closes watch (its connection).
void AuthenticateMM1Sender(std::string_view request, std::string_view client_address, plat::Socket watch,
                           const MM1RequestPath& path, uint8_t version, RequestIdentity& identity,
                           bool vasp_only = false);

// How the credentials an MM1 request's head carries went.
enum class HeadLogin {
  Undecided,  // none in the head, or the local system's, or a number header
              // speaks for the client: the whole request decides
  Granted,    // they match; the whole request is authenticated again, with
              // the effects of a login (the version byte noted)
  Refused,    // they do not: the effects of a failed login are done (the
              // "MMSIN" record, the count, the wrong answer held back)
  StoreFailed,  // the user store could not be read: refused for now, the
                // "MMSIN" record of the store failure written, nothing counted
};
// Judges the credentials in the head of an MM1 request (the request line
// and header block; path read from it) from client_address, before its
// body is read: as AuthenticateMM1Sender would with the same vasp_only.
HeadLogin JudgeMM1Login(std::string_view head, std::string_view client_address, plat::Socket watch,
                        const MM1RequestPath& path, bool vasp_only);

}  // namespace relay
