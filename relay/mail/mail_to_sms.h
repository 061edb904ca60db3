// E-mail to SMS: the text of a mail for its "SMS:" recipients (template
// over sender, subject and the text parts), its coding (GSM 7-bit or
// UCS-2), its segments, and the [SMS] request files in the gateway's relay
// queue, with the bookkeeping of each file written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/mail/inbound_envelope.h"
#include "relay/mail/mail_to_mms.h"

namespace relay {

struct MailToSmsSettings {
  std::string text_template = "@@FromAddress@@ /@@Subject@@ /@@Text@@";  // SMSEMailTemplate
  uint32_t per_email = 1;          // SMSPerEMail; 0 counts as 1
  bool text_only = false;          // EMailSMSTextOnly
  bool send_long_as_is = false;    // SendLongMessagesAsIs
  bool separate_user_queues = false;
  bool concat_ref_16bit = false;
};

// The settings as the relay has them now (template and segment count read
// per mail).
MailToSmsSettings CurrentMailToSmsSettings();

// The message text: the template with its placeholders filled, line breaks
// of the text parts as single blanks; literal "\r" and "\n" of the result
// as CR and LF.
std::string MailSmsText(const ComposedText& text, const MailToSmsSettings& settings);

// The request file texts of one recipient's message, in segment order.
// reference: the concatenation reference of the segments.
std::vector<std::string> MailSmsFiles(std::string_view text, std::string_view recipient,
                                      const RouterEnvelope& env, const MailToSmsSettings& settings,
                                      uint8_t reference);

// Writes the files of every SMS recipient and does their bookkeeping; a
// file that cannot be written is logged and its bookkeeping skipped. An SMS
// account's mail that the SMTP server did not count (env.quota_counted) is
// counted here, one message a recipient before its files are written; a
// recipient over the account's limit gets no SMS and no charge.
void SendMailAsSms(const RouterEnvelope& env, const ComposedText& text, const MailToSmsSettings& settings);

}  // namespace relay
