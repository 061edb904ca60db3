// Names and descriptions of SMPP command status values, for the engines'
// error texts (logs, LastErrorInfo of queue files). Pure table; no files.
#pragma once

#include <cstdint>
#include <string>

namespace lurvin {

// The protocol's name of a status, such as "ESME_RTHROTTLED"; nullptr for a
// value the protocol does not define.
const char* CommandStatusName(uint32_t status);

// One line for people: "ESME_RTHROTTLED: Throttling error (ESME has exceeded
// allowed message limits)"; for a value outside the table
// "Unknown SMPP error 0x%08X". Never contains CR or LF.
std::string CommandStatusText(uint32_t status);

}  // namespace lurvin
