// Reader of the text that SMSCs put into the short_message of a delivery
// receipt (a deliver_sm with esm_class 0x04):
//   "id:IIIIIIIIII sub:SSS dlvrd:DDD submit date:YYMMDDhhmm
//    done date:YYMMDDhhmm stat:DDDDDDD err:EEE text:..."
// The engines take the message id and state from it when the receipt has no
// receipted_message_id / message_state parameters (always so in SMPP 3.3).
// Pure code; no files.
#pragma once

#include <string>
#include <string_view>

namespace lurvin {

struct DeliveryReceipt {
  std::string id{};
  std::string sub{};
  std::string dlvrd{};
  std::string submit_date{};
  std::string done_date{};
  std::string stat{};  // DELIVRD, EXPIRED, DELETED, UNDELIV, ACCEPTD, UNKNOWN, REJECTD, ENROUTE
  std::string err{};
  std::string text{};  // the rest of the text after "text:", may be empty

  bool operator==(const DeliveryReceipt&) const = default;
};

// Fills *out from a receipt text. Keys are matched without regard to case
// where they begin the text or follow a blank, in any order; each value runs
// to the next blank, except text, which runs to the end. Keys inside the
// text part are not looked at. Absent keys leave empty fields. True when the
// text holds both "id:" and "stat:".
bool ParseDeliveryReceipt(std::string_view text, DeliveryReceipt* out);

}  // namespace lurvin
