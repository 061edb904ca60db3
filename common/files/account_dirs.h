// Where the gateway keeps what it receives: the inbound directory SMS-IN and
// each account's queue directory. Both programs look there (the gateway
// writes, the relay joins segments in account queues and hands pushes to
// SMS-IN), so the rules are here and the settings' values come from each
// caller's own reads. Every directory given and returned ends with "/".
#pragma once

#include <string>
#include <string_view>

namespace common {

// [ORVIK] SmsInDir when set, else <program data>/SMS-IN/.
std::string SmsInDirectory(std::string_view sms_in_dir, std::string_view program_data);

// [ORVIK] UsersDir when set, else <program data>/USERS/; with an account,
// that account's directory below it (the name as one path level).
std::string UsersDirectory(std::string_view users_dir, std::string_view program_data,
                           std::string_view account = {});

// [ORVIK] UsersQDir + account when UsersQDir is set, else the account's
// directory (UsersDirectory); then "Q/".
std::string UserQueueDirectory(std::string_view users_q_dir, std::string_view users_dir,
                               std::string_view program_data, std::string_view account);

}  // namespace common
