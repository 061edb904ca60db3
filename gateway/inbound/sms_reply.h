// Automatic SMS replies of 2-way commands (BuildSMSReply): the reply text
// becomes one outbound queue file, or one long-message segment file per
// part, in the outbound queue Q/, submitted by "localsystem-2way"; the
// connection threads send them like any other message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

inline constexpr char kTwoWayUser[] = "localsystem-2way";

// How a reply travels.
struct ReplySettings {
  bool send_long_messages_as_is = false;  // SendLongMessagesAsIs
  bool concat_ref_16bit = false;          // ConcatRef16Bit
  bool alt_long_text = false;             // AltLongText
  uint8_t long_text_dcs = 0;              // LongTextDCS
};
// The settings from the global settings record.
ReplySettings CurrentReplySettings();

// The reply cut into what its files carry.
struct ReplyParts {
  bool unicode = false;
  bool split = false;  // parts carry a concatenation header (UDH)
  uint8_t dcs = 0;
  // Unsplit GSM text: one UTF-8 text (not binary). Otherwise hexadecimal
  // user data per part: UCS-2 "%04X" units, or packed septets.
  std::vector<std::string> data;
  // Unsplit GSM text is written as text; everything else as binary data.
  bool binary() const { return unicode || split; }
};

// Segments a UTF-8 reply (after Greek capitals are folded to Latin). UCS-2
// when the GSM alphabet cannot carry it: more than 70 units are split into
// parts of 67 (66 with 16-bit references). GSM: more than 160 septets are
// split into parts of 153 (152 with 16-bit references or the alternative
// packing), packed after the fill bits of the part's header. A part never
// ends inside a surrogate pair or between an escape septet and its
// extension character. With send_long_messages_as_is nothing is split.
ReplyParts SegmentReply(std::string text, const ReplySettings& settings);

// Queues a reply to `to`, from `from` (may be empty), with an SMSC route
// and SMPP options (each may be empty). Each file is reported to the
// accounting application as "SMSSend" by localsystem-2way before it is
// written (a route it answers replaces the given one) and counted in
// SMSQSIZE. A file that cannot be written is left out. Logs under
// "BuildSMSReply".
void BuildSMSReply(std::string_view to, std::string_view from, std::string_view text,
                   std::string_view route, std::string_view smpp_options);

}  // namespace gw
