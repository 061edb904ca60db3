/*
 * Start and stop steps that look for, delete or edit files: converter tools beside the program,
 * the VASP queue's ERROR tree, and a QUIB.INI key.
 */
#include "relay/app/startup_steps.h"

#include "common/files/directory_tree.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"

namespace relay {
namespace {

std::string Quib(const char* key) { return pradlo::QuibIniGetProfileString("QUIB", key); }

}  // namespace

bool CheckConverterTools() {
  std::string program_dir = pradlo::GetRealProgramDirectory();
  for (const char* tool : {"convert", "identify"}) {
    if (!plat::FileExists(program_dir + "ImageBin/" + tool) &&
        !plat::FileExists(std::string("/usr/bin/") + tool)) {
      return false;
    }
  }
  // Unlike the image tools, AudioBin/converter has no /usr/bin fallback.
  return plat::FileExists(program_dir + "AudioBin/converter");
}

void DeleteVaspQueueErrors() {
  std::string dir = VaspQueueDirectory() + "ERROR";
  // Only a failed delete of an existing directory is logged; a missing one is no error.
  if (plat::DirectoryExists(dir) && !common::DeleteDirectoryTree(dir)) {
    DebugLogF("main", "Error deleting %s", dir.c_str());
  }
}

void RemoveDynamicWebPort() {
  if (Quib("WebPortDynamic").empty()) return;
  pradlo::IniDeleteKey(pradlo::QuibIniFilename(), "QUIB", "WebPortDynamic");
}

}  // namespace relay
