// Steps of the relay's start and stop that touch files: the converter check,
// the VASP queue's ERROR directory and the dynamic web port key, and the
// directories they need.
#pragma once

#include <string>

namespace relay {

// True when ImageBin/convert and ImageBin/identify (beside the program, else
// /usr/bin/convert and /usr/bin/identify) and AudioBin/converter beside the
// program all exist, tested in that order. No search of PATH.
bool CheckConverterTools();

// [QUIB] VASPConfigDir with "/" appended, else the program data directory.
std::string VaspConfigDirectory();
// [QUIB] VASPQDir with "/" appended, else <program data>/VASPQ/ (created).
std::string VaspQueueDirectory();
// [QUIB] QuibUsersDir with "/" appended, else <program data>/QUIBUSERS/.
std::string QuibUsersDirectory();

// Deletes <VASP queue>/ERROR/ with everything in it, when it exists.
void DeleteVaspQueueErrors();
// Removes [QUIB] WebPortDynamic from QUIB.INI when it has a value.
void RemoveDynamicWebPort();

}  // namespace relay
