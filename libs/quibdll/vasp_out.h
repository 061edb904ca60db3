// The relay's outbound routes as the administration pages list them: every
// directory VASPOUT/<route>/ holding a VASP.INI, below [QUIB] VASPConfigDir
// of QUIB.INI (else the program data directory), in name order. Opening
// takes a snapshot; the handle is the caller's until closed.
#pragma once

#include <cstdint>
#include <string>

namespace quibdll {

struct VaspOutRecord {
  std::string name;  // the route
};

struct VaspOutFile;
VaspOutFile* VASPOutOpenUserFile();
// False past the last route (or for no handle).
bool VASPOutGetUserRecord(VaspOutFile* handle, uint32_t index, VaspOutRecord& out);
void VASPOutCloseUserFile(VaspOutFile* handle);

}  // namespace quibdll
