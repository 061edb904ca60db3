// E-mail to MMS; see mail_to_mms.h.
#include "relay/mail/mail_to_mms.h"

#include <cstdio>

#include "common/mms_encoder/mms_header_fix.h"
#include "common/strings/log.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "platform/file.h"
#include "platform/process.h"
#include "relay/mail/mms_mime.h"

namespace relay {
namespace {

// The name of the auto-built presentation file, also used as its Content-ID.
constexpr char kSmilName[] = "zintsms.smil";

// True when the field starts with name, ignoring case, directly followed by a colon; for example,
// "subject: hi" matches "Subject", while "Subject : hi" and "Subjects: hi" do not.
bool NameIs(std::string_view field, std::string_view name) {
  return field.size() > name.size() && common::StartsWithNoCase(field, name) && field[name.size()] == ':';
}

// The mail's header fields, continuation lines joined, control bytes out.
std::vector<std::string> Fields(std::string_view mail) {
  std::vector<std::string> fields = UnfoldHeaderFields(mail);
  // Removing control bytes also takes out any CR or LF, so each field can be written as one line.
  for (std::string& field : fields) field = common::WithoutControlChars(field);
  return fields;
}

// A field is copied into the header file when it is not one of the left-out names, not a relay
// envelope or part line, and holds a colon.
bool IsCopiedField(std::string_view field) {
  static const char* const kLeftOut[] = {"To", "Cc", "Bcc", "Message-ID", "Content-Type",
                                         "Content-Transfer-Encoding"};
  for (const char* name : kLeftOut) {
    if (NameIs(field, name)) return false;
  }
  // Envelope lines and part lines are ours: a mail cannot carry them into
  // the message.
  return !common::StartsWithNoCase(field, "X-QUIB") && !common::StartsWithNoCase(field, "X-ZintMMS-") &&
         field.find(':') != std::string_view::npos;
}

std::string ValueOf(std::string_view field) {
  // Takes the text after the first colon; callers pass fields that NameIs matched, so the colon is
  // there. Only spaces are trimmed, and only at the start.
  std::string value(field.substr(field.find(':') + 1));
  size_t begin = value.find_first_not_of(' ');
  return begin == std::string::npos ? std::string() : value.substr(begin);
}

std::string DecodedValue(std::string_view field) {
  std::string value = ValueOf(field);
  // Decoding encoded words can bring control bytes back, so they are stripped after it.
  common::DecodeHeaderTextToUtf8(value);
  return common::WithoutControlChars(value);
}

bool WritePartFile(const std::string& path, std::string_view data) {
  plat::CreateDirectoryPath(path);
  plat::File file;
  // CreateNew fails when the file exists, so an earlier part is never overwritten.
  if (plat::OpenFile(path, plat::Access::Write, plat::Share::ShareNone, plat::Disposition::CreateNew, file) !=
      plat::FileError::Ok) {
    return false;
  }
  const bool ok = file.Write(data.data(), data.size());
  file.Close();
  // A failed write leaves no partial file behind.
  if (!ok) plat::RemoveFile(path);
  return ok;
}

std::string Hex8(uint32_t n) {
  char text[16];
  // Eight upper-case hex digits, zero-padded: 255 gives "000000FF", and 0x1234ABCD gives
  // "1234ABCD".
  std::snprintf(text, sizeof text, "%08X", n);
  return text;
}

void Log(const MailToMmsSettings& settings, const std::string& line) {
  if (settings.policy.log) settings.policy.log(line);
}

}  // namespace

// Builds the header file's text, one CR LF line per field: message type, transaction id, version,
// message id and report flags, status, recipients, the mail's own fields and subject, then the
// application ids.
std::string MailHeaderFileLines(std::string_view mail, const RouterEnvelope& env, const MailMessageIds& ids,
                                const MimeHeaders& top, const MailToMmsSettings& settings) {
  const bool delivery_report = env.kind == InboundMailKind::DeliveryReport;
  const bool read_report = env.kind == InboundMailKind::ReadReport;
  const bool report = delivery_report || read_report;
  std::string text = "X-Mms-Message-Type: ";
  // A delivery report becomes m-delivery-ind, a read report m-read-rec-ind, and anything else
  // m-retrieve-conf.
  text += delivery_report ? "m-delivery-ind" : read_report ? "m-read-rec-ind" : "m-retrieve-conf";
  text += "\r\nX-Mms-Transaction-ID: " + Hex8(ids.number) + "\r\n";
  const bool applic = !env.applic_id.empty() || !env.reply_applic_id.empty() || !env.aux_applic_info.empty();
  // Any application field needs version 1.3; without one, the version is left as "Auto".
  text += applic ? "X-Mms-Mms-Version: 1.3\r\n" : "X-Mms-Mms-Version: Auto\r\n";
  // A read reply is asked for only when the mail requests one and read receipts are enabled.
  const bool read_reply = env.read_reply_requested && settings.enable_read_receipt;
  // The message id: a report carries the id from the envelope, a message asking for a delivery
  // report or read reply gets ids.message_id, and any other message gets the store id.
  if (report) {
    text += "X-Mms-Message-ID: " + common::WithoutControlChars(env.message_id) + "\r\n";
  } else if (env.delivery_report_requested || read_reply) {
    text += "X-Mms-Message-ID: " + common::WithoutControlChars(ids.message_id) + "\r\n";
    if (env.delivery_report_requested) text += "X-Mms-Delivery-Report: Yes\r\n";
    if (read_reply) text += "X-Mms-Read-Reply: Yes\r\n";
  } else {
    text += "X-Mms-Message-ID: " + ids.store_id + "\r\n";
  }
  if (!env.status.empty()) text += "X-Mms-Status: " + common::WithoutControlChars(env.status) + "\r\n";
  if (!env.read_status.empty()) text += "X-Mms-Read-Status: " + common::WithoutControlChars(env.read_status) + "\r\n";
  for (const std::string& to : env.mms_recipients) text += "To: " + common::WithoutControlChars(to) + "\r\n";
  // Reports carry no copied fields and no subject.
  if (!report) {
    bool subject = false;
    for (const std::string& field : Fields(mail)) {
      if (!IsCopiedField(field)) continue;
      // Only the subject is decoded; other copied fields are written as they stand, with control
      // bytes removed.
      if (NameIs(field, "Subject")) {
        subject = true;
        text += "Subject: " + DecodedValue(field) + "\r\n";
      } else {
        text += field + "\r\n";
      }
    }
    // Without a Subject field, the no_subject text is used.
    if (!subject) text += "Subject: " + common::WithoutControlChars(settings.no_subject) + "\r\n";
  }
  // The envelope's application ids win over those in the top MIME headers.
  const std::string applic_id = !env.applic_id.empty() ? env.applic_id : top.application_id;
  const std::string reply_applic_id = !env.reply_applic_id.empty() ? env.reply_applic_id : top.reply_application_id;
  if (!applic_id.empty()) text += "X-Mms-Applic-ID: " + common::WithoutControlChars(applic_id) + "\r\n";
  if (!reply_applic_id.empty()) text += "X-Mms-Reply-Applic-ID: " + common::WithoutControlChars(reply_applic_id) + "\r\n";
  if (!env.aux_applic_info.empty()) text += "X-Mms-Aux-Applic-Info: " + common::WithoutControlChars(env.aux_applic_info) + "\r\n";
  return text;
}

namespace {

// The conversions of the settings on the written parts: a converted part
// takes the new file's name and type (the old file goes); a mail's own SMIL
// names the converted files.
void ConvertParts(const MailToMmsSettings& settings, std::vector<WrittenPart>& parts) {
  for (WrittenPart& part : parts) {
    const std::string path = settings.decode_dir + part.relative_path;
    if (common::EqualsNoCase(part.content_type, "application/smil")) {
      std::string smil;
      // A SMIL part is rewritten only when a conversion that renames sources is on and the file
      // can be read.
      if ((!settings.wav_to_amr && !settings.bmp_to_jpg) || !plat::ReadWholeFile(path, smil)) continue;
      size_t changed = 0;
      if (settings.wav_to_amr) changed += ReplaceInSmilSources(smil, ".wav", ".amr");
      if (settings.bmp_to_jpg) changed += ReplaceInSmilSources(smil, ".bmp", ".jpg");
      // The file is written back only if some source changed.
      if (changed != 0) plat::WriteWholeFileAtomic(path, smil);
      continue;
    }
    if (!settings.convert) continue;
    std::string type;
    const std::string converted = settings.convert(path, part.content_type, &type);
    // An empty result means the part stays as it was.
    if (converted.empty()) continue;
    plat::RemoveFile(path);
    // The part keeps its directory and takes the converted file's name: "0000ABCD/a.wav" converted
    // to ".../a.amr" becomes "0000ABCD/a.amr".
    part.relative_path = part.relative_path.substr(0, part.relative_path.rfind('/') + 1) +
                         converted.substr(converted.rfind('/') + 1);
    part.content_type = type;
  }
}

}  // namespace

// Writes the mail's parts and header file under decode_dir, then gets the PDU either from an
// attached MMS file or by running the compiler on the header file; out.parts, out.text and
// out.header_text fill as it goes.
ComposeResult ComposeMailAsMms(std::string_view mail, const RouterEnvelope& env,
                               const MailToMmsSettings& settings, ComposedMail& out) {
  // The hex message number names the header file, the part directory and the compiler's output.
  const std::string n = Hex8(out.ids.number);
  out.header_path = settings.decode_dir + n + ".HDR";
  out.part_dir = settings.decode_dir + n + "/";
  plat::CreateDirectoryPath(settings.decode_dir);
  const MimeHeaders top = ParseMimeHeaders(mail.substr(0, env.body_offset));
  out.header_text = MailHeaderFileLines(mail, env, out.ids, top, settings);
  const bool report = env.kind == InboundMailKind::DeliveryReport || env.kind == InboundMailKind::ReadReport;

  std::string attached_mms;
  if (!report) {
    MimeHeaders body = top;
    // A mail without a Content-Type is taken as plain text.
    if (body.content_type.empty()) body.content_type = "text/plain";
    const std::string& type = body.content_type;
    // A single-part body is written as one part file only when its resolved type is allowed.
    if (!IsMultipartBody(body, settings.policy)) {
      std::string kept = ResolvePartType(type, PlainPartName(top.name), settings.policy);
      if (settings.policy.allowed && settings.policy.allowed(kept)) {
        std::string data;
        size_t pos = env.body_offset;
        DecodeMimeBody(mail, pos, "", top.transfer_encoding, data);
        // An empty body is written as one space, so the part file is never empty.
        if (data.empty()) data = " ";
        std::string charset = top.charset;
        ConvertTextPart(kept, charset, data);
        const std::string name = "body" + (settings.extension_for ? settings.extension_for(kept) : std::string());
        if (WritePartFile(out.part_dir + name, data)) {
          out.parts.push_back({n + "/" + name, kept, charset, ""});
          if (common::StartsWithNoCase(kept, "text/plain")) out.text.texts.push_back(data);
        }
      }
    } else {
      std::vector<MimePart> parts;
      ExtractMimeParts(mail, env.body_offset, top.boundary, settings.policy, parts);
      // For multipart mail, every extracted part is written, and plain-text parts also feed
      // out.text.
      out.parts = WriteMimeParts(settings.decode_dir, n, parts, settings.extension_for, settings.new_id);
      for (const MimePart& part : parts) {
        if (common::StartsWithNoCase(part.content_type, "text/plain")) out.text.texts.push_back(part.data);
      }
    }
    // When no part was written, the subject alone becomes a plain-text body.
    if (out.parts.empty()) {
      const std::string body = env.subject + "\r\n";
      if (WritePartFile(out.part_dir + "body.txt", body)) {
        out.parts.push_back({n + "/body.txt", "text/plain", "", ""});
        out.text.texts.push_back(body);
      }
    }
    // Conversion runs before the scan below, so the part lines and SMIL see the converted names
    // and types.
    ConvertParts(settings, out.parts);
    bool has_smil = false;
    for (WrittenPart& part : out.parts) {
      // Only the first attached MMS whose file exists is used.
      if (attached_mms.empty() && common::EqualsNoCase(part.content_type, "application/vnd.wap.mms-message") &&
          plat::FileExists(settings.decode_dir + part.relative_path)) {
        attached_mms = settings.decode_dir + part.relative_path;
        Log(settings, "Found MMS message as file attachment");
      }
      if (common::EqualsNoCase(part.content_type, "application/smil")) {
        has_smil = true;
        // The presentation is the message's root: the compiler names it in
        // the start parameter by its Content-ID, so one without takes its
        // file name as its id.
        if (part.content_id.empty()) part.content_id = part.relative_path.substr(part.relative_path.find('/') + 1);
      }
    }
    // The part lines go after the fields, one block per part, with the Content-IDs filled in
    // above.
    for (const WrittenPart& part : out.parts) out.header_text += PartLines(part);
    // A presentation is built only when no MMS is attached, the mail has no SMIL of its own and
    // auto_smil is set; it lists every part written so far.
    if (attached_mms.empty() && !has_smil && settings.auto_smil) {
      std::vector<common::SmilPart> smil_parts;
      for (const WrittenPart& part : out.parts) smil_parts.push_back({part.relative_path, part.content_type});
      common::SmilSettings smil = settings.smil;
      smil.text_by_prefix = true;
      if (WritePartFile(out.part_dir + kSmilName, common::BuildAutoSmil(smil_parts, smil))) {
        WrittenPart part{n + "/" + kSmilName, "application/smil", "utf-8", kSmilName};
        out.header_text += PartLines(part);
        out.parts.push_back(part);
      }
    }
    // From and Subject are read back from the finished header text; the subject there is already
    // decoded, so its value is taken as it stands.
    for (const std::string& field : Fields(out.header_text)) {
      if (out.text.from_line.empty() && NameIs(field, "From")) out.text.from_line = DecodedValue(field);
      if (out.text.subject_line.empty() && NameIs(field, "Subject")) out.text.subject_line = ValueOf(field);
    }
  }

  // The header file is written for reports too, before recipients are checked, so a
  // missing-recipient result still leaves the files for DiscardComposedMail.
  if (!plat::WriteWholeFileAtomic(out.header_path, out.header_text)) {
    Log(settings, "Unable to create " + out.header_path);
    return ComposeResult::HeaderFileFailed;
  }
  if (env.mms_recipients.empty()) return ComposeResult::NoMmsRecipients;

  std::string bytes;
  // An attached MMS is sent as it is, with only its header fixed to m-retrieve-conf and a Date
  // added when needed; the compiler is not run.
  if (!attached_mms.empty()) {
    if (!plat::ReadWholeFile(attached_mms, bytes)) return ComposeResult::NotCompiled;
    out.pdu.assign(bytes.begin(), bytes.end());
    common::MmsHeaderFixNotes notes;
    common::FixMmsHeaderBytes(out.pdu, common::kMmsRetrieveConf, nullptr, false, false, "",
                              static_cast<uint32_t>(settings.now), &notes);
    if (notes.type_changed) common::Log("FixMMSHeader", "Changed MMS Message type to m-retrieve-conf");
    if (notes.date_added) common::Log("FixMMSHeader", "Inserted Date header into MMS file");
    return ComposeResult::Compiled;
  }
  // The compiler gets the header file's path and is expected to write n.MMS beside it; only
  // whether it started is looked at, not its exit status.
  const plat::SpawnResult run =
      plat::RunProcess({settings.compiler, out.header_path}, settings.compiler_timeout_ms, false);
  if (!run.started) {
    Log(settings, "Unable to start " + settings.compiler + " " + out.header_path);
    return ComposeResult::CompilerNotStarted;
  }
  const std::string compiled = settings.decode_dir + n + ".MMS";
  if (!plat::FileExists(compiled)) return ComposeResult::NotCompiled;
  if (!plat::ReadWholeFile(compiled, bytes)) {
    Log(settings, "Unable to open " + compiled);
    return ComposeResult::Unreadable;
  }
  // An empty output file counts as not compiled.
  if (bytes.empty()) return ComposeResult::NotCompiled;
  out.pdu.assign(bytes.begin(), bytes.end());
  return ComposeResult::Compiled;
}

// Removes the header file, the compiled output, the files in the part directory and the directory
// itself.
void DiscardComposedMail(const ComposedMail& composed) {
  // Nothing was composed when no header path was set.
  if (composed.header_path.empty()) return;
  plat::RemoveFile(composed.header_path);
  // Drops the four-character ".HDR" suffix to reach the ".MMS" path beside it.
  const std::string base = composed.header_path.substr(0, composed.header_path.size() - 4);
  plat::RemoveFile(base + ".MMS");
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(composed.part_dir, "*", entries);
  for (const plat::DirEntry& entry : entries) {
    if (!entry.is_dir) plat::RemoveFile(composed.part_dir + entry.name);
  }
  plat::RemoveDirectory(composed.part_dir);
}

}  // namespace relay
