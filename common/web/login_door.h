// The brake a login door of either program puts around its password check:
// the web pages, the relay's SMTP, POP3, MM1 and MM7 logins. Each door keeps
// its own memory of failures (login_failures.h, RefuseWhileHeld); this file
// gives them one way through it: the login checked in the turn of its name
// from its address (CheckLogin), or refused unchecked while a wrong answer
// to that name from that address is held back; a wrong answer held back
// until its delay is over or its client has closed the connection; and the
// same debug-log lines at every door. Keeps nothing on disk.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/web/admin_access.h"
#include "common/web/login_failures.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace common {

// One door and the client at it.
struct LoginDoor {
  LoginFailures& failures;  // the door's memory (RefuseWhileHeld)
  const char* tag;          // the debug-log tag of its lines
  const char* kind;         // "" or "user ", "administrator ": "Failed <kind>login ..."
  bool log_account;         // its lines name the account ("... login for <name> from ...")
  std::string_view peer;    // the client's address
  plat::Socket watch;       // the client's connection: a wrong answer held
                            // back goes as soon as the client closes it
  // The door's own least delay of a wrong answer (the SMTP session's
  // growing pause); matches may set it. A wrong answer is held back, and
  // the name's other logins from the address refused, for the larger of it
  // and the memory's delay.
  uint32_t least_delay_seconds = 0;
};

// What follows a checked login at door: a Failed one logged ("Failed
// <kind>login [for <account>] from <peer> - <n> s delay") and its answer
// held back (LoginFailures::HoldWrongAnswer, watching door.watch; may block
// that long); a Refused one logged ("<Kind>login [for <account>] from
// <peer> refused unchecked - a failed login's delay runs"); a Busy one
// logged ("... not checked - ..."). Nothing for the others.
void AfterDoorLogin(const LoginDoor& door, std::string_view account, LoginCheck check,
                    uint32_t delay_seconds);

// Checks a login of account at door with matches, as CheckLogin does (empty:
// no credentials were given), then AfterDoorLogin: when a Failed result
// comes back its answer has been held back already, and the caller answers
// at once. matches returns true or false, or std::nullopt when it cannot
// tell (Undecided: neither counted nor held back).
template <typename Matches>
LoginCheck CheckDoorLogin(LoginDoor& door, std::string_view account, bool empty, Matches matches) {
  uint32_t delay = 0;
  const LoginCheck check =
      CheckLogin(door.failures, door.peer, account, empty, plat::MonotonicSeconds(), matches, &delay,
                 &door.least_delay_seconds);
  AfterDoorLogin(door, account, check, delay);
  return check;
}

}  // namespace common
