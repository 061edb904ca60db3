// The texts of the relay's mail queue files and the reader of an outbound
// mail's header block.
#include "relay/mail/mail_files.h"

#include "common/mime/mms_headers.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/unique_names.h"
#include "relay/mail/mail_header_block.h"
#include "relay/mms/addresses.h"

namespace relay {
namespace {

// Subjects longer than this are cut to their first 249 bytes when the outbound header block is
// read.
constexpr size_t kMaxSubject = 249;
// Each field of the MM4 route line is cut to its first 99 bytes after trimming.
constexpr size_t kMaxRouteField = 99;

// The value after name (compared without regard to case) with leading
// blanks skipped and trailing characters at or below 0x20 removed; false
// when the line is not that header.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view* value) {
  if (!common::StartsWithNoCase(line, name)) return false;
  std::string_view v = line.substr(name.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
  *value = v;
  return true;
}

// The addresses of a list value: split at commas outside quotes, angle
// brackets and comments, each reduced to its bare address.
void AppendAddresses(std::string_view value, std::vector<std::string>& out) {
  // Parts whose bare address comes out empty are skipped, so out gains no empty entries.
  auto emit = [&out](std::string_view part) {
    std::string address = ExtractAddressSpec(part);
    if (!address.empty()) out.push_back(std::move(address));
  };
  size_t start = 0;
  bool quoted = false;
  // Depth counters for angle brackets and comments; a closing character at depth zero is ignored
  // rather than driving them negative.
  int angle = 0;
  int comment = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      // Inside quotes a backslash skips the next byte, so an escaped quote does not end the quoted
      // text.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '<') ++angle;
    else if (c == '>' && angle > 0) --angle;
    else if (c == '(') ++comment;
    else if (c == ')' && comment > 0) --comment;
    else if (c == ',' && angle == 0 && comment == 0) {
      emit(value.substr(start, i - start));
      start = i + 1;
    }
  }
  // This is the text after the last splitting comma; a trailing comma leaves nothing to emit.
  if (start < value.size()) emit(value.substr(start));
}

void ReadRouteInfo(std::string_view value, OutboundMailHeaders& headers) {
  std::vector<std::string> fields;
  size_t start = 0;
  // At most four fields are taken; the fourth ends at the next comma, and anything after it is
  // ignored.
  while (start <= value.size() && fields.size() < 4) {
    size_t comma = value.find(',', start);
    std::string_view field =
        value.substr(start, comma == std::string_view::npos ? value.size() - start : comma - start);
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && static_cast<unsigned char>(field.back()) <= 0x20) field.remove_suffix(1);
    // Only blanks are trimmed in front, while any byte at or below 0x20 goes from the end; for
    // example, "  mm4u" becomes "mm4u".
    fields.emplace_back(field.substr(0, kMaxRouteField));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The first field names the writer; the server follows.
  if (fields.size() >= 2) headers.route_server = fields[1];
  // Fields missing from the line leave their members as they were, which is empty in a fresh
  // OutboundMailHeaders.
  if (fields.size() >= 3) headers.route_user = fields[2];
  if (fields.size() >= 4) headers.route_password = fields[3];
}

}  // namespace

std::string InboundMailDirectory() { return pradlo::GetProgramDataDirectory() + kInboundMailDir; }

std::string ReceivedValue(std::string_view greeting_name, std::string_view client_address,
                          std::string_view envelope_sender, std::string_view host_name,
                          std::string_view date_rfc822) {
  // Values are joined as given; control bytes are blanked only later, when
  // InboundMailQueueFileText writes the line.
  std::string value = "from ";
  value.append(greeting_name).append(" [").append(client_address).append("] (");
  value.append(envelope_sender).append(") by ").append(host_name).append("; ");
  value.append(date_rfc822);
  return value;
}

std::string InboundMailQueueFileText(const InboundMailEnvelope& envelope,
                                     std::string_view message) {
  std::string text;
  // This is a capacity guess only: 256 bytes for the fixed lines plus 40 per recipient line.
  text.reserve(message.size() + 256 + envelope.recipients.size() * 40);
  auto line = [&text](std::string_view name, std::string_view value) {
    // Blanking control bytes keeps each value on its one line: a CR LF inside a value becomes two
    // blanks instead of starting a new envelope line.
    text.append(name).append(common::BlankControlBytes(value)).append("\r\n");
  };
  // Lines are written in a fixed order, each only when its value is set or its flag is true;
  // recipient lines repeat once per entry, in the vector's order.
  if (!envelope.received.empty()) line("Received: ", envelope.received);
  for (const std::string& recipient : envelope.recipients) line("X-QUIB-RCPT-TO: ", recipient);
  if (!envelope.auth_user.empty()) line("X-QUIB-Auth-User: ", envelope.auth_user);
  if (!envelope.sender_override.empty()) line("X-QUIB-Sender-Override: ", envelope.sender_override);
  if (!envelope.client_address.empty()) line("X-QUIB-Received-From: ", envelope.client_address);
  if (envelope.anonymous) line("X-QUIB-Anonymous: ", "Yes");
  if (envelope.quota_counted) line("X-QUIB-Quota-Counted: ", "Yes");
  if (!envelope.envelope_sender.empty()) line("X-QUIB-ENV-MAIL-FROM: ", envelope.envelope_sender);
  // The message is appended unchanged, so any relay lines it carries must already be gone
  // (DropRelayHeaderLines), or they would read as part of the envelope.
  text.append(message);
  return text;
}

bool PublishInboundMailFile(std::string_view text, std::string& path) {
  return PublishUniqueFile(InboundMailDirectory(), "RFC", text, path);
}

OutboundMailHeaders ReadOutboundMailHeaders(std::string_view text) {
  OutboundMailHeaders headers;
  // The header a continuation line belongs to, when it is a list.
  std::vector<std::string>* list = nullptr;
  MailHeaderReader reader(text);
  std::string_view line;
  while (reader.Next(&line)) {
    std::string_view value;
    // Continuation lines are read only for To, Cc and Bcc; those of any other header, envelope
    // lines included, are skipped.
    if (IsFoldedLine(line)) {
      if (list != nullptr) AppendAddresses(line, *list);
      continue;
    }
    // Any new field ends the list that a later continuation line could extend.
    list = nullptr;
    // Both spellings feed one list and repeated lines add up, so every envelope line in the block
    // counts.
    if (HeaderValue(line, "X-QUIBSMTP-RCPT-TO:", &value) ||
        HeaderValue(line, "X-QUIB-RCPT-TO:", &value)) {
      // An alert mail names all its recipients on one line.
      AppendAddresses(value, headers.envelope);
    } else if (HeaderValue(line, "To:", &value) || HeaderValue(line, "Cc:", &value) ||
               HeaderValue(line, "Bcc:", &value)) {
      AppendAddresses(value, headers.listed);
      list = &headers.listed;
    } else if (HeaderValue(line, "From:", &value)) {
      // A later From or Sender line replaces an earlier one.
      headers.from = ExtractAddressSpec(value);
    } else if (HeaderValue(line, "Sender:", &value)) {
      headers.sender = ExtractAddressSpec(value);
    } else if (HeaderValue(line, "Subject:", &value)) {
      headers.subject = std::string(value.substr(0, kMaxSubject));
    } else if (HeaderValue(line, "X-QUIB-MM4-Route-Info:", &value)) {
      ReadRouteInfo(value, headers);
    }
  }
  // Reading stops where MailHeaderReader ends the block, so header-like lines in the body are
  // never taken.
  return headers;
}

const std::vector<std::string>& OutboundRecipients(const OutboundMailHeaders& headers) {
  // Any envelope line wins outright: the listed addresses are then ignored, even ones the envelope
  // lacks. The reference points into headers, which must outlive it.
  return headers.envelope.empty() ? headers.listed : headers.envelope;
}

std::string DropRelayHeaderLines(std::string_view message, size_t* dropped) {
  std::string out;
  out.reserve(message.size());
  size_t count = 0;
  // A folded line ahead of the message's first field would continue the
  // line written before the message (the relay's envelope): it goes too.
  bool in_field = false;
  // This stays true while the current field is a relay line, so that field's continuation lines
  // are dropped with it.
  bool dropping = false;
  MailHeaderReader reader(message);
  std::string_view line;
  while (reader.Next(&line)) {
    if (!IsFoldedLine(line)) {
      in_field = true;
      // The prefix test also catches "X-QUIBSMTP-" and any casing, such as "X-Quib-".
      dropping = common::StartsWithNoCase(line, "X-QUIB");
      // Only field lines are counted; their continuation lines are dropped without being counted.
      if (dropping) ++count;
    } else if (!in_field) {
      ++count;
      continue;
    }
    // Raw is the line with its own terminator, so kept lines keep their original line endings.
    if (!dropping) out.append(reader.Raw());
  }
  // Everything from End on (the empty line that ends the block, then the body) is copied
  // unchanged, so body lines beginning with "X-QUIB" stay.
  out.append(message.substr(reader.End()));
  if (dropped != nullptr) *dropped = count;
  return out;
}

}  // namespace relay
