// The MM4 forward and report mails.
#include "relay/routes/mm4/mm4_mail.h"

#include <cstdio>
#include <span>
#include <string_view>

#include "common/mime/mms_headers.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "relay/mms/message_ids.h"
#include "relay/mms/message_types.h"
#include "relay/mms/wsp_mime.h"
#include "relay/mms/send_req_fields.h"
#include "relay/routes/route_outcomes.h"

namespace relay {
namespace {

constexpr char kCrLf[] = "\r\n";
// Header lists are folded: "," CR LF and a blank between addresses.
constexpr char kFold[] = ",\r\n ";
// Up to this many route recipients are named in To: when the message's own
// lists are not copied; beyond it To: names the sender.
constexpr size_t kMaxListedRecipients = 10;

// Returns the field's short value from the PDU; callers compare it with 0x80 and the values that
// follow.
int ShortValue(const std::vector<uint8_t>& pdu, uint8_t field) {
  return MmsShortFieldValue(std::span<const uint8_t>(pdu), field);
}

// A field whose value is text (first octet 0x20 to 0x7F), cut at its first
// control character.
std::string TextField(const std::vector<uint8_t>& pdu, uint8_t field) {
  // The whole PDU size is passed as the limit for the text search.
  return Mm4LineValue(MmsTextFieldValue(std::span<const uint8_t>(pdu), field, pdu.size()));
}

// An entry's value in a header line or a command.
std::string Clean(std::string_view text) { return Mm4LineValue(text); }

void AddLine(std::string& out, std::string_view line) {
  out += line;
  out += kCrLf;
}

// An empty list writes no line at all. ["a", "b"] gives "To: a,\r\n b\r\n".
void AddFoldedList(std::string& out, std::string_view name, const std::vector<std::string>& addresses) {
  if (addresses.empty()) return;
  out += name;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i != 0) out += kFold;
    out += addresses[i];
  }
  out += kCrLf;
}

// The id with "." for the two "/" of a store id.
std::string MailId(std::string_view id) { return MessageIdToFileName(Clean(id)); }

std::string NewReportId(const Mm4Settings& s, const Mm4Sources& sources) {
  uint32_t a = sources.next_id ? sources.next_id() : 0;
  uint32_t b = sources.next_id ? sources.next_id() : 0;
  char text[32];
  // Two 8-digit halves, ".", "@" and the NUL take 19 bytes, which fits in 32.
  std::snprintf(text, sizeof text, "%08X.%08X@", a, b);
  return text + s.host_name;
}

// Each of the three fields is added only when it is non-empty, always in this order.
void AddApplicIds(std::string& out, const std::vector<uint8_t>& pdu) {
  static constexpr struct {
    uint8_t field;
    const char* name;
  } kIds[] = {{0xB7, "X-Mms-Applic-ID: "}, {0xB8, "X-Mms-Reply-Applic-ID: "}, {0xB9, "X-Mms-Aux-Applic-Info: "}};
  for (const auto& id : kIds) {
    std::string value = TextField(pdu, id.field);
    if (!value.empty()) AddLine(out, id.name + value);
  }
}

// The forward's sender: the queued one, or the route's when forced or
// missing (as a phone number unless it says otherwise).
std::string ForwardSender(const Mm4Settings& s, const RouteMessage& message) {
  std::string sender = Clean(message.sender);
  // The route sender stands in when the sender is forced or missing. A number with no '@' and no
  // "/TYPE=" gains "/TYPE=PLMN", so "+15550000" becomes "+15550000/TYPE=PLMN".
  if (s.force_sender_address || sender.empty()) {
    sender = s.route_sender;
    if (!sender.empty() && sender.find('@') == std::string::npos &&
        common::FindNoCase(sender, "/TYPE=") == common::kNone) {
      sender += "/TYPE=PLMN";
    }
  }
  return Mm4HeaderSender(s, sender);
}

// The To: and Cc: lines of a forward.
void AddRecipientLines(std::string& out, const Mm4Settings& s, const RouteMessage& message,
                       const RouteBatch& batch, const std::string& sender) {
  // A domain that contains '@' replaces every recipient line with a single To naming it.
  if (s.domain.find('@') != std::string::npos) {
    AddLine(out, "To: " + s.domain);
    return;
  }
  // The message's own lists are copied only when Cc is supported, Bcc is not forced and lists
  // exist. Entries other than TO: and CC: are dropped, the prefix matches without regard to case,
  // and trailing blanks are trimmed.
  if (s.support_cc && !s.force_bcc && !message.header_recipients.empty()) {
    std::vector<std::string> to, cc;
    for (const std::string& line : message.header_recipients) {
      std::string_view entry(line);
      if (common::StartsWithNoCase(entry, "TO:")) {
        to.push_back(Mm4HeaderAddress(s, Clean(common::TrimRightView(entry.substr(3)))));
      } else if (common::StartsWithNoCase(entry, "CC:")) {
        cc.push_back(Mm4HeaderAddress(s, Clean(common::TrimRightView(entry.substr(3)))));
      }
    }
    AddFoldedList(out, "To: ", to);
    AddFoldedList(out, "Cc: ", cc);
    return;
  }
  // The limit counts all route recipients, not the batch. With 11 recipients, even a batch of 2
  // gets "To:" naming the sender.
  if (message.recipients.size() <= kMaxListedRecipients) {
    std::vector<std::string> to;
    for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
      to.push_back(Mm4HeaderAddress(s, Clean(message.recipients[i])));
    }
    AddFoldedList(out, "To: ", to);
    return;
  }
  AddLine(out, "To: " + sender);
}

}  // namespace

// Only printable ASCII and ESC keep the subject as it is. Any byte at 0x7F or above, or any other
// control byte, makes the whole subject one utf-8 encoded word, so "Hi" stays while "Café" is
// encoded.
std::string Mm4SubjectLine(const std::string& subject) {
  bool plain = true;
  for (char c : subject) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x7F || (b < 0x20 && b != 0x1B)) plain = false;
  }
  return "Subject: " + (plain ? subject : common::EncodeMailHeaderWord("utf-8", subject));
}

bool ComposeMm4Forward(const Mm4Settings& s, RouteMessage& message, const RouteBatch& batch,
                       const Mm4Sources& sources, Mm4Mail& out) {
  // Resetting out keeps a reused mail from carrying over lines or addresses.
  out = Mm4Mail();
  out.sent = batch;
  const std::vector<uint8_t>& pdu = message.pdu;

  // The content first: a message that does not convert sends nothing.
  std::vector<uint8_t> entry;
  // The content is converted before any header is written, so a failure returns false with only
  // out.sent set.
  if (!MessageContentEntry(pdu, entry)) return false;
  MimeOptions options;
  options.mm4_quoted_printable_ok = s.quoted_printable_ok;
  options.next_random_id = sources.next_id;
  MimeOutput mime;
  // An empty content type or an empty body also counts as a failed conversion.
  if (!DecodeWSPMultipartToMIME(entry.data(), entry.data() + entry.size(), "", options, mime) ||
      mime.content_type.empty() || mime.body.empty()) {
    return false;
  }

  // The caller's message is changed here: it keeps the application ids, and later the subject.
  message.applic_id = TextField(pdu, 0xB7);
  message.reply_applic_id = TextField(pdu, 0xB8);

  // Ids: the message id with its store id's "/" as ".", ".x<n>" for a batch
  // after the first; the transaction id from its part before "@".
  const std::string id = Clean(message.message_id);
  std::string message_id = MailId(id);
  if (batch.first != 0) message_id += ".x" + std::to_string(batch.first);
  // The part before '@' gives "20240131.17.0A1B2C3D". Without an '@', find returns npos and the
  // whole id is used.
  std::string transaction = MailId(std::string_view(id).substr(0, id.find('@')));
  // With one recipient per batch, the recipient is appended with a leading '+' turned into 'p',
  // giving "-p15551234". Otherwise later batches append "-" and their first index.
  if (s.max_recips == 1 && batch.first < message.recipients.size()) {
    std::string recipient = Clean(message.recipients[batch.first]);
    if (!recipient.empty() && recipient[0] == '+') recipient[0] = 'p';
    transaction += "-" + recipient;
  } else if (batch.first != 0) {
    transaction += "-" + std::to_string(batch.first);
  }

  const std::string sender = ForwardSender(s, message);
  // The generic format leaves out every X-Mms-* line and the Sender line.
  const bool mm4 = !s.generic;
  std::string& text = out.text;
  if (mm4) {
    AddLine(text, "X-Mms-3GPP-MMS-Version: " + s.mm7_version);
    AddLine(text, "X-Mms-Message-Type: MM4_forward.REQ");
    AddLine(text, "X-Mms-Transaction-ID: \"" + transaction + "\"");
    AddLine(text, "X-Mms-Message-ID: \"" + message_id + "\"");
    AddLine(text, std::string("X-Mms-Ack-Request: ") + (s.request_ack ? "Yes" : "No"));
    AddLine(text, "X-Mms-Originator-System: " + Mm4OriginatorSystem(s));
  }
  AddLine(text, "Message-ID: <" + message_id + ">");
  AddLine(text, "Date: " + sources.date);
  // Without a sender there is neither Sender nor From, and MAIL FROM is left empty.
  if (!sender.empty()) {
    if (mm4) AddLine(text, "Sender: " + Mm4WithDomain(s, sender));
    AddLine(text, "From: " + sender);
  }
  AddRecipientLines(text, s, message, batch, sender);
  if (mm4) {
    // Values not listed in a switch write no line.
    switch (ShortValue(pdu, 0x8A)) {
      case 0x81: AddLine(text, "X-Mms-Message-Class: Advertisement"); break;
      case 0x82: AddLine(text, "X-Mms-Message-Class: Informational"); break;
      case 0x83: AddLine(text, "X-Mms-Message-Class: Auto"); break;
      default: break;
    }
    switch (ShortValue(pdu, 0x8F)) {
      case 0x80: AddLine(text, "X-Mms-Priority: Low"); break;
      case 0x81: AddLine(text, "X-Mms-Priority: Normal"); break;
      case 0x82: AddLine(text, "X-Mms-Priority: High"); break;
      default: break;
    }
    switch (ShortValue(pdu, 0x86)) {
      case 0x80: AddLine(text, "X-Mms-Delivery-Report: Yes"); break;
      case 0x81: AddLine(text, "X-Mms-Delivery-Report: No"); break;
      default: break;
    }
    if (s.enable_read_receipt) {
      switch (ShortValue(pdu, 0x90)) {
        case 0x80: AddLine(text, "X-Mms-Read-Reply: Yes"); break;
        case 0x81: AddLine(text, "X-Mms-Read-Reply: No"); break;
        default: break;
      }
    }
    AddApplicIds(text, pdu);
  }
  VaspRouteConfig subject_rules;
  subject_rules.force_sender_address = s.force_sender_address;
  subject_rules.embed_sender_address = s.embed_sender_address;
  const std::string subject = RouteSubjectText(subject_rules, message);
  // The subject worked out for the header is also stored back on the message.
  message.subject = subject;
  AddLine(text, Mm4SubjectLine(subject));
  if (!s.extra_header.empty()) AddLine(text, s.extra_header);
  // header_block ends before the MIME Content-Type and headers, so they count as part of the
  // content.
  out.header_block = text.size();

  text.reserve(text.size() + mime.content_type.size() + mime.headers.size() + mime.body.size() + 32);
  AddLine(text, "Content-Type: " + mime.content_type);
  text += mime.headers;
  text += kCrLf;
  text += mime.body;
  text += kCrLf;

  out.mail_from = sender.empty() ? std::string() : Mm4ReversePath(s, sender);
  // One RCPT TO for each batch recipient, bounded by the number of recipients.
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    out.rcpt_to.push_back(Mm4RecipientAddress(s, Clean(message.recipients[i])));
  }
  return true;
}

void ComposeMm4Report(const Mm4Settings& s, const RouteMessage& message, const RouteBatch& batch,
                      const Mm4Sources& sources, Mm4Mail& out) {
  out = Mm4Mail();
  // A report covers only the batch's first recipient, whatever batch.end is.
  out.sent = RouteBatch{batch.first, batch.first + 1};
  const std::vector<uint8_t>& pdu = message.pdu;
  const bool delivery = message.type == kMmsDeliveryInd;
  // A batch starting past the recipient list gives an empty recipient.
  const std::string recipient =
      batch.first < message.recipients.size() ? Clean(message.recipients[batch.first]) : std::string();
  const std::string id = NewReportId(s, sources);
  const std::string originator = Mm4OriginatorSystem(s);
  const bool mm4 = !s.generic;

  std::string word;
  std::string sentence;
  if (delivery) {
    // Any other value, or no field at all, reports "Indeterminate".
    switch (ShortValue(pdu, 0x95)) {
      case 0x80: word = "Expired"; break;
      case 0x81: word = "Retrieved"; break;
      case 0x82: word = "Rejected"; break;
      default: word = "Indeterminate"; break;
    }
    // Only "Retrieved" counts as success, so an expired delivery reads "MMS message delivery to
    // +15551234 FAILED".
    sentence = "MMS message delivery to " + recipient +
               (word == "Retrieved" ? " was successful" : " FAILED");
  } else {
    // Only 0x81 means deleted; any other value, or no field at all, reads as "Read".
    word = ShortValue(pdu, 0x9B) == 0x81 ? "Deleted without being read" : "Read";
    sentence = "MMS message was " + word + " by recipient";
  }

  std::string& text = out.text;
  if (mm4) {
    AddLine(text, "X-Mms-3GPP-MMS-Version: " + s.mm7_version);
    AddLine(text, delivery ? "X-Mms-Message-Type: MM4_delivery_report.REQ"
                           : "X-Mms-Message-Type: MM4_read_reply_report.REQ");
    AddLine(text, "X-Mms-Transaction-ID: \"" + id + "\"");
    AddLine(text, "X-Mms-Message-ID: \"" + Clean(message.message_id) + "\"");
    AddLine(text, std::string("X-Mms-Ack-Request: ") + (s.request_ack ? "Yes" : "No"));
  }
  AddLine(text, "Message-ID: <" + id + ">");
  AddLine(text, "Date: " + sources.date);
  if (mm4) AddLine(text, "Sender: " + originator);
  AddLine(text, "From: " + Mm4HeaderSender(s, Clean(message.sender)));
  AddLine(text, "To: " + Mm4HeaderAddress(s, recipient));
  if (mm4) {
    if (delivery) {
      AddLine(text, "X-Mms-MM-Status-Code: " + word);
      AddLine(text, "X-Mms-Status-text: " + word);
    } else {
      AddLine(text, "X-Mms-Read-Status: " + word);
    }
    AddApplicIds(text, pdu);
  }
  // A text subject only; the report is plain ASCII.
  const std::string report_subject = TextField(pdu, 0x96);
  // A one-character subject is dropped, not just an empty one.
  if (report_subject.size() > 1) AddLine(text, "Subject: " + report_subject);
  out.header_block = text.size();
  // header_block is set before the empty line, so extra_header is written after it, as part of the
  // body ahead of the sentence.
  text += kCrLf;
  if (!s.extra_header.empty()) AddLine(text, s.extra_header);
  AddLine(text, sentence);

  // The report comes from the originator system, not from the message's sender, and goes to its
  // single recipient.
  out.mail_from = Mm4ReversePath(s, originator);
  out.rcpt_to.push_back(Mm4RecipientAddress(s, recipient));
}

}  // namespace relay
