// One message through "AT+CMGS"; see modem_submit.h.
#include "gateway/links/modem/modem_submit.h"

#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/text_convert.h"

namespace gw::modem {

namespace {

constexpr const char* kTag = "ThreadProcessModem";

// ESC, CR and "AT" (or "AT+CNMA"), then up to ten pending replies.
void AbortAndDrain(ModemSession& session, const char* command) {
  // ESC cancels a message the modem may still be waiting to receive after its prompt. CR then ends
  // any partial line before the command.
  SendModemCommand(session, std::string(1, kEsc));
  session.Sleep(100);
  SendModemCommand(session, "\r");
  SendModemCommand(session, command);
  std::string reply;
  // Waits one second per reply and stops at the first empty read or after ten replies. Each reply
  // is logged, so leftover output does not land in the next command's reply.
  for (int i = 0; i < 10 && ReadModemResponse(session, reply, 1) > 0; ++i)
    LogF(kTag, "IN: %s", reply.c_str());
}

// One attempt only; Wavecom retries and mode switching are done by SubmitMessage around it.
SubmitOutcome SubmitOnce(ModemSession& session, const SubmitRequest& request,
                         const SubmitSettings& settings) {
  SubmitOutcome out;
  std::string command;
  std::string body;
  if (settings.text_mode && !IsBinaryForTextMode(request)) {
    command = "AT+CMGS=\"" + request.destination + "\"\r";
    body = TextModeBody(request.user_data);
  } else {
    unsigned length = 0;
    std::string error;
    // A PDU that cannot be built, such as one with 161 characters, is final. Nothing is sent, and
    // the message is not retried.
    if (BuildSubmitPdu(request, body, length, &error) != PduStatus::kOk) {
      out.final_error = true;
      out.error = "ERROR - " + error;
      return out;
    }
    command = "AT+CMGS=" + std::to_string(length) + "\r";
  }

  bool wrong_answer = false;
  // The loop restarts only for a +CMT that still needs acknowledging. With kMaxCmtRestarts 5,
  // restarts 0 to 4 each send AT+CMGS and AT+CNMA. At restarts 4, 4+1>=5 fails the attempt as
  // temporary.
  for (int restarts = 0;; ++restarts) {
    LogF(kTag, "OUT: %s", command.c_str());
    if (!SendModemCommand(session, command)) {
      out.error = "ERROR - Error communication with modem (1)";
      return out;
    }
    bool ack_owed = false;
    std::string reply;
    // The prompt wait is 2 s with the workaround, else 15 s. With the workaround the reply is not
    // checked and the body goes regardless.
    const size_t got = ReadModemResponseRaw(session, reply, settings.send_workaround ? 2 : 15, &ack_owed);
    if (ack_owed) {
      AbortAndDrain(session, "AT+CNMA\r");
      if (restarts + 1 >= kMaxCmtRestarts) {
        out.error = "ERROR - Too many received messages while waiting for the modem's prompt";
        return out;
      }
      continue;
    }
    if (!settings.send_workaround) {
      if (got == 0) {
        out.error = "ERROR - Error waiting for response from modem (1)";
        wrong_answer = true;
      } else if (reply.find('>') == std::string::npos) {
        out.error = "ERROR - Modem Response (1):  " + ReplyForError(reply);
        wrong_answer = true;
      }
    }
    break;
  }

  if (!wrong_answer) {
    LogF(kTag, "IN: %s", body.c_str());
    // Ctrl-Z ends the body; the modem then transmits the message and answers.
    if (!SendModemCommand(session, body + kCtrlZ)) {
      out.error = "ERROR - Error communication with modem (2)";
      return out;
    }
    if (settings.extra_cr) {
      session.Sleep(100);
      SendModemCommand(session, "\r");
    }
    std::string answer;
    // Waits up to 120 s. Without response_simple it passes "+CMGS:" as the marker to wait for;
    // with it, an empty marker.
    const size_t got = ReadModemResponse(session, answer, 120,
                                         settings.response_simple ? std::string_view() : "+CMGS:",
                                         settings.extra_cr);
    out.answer = answer;
    const size_t cmgs = answer.find("+CMGS:");
    if (got == 0) {
      out.error = "ERROR - Error waiting for response from modem (2)";
      wrong_answer = true;
    } else if (cmgs != std::string::npos || (settings.response_simple && IsOkResponse(answer))) {
      out.accepted = true;
      if (cmgs != std::string::npos) {
        // The digits after the six characters of "+CMGS:" and any blanks: "+CMGS: 17\r\n" gives
        // "17"; the scan stops at the first non-digit.
        const size_t from = common::SkipBlanks(answer, cmgs + 6);
        size_t to = from;
        while (to < answer.size() && answer[to] >= '0' && answer[to] <= '9') ++to;
        out.reference = answer.substr(from, to - from);
      }
      LogF(kTag, "IN: %s", answer.c_str());
    } else {
      out.error = "ERROR - Modem Response (2):  " + ReplyForError(answer);
      wrong_answer = true;
    }
  }
  // A wrong answer at either stage is followed by ESC, CR and "AT" and a drain. In the tests this
  // shows as "\x1A\x1B\rAT\r" after a refused body.
  if (wrong_answer) AbortAndDrain(session, "AT\r");
  return out;
}

}  // namespace

std::string TextModeBody(std::string_view data) {
  std::string body(data);
  // Characters are blanked rather than removed, so the length stays: "ab\x1Acd" becomes "ab cd".
  for (char& c : body)
    if (c == kCtrlZ || c == kEsc) c = ' ';
  return body;
}

std::string ReplyForError(std::string_view reply) {
  // Cuts to 498 bytes first, then turns every byte below 32 into a blank. "\r\n+CMS ERROR:
  // 500\r\n" becomes "  +CMS ERROR: 500  ".
  std::string text(reply.substr(0, 498));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return text;
}

bool IsBinaryForTextMode(const SubmitRequest& request) {
  return !request.is_text || request.has_udh || common::IsUCS2DCS(request.dcs) ||
         common::HasHighBitChars(request.user_data);
}

SubmitOutcome SubmitMessage(ModemSession& session, const SubmitRequest& request,
                            const SubmitSettings& settings) {
  // Text mode carries only plain text: a message with a header (a segment
  // of a long message, ports) or binary or UCS-2 user data goes in PDU mode,
  // and the modem is put back in text mode after it.
  // A way back that fails is owed and tried again before the next text.
  if (settings.text_mode && IsBinaryForTextMode(request)) {
    SubmitOutcome out;
    // On a refusal of PDU mode, text mode is still asked for, so the modem is not left between
    // modes.
    if (!SelectPduFormat(session)) {
      out.error = "ERROR - binary messages not supported for this modem";
      AbortAndDrain(session, "AT\r");
      SelectTextFormat(session);
      return out;
    }
    SubmitSettings pdu = settings;
    pdu.text_mode = false;
    // With text_mode false the recursive call cannot reach this branch again; any Wavecom retries
    // happen inside it.
    out = SubmitMessage(session, request, pdu);
    SelectTextFormat(session);
    return out;
  }
  SubmitOutcome out;
  if (settings.text_mode && !ReturnToTextFormat(session)) {
    // Sent in PDU mode, the text would only be refused.
    out.error = "ERROR - Unable to return the modem to text mode";
    return out;
  }
  // Retries happen only for Wavecom and only on 512 or 513, as "+CMS ERROR: n" or "ERROR n", 3 s
  // apart. With 512 every time, attempts 1 to 10 each send AT+CMGS, and attempt 10 returns the
  // error.
  for (int attempt = 1;; ++attempt) {
    out = SubmitOnce(session, request, settings);
    if (out.accepted || out.final_error || !settings.wavecom || attempt >= 10) return out;
    const char* code = nullptr;
    for (const char* c : {"512", "513"}) {
      if (out.error.find(std::string("+CMS ERROR: ") + c) != std::string::npos ||
          out.error.find(std::string("ERROR ") + c) != std::string::npos)
        code = c;
    }
    // Any other error is returned after the first attempt.
    if (code == nullptr) return out;
    LogF(kTag, "Retry CMS ERROR %s for Wavecom modems", code);
    session.Sleep(3000);
  }
}

}  // namespace gw::modem
