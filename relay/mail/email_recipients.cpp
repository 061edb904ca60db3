// The e-mail pass of the delivery engine: the outbound mail file of a
// message for its e-mail recipients.
#include "relay/mail/email_recipients.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "common/strings/dates.h"
#include "common/mime/mms_headers.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "common/text/code_pages.h"
#include "common/strings/utf8.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/mail/mail_files.h"
#include "relay/mail/mms_mime.h"
#include "relay/mms/content_policy.h"
#include "relay/mms/media_converters.h"
#include "relay/mms/mms_pdu.h"

namespace relay {
namespace {

// Tag on every debug-log line written from this file, both through the MIME options' log callback
// and by the pass itself.
constexpr char kTag[] = "DeliverMMSMessage";
// The From address is cut to this many bytes before it becomes a receipt header value.
constexpr size_t kMaxReceiptAddress = 249;
// Upper bound for a whole encoded word, counting "=?", the charset, "?Q?", the payload and "?=".
constexpr size_t kMaxEncodedWord = 75;

enum class LineKind { kTo, kCc, kBcc, kDisplayTo, kDisplayCc };

// The kind and address of a recipient line.
LineKind ReadLine(std::string_view line, std::string* address) {
  // A line with none of these prefixes counts as a To line. A match removes the prefix whatever
  // its case, and the blanks after it are then skipped.
  static const std::pair<std::string_view, LineKind> kPrefixes[] = {
      {"D-TO:", LineKind::kDisplayTo}, {"D-CC:", LineKind::kDisplayCc}, {"TO:", LineKind::kTo},
      {"CC:", LineKind::kCc},          {"BCC:", LineKind::kBcc}};
  LineKind kind = LineKind::kTo;
  for (const auto& [prefix, k] : kPrefixes) {
    if (common::StartsWithNoCase(line, prefix)) {
      line.remove_prefix(prefix.size());
      kind = k;
      break;
    }
  }
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  *address = common::BlankControlBytes(line);
  return kind;
}

// An address with "/TYPE=" is a phone number: it gets no X-QUIBSMTP-RCPT-TO line and no
// transaction line, only a place in To or Cc.
bool HasType(std::string_view address) { return common::FindNoCase(address, "/TYPE=") != common::kNone; }

// Falls back to the host name, so a relay with only a host name still puts its phone addresses
// under that name.
std::string Domain(const EmailHeaderSettings& settings) {
  return !settings.domain_name.empty() ? settings.domain_name : settings.host_name;
}

// A listed address: a phone number loses its suffix (and "+" when asked)
// and gets the relay's domain.
std::string ListedAddress(std::string address, const EmailHeaderSettings& settings) {
  // Addresses without "/TYPE=", such as mail addresses, pass through unchanged.
  size_t type = common::FindNoCase(address, "/TYPE=");
  if (type == common::kNone) return address;
  address.erase(type - 6);
  if (settings.remove_plus && !address.empty() && address[0] == '+') address.erase(0, 1);
  // With neither a domain nor a host name set, the number is listed bare, without "@".
  if (!Domain(settings).empty()) address += "@" + Domain(settings);
  return address;
}

// Addresses are joined by a comma and a fold, so each address after the first starts a
// continuation line that begins with a blank.
std::string Folded(const std::vector<std::string>& addresses) {
  std::string out;
  for (const std::string& a : addresses) {
    if (!out.empty()) out += ",\r\n ";
    out += a;
  }
  return out;
}

bool NeedsEncoding(std::string_view text) {
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    // DEL, 8-bit bytes and controls below 0x20 (tab included) all need encoding.
    if (b >= 0x7F || b < 0x20) return true;
  }
  return false;
}

}  // namespace

std::string MailSubjectWords(std::string_view text, std::string_view charset) {
  const bool utf8 = charset.empty() || common::EqualsNoCase(charset, "utf-8");
  // Plain-ASCII UTF-8 is returned unencoded and unfolded, whatever its length.
  if (utf8 && !NeedsEncoding(text)) return std::string(text);
  // Units of the Q encoding, each one byte of the text.
  std::vector<std::string> units;
  for (char c : text) {
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == ' ') {
      units.emplace_back("_");
    } else if (b == '=' || b == '?' || b == '_' || b < 0x20 || b >= 0x7F || b == '"' || b == '(' ||
               b == ')') {
      // The high and low nibbles as hex digits, e.g. 0xE9 gives "=E9".
      units.push_back({'=', kHex[b >> 4], kHex[b & 0x0F]});
    } else {
      units.emplace_back(1, static_cast<char>(b));
    }
  }
  // Words of at most 75 characters, folded; in UTF-8 a character stays whole
  // (a word never begins with a continuation byte).
  const std::string head = "=?" + (utf8 ? std::string("utf-8") : common::BlankControlBytes(charset)) + "?Q?";
  std::string out, word;
  for (size_t i = 0; i < units.size();) {
    // One character: a byte, or in UTF-8 a byte and its continuation bytes.
    std::string character = units[i++];
    // units holds one entry per byte of text, so text[i] is the byte behind units[i]. Bytes of the
    // form 10xxxxxx join the character before them.
    while (utf8 && i < units.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      character += units[i++];
    }
    // The 2 is for the closing "?=". With the head "=?utf-8?Q?" (10 characters), a word holds at
    // most 63 payload characters. A character that would pass that starts a new word, unless the
    // word is still empty, so a character is never split.
    if (!word.empty() && head.size() + word.size() + character.size() + 2 > kMaxEncodedWord) {
      out += (out.empty() ? "" : "\r\n ") + head + word + "?=";
      word.clear();
    }
    word += character;
  }
  // Also runs when the output is still empty, so even an empty text in another charset yields one
  // encoded word.
  if (!word.empty() || out.empty()) out += (out.empty() ? "" : "\r\n ") + head + word + "?=";
  return out;
}

std::string MailSubjectText(std::span<const uint8_t> pdu, std::string* charset) {
  charset->clear();
  std::vector<uint8_t> field;
  // Byte 0 of the field is the field code and the value begins at byte 1. A field with no value
  // byte gives no subject.
  if (!common::FindMmsHeader(pdu, 0x96, field) || field.size() < 2) return "";
  const uint8_t* pos = field.data() + 1;
  const uint8_t* end = field.data() + field.size();
  std::string text;
  // A first value byte of 0x20 or above is the plain text form. A lower byte starts a value
  // length, followed by a charset number and the text.
  if (*pos >= 0x20) {
    // A text without a charset.
    if (!common::DecodeTextString(pos, end, text)) return "";
  } else {
    uint32_t length = 0, mib = 0;
    // A length running past the field gives no subject. Otherwise end is narrowed so the text
    // stops at that length.
    if (!common::DecodeValueLength(pos, end, length) || length > static_cast<size_t>(end - pos)) return "";
    end = pos + length;
    if (!common::DecodeIntegerValue(pos, end, mib) || !common::DecodeTextString(pos, end, text)) return "";
    *charset = common::WspCharsetName(mib);
  }
  // A text that claims UTF-8 but is not is read as Windows-1252; one that
  // claims US-ASCII and is valid UTF-8 is taken as UTF-8.
  const bool claims_utf8 = charset->empty() || common::EqualsNoCase(*charset, "utf-8");
  if (claims_utf8 && !common::IsValidUtf8(text)) common::Windows1252ToUtf8(text);
  // Both cases return with the charset cleared, so the caller encodes the result as UTF-8.
  if (claims_utf8 || (common::EqualsNoCase(*charset, "us-ascii") && common::IsValidUtf8(text))) {
    charset->clear();
    return text;
  }
  // Another charset keeps its name and bytes where its words can be cut
  // anywhere (a byte a character) or it fits one word; otherwise it becomes
  // UTF-8, whose words end between characters.
  std::string name = *charset, utf8 = text;
  if (!common::ConvertCharsetToUtf8(name, utf8)) return text;  // no converter: named as given
  // Counts the UTF-8 characters as the bytes that are not continuation bytes. This equals the
  // source length only when each source byte became one character: iso-8859-1 "Caf\xE9 au lait"
  // has 12 bytes and gives 12 characters.
  const size_t characters = static_cast<size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  // Only a fold adds '\n', so no '\n' means the text fits one encoded word in its own charset.
  const bool one_word = MailSubjectWords(text, *charset).find('\n') == std::string::npos;
  // Four Shift_JIS bytes making two characters fit one word and keep their charset. Eighty bytes
  // making 40 characters need several words and go out as UTF-8.
  if (characters == text.size() || one_word) return text;
  charset->clear();
  return utf8;
}

namespace {

// The name of a coded header value (0x80 the first name); "Unknown" for any
// other value; "" when the PDU has no such field.
std::string CodedFieldName(std::span<const uint8_t> pdu, uint8_t field,
                           std::initializer_list<const char*> names) {
  std::vector<uint8_t> found;
  if (!common::FindMmsHeader(pdu, field, found) || found.size() < 2) return "";
  const uint8_t value = found[1];
  // Values from 0x80 up index the names, so for priority 0x82 gives "High". A value below 0x80 (as
  // from a text value) or past the list gives "Unknown".
  if (value >= 0x80 && static_cast<size_t>(value - 0x80) < names.size()) return names.begin()[value - 0x80];
  return "Unknown";
}

}  // namespace

std::string MailSenderAddress(const DeliveryRequest& request, const EmailHeaderSettings& settings,
                              const std::function<bool(std::string_view, std::string*)>& alias_of) {
  // sender_address is preferred, and the account is the fallback.
  std::string sender = request.sender_address.empty() ? request.sender_account : request.sender_address;
  sender = common::BlankControlBytes(sender);
  // A sender that already holds '@' is taken as a mail address and gets neither an alias nor a
  // domain.
  if (sender.find('@') != std::string::npos) return sender;
  size_t type = common::FindNoCase(sender, "/TYPE=");
  if (type != common::kNone) sender.erase(type - 6);
  std::string alias;
  // A found user with a non-empty alias replaces the number entirely. A found user without an
  // alias keeps the number, losing a leading '+' only when remove_plus is set. A sender who is not
  // a user keeps the '+' either way.
  if (!request.sender_account.empty() && alias_of(request.sender_account, &alias)) {
    if (!alias.empty()) {
      sender = common::BlankControlBytes(alias);
    } else if (settings.remove_plus && !sender.empty() && sender[0] == '+') {
      sender.erase(0, 1);
    }
  }
  std::string domain = Domain(settings);
  return sender + "@" + (domain.empty() ? "unknown" : domain);
}

std::string EmailRecipientsMailText(
    const DeliveryRequest& request, const EmailHeaderSettings& settings,
    const std::function<bool(std::string_view, std::string*)>& alias_of) {
  common::MmsHeaderOptions options;
  // The decoder skips recipients and From because those header lines are built from the request
  // here.
  options.skip_recipients = true;
  options.skip_from = true;
  common::MmsPdu pdu;
  DecodeMmsPdu(request.pdu.data(), request.pdu.data() + request.pdu.size(), options, pdu);

  const std::string from = MailSenderAddress(request, settings, alias_of);
  std::string text = "From: " + from + "\r\n";
  std::vector<std::string> to, cc;
  for (const std::string& line : request.recipients) {
    std::string address;
    LineKind kind = ReadLine(line, &address);
    if (address.empty()) continue;
    // Only To, Cc and BCC lines holding mail addresses get an envelope line. Display lines show
    // only in To or Cc, and a BCC address appears only here.
    if ((kind == LineKind::kTo || kind == LineKind::kCc || kind == LineKind::kBcc) &&
        !HasType(address) && address.find('@') != std::string::npos) {
      text += "X-QUIBSMTP-RCPT-TO: " + address + "\r\n";
    }
    // All envelope lines come before To and Cc, because those two are collected here and appended
    // only after the loop.
    if (kind == LineKind::kTo || kind == LineKind::kDisplayTo) to.push_back(ListedAddress(address, settings));
    if (kind == LineKind::kCc || kind == LineKind::kDisplayCc) cc.push_back(ListedAddress(address, settings));
  }
  if (!to.empty()) text += "To: " + Folded(to) + "\r\n";
  if (!cc.empty()) text += "Cc: " + Folded(cc) + "\r\n";
  text += "X-Mms-Message-Type: m-retrieve-conf\r\nMIME-Version: 1.0\r\nX-Mms-Mms-Version: 1.0\r\n";
  text += "Message-ID: <" + common::BlankControlBytes(request.store_id) + "@" +
          (settings.host_name.empty() ? "X" : settings.host_name) + ">\r\n";
  text += "Date: " + settings.date_rfc822 + "\r\n";
  std::string charset;
  std::string subject = MailSubjectText(request.pdu, &charset);
  // The fallback subject is ASCII, so the charset is cleared and the subject is written plain.
  if (subject.empty()) {
    subject = "Multimedia Message";
    charset.clear();
  }
  text += "Subject: " + MailSubjectWords(subject, charset) + "\r\n";
  const std::span<const uint8_t> bytes(request.pdu);
  if (std::string v = CodedFieldName(bytes, 0x8A, {"Personal", "Advertisement", "Informational", "Auto"});
      !v.empty()) {
    text += "X-Mms-Message-Class: " + v + "\r\n";
  }
  if (std::string v = CodedFieldName(bytes, 0x8F, {"Low", "Normal", "High"}); !v.empty()) {
    text += "X-Mms-Priority: " + v + "\r\n";
  }
  // Read outside the receipt block because it is shown even with receipts off, and inside the
  // block it also triggers Disposition-Notification-To.
  const std::string delivery_report = CodedFieldName(bytes, 0x86, {"Yes", "No"});
  if (!delivery_report.empty()) text += "X-Mms-Delivery-Report: " + delivery_report + "\r\n";
  // With read receipts off, neither the read-reply line nor any receipt address is written,
  // whatever the PDU asks.
  if (settings.read_receipts) {
    const std::string read_reply = CodedFieldName(bytes, 0x90, {"Yes", "No"});
    const std::string receipt_to = from.substr(0, kMaxReceiptAddress);
    if (!read_reply.empty()) text += "X-Mms-Read-Reply: " + read_reply + "\r\n";
    if (read_reply == "Yes") text += "Return-Receipt-To: " + receipt_to + "\r\n";
    if (read_reply == "Yes" || delivery_report == "Yes") {
      text += "Disposition-Notification-To: " + receipt_to + "\r\n";
    }
  }
  if (!settings.extra_header.empty()) {
    std::string extra = settings.extra_header;
    // Turns the written escapes into real line breaks, e.g. "X-A: 1\\r\\nX-B: 2" becomes two
    // header lines.
    common::UnescapeCrLf(extra);
    // Each line a header of its own; an empty one would end the header block.
    size_t pos = 0;
    // Uses <= so the text after the last '\n' (or the whole string when there is none) is still
    // handled; the break below ends the loop.
    while (pos <= extra.size()) {
      size_t end = extra.find('\n', pos);
      std::string line = extra.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      // After blanking, trailing blanks are trimmed so a line ends at its text before the added
      // CRLF. Empty lines are dropped.
      line = common::BlankControlBytes(line);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) text += line + "\r\n";
      if (end == std::string::npos) break;
      pos = end + 1;
    }
  }
  MmsMimeOptions mime;
  mime.message_number = request.message_number;
  mime.keep_smil = settings.keep_smil;
  mime.amr_to_wav = settings.amr_to_wav;
  const ContentTypeFiles files = InstalledContentTypeFiles();
  // files is captured by value, so the callback holds its own copy for as long as the options are
  // used.
  mime.extension = [files](std::string_view type) { return GetExtensionForMimeType(type, files); };
  mime.log = [](const std::string& line) { DebugLog(kTag, line.c_str()); };
  text += MmsBodyToMime(pdu, request.pdu, mime);
  return text;
}

namespace {

// The AMR converter over two temporary files in <private data>/TEMP/, both
// removed afterwards.
bool AmrToWav(std::string_view amr, std::string* wav) {
  const std::string dir = pradlo::GetPrivateDataDirectory() + "TEMP/";
  plat::File file;
  std::string input, output;
  if (!CreateUniqueFile(dir, "amr", file, input)) return false;
  const bool written = file.Write(amr);
  file.Close();
  bool converted = false;
  // The output file is created only to reserve a unique name and is closed at once, so the
  // converter writes into that reserved name.
  if (written && CreateUniqueFile(dir, "wav", file, output)) {
    file.Close();
    ConvertAMRtoWAV(input, output);
    // An empty output counts as a failure, just like an unreadable one.
    converted = plat::ReadWholeFile(output, *wav) && !wav->empty();
    plat::RemoveFile(output);
  }
  // Both temporary files are removed whatever the outcome, and wav is cleared on failure so no
  // partial data is returned.
  plat::RemoveFile(input);
  if (!converted) wav->clear();
  return converted;
}

}  // namespace

bool EmailRecipientsPass(const DeliveryRequest& request, common::QueueFileBatch& batch) {
  EmailHeaderSettings settings;
  settings.domain_name = GetDomainName();
  settings.host_name = GetHostName();
  settings.remove_plus = Settings().RemovePlusFromEMail;
  settings.read_receipts = Settings().EnableReadReceipt;
  settings.keep_smil = Settings().EMailKeepSmil;
  settings.extra_header = pradlo::QuibIniGetProfileString("QUIB", "SMTPExtraHeader", "");
  settings.date_rfc822 = common::FormatRfc822Date();
  // Assigned only when the setting is on; an empty function leaves AMR parts as they are.
  if (Settings().ConvertEMailWAVAMR) settings.amr_to_wav = AmrToWav;
  // Returns false when the account is no MMS user; a found user may still have an empty alias.
  auto alias_of = [](std::string_view account, std::string* alias) {
    quibdll::MmsUserRecord record;
    if (!quibdll::QuibFindUserRecord(account, record)) return false;
    *alias = record.Alias();
    return true;
  };
  const std::string text = EmailRecipientsMailText(request, settings, alias_of);
  const std::string dir = pradlo::GetProgramDataDirectory() + kOutboundMailDir;
  char first[16];
  // Message number 0x1234ABCD gives "1234ABCD.RFC". The 16 bytes hold the eight digits, ".RFC" and
  // the terminator.
  std::snprintf(first, sizeof first, "%08X.RFC", request.message_number);
  bool tried_first = false;
  std::string path;
  bool placed = batch.PlaceNew(
      dir, text,
      [&]() {
        // The first call offers the message-number name; each later call, made when a name is
        // taken, offers a new random one.
        if (!tried_first) {
          tried_first = true;
          return std::string(first);
        }
        char name[16];
        std::snprintf(name, sizeof name, "%08X.RFC", NextRandomId());
        return std::string(name);
      },
      path);
  if (!placed) {
    DebugLog(kTag, "Cannot create the outbound mail file");
    return false;
  }
  DebugLog(kTag, path.c_str());
  // Only the file name, without its directory, goes into the transaction lines.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  // Account before address here, the reverse of the order used for the From line.
  const std::string sender = request.sender_account.empty() ? request.sender_address : request.sender_account;
  for (const std::string& line : request.recipients) {
    std::string address;
    LineKind kind = ReadLine(line, &address);
    // Same filter as the X-QUIBSMTP-RCPT-TO lines: one transaction line per envelope recipient,
    // each with the file name and the PDU size.
    if (address.empty() || HasType(address) || address.find('@') == std::string::npos ||
        kind == LineKind::kDisplayTo || kind == LineKind::kDisplayCc) {
      continue;
    }
    LogQuibTransaction("MMSIN", request.origin_text, sender, address, request.store_id, name,
                       static_cast<uint32_t>(request.pdu.size()));
  }
  return true;
}

}  // namespace relay
