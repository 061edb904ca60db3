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

#include "libs/quibdll/quibdll.h"

namespace relay {

// [QUIB] DataDir, else <program data>/QUIBDATA/ (created).
std::string GetQuibDataDirectory();
// The same, not created: for a caller that creates a path below it, which
// makes every missing level anyway.
std::string QuibDataDirectoryPath();
// [QUIB] QuibUsersDir, else <program data>/QUIBUSERS/.
std::string QuibUsersDirectory();
// [QUIB] VASPQDir, else <program data>/VASPQ/ (created).
std::string VaspQueueDirectory();
// The same without making the default: for a writer that makes what is
// missing itself (a batch's placement makes its directory).
std::string VaspQueueDirectoryPath();

// The directory of one MMS user (quibdll::GetQuibUserDirectory, the one
// rule both programs use), every level created.
std::string GetQuibUserDirectory(std::string_view number);
// The levels alone (quibdll::QuibUserDirectoryLevels).
using quibdll::QuibUserDirectoryLevels;

// [QUIB] MmsSmsDataDir, else <program data>/MMSSMS/ (created).
std::string GetMmsSmsDataDirectory();
// The gateway's inbound MMS directory: [ORVIK] MMSDir, else
// <program data>/MMS-IN/ (created).
std::string GetMmsInDirectory();
// [ORVIK] UsersDir, else <program data>/USERS/ (created); with an account
// its directory below (created).
std::string GetUsersDirectory(std::string_view account = {});
// The gateway's queue of an account (common::UserQueueDirectory of the
// [ORVIK] UsersQDir and UsersDir settings; not created) and its inbound
// directory ([ORVIK] SmsInDir, else <program data>/SMS-IN/; not created).
std::string GetUserQueueDirectory(std::string_view account);
std::string GetSmsInDirectory();
// [ORVIK] UsersDir + account when UsersDir is set, else GetUsersDirectory
// of the account; then "MMSQ/" (not created).
std::string GetUserMmsQueueDirectory(std::string_view account);
// The queue where the gateway leaves an account's received SMS, as the
// gateway names it: [ORVIK] UsersQDir + account + "/Q/" when UsersQDir is
// set, else GetUsersDirectory of the account + "Q/" (not created).
std::string GetUserSmsQueueDirectory(std::string_view account);
// The relay's queue in the gateway's queue root ([ORVIK] QDir, else
// <program data>/Q/): "MMSQ__" + account (":", "/", "\" as "-"), with
// "###<n>" for a batch index of at least MaxQDirEntries (n = index /
// MaxQDirEntries). Created; when it cannot be, the same without the "###"
// part, and failing that the queue root itself.
std::string GetGatewayQueueDirectory(std::string_view account, uint32_t batch_index = 0);

}  // namespace relay
