// Submitting one message through an open modem: "AT+CMGS" in text or PDU
// mode, the wait for the ">" prompt, the body and Ctrl-Z, the wait for
// "+CMGS:", and the clean-up after a failure. The link calls this once per
// queued message and turns the outcome into its retry or success handling.
// Runs on the connection's thread; blocks up to about two minutes.
#pragma once

#include <string>
#include <string_view>

#include "gateway/links/modem/modem_device.h"
#include "gateway/links/modem/modem_pdu.h"

namespace gw::modem {

// Most restarts of one submission for +CMT results arriving while the
// prompt is awaited; past it the attempt fails and is retried later.
inline constexpr int kMaxCmtRestarts = 5;

struct SubmitSettings {
  bool text_mode = false;           // the modem took "AT+CMGF=1"
  bool send_workaround = false;     // ModemSendWorkaround
  bool response_simple = true;      // ModemSendResponseSimple
  bool extra_cr = false;            // ModemSendExtraCR
  bool wavecom = false;             // "ATI0" named a Wavecom modem
};

struct SubmitOutcome {
  bool accepted = false;
  // A message that can never be sent (its user data does not fit one SMS):
  // a final error, not a retry.
  bool final_error = false;
  std::string error;       // "ERROR - ..." when not accepted
  std::string answer;      // the modem's answer to the message
  std::string reference;   // the "+CMGS:" value, "" when none
};

// Sends one message. request holds the recipient, the service centre in
// use and the message's fields as for BuildSubmitPdu; in text mode only
// the recipient and the text are used, except for a message text mode
// cannot carry (IsBinaryForTextMode): that one is sent between
// "AT+CMGF=0" and "AT+CMGF=1" as a PDU, and fails with "ERROR - binary
// messages not supported for this modem" when the modem refuses PDU mode.
// A text-mode message first returns a modem that did not confirm the way
// back to text mode (ReturnToTextFormat), and fails with "ERROR - Unable to
// return the modem to text mode" (a temporary failure) when it still
// refuses.
SubmitOutcome SubmitMessage(ModemSession& session, const SubmitRequest& request,
                            const SubmitSettings& settings);

// True for a message text mode cannot carry whole: one with a user data
// header, with user data that is not plain text (binary), a text under a
// UCS-2 coding, or a text with a character beyond ASCII. No character set is selected on the modem,
// so text mode would hand it the UTF-8 bytes the text is stored in, which
// the modem reads as other characters ("ΔΦΓ", "é"); in PDU mode the text
// goes in the GSM alphabet.
bool IsBinaryForTextMode(const SubmitRequest& request);

// The text of a text-mode message with Ctrl-Z and ESC made blanks: either
// would end or abort the message at the modem, which would send a part.
std::string TextModeBody(std::string_view data);

// A reply for an error text: control characters as blanks, at most 498.
std::string ReplyForError(std::string_view reply);

}  // namespace gw::modem
