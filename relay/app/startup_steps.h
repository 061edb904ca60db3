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

// Deletes <VASP queue>/ERROR/ with everything in it, when it exists.
void DeleteVaspQueueErrors();
// Removes [QUIB] WebPortDynamic from QUIB.INI when it has a value.
void RemoveDynamicWebPort();

}  // namespace relay
