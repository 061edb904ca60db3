// The gateway's inbound and account queue directories; see account_dirs.h.
#include "common/files/account_dirs.h"

#include "common/strings/safe_text.h"

namespace common {

// An empty setting means unset; a set value is returned exactly as given, so it must already end
// with "/".
std::string SmsInDirectory(std::string_view sms_in_dir, std::string_view program_data) {
  if (!sms_in_dir.empty()) return std::string(sms_in_dir);
  return std::string(program_data) + "SMS-IN/";
}

std::string UsersDirectory(std::string_view users_dir, std::string_view program_data,
                           std::string_view account) {
  std::string path =
      !users_dir.empty() ? std::string(users_dir) : std::string(program_data) + "USERS/";
  // The "/" after the account level keeps the result ending in a separator.
  if (!account.empty()) path += PathLevel(account, false) + "/";
  return path;
}

std::string UserQueueDirectory(std::string_view users_q_dir, std::string_view users_dir,
                               std::string_view program_data, std::string_view account) {
  std::string path;
  // With UsersQDir set, the account level goes straight onto it, giving "<UsersQDir><level>/Q/";
  // otherwise UsersDirectory supplies the base and the account level before "Q/" is added.
  if (!users_q_dir.empty()) {
    path = users_q_dir;
    if (!account.empty()) path += PathLevel(account, false) + "/";
  } else {
    path = UsersDirectory(users_dir, program_data, account);
  }
  return path + "Q/";
}

}  // namespace common
