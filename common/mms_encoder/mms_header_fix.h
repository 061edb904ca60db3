// The last adjustment of a compiled MMS before it is stored or delivered:
// its message type, its recipients and a Date when it has none. Both the
// web form's composer and the relay's mail router hand PDUs they did not
// build themselves through here. Pure over the PDU bytes; callers log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/wsp/wsp_codec.h"

namespace common {

// What an adjustment did, for the caller's log.
struct MmsHeaderFixNotes {
  bool type_changed = false;
  bool date_added = false;
};

// Walks the header fields up to Content-Type (0x84): a Message-type field
// whose value is not message_type gets it; with recipients, every To, Cc
// and Bcc is replaced by one To per recipient ("<address>/TYPE=WAPP",
// "SMSP" or "PLMN", with ":" and route after a push type when route is not
// empty); a Date of now (seconds since 1970) goes before Content-Type when
// none came before it. False, pdu unchanged, when the fields cannot be
// walked to a Content-Type or nothing changed.
bool FixMmsHeaderBytes(std::vector<uint8_t>& pdu, uint8_t message_type,
                       const std::vector<std::string>* recipients, bool wap_push, bool sms_push,
                       std::string_view route, uint32_t now, MmsHeaderFixNotes* notes = nullptr);

}  // namespace common
