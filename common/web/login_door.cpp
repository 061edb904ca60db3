// The brake around a door's password check. See the header.
#include "common/web/login_door.h"

#include <string>

#include "common/strings/log.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"

namespace common {

void AfterDoorLogin(const LoginDoor& door, std::string_view account, LoginCheck check,
                    uint32_t delay_seconds) {
  // Results other than Failed, Refused and Busy return here without a log line.
  if (check != LoginCheck::Failed && check != LoginCheck::Refused && check != LoginCheck::Busy) return;
  const std::string peer(door.peer);
  const std::string named = door.log_account ? " for " + PrintableText(account) : std::string();
  if (check == LoginCheck::Failed) {
    LogF(door.tag, "Failed %slogin%s from %s - %u s delay", door.kind, named.c_str(), peer.c_str(),
         static_cast<unsigned>(delay_seconds));
    // May block for up to delay_seconds, so the caller's answer goes out only after this returns.
    door.failures.HoldWrongAnswer(door.peer, delay_seconds, door.watch);
    return;
  }
  std::string login = std::string(door.kind) + "login";
  // Capitalises the log word: kind "user " gives "User login", and an empty kind gives "Login".
  login[0] = ToUpperChar(login[0]);
  LogF(door.tag, "%s%s from %s %s", login.c_str(), named.c_str(), peer.c_str(),
       check == LoginCheck::Refused ? "refused unchecked - a failed login's delay runs"
                                    : "not checked - another check of the name is slow; refused for now");
}

}  // namespace common
