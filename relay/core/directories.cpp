#include "relay/core/directories.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/files/account_dirs.h"
#include "common/strings/safe_text.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/settings.h"

namespace relay {
namespace {

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Makes dir (and its parents) unless this thread made it, or found it,
// earlier in the same request (pradlo::ConfigReadScope): the store's
// directory is asked for several times a message (its id, the paths of the
// message and its sidecar), each time with a look at the file system.
void MakeDirectoryOncePerRequest(const std::string& dir) {
  thread_local uint64_t scope = 0;
  thread_local std::vector<std::string> made;
  const uint64_t now = pradlo::ConfigReadScopeId();
  if (now != 0 && now == scope &&
      std::find(made.begin(), made.end(), dir) != made.end()) {
    return;
  }
  if (!plat::CreateDirectoryPath(dir) || now == 0) return;
  if (now != scope) {
    scope = now;
    made.clear();
  }
  made.push_back(dir);
}

// A configured directory, else the default below the program data directory,
// created when the default is used and create_default is set.
std::string Configured(const std::string& value, const char* default_name,
                       bool create_default) {
  if (!value.empty()) return WithSlash(value);
  std::string dir = pradlo::GetProgramDataDirectory() + default_name + "/";
  if (create_default) MakeDirectoryOncePerRequest(dir);
  return dir;
}

std::string Quib(const char* key) { return pradlo::QuibIniGetProfileString("QUIB", key); }
std::string Orvik(const char* key) { return pradlo::SMSIniGetProfileString("ORVIK", key); }

}  // namespace

std::string GetQuibDataDirectory() { return Configured(Quib("DataDir"), "QUIBDATA", true); }
std::string QuibDataDirectoryPath() { return Configured(Quib("DataDir"), "QUIBDATA", false); }
std::string QuibUsersDirectory() { return quibdll::QuibUsersRoot(); }
std::string VaspQueueDirectory() { return Configured(Quib("VASPQDir"), "VASPQ", true); }
std::string VaspQueueDirectoryPath() { return Configured(Quib("VASPQDir"), "VASPQ", false); }

std::string GetQuibUserDirectory(std::string_view number) {
  std::string path = quibdll::GetQuibUserDirectory(number);
  plat::CreateDirectoryPath(path);
  return path;
}

std::string GetMmsInDirectory() { return Configured(Orvik("MMSDir"), "MMS-IN", true); }

std::string GetMmsSmsDataDirectory() {
  return Configured(Quib("MmsSmsDataDir"), "MMSSMS", true);
}

std::string GetUsersDirectory(std::string_view account) {
  std::string path = Configured(Orvik("UsersDir"), "USERS", true);
  if (!account.empty()) {
    path += common::PathLevel(account, false) + "/";
    plat::CreateDirectoryPath(path);
  }
  return path;
}

std::string GetUserQueueDirectory(std::string_view account) {
  return common::UserQueueDirectory(WithSlash(Orvik("UsersQDir")), WithSlash(Orvik("UsersDir")),
                                    pradlo::GetProgramDataDirectory(), account);
}

std::string GetSmsInDirectory() {
  return common::SmsInDirectory(WithSlash(Orvik("SmsInDir")), pradlo::GetProgramDataDirectory());
}

std::string GetUserMmsQueueDirectory(std::string_view account) {
  std::string users = Orvik("UsersDir");
  if (users.empty()) return GetUsersDirectory(account) + "MMSQ/";
  std::string path = WithSlash(users);
  if (!account.empty()) path += common::PathLevel(account, false) + "/";
  return path + "MMSQ/";
}

std::string GetUserSmsQueueDirectory(std::string_view account) {
  std::string queues = Orvik("UsersQDir");
  if (queues.empty()) return GetUsersDirectory(account) + "Q/";
  std::string path = WithSlash(queues);
  if (!account.empty()) path += common::PathLevel(account, false) + "/";
  return path + "Q/";
}

std::string GetGatewayQueueDirectory(std::string_view account, uint32_t batch_index) {
  const std::string root = Configured(Orvik("QDir"), "Q", false);
  const std::string queue = root + "MMSQ__" + common::PathLevel(account, true);
  uint32_t max_entries = Settings().MaxQDirEntries != 0 ? Settings().MaxQDirEntries : 1000000;
  // A directory that cannot be made (a plain file in its place, no room)
  // falls back to the queue without the batch part, then to the root itself,
  // so the request file still lands where the gateway looks.
  if (batch_index >= max_entries) {
    const std::string batch = queue + "###" + std::to_string(batch_index / max_entries) + "/";
    if (plat::CreateDirectoryPath(batch)) return batch;
  }
  if (plat::CreateDirectoryPath(queue + "/")) return queue + "/";
  plat::CreateDirectoryPath(root);
  return root;
}

}  // namespace relay
