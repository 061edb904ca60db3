// E-mail (and MM4) to MMS: the header file QUIBIN/DECODE/N.HDR that the
// MMS compiler tamblo reads, the part files in DECODE/N/ beside it, the
// generated SMIL presentation, and the compiled PDU (or an attached
// ready-made MMS, adjusted). The working files live only while one mail is
// handled; Discard removes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mms_encoder/mms_smil.h"
#include "relay/mail/inbound_envelope.h"
#include "relay/mail/mime_extract.h"

namespace relay {

struct MailToMmsSettings {
  std::string decode_dir;       // QUIBIN/DECODE/, ends with "/"
  std::string compiler;         // path of tamblo
  uint32_t compiler_timeout_ms = 300000;
  bool auto_smil = true;        // EMailAutoSmil
  common::SmilSettings smil;    // durations, header, old format
  bool enable_read_receipt = true;
  std::string no_subject;       // MMSNoSubject
  MimeExtractPolicy policy;     // content-type policy and log
  std::function<std::string(std::string_view type)> extension_for;  // GetExtensionForMimeType
  std::function<uint32_t()> new_id;                                 // NextRandomId
  int64_t now = 0;              // seconds since 1970, for a Date an attached MMS lacks
  // ConvertEMailWAVAMR / ConvertEMailBMPJPG: a part file converted into a
  // new file beside it; returns that file's path and sets new_type, or ""
  // when the part stays as it is. Empty: no part is converted.
  std::function<std::string(const std::string& path, std::string_view type, std::string* new_type)> convert;
  bool wav_to_amr = false;      // a mail's own SMIL: src ".wav" becomes ".amr"
  bool bmp_to_jpg = false;      // and ".bmp" becomes ".jpg"
};

// The ids of one composed message.
struct MailMessageIds {
  uint32_t number = 0;      // names N.HDR, N/ and the store file
  std::string store_id;     // "yyyymmdd/hh/XXXXXXXX"
  std::string message_id;   // the mail's, else the store id
};

// The header lines before the parts (lines 1 to 8 of the header file): the
// type, transaction id, version, message id (with the report requests),
// status, one To: per MMS recipient, then for messages the mail's own
// header lines (To, Cc, Bcc, Message-ID, Content-Type,
// Content-Transfer-Encoding and every "X-QUIB..." and "X-ZintMMS-..." line
// left out; Subject decoded; "Subject: " + no_subject when it had none),
// and the application ids.
std::string MailHeaderFileLines(std::string_view mail, const RouterEnvelope& env, const MailMessageIds& ids,
                                const MimeHeaders& top, const MailToMmsSettings& settings);

// The text/plain parts of a composed message, in order, for the SMS
// conversion: UTF-8 text.
struct ComposedText {
  std::string from_line;     // the header file's first "From:" value, or ""
  std::string subject_line;  // its first "Subject:" value (decoded), or ""
  std::vector<std::string> texts;
};

enum class ComposeResult {
  Compiled,            // pdu holds the MMS
  NoMmsRecipients,     // parts made (for SMS), nothing compiled
  HeaderFileFailed,    // the mail must stay
  CompilerNotStarted,  // the mail must stay
  NotCompiled,         // the compiler gave no .MMS
  Unreadable,          // the .MMS is there but cannot be read: the mail must stay
};

struct ComposedMail {
  MailMessageIds ids;
  std::string header_path;  // DECODE/N.HDR
  std::string part_dir;     // DECODE/N/
  std::string header_text;
  std::vector<WrittenPart> parts;
  ComposedText text;
  std::vector<uint8_t> pdu;
};

// Composes the mail: header file, parts, SMIL, then (with MMS recipients)
// the PDU. ids.number and ids.store_id are made by the caller.
ComposeResult ComposeMailAsMms(std::string_view mail, const RouterEnvelope& env,
                               const MailToMmsSettings& settings, ComposedMail& out);

// Removes the working files of a composed mail (header file, part
// directory, compiled .MMS).
void DiscardComposedMail(const ComposedMail& composed);

}  // namespace relay
