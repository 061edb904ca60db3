// The directories of both programs. Program data, private data and every log
// directory are the data root itself ($ZINT_DATA_DIR, else /var/lib/zint):
// one root keeps the two programs and their tests simple. The root is created
// on first use so that start-up can create its INI files in it. The real
// program directory is the running executable's.
#include <mutex>

#include "common/strings/log.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"

namespace pradlo {
namespace {

// The data root, created once per distinct value.
std::string DataDirectory() {
  static std::mutex mutex;
  static std::string created;
  std::string root = plat::DataRoot();
  std::lock_guard<std::mutex> guard(mutex);
  if (root != created) {
    if (!plat::DirectoryExists(root) && !plat::CreateDirectoryPath(root)) {
      common::LogF("GetProgramDataDirectory", "Error creating data directory %s", root.c_str());
    } else {
      created = root;
    }
  }
  return root;
}

}  // namespace

std::string GetProgramDataDirectory() { return DataDirectory(); }
std::string GetPrivateDataDirectory() { return DataDirectory(); }
std::string GetRealProgramDirectory() { return plat::ExecutableDirectory(); }
std::string GetLogDirectory() { return DataDirectory(); }
std::string GetDebugLogDirectory() { return DataDirectory(); }
std::string GetQuibLogDirectory() { return DataDirectory(); }
std::string GetQuibDebugLogDirectory() { return DataDirectory(); }

std::string GetVaspConfigDir() {
  std::string dir = QuibIniGetProfileString("QUIB", "VASPConfigDir");
  if (dir.empty()) return GetProgramDataDirectory();
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace pradlo
