// The relay's directories, each ending with "/": the message store, the
// MMS users' tree, the data of messages viewed through a link, the gateway's
// accounts and the relay's queue directories in the gateway's queue. Names
// taken from requests (phone numbers, accounts) become single levels by the
// gateway's rule (common::PathLevel), so no request text leaves its tree.
// Settings are read through pradlo at each call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// [QUIB] DataDir, else <program data>/QUIBDATA/ (created).
std::string GetQuibDataDirectory();
// [QUIB] QuibUsersDir, else <program data>/QUIBUSERS/.
std::string QuibUsersDirectory();
// [QUIB] VASPQDir, else <program data>/VASPQ/ (created).
std::string VaspQueueDirectory();

// The directory of one MMS user below QuibUsersDirectory, every level created:
// the number's first 6 characters padded with "X" to 6, characters 7..9
// padded with "X" to 3, and the whole number ("X" when empty).
std::string GetQuibUserDirectory(std::string_view number);
// The levels alone, for tests and callers that only name the path.
std::string QuibUserDirectoryLevels(std::string_view number);

// [QUIB] MmsSmsDataDir, else <program data>/MMSSMS/ (created).
std::string GetMmsSmsDataDirectory();
// The gateway's inbound MMS directory: [ORVIK] MMSDir, else
// <program data>/MMS-IN/ (created).
std::string GetMmsInDirectory();
// [ORVIK] UsersDir, else <program data>/USERS/ (created); with an account
// its directory below (created).
std::string GetUsersDirectory(std::string_view account = {});
// [ORVIK] UsersDir + account when UsersDir is set, else GetUsersDirectory
// of the account; then "MMSQ/" (not created).
std::string GetUserMmsQueueDirectory(std::string_view account);
// The relay's queue in the gateway's queue root ([ORVIK] QDir, else
// <program data>/Q/): "MMSQ__" + account (":", "/", "\" as "-"), with
// "###<n>" for a batch index of at least MaxQDirEntries (n = index /
// MaxQDirEntries). Created.
std::string GetGatewayQueueDirectory(std::string_view account, uint32_t batch_index = 0);

}  // namespace relay
