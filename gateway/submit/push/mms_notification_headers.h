// The header-block form of an MMS notification (a request with
// "MMSNotificationHeaders"): the client's header lines, completed with a
// line for each field the gateway fills in, are compiled by the MMS
// compiler tamblo, whose PDU replaces the one the gateway built.
//
// Writes <private data>/TEMP/<8 hex>.hdr, starts <program directory>/tamblo
// on it (no shell) and reads and deletes the <8 hex>.MMS it writes; both
// files are removed before returning. Blocks for up to 300 s on tamblo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// Most octets of a compiled notification.
inline constexpr size_t kMaxCompiledNotification = 2048;

// The client's block made safe to hand to tamblo: CR LF lines, NUL
// removed, and no "X-ZintMMS-" lines (they would name files for tamblo to
// read). Empty when the block holds only blanks.
std::string NotificationHeaderBlock(std::string_view client_block);

// Appends "name: value" (CR LF before it when the block does not end with
// one) unless the block already has a line of that name (any case); CR, LF
// and NUL are dropped from the value.
void AddNotificationHeader(std::string& block, std::string_view name, std::string_view value);

enum class TambloStatus {
  kCompiled,  // pdu holds tamblo's PDU
  kNotRun,    // tamblo missing, failed or wrote nothing: the built PDU stands
  kTooLarge,  // tamblo's PDU is over kMaxCompiledNotification: refuse
};
TambloStatus CompileNotificationHeaders(const std::string& block, std::vector<uint8_t>& pdu);

}  // namespace gw
