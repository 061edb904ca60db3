// A stored MMS fitted to the MMS version of the handset that fetches it:
// header fields an m-retrieve-conf may not carry, and fields newer than the
// handset's version, are removed, and the MMS-Version field says the
// handset's version. The body after Content-Type is left as it is.
#pragma once

#include <cstdint>
#include <string>

namespace relay {

// Fits pdu in place for version (0x90..0x93; 0 leaves it unchanged). True
// when a field was removed. Every step is bounded by the PDU's end: a field
// cut short by the end ends the walk with the rest kept as it was.
bool FitMmsToVersion(std::string& pdu, uint8_t version);

}  // namespace relay
