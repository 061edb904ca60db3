// The MM1 request's path and its sender: the reply style (MM1 or EAIF, for
// application providers), credentials from Basic authorisation or the path,
// the query's parameters, and the authentication of the sender as the
// built-in local account, an MMS user or an application provider (VASP).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// names, passwords and queries are cut, never refused.
MM1RequestPath ParseMM1RequestPath(std::string_view request);

struct RequestIdentity {
  std::string account;  // "VASP:<name or address>" for a provider; empty for the local system
  std::string password;
  bool local_system = false;
  bool vasp = false;
  bool authenticated = false;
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
// nobody authenticated. vasp_only: the steps of application providers only.
void AuthenticateMM1Sender(std::string_view request, std::string_view client_address,
                           const MM1RequestPath& path, uint8_t version, RequestIdentity& identity,
                           bool vasp_only = false);

}  // namespace relay
