// The listing of the relay's outbound routes.
#include "libs/quibdll/vasp_out.h"

#include <algorithm>
#include <vector>

#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace quibdll {

// Builds a snapshot of route names: each subdirectory of VASPOUT/ that is not hidden, not a
// symbolic link and holds a VASP.INI. VASPOUT/ sits under the configured directory, or the program
// data directory when none is set. Open allocates the snapshot, GetUserRecord reads one name by
// index, and Close frees it, so each handle must be closed once by its caller.
struct VaspOutFile {
  std::vector<std::string> routes;
};

VaspOutFile* VASPOutOpenUserFile() {
  std::string dir = pradlo::QuibIniGetProfileString("QUIB", "VASPConfigDir");
  if (dir.empty()) dir = pradlo::GetProgramDataDirectory();
  if (dir.back() != '/') dir += '/';
  dir += "VASPOUT/";
  auto* file = new VaspOutFile;
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*", entries);
  for (const plat::DirEntry& entry : entries) {
    if (!entry.is_dir || entry.is_symlink || entry.name.empty() || entry.name[0] == '.') continue;
    if (plat::FileExists(dir + entry.name + "/VASP.INI")) file->routes.push_back(entry.name);
  }
  // Sorting gives name order, and every index on one handle names the same route because the list
  // is not rescanned.
  std::sort(file->routes.begin(), file->routes.end());
  return file;
}

bool VASPOutGetUserRecord(VaspOutFile* handle, uint32_t index, VaspOutRecord& out) {
  if (handle == nullptr || index >= handle->routes.size()) return false;
  out.name = handle->routes[index];
  return true;
}

void VASPOutCloseUserFile(VaspOutFile* handle) { delete handle; }

}  // namespace quibdll
