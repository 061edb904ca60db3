// Properties of the MM4 mails on any queued message: every header line is
// one "Name: value" line (or the fold of a To or Cc list), no control byte
// reaches a header value or an envelope address, and the report's body is
// its sentence.
#include "relay/routes/mm4/mm4_fuzz_check.h"

#include <string_view>
#include <vector>

#include "relay/mms/message_types.h"
#include "relay/routes/mm4/mm4_mail.h"

namespace relay {
namespace {

// Every byte below 0x20 counts as control here, ESC included, because envelope addresses must
// carry none; header lines are allowed ESC further down.
bool HasControl(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Checks the lines before the empty line; names what is wrong.
std::string CheckHeader(std::string_view text, bool* folded_list) {
  // pos walks from line start to line start. previous keeps the last unfolded line, so every
  // continuation line is checked against the list it continues.
  size_t pos = 0;
  std::string_view previous;
  while (true) {
    size_t end = text.find("\r\n", pos);
    // A header that is never closed by an empty line is a fault.
    if (end == std::string_view::npos) return "a header without its empty line";
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 2;
    // The empty line ends the header, and the body is not checked by this function.
    if (line.empty()) return "";
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
      return "a bare CR or LF in a header line";
    }
    if (line[0] == ' ') {
      // Folded lines never update previous, so every fold of one To or Cc list passes, while a
      // fold after any other header fails.
      if (!(previous.rfind("To: ", 0) == 0 || previous.rfind("Cc: ", 0) == 0)) return "a folded line outside To or Cc";
      *folded_list = true;
    } else {
      previous = line;
      size_t colon = line.find(": ");
      // A colon at position 0 means the name is empty.
      if (colon == std::string_view::npos || colon == 0) return "a header line without its name";
      for (char c : line.substr(0, colon)) {
        if (c <= ' ' || c > '~') return "a header name with a blank or control byte";
      }
      // A Bcc line must never reach a mail header, whatever the composer's settings.
      if (line.rfind("Bcc:", 0) == 0) return "a Bcc line";
    }
    // ESC is the one control byte a plain subject may carry.
    for (char c : line) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != 0x1B) || c == 0x7F) return "a control byte in a header line";
    }
  }
}

std::string CheckMail(const Mm4Mail& mail) {
  bool folded = false;
  std::string fault = CheckHeader(mail.text, &folded);
  if (!fault.empty()) return fault;
  // header_block is an offset into text and must not run past its end.
  if (mail.header_block > mail.text.size()) return "the header block past the mail";
  if (HasControl(mail.mail_from)) return "a control byte in MAIL FROM";
  for (const std::string& rcpt : mail.rcpt_to) {
    if (HasControl(rcpt)) return "a control byte in RCPT TO";
  }
  return "";
}

}  // namespace

// An empty input has no type byte, so nothing is composed or checked.
std::string CheckMm4MailInput(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  RouteMessage message;
  message.type = data[0];
  message.pdu.assign(data + 1, data + size);
  // The id and sender are fixed, so only the type byte and the PDU vary with the input.
  message.message_id = "20240131/17/0A1B2C3D@relaya.test";
  message.sender = "+15550000/TYPE=PLMN";
  // The header recipients are read from the fuzzed PDU, as the worker would read them, which
  // drives the To/Cc copying paths.
  GetRecipientsFromMMSHeader(message.pdu.data(), message.pdu.data() + message.pdu.size(), message.header_recipients);
  message.recipients = {"+15551234", "+15551235"};
  Mm4Settings settings;
  settings.domain = "peer.example";
  settings.host_name = "relaya.test";
  settings.sender_domain = "relaya.test";
  // max_recips of 2 matches batch {0, 2}, so the forward must carry exactly two RCPT TO addresses.
  settings.max_recips = 2;
  uint32_t id = 0;
  // A counter in place of random ids keeps every run on the same input repeatable.
  Mm4Sources sources{"Wed, 31 Jan 2024 17:00:00 +0000", [&id] { return ++id; }};

  // Both the MM4 format and the generic format are checked on each input.
  for (bool generic : {false, true}) {
    settings.generic = generic;
    Mm4Mail mail;
    // A forward may refuse the message, and the properties are checked only when it does compose
    // one.
    if (ComposeMm4Forward(settings, message, {0, 2}, sources, mail)) {
      std::string fault = CheckMail(mail);
      if (!fault.empty()) return "forward: " + fault;
      if (mail.rcpt_to.size() != 2) return "forward: not one RCPT TO a recipient";
    }
    // The report is always composed. Reusing mail is fine because each composer starts by
    // resetting it.
    ComposeMm4Report(settings, message, {0, 2}, sources, mail);
    std::string fault = CheckMail(mail);
    if (!fault.empty()) return "report: " + fault;
    // The body is the text after the first empty line. It must start with "MMS message " and hold
    // its only CRLF at its end.
    std::string_view body = std::string_view(mail.text).substr(mail.text.find("\r\n\r\n") + 4);
    if (body.rfind("MMS message ", 0) != 0 || body.find("\r\n") != body.size() - 2) {
      return "report: a body other than its sentence";
    }
    // A report always goes to exactly one recipient, whatever the batch.
    if (mail.rcpt_to.size() != 1) return "report: not one recipient";
  }
  return "";
}

}  // namespace relay
