// The mail fuzz properties; see mail_fuzz_check.h.
#include "relay/mail/mail_in_fuzz_check.h"

#include <filesystem>
#include <string_view>
#include <unistd.h>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "platform/file.h"
#include "relay/mail/inbound_envelope.h"
#include "relay/mail/mail_to_mms.h"
#include "relay/mail/mime_extract.h"
#include "relay/mail/pop3_server.h"

namespace relay {
namespace {

// "" when every line of text ends in CR LF and no CR or LF stands alone.
std::string CheckLines(std::string_view text, bool allow_lone_dot_last) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    // A last line without CR LF fails, while empty text passes.
    if (end == std::string_view::npos) return "a line without CR LF";
    const std::string_view line = text.substr(pos, end - pos);
    if (line.find_first_of("\r\n") != std::string_view::npos) return "a lone CR or LF inside a line";
    pos = end + 2;
    // A lone "." is allowed only when allow_lone_dot_last is set and it is the final line, the
    // terminator of a multi-line reply.
    if (line == "." && !(allow_lone_dot_last && pos == text.size())) return "a lone \".\" line inside a message";
  }
  return "";
}

}  // namespace

// Runs the inbound header pass, the MIME split and the header file build on the bytes as a mail,
// and returns the first broken property.
std::string CheckInboundMailOnInput(const uint8_t* data, size_t size) {
  const std::string_view mail(reinterpret_cast<const char*>(data), size);
  EnvelopeSettings settings;
  settings.domain_name = "example.test";
  settings.host_name = "relay.test";
  const RouterEnvelope env = ParseInboundMail(mail, settings);
  // Every later step slices the mail at body_offset, so it must lie within the mail.
  if (env.body_offset > mail.size()) return "body beyond the mail";
  MimeExtractPolicy policy;
  // The policy for the split: only text/ and image/ types are allowed; "jpg" maps to image/jpeg,
  // and any other extension maps to application/ plus the extension.
  policy.allowed = [](std::string_view type) { return type.rfind("text/", 0) == 0 || type.rfind("image/", 0) == 0; };
  policy.type_for_extension = [](std::string_view ext) { return ext == "jpg" ? std::string("image/jpeg") : "application/" + std::string(ext); };
  // The top MIME headers are read from the header block alone.
  const MimeHeaders top = ParseMimeHeaders(mail.substr(0, env.body_offset));
  std::vector<MimePart> parts;
  ExtractMimeParts(mail, env.body_offset, top.boundary, policy, parts);
  if (parts.size() > kMaxMimeParts) return "more parts than the cap";
  MailToMmsSettings compose;
  compose.policy = policy;
  MailMessageIds ids{1, "20260101/00/00000001", "x"};
  std::string header = MailHeaderFileLines(mail, env, ids, top, compose);
  // The header file must consist of CR LF lines with no CR or LF inside them.
  if (!CheckLines(header, false).empty()) return "header file: " + CheckLines(header, false);
  size_t pos = 0;
  while (pos < header.size()) {
    const size_t end = header.find("\r\n", pos);
    // CheckLines has just passed, so every line ends in CR LF and find succeeds here.
    if (common::StartsWithNoCase(std::string_view(header).substr(pos, end - pos), "X-ZintMMS-")) {
      return "an X-ZintMMS- line from the mail";
    }
    pos = end + 2;
  }
  for (const MimePart& part : parts) {
    if (!part.name.empty() && !common::IsPlainFileName(part.name)) return "a part name that is not plain";
    // The path takes the form written part files have, a directory and the part name, with "x" for
    // a part that has no name.
    WrittenPart written{"N/" + (part.name.empty() ? std::string("x") : part.name), part.content_type, part.charset,
                        part.content_id};
    const std::string lines = PartLines(written);
    if (!CheckLines(lines, false).empty()) return "part line: " + CheckLines(lines, false);
  }
  return "";
}

// Writes the input as one SMS request file and one mail file in the queues, logs in, retrieves
// both, then replays the input's lines as commands, checking the line ends of every reply.
std::string CheckPop3OnInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The temporary directory, named by process id, is created once per process and reused for each
  // input.
  static const std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / ("pop3-fuzz-" + std::to_string(getpid()))).string() + "/";
    plat::CreateDirectoryPath(d + "sq/");
    plat::CreateDirectoryPath(d + "mq/");
    return d;
  }();
  // Both files are rewritten on each call, so each run sees the current input.
  plat::WriteWholeFileAtomic(dir + "sq/A.REQ", input);
  plat::WriteWholeFileAtomic(dir + "mq/B.RFC", input);
  Pop3Config config;
  config.mail_domain = "example.test";
  config.peer = "127.0.0.1";
  config.stamp = "<1.2@relay.test>";
  config.disable_full_name_lookup = true;
  // Every user name finds the same account, carol with password pw, which the login below uses.
  config.find_account = [](std::string_view, Pop3Account& out) {
    out = {"carol", "pw", true, ""};
    return quibdll::Lookup::kFound;
  };
  config.sms_queue = [](std::string_view) { return dir + "sq/"; };
  config.mms_queue = [](std::string_view) { return dir + "mq/"; };
  config.recombine = [](const std::string&) {};
  Pop3Session session(config);
  bool ended = false;
  std::string replies = session.Handle("USER carol", ended) + session.Handle("PASS pw", ended);
  // Both messages are retrieved; a reply may end with its lone "." terminator line but may hold no
  // other.
  for (const char* command : {"RETR 1", "RETR 2"}) {
    const std::string reply = session.Handle(command, ended);
    const std::string fault = CheckLines(reply, true);
    if (!fault.empty()) return std::string(command) + ": " + fault;
  }
  // The input's lines as commands (never QUIT: the files stay for the next run).
  size_t pos = 0;
  while (pos < input.size() && !ended) {
    // Lines are split at LF; a CR before it stays in the command.
    size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) end = input.size();
    std::string line(input.substr(pos, end - pos));
    pos = end + 1;
    // The prefixes are matched ignoring case, so any command that starts with QUIT or DELE is
    // skipped.
    if (common::StartsWithNoCase(line, "QUIT") || common::StartsWithNoCase(line, "DELE")) continue;
    const std::string reply = session.Handle(line, ended);
    const std::string fault = CheckLines(reply, true);
    if (!fault.empty()) return "reply to a command: " + fault;
  }
  return "";
}

}  // namespace relay
