// Fuzz properties of the received-PDU decoder and the reply parsing; see
// modem_fuzz_check.h.
#include "gateway/links/modem/modem_fuzz_check.h"

#include <string_view>
#include <vector>

#include "gateway/links/modem/modem_device.h"
#include "gateway/links/modem/modem_pdu.h"
#include "gateway/links/modem/modem_pdu_decode.h"
#include "gateway/links/modem/modem_receive.h"

namespace gw::modem {

// An empty input checks nothing. Otherwise bit 0 of the first byte chooses how the remaining bytes
// become the PDU text: odd uses them as they are, even writes them as hex, so a first byte 0x02
// followed by 0x07 0x91 decodes the text "0791".
std::string CheckPduInput(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const std::string text = (data[0] & 1) ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                         : BytesToHex(data + 1, size - 1);
  // Decodes twice, flipping alpha_sender_bug and check_status_report between the passes, so every
  // property must hold under both option sets.
  for (int bug = 0; bug < 2; ++bug) {
    DecodeOptions options;
    options.alpha_sender_bug = bug == 1;
    options.check_status_report = bug == 0;
    const DecodedPdu d = DecodeReceivedPdu(text, options);
    if (d.sender.size() > kMaxAddressLength || d.recipient.size() > kMaxAddressLength ||
        d.smsc.size() > kMaxAddressLength)
      return "address longer than its limit";
    // Two hex characters make one octet, so half the joined header and data length is the octet
    // count.
    if ((d.udh_hex.size() + d.data_hex.size()) / 2 > kMaxReceivedPduOctets)
      return "user data longer than the PDU";
    if (d.kind == DecodedPdu::Kind::kStatusReport) {
      if (ReportText(d).size() > 160) return "report text over 160 characters";
      if (ReceiptText(d, "").empty()) return "empty receipt text";
    }
  }
  // ParseUdh runs on the same text; a reported concatenated part must carry a nonzero total and
  // sequence.
  UdhInfo info;
  const bool concatenated = ParseUdh(text, info);
  if (concatenated && (info.total == 0 || info.sequence == 0)) return "ParseUdh true without total";
  return "";
}

std::string CheckReplyInput(const uint8_t* data, size_t size) {
  std::string buffer(reinterpret_cast<const char*>(data), size);
  const std::string before = buffer;
  TelnetState state;
  std::string answer;
  std::vector<std::string> log;
  HandleTelnetCommands(buffer, state, answer, log);
  // HandleTelnetCommands may only remove bytes from the front: what is left must be no longer than
  // the input and equal to its tail.
  if (buffer.size() > before.size() || before.compare(before.size() - buffer.size(), buffer.size(), buffer) != 0)
    return "Telnet handling changed more than a prefix";
  // Each answer the handler writes is IAC, a verb and an option, so the total length is a multiple
  // of three.
  if (answer.size() % 3 != 0) return "Telnet answer not in 3-byte commands";
  const size_t at = FindCmtOrCds(before);
  if (at != std::string::npos) {
    // IsCmtComplete measures its end from the tag, so the end is checked against the bytes from at
    // onward, not the whole buffer.
    const size_t end = IsCmtComplete(std::string_view(before).substr(at));
    if (end != std::string::npos && end > before.size() - at) return "+CMT end past the buffer";
  }
  return "";
}

}  // namespace gw::modem
