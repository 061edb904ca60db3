#include "relay/core/directories.h"

#include "common/safe_text.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/settings.h"

namespace relay {
namespace {

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// A configured directory, else the default below the program data directory,
// created when the default is used and create_default is set.
std::string Configured(const std::string& value, const char* default_name,
                       bool create_default) {
  if (!value.empty()) return WithSlash(value);
  std::string dir = pradlo::GetProgramDataDirectory() + default_name + "/";
  if (create_default) plat::CreateDirectoryPath(dir);
  return dir;
}

std::string Quib(const char* key) { return pradlo::QuibIniGetProfileString("QUIB", key); }
std::string Orvik(const char* key) { return pradlo::SMSIniGetProfileString("ORVIK", key); }

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), 'X');
  return text;
}

}  // namespace

std::string GetQuibDataDirectory() { return Configured(Quib("DataDir"), "QUIBDATA", true); }
std::string QuibUsersDirectory() { return Configured(Quib("QuibUsersDir"), "QUIBUSERS", false); }
std::string VaspQueueDirectory() { return Configured(Quib("VASPQDir"), "VASPQ", true); }

std::string QuibUserDirectoryLevels(std::string_view number) {
  std::string safe = common::PathLevel(number, true);
  std::string level1 = Padded(safe.substr(0, 6), 6);
  std::string level2 = Padded(safe.size() > 6 ? safe.substr(6, 3) : std::string(), 3);
  std::string level3 = safe.empty() ? "X" : safe;
  // A first level cut out of a longer name may itself be dots only.
  return common::PathLevel(level1, true) + "/" + common::PathLevel(level2, true) + "/" +
         level3 + "/";
}

std::string GetQuibUserDirectory(std::string_view number) {
  std::string path = QuibUsersDirectory() + QuibUserDirectoryLevels(number);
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

std::string GetUserMmsQueueDirectory(std::string_view account) {
  std::string users = Orvik("UsersDir");
  if (users.empty()) return GetUsersDirectory(account) + "MMSQ/";
  std::string path = WithSlash(users);
  if (!account.empty()) path += common::PathLevel(account, false) + "/";
  return path + "MMSQ/";
}

std::string GetGatewayQueueDirectory(std::string_view account, uint32_t batch_index) {
  std::string path = Configured(Orvik("QDir"), "Q", false);
  path += "MMSQ__" + common::PathLevel(account, true);
  uint32_t max_entries = Settings().MaxQDirEntries != 0 ? Settings().MaxQDirEntries : 1000000;
  if (batch_index >= max_entries) path += "###" + std::to_string(batch_index / max_entries);
  path += "/";
  plat::CreateDirectoryPath(path);
  return path;
}

}  // namespace relay
