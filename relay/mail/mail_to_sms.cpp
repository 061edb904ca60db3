// E-mail to SMS; see mail_to_sms.h.
#include "relay/mail/mail_to_sms.h"

#include <cstdio>

#include "common/queue/queue_file_writer.h"
#include "common/queue/quota_files.h"
#include "common/strings/safe_text.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/charsets.h"
#include "common/text/gsm7.h"
#include "common/text/long_message_split.h"
#include "common/text/text_convert.h"
#include "common/text/wap_push.h"
#include "libs/pradlo/pradlo.h"
#include "relay/accounts/accounting.h"
#include "relay/accounts/quotas.h"
#include "relay/core/counters.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/settings.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/mms/addresses.h"

namespace relay {
namespace {

// Tag that every DebugLogF line from this file carries.
constexpr char kTag[] = "SendEMailAsSMS";
// The text parts are joined up to this many bytes. The loop stops once the body holds 4095 bytes,
// and each piece is cut so the total never passes it.
constexpr size_t kMaxText = 4095;
// ReplacePlaceholder is given one more than this as its capacity, 4097, for each of the four
// placeholders.
constexpr size_t kMaxTemplateResult = 4096;
// The subject is cut at a UTF-8 boundary to at most 99 bytes, after decoding and after joining it
// onto one line.
constexpr size_t kMaxSubject = 99;
// Upper bound passed to Utf8ToGsm before the segment limit is applied.
constexpr size_t kMaxSeptets = 4095;
// Upper bound on UTF-16 code units, used both for the UCS-2 segments and for the accounting size.
constexpr size_t kMaxUnits = 8192;

// Every control character as one blank, the blanks and control characters
// right after it dropped: line breaks become single blanks.
std::string OneLineText(std::string_view text) {
  // Example: "a\r\n\r\n  b" becomes "a b". The '\r' gives one blank, and the "\n\r\n  " after it
  // is skipped. Blanks that follow an ordinary character are kept as they are.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x20) {
      out.push_back(' ');
      while (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x20) ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  // A trailing line break has already become a single blank, so this trim removes it, as in "line
  // two\r\n".
  common::TrimRight(out);
  return out;
}

// Each UTF-16 code unit becomes four uppercase hex digits. For example, U+0416 then a blank gives
// "04160020". Eight bytes hold the four digits and the NUL.
std::string Hex4(const std::u16string_view units) {
  std::string out;
  char four[8];
  for (char16_t unit : units) {
    std::snprintf(four, sizeof four, "%04X", static_cast<unsigned>(unit));
    out += four;
  }
  return out;
}

// Without a '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// An SMS account's mail counts one message a recipient against its quota.
// The SMTP server counted it as it accepted the mail; a mail it did not
// (one written before it did) is counted here, check and count in one
// step, before the recipient's SMS are written: false, nothing written
// nor charged, when the limit refuses it.
bool CountAccountRecipient(const RouterEnvelope& env, const std::string& phone) {
  // A mail without an account user, or one the SMTP server already counted, passes without being
  // counted again.
  if (env.auth_user.empty() || env.quota_counted) return true;
  std::string refusal;
  // A true result lets the recipient through. Otherwise refusal holds the reason, and it is logged
  // with the phone number.
  if (CheckMessageQuota(env.auth_user, 1, false, &refusal)) return true;
  DebugLogF(kTag, "SMS to %s not sent: %s", common::PrintableText(phone).c_str(),
            common::PrintableText(refusal).c_str());
  return false;
}

}  // namespace

// The template and SMSPerEMail are read from the profile on each call. The other values come from
// the relay settings already loaded.
MailToSmsSettings CurrentMailToSmsSettings() {
  const RelaySettings& relay = Settings();
  MailToSmsSettings settings;
  const std::string text_template = pradlo::QuibIniGetProfileString("QUIB", "SMSEMailTemplate");
  // An empty or missing SMSEMailTemplate keeps the default template.
  if (!text_template.empty()) settings.text_template = text_template;
  // A missing, zero or negative SMSPerEMail becomes 1 segment.
  settings.per_email = static_cast<uint32_t>(std::max<int32_t>(
      1, common::DecimalValue(pradlo::QuibIniGetProfileString("QUIB", "SMSPerEMail"))));
  settings.text_only = relay.EMailSMSTextOnly;
  settings.send_long_as_is = relay.SendLongMessagesAsIs;
  settings.separate_user_queues = relay.SeparateUserQueues;
  settings.concat_ref_16bit = relay.ConcatRef16Bit;
  return settings;
}

std::string MailSmsText(const ComposedText& text, const MailToSmsSettings& settings) {
  // Only the first address of the From line is used. Its second member is the address, and its
  // first member gives the display name.
  const auto from = SplitAddressList(text.from_line);
  std::string address = from.empty() ? std::string() : from.front().second;
  std::string name = from.empty() ? std::string() : ExtractDisplayName(from.front().first);
  if (name.empty()) name = address.substr(0, address.find('@'));
  std::string subject = text.subject_line;
  common::DecodeHeaderTextToUtf8(subject);
  subject = OneLineText(subject);
  // Leading blanks left after OneLineText are removed. A subject made only of blanks becomes
  // empty.
  subject.erase(0, subject.find_first_not_of(' ') == std::string::npos ? subject.size()
                                                                        : subject.find_first_not_of(' '));
  common::CutAtUtf8Boundary(subject, kMaxSubject);
  std::string body;
  // Parts are joined with no separator. A part that does not fit is cut at a UTF-8 boundary, and
  // later parts are dropped.
  for (const std::string& part : text.texts) {
    if (body.size() > kMaxText - 1) break;
    std::string piece = part;
    common::CutAtUtf8Boundary(piece, kMaxText - body.size());
    body += piece;
  }
  body = OneLineText(body);
  // With text_only the template is ignored, and the result is just the joined text.
  std::string result = settings.text_only ? std::string("@@Text@@") : settings.text_template;
  const size_t capacity = kMaxTemplateResult + 1;
  // The placeholders are filled in this order, each at most once per call as ReplacePlaceholder
  // does it, with the same capacity.
  common::ReplacePlaceholder(result, "@@FromName@@", name, capacity);
  common::ReplacePlaceholder(result, "@@FromAddress@@", address, capacity);
  common::ReplacePlaceholder(result, "@@Subject@@", subject, capacity);
  common::ReplacePlaceholder(result, "@@Text@@", body, capacity);
  // Runs on the whole filled result, so a literal "\n" in the template, and in the inserted mail
  // text, becomes LF. For example, "@@FromName@@: @@Text@@\n--" gives "Ann: a b" then LF then
  // "--".
  common::UnescapeCrLf(result);
  return result;
}

std::vector<std::string> MailSmsFiles(std::string_view text, std::string_view recipient,
                                      const RouterEnvelope& env, const MailToSmsSettings& settings,
                                      uint8_t reference) {
  // A per_email of 0 counts as 1.
  const size_t per_email = std::max<uint32_t>(1, settings.per_email);
  // Lines shared by every file of this recipient. Sender is added only when an override is set,
  // and SubmitUser falls back to "localsystem-quib".
  common::QueueFileText head;
  head.AddIfSet("Sender", env.sender_override);
  head.Add("SubmittedBy", "SMTP sender " + env.from + " to " + std::string(recipient));
  head.Add("SubmitUser", env.auth_user.empty() ? std::string("localsystem-quib") : env.auth_user);
  head.Add("PhoneNumber", recipient);
  std::vector<std::string> files;
  // file is taken by value, so each segment starts from a fresh copy of head. GSM segments put
  // their UDH before Data, while UCS-2 segments put it after Data.
  auto finish = [&](common::QueueFileText file, std::string_view udh_before, std::string_view data,
                    bool escaped, std::string_view udh_after, bool ucs2, bool binary) {
    if (!udh_before.empty()) file.Add("UDH", udh_before);
    if (escaped) file.AddEscaped("Data", data);
    else file.Add("Data", data);
    if (!udh_after.empty()) file.Add("UDH", udh_after);
    file.Add("pid", "0");
    file.Add("dcs", ucs2 ? "08" : "0");
    file.Add("Binary", binary ? "1" : "0");
    files.push_back(file.text());
  };
  // Any character outside GSM 7-bit sends the whole text as UCS-2, with dcs "08" and hex data.
  if (common::UTF8StringRequiresUnicodeEncoding(text)) {
    const std::u16string units = common::Utf8ToCodeValues(text, kMaxUnits);
    // With a single segment allowed, or at most 70 code units, one file is written with the first
    // 70 units and no UDH. Longer text is cut.
    if (per_email < 2 || units.size() <= 70) {
      finish(head, "", Hex4(std::u16string_view(units).substr(0, 70)), false, "", true, true);
      return files;
    }
    std::vector<common::ConcatSegment> segments;
    // For example, "Ж" plus 100 'u' is 101 units. With per_email 2, this gives two segments, each
    // with a UDH such as 050003050201.
    common::SplitLongUcs2Text(units, reference, settings.concat_ref_16bit, per_email,
                              common::SegmentOverflow::DropTail, segments);
    for (const common::ConcatSegment& segment : segments) {
      finish(head, "", segment.data, false, segment.udh, true, true);
    }
    return files;
  }
  common::Septets septets = common::Utf8ToGsm(text, kMaxSeptets);
  // With one segment the limit is 160 septets; otherwise it is 153 per segment. For example,
  // per_email 3 gives 459.
  const size_t limit = per_email == 1 ? 160 : per_email * 153;
  if (septets.size() > limit) {
    septets.resize(limit);
    // A cut that ends on the escape septet would leave the first half of a two-septet character
    // such as the euro sign, so that septet is dropped too.
    if (!septets.empty() && septets.back() == 0x1B) septets.pop_back();  // half an escape pair
  }
  // Only the one-message form goes through AddEscaped, with Binary 0. With send_long_as_is, 300
  // septets under a 306 limit stay one file.
  if (settings.send_long_as_is || septets.size() <= 160) {
    finish(head, "", common::GsmToUtf8(septets), true, "", false, false);
    return files;
  }
  common::ConcatOptions options;
  options.concat_ref_16bit = settings.concat_ref_16bit;
  std::vector<common::ConcatSegment> segments;
  // For example, 200 'x' with per_email 3 gives 153 and 47 septets, with UDH 0500032A0201 and
  // 0500032A0202 for reference 0x2A.
  common::SplitLongGsmText(septets, reference, options, per_email, common::SegmentOverflow::DropTail, segments);
  for (const common::ConcatSegment& segment : segments) {
    finish(head, segment.udh, segment.data, false, "", false, true);
  }
  return files;
}

void SendMailAsSms(const RouterEnvelope& env, const ComposedText& composed, const MailToSmsSettings& settings) {
  // The text and its coding are computed once, and every recipient gets the same text.
  const std::string text = MailSmsText(composed, settings);
  const bool gsm = !common::UTF8StringRequiresUnicodeEncoding(text);
  // Size handed to the MMS accounting callback: GSM septet length, or UTF-16 unit count for UCS-2.
  const uint64_t size = gsm ? common::GsmLength(text) : common::Utf8ToCodeValues(text, kMaxUnits).size();
  // With separate user queues, the VASP account selects the queue. Otherwise the route is empty.
  const std::string route = settings.separate_user_queues ? env.vasp_account : std::string();
  for (size_t index = 0; index < env.sms_recipients.size(); ++index) {
    const std::string& phone = env.sms_recipients[index];
    // Each recipient gets its own concatenation reference.
    uint8_t reference = common::NextTimeId();
    std::vector<std::string> files = MailSmsFiles(text, phone, env, settings, reference);
    const std::string dir = GetGatewayQueueDirectory(route, static_cast<uint32_t>(index));
    // The account's counters are flushed with the files, and a recipient
    // whose files cannot be written takes its count back.
    common::ChargeFlushes charges;
    // The files were already built, but nothing is written or charged when the quota refuses the
    // recipient.
    if (!CountAccountRecipient(env, phone)) continue;
    std::vector<std::string> paths;
    if (files.size() == 1) {
      std::string path;
      // A single message is written as one uniquely named "req" file.
      if (PublishUniqueFile(dir, "req", files[0], path)) paths.push_back(path);
    } else if (!files.empty()) {
      // A set whose names are taken moves to the next reference: its UDH follows.
      PublishSarRequestFiles(dir, phone, reference, static_cast<unsigned>(files.size()),
                             [&](uint8_t ref, unsigned number) {
                               // number counts from 1. When the publisher moves to another
                               // reference, the whole set is rebuilt so every UDH carries the
                               // reference used in the file names.
                               if (ref != reference) {
                                 reference = ref;
                                 files = MailSmsFiles(text, phone, env, settings, ref);
                               }
                               return files[number - 1];
                             },
                             paths);
    }
    // Fewer paths than files means a write failed. The quota count is taken back, and logging and
    // accounting are skipped for this recipient.
    if (paths.size() != files.size()) {
      DebugLogF(kTag, "Unable to write the SMS for %s in %s", phone.c_str(), dir.c_str());
      charges.Undo();
      continue;
    }
    // The transaction log names the account user when there is one, else the SMTP sender.
    const std::string who = env.auth_user.empty() ? env.from : env.auth_user;
    for (const std::string& path : paths) {
      LogQuibTransaction("SMTPIN", env.client_address, who, phone, "", FileName(path), 0);
      if (env.auth_user.empty()) continue;
      AccountSms sms;
      // Per-file account records are kept only for account mail. Binary is set for UCS-2 or for a
      // multi-segment message, and dcs is 0 or 8 to match the coding.
      sms.binary = !gsm || files.size() > 1;
      sms.dcs = gsm ? 0 : 8;
      sms.text = text;
      LogAccountSms(env.auth_user, "SMSSubmit", phone, files.size() > 1 ? "LongText" : "Text", "", "", sms);
      SMSAccountingEvent("SMSSend", env.auth_user, phone, FileName(path));
      // Each file written costs the account one credit unit.
      AdjustCreditUnits(env.auth_user, nullptr, 1, false);
    }
    // The traffic counter goes up once per recipient, not once per segment.
    AddTrafficStatistic(env.vasp_account.empty() ? kMmsInUser : kMmsInVasp, 1);
    // VASP mail, and mail with no account user, also go through the MMS quota and the accounting
    // callback. Authenticated non-VASP mail gets neither here.
    if (!env.vasp_account.empty()) {
      CheckMmsMessageQuota("VASP:" + env.vasp_account, 1, false, nullptr);
      MMSAccountingCallback("MMSVASP", env.vasp_account, phone, "", size, env.vasp_account, env.from, "");
    } else if (env.auth_user.empty()) {
      CheckMmsMessageQuota(phone, 1, false, nullptr);
      MMSAccountingCallback("MMSEMail", env.from, phone, "", size, "", "", "");
    }
  }
}

}  // namespace relay
