// The mail side's fuzz properties.
#include "relay/mail/mail_fuzz_check.h"

#include <string_view>
#include <vector>

#include "relay/mail/email_recipients.h"
#include "relay/mail/mail_files.h"
#include "relay/mail/mms_mime.h"
#include "relay/mail/smtp_server.h"
#include "relay/net/dns_mx.h"
#include "relay/net/line_reader.h"

namespace relay {
namespace {

// Lookups that find one of everything and refuse nothing.
struct FuzzLookups : SmtpLookups {
  // Every text handed to TakeOn, in order; CheckSession scans each one for client header lines
  // that survived.
  std::vector<std::string> published;
  // Only the name "bob" is an account, with password "pw"; any other name is not found.
  quibdll::Lookup FindSmsAccount(std::string_view name, SmtpSmsAccount* out) override {
    if (name != "bob") return quibdll::Lookup::kNotFound;
    *out = {"bob", "pw", true, "", false};
    return quibdll::Lookup::kFound;
  }
  quibdll::Lookup FindProvider(std::string_view, SmtpProvider*) override { return quibdll::Lookup::kNotFound; }
  // Only "+1" counts as an MMS user; every other number is not found.
  quibdll::Lookup IsMmsUser(std::string_view number) override {
    return number == "+1" ? quibdll::Lookup::kFound : quibdll::Lookup::kNotFound;
  }
  quibdll::Lookup FindAlias(std::string_view, std::string*) override { return quibdll::Lookup::kNotFound; }
  std::string NormalizeToDefaultCountry(std::string_view) override { return ""; }
  // Only the address "a@t" is on a sender list, and it maps to no user.
  bool MatchSenderList(bool, std::string_view address, std::string* user) override {
    user->clear();
    return address == "a@t";
  }
  // Every distribution list reads as the same two lines.
  bool ReadDistributionList(std::string_view, std::string_view, std::string* text) override {
    *text = "+1 - x\n2\n";
    return true;
  }
  bool RouteRecipient(std::string_view, std::string&, std::string_view, std::string_view) override { return true; }
  SmtpCheck CheckProviderRecipient(std::string_view, std::string_view, uint32_t, std::string_view) override {
    return {};
  }
  SmtpCheck CheckAccountRecipients(std::string_view, uint32_t) override { return {}; }
  SmtpCheck CheckUnauthenticatedRecipient(std::string_view, std::string_view) override { return {}; }
  void LogRejected(std::string_view, std::string_view, std::string_view) override {}
  void LogStoreFailure(std::string_view, std::string_view, std::string_view, std::string_view) override {}
  // Keeps the message text for the check that follows the session and reports success with a fixed
  // path.
  SmtpCheck TakeOn(std::string_view text, std::string_view, uint32_t, std::string* path) override {
    published.emplace_back(text);
    *path = "x";
    return {};
  }
  std::string Now() override { return "now"; }
};

// Returns the first broken property of the reply-end and dot-block scans, or "" when all of them
// hold.
std::string CheckScans(std::string_view bytes) {
  // The whole input's reply end is the reference that every prefix is compared with below.
  const size_t reply_end = FindSmtpReplyEnd(bytes);
  if (reply_end != std::string_view::npos && reply_end > bytes.size()) return "reply end past the bytes";
  DotBlockEnd whole;
  const bool found = FindDotBlockEnd(bytes, 0, &whole);
  // A found block must end its body no later than the point where scanning continues, and both
  // must lie within the bytes.
  if (found && (whole.body_length > whole.next || whole.next > bytes.size())) return "dot block end out of range";
  // Every split: a complete prefix decides as the whole does, and a search
  // that resumes a little before the last one finds the same end.
  for (size_t split = 0; split <= bytes.size(); ++split) {
    std::string_view prefix = bytes.substr(0, split);
    size_t end = FindSmtpReplyEnd(prefix);
    // A reply end found in a prefix must be the one found in the whole input; a prefix that finds
    // none is left alone, since it may just be incomplete.
    if (end != std::string_view::npos && end != reply_end) return "reply end depends on the split";
    DotBlockEnd first;
    if (FindDotBlockEnd(prefix, 0, &first)) {
      // A prefix that already holds a full dot block must agree with the whole input on where it
      // ends, and the whole must find one too.
      if (!found || first.next != whole.next) return "dot block end depends on the split";
      continue;
    }
    DotBlockEnd resumed;
    // Restarts the search on the whole input four bytes before the split, or from 0 when the split
    // is at most 4; for example, split 10 resumes at 6.
    bool again = FindDotBlockEnd(bytes, split > 4 ? split - 4 : 0, &resumed);
    if (found && (!again || resumed.next != whole.next)) return "resumed search missed the end";
  }
  return "";
}

// Parses the bytes as a DNS answer and checks the sizes in the result against the caps; the
// parser's own return value is ignored.
std::string CheckDns(const uint8_t* data, size_t size) {
  DnsAnswer answer;
  ParseDnsAnswer(data, size, &answer);
  if (answer.mx.size() > kMaxMxRecords) return "more than 10 MX records";
  for (const MxRecord& r : answer.mx) {
    if (r.host.size() > kMaxDnsName) return "MX name too long";
  }
  if (answer.cname.size() > kMaxDnsName) return "CNAME too long";
  for (const std::string& n : answer.referrals) {
    if (n.size() > kMaxDnsName) return "referral name too long";
  }
  return "";
}

// Judged as a peer reads the header: a line ends at LF, CR LF or a lone
// CR, and only an empty line ends the header (a line of blanks folds).
bool HeaderHasRelayLine(std::string_view message) {
  size_t pos = 0;
  while (pos < message.size()) {
    size_t end = message.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(pos, end - pos);
    // The first empty line ends the header, so a relay line after it is body and does not count.
    if (line.empty()) return false;
    // Matches "X-" or "x-" followed by "QUIB", "quib" or "Quib", in just those three spellings;
    // the rest of the line is not looked at.
    if (line.size() >= 6 && (line[0] == 'X' || line[0] == 'x') && line[1] == '-' &&
        (line.substr(2, 4) == "QUIB" || line.substr(2, 4) == "quib" || line.substr(2, 4) == "Quib")) {
      return true;
    }
    // A CR LF pair is stepped over as one line end, and a lone CR or LF as one byte; at the text's
    // end this steps past the size and the loop stops.
    pos = end + (message.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return false;
}

// Runs one server session on the input's lines and returns the first unexpected reply or kept
// client header line, or "".
std::string CheckSession(std::string_view bytes) {
  // The reply codes a reply may start with; an empty reply is also accepted.
  static const char* const kCodes[] = {"220", "221", "235", "250", "252", "334", "354", "451",
                                       "500", "503", "504", "535", "550", "551", "552"};
  SmtpServerSettings settings;
  settings.host_name = "relay.test";
  settings.mms_domains = {"example.test"};
  FuzzLookups lookups;
  // The session is bound to the stub lookups, so any message it accepts lands in
  // lookups.published.
  SmtpServerSession session(lookups, settings, "127.0.0.1", false);
  SmtpServerSession::Step step = session.Start();
  size_t pos = 0;
  // Stops at the end of the input or once the session asks to close.
  while (pos < bytes.size() && step.next != SmtpServerSession::Next::kClose) {
    size_t lf = bytes.find('\n', pos);
    // Splits at LF only; a CR before it stays in the line, so the server gets CR LF, bare LF and
    // lone CR endings as the input has them.
    std::string_view line = bytes.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
    pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
    if (step.next == SmtpServerSession::Next::kData) {
      // In the data phase each line goes to OnData; the second argument comes from the line length
      // (true for lengths 3, 10, 17 and so on), so both values get exercised.
      step = session.OnData(line, line.size() % 7 == 3);
    } else {
      step = session.OnLine(std::string(line));
    }
    bool known = step.reply.empty();
    // A reply is known when it is empty or starts with one of the codes.
    for (const char* code : kCodes) known = known || step.reply.rfind(code, 0) == 0;
    if (!known) return "unexpected reply: " + step.reply.substr(0, 40);
  }
  for (const std::string& file : lookups.published) {
    // Past the envelope, the message holds no header line of ours.
    size_t start = 0;
    // Skips the leading run of "Received: " and "X-QUIB-" lines, the envelope the relay puts
    // first; start ends at the first other line.
    while (start < file.size()) {
      size_t lf = file.find('\n', start);
      std::string_view line(file.data() + start, (lf == std::string::npos ? file.size() : lf) - start);
      if (!(line.rfind("Received: ", 0) == 0 || line.rfind("X-QUIB-", 0) == 0)) break;
      start = lf == std::string::npos ? file.size() : lf + 1;
    }
    if (HeaderHasRelayLine(std::string_view(file).substr(start))) return "client X-QUIB line kept";
    // A client line that begins with a blank or a tab right after the envelope would fold into the
    // envelope's last line.
    if (start < file.size() && (file[start] == ' ' || file[start] == '\t')) return "client line folds into the envelope";
  }
  return "";
}

// Builds the copy an outbound mail sends, with relay lines dropped and leading dots doubled, then
// checks it for relay lines, line ends and dot lines.
std::string CheckOutboundCopy(std::string_view bytes) {
  std::string copy = DoubleLeadingDots(DropRelayHeaderLines(bytes));
  if (HeaderHasRelayLine(copy)) return "X-QUIB line in the copy";
  for (size_t i = 0; i < copy.size(); ++i) {
    // Every CR must be followed by LF and every LF preceded by CR, so the copy holds only CR LF
    // line ends.
    if (copy[i] == '\r' && (i + 1 >= copy.size() || copy[i + 1] != '\n')) return "bare CR in the copy";
    if (copy[i] == '\n' && (i == 0 || copy[i - 1] != '\r')) return "bare LF in the copy";
  }
  // A lone dot line would end the SMTP DATA transfer early; it is caught at the copy's start, as
  // the whole copy, or between two CR LFs.
  if (copy.rfind(".\r\n", 0) == 0 || copy == "." || copy.find("\r\n.\r\n") != std::string::npos) {
    return "lone dot line in the copy";
  }
  return "";
}

// A tab counts too, as does any byte below 0x20 and DEL.
bool HasControlByte(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The bytes as an MMS for an e-mail recipient: header values hold no control
// byte, the boundary appears only as the delimiter lines that start parts
// and the closing line, and the mail grows at most linearly with the PDU.
std::string CheckMmsToMime(std::string_view bytes) {
  // A fixed delivery request: one e-mail recipient, one phone-number recipient, and the input
  // bytes as the PDU.
  DeliveryRequest request;
  request.recipients = {"TO: bob@example.net", "CC: +1/TYPE=PLMN"};
  request.sender_account = "+1";
  request.message_number = 0x1234ABCD;
  request.store_id = "20261213/04/1234ABCD";
  request.pdu.assign(bytes.begin(), bytes.end());
  EmailHeaderSettings settings;
  settings.domain_name = "example.test";
  settings.host_name = "relay.test";
  // The settings vary with the input length so that one corpus covers both cases: odd lengths keep
  // SMIL, and lengths of the form 3k+1 get a WAV converter.
  settings.keep_smil = bytes.size() % 2 == 1;
  settings.date_rfc822 = "Sun, 13 Dec 2026 04:00:00 +0000";
  if (bytes.size() % 3 == 1) {
    settings.amr_to_wav = [](std::string_view amr, std::string* wav) {
      *wav = std::string(amr) + std::string(amr);
      return true;
    };
  }
  // The last callback refuses every call.
  const std::string mail = EmailRecipientsMailText(
      request, settings, [](std::string_view, std::string*) { return false; });
  // The bound on growth: for example, a 10-byte PDU may give at most 400*10 + 8192 = 12192 bytes
  // of mail.
  if (mail.size() > 400 * bytes.size() + 8192) return "mail not linear in the PDU";
  const std::string delimiter = "--" + MimeBoundary(request.message_number);
  // The mail counts as multipart only when a header carries a boundary parameter that names this
  // message's boundary.
  const bool multipart = mail.find("; boundary=\"" + delimiter.substr(2) + "\"") != std::string::npos;
  bool in_headers = true;
  bool closed = false;
  size_t pos = 0;
  while (pos < mail.size()) {
    size_t end = mail.find("\r\n", pos);
    std::string_view line(mail.data() + pos, (end == std::string::npos ? mail.size() : end) - pos);
    pos = end == std::string::npos ? mail.size() : end + 2;
    // Header lines, both at the top and in each part, must hold no control byte; the empty line
    // switches to the body.
    if (in_headers) {
      if (line.empty()) {
        in_headers = false;
      } else if (HasControlByte(line)) {
        return "control byte in a header line";
      }
      continue;
    }
    // A single-part mail has only its top header checked.
    if (!multipart) break;
    // A delimiter line opens a new part, whose header lines are then checked; after the closing
    // line, any line that holds the boundary is a fault.
    if (line == delimiter && !closed) {
      in_headers = true;
    } else if (line == delimiter + "--" && !closed) {
      closed = true;
    } else if (line.find(delimiter.substr(2)) != std::string_view::npos) {
      return "boundary inside a part";
    }
  }
  // A multipart mail must end with its closing delimiter line.
  if (multipart && !closed) return "no closing delimiter";
  return "";
}

}  // namespace

// Returns the first fault in list order; all five checks run before any result is looked at,
// because the list is built first.
std::string CheckMailOnInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The split scans run once per prefix, so their cost grows with the square of the length; they
  // see at most the first 4096 bytes.
  for (std::string fault : {CheckScans(bytes.substr(0, 4096)), CheckDns(data, size),
                            CheckSession(bytes), CheckOutboundCopy(bytes),
                            CheckMmsToMime(bytes)}) {
    if (!fault.empty()) return fault;
  }
  return "";
}

}  // namespace relay
