// Received MMS into the header file and part files; see mms_parse_in.h.
#include "gateway/inbound/mms_parse_in.h"

#include <cstdio>

#include "common/mime/mime_names.h"
#include "common/mime/mime_types.h"
#include "common/mime/mms_body.h"
#include "common/mime/mms_headers.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/unique_id.h"
#include "gateway/inbound/mms_routing.h"
#include "platform/file.h"

namespace gw {

namespace {

constexpr char kTag[] = "ParseInboundMMS";
constexpr uint8_t kFieldContentLocation = 0x83;
constexpr uint8_t kFieldContentType = 0x84;
constexpr uint8_t kFieldFrom = 0x89;
constexpr uint8_t kFieldMessageType = 0x8C;
constexpr uint8_t kFieldMmsVersion = 0x8D;
constexpr uint8_t kFieldTo = 0x97;
constexpr uint8_t kFieldTransactionId = 0x98;
constexpr uint8_t kMRetrieveConf = 0x84;

// The built-in extensions first, then the system's MIME database.
std::string PartExtension(std::string_view content_type) {
  // Built-in extensions already come with their dot; only the system database's answer gets a dot
  // added below.
  std::string extension = common::GetExtensionForContentType(content_type);
  if (!extension.empty()) return extension;
  // The media type is the text before any parameters, with trailing blanks trimmed: "image/png;
  // name=a.png" gives "image/png".
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  if (media.empty()) return "";
  extension = common::MimeTypesFileExtension(common::kSystemMimeTypes, media);
  return extension.empty() ? "" : "." + extension;
}

// Bounds the name search in ReservePartDirectory, so a long run of clashes ends in failure instead
// of looping on.
constexpr int kMaxNameAttempts = 1000;

// Removes what one attempt wrote, so that a retry starts clean.
void RemoveWritten(const std::string& dir, const std::vector<std::string>& files) {
  // Only the files listed in files are removed, then the part directory itself.
  for (const std::string& name : files) plat::RemoveFile(dir + name);
  plat::RemoveDirectory(dir);
}

// Claims a new message name by creating its part directory; the header
// file "<id>.hdr" appears only once the parts are written.
bool ReservePartDirectory(const std::string& root, std::string& id) {
  plat::CreateDirectoryPath(root);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    id = UniqueFileName("", "", NextUniqueId(), "");
    // A message without parts keeps its header but loses its directory, so the header is checked
    // too; otherwise a new message could reuse that name.
    if (plat::FileExists(root + id + ".hdr")) continue;
    const plat::FileError made = plat::CreateNewDirectory(root + id);
    // Exists means this name is already taken, so the next id is tried; any other error ends the
    // search at once.
    if (made == plat::FileError::Ok) return true;
    if (made != plat::FileError::Exists) return false;
  }
  return false;
}

// The part's file name, with the Content-ID taken as the name when there
// is none and it is a plain file name as it stands.
std::string ChoosePartName(common::MmsPart part, const std::string& content_id) {
  // part is a copy, so setting its name here leaves the caller's decoded part unchanged.
  if (part.name.empty() && common::IsPlainFileName(content_id)) part.name = content_id;
  return common::PartFileName(part, PartExtension);
}

// Creates the part's file under a free name: the name, its numbered
// variants, then "unk<n>" with the extension; never over an existing file.
bool WritePartFile(const std::string& dir, const common::MmsPart& part, std::string& name) {
  // A taken name for which MakeUniqueFileName finds no free numbered variant falls back to "unk"
  // plus the part number, e.g. "unk3" with the content type's extension.
  if (plat::FileExists(dir + name) && common::MakeUniqueFileName(dir + name) == dir + name) {
    name = "unk" + std::to_string(part.number) + PartExtension(part.content_type);
  }
  plat::File file;
  if (common::CreateUniqueFile(dir, name, file) != plat::FileError::Ok) return false;
  // An empty part still gets an empty file. A failed write removes its own half-written file,
  // because the caller's cleanup knows only the names already pushed to written.
  if (!part.data.empty() && !file.Write(part.data.data(), part.data.size())) {
    file.Close();
    plat::RemoveFile(dir + name);
    return false;
  }
  file.Close();
  return true;
}

}  // namespace

bool MmsHeaderBlock::Append(std::span<const uint8_t> octets) {
  // Written as a subtraction so the sum cannot overflow; bytes_ never exceeds the limit, so it
  // cannot underflow either. With 2040 octets held, an 8-octet field fits and a 9-octet one is
  // refused.
  if (octets.size() > kMaxMmsHeaderBlock - bytes_.size()) return false;
  bytes_.insert(bytes_.end(), octets.begin(), octets.end());
  return true;
}

bool MmsHeaderBlock::AppendText(uint8_t field, const std::string& text) {
  // NULs inside the text are dropped, so the terminating NUL is the only one: "a\0b" becomes
  // 'a','b',0.
  std::vector<uint8_t> octets{field};
  for (char c : text) {
    if (c != '\0') octets.push_back(static_cast<uint8_t>(c));
  }
  octets.push_back(0);
  return Append(octets);
}

bool MmsHeaderBlock::CopyField(const InboundMms& mms, uint8_t field, bool from_notification_first) {
  std::vector<uint8_t> found;
  std::span<const uint8_t> first = from_notification_first ? mms.notification : mms.message;
  std::span<const uint8_t> second = from_notification_first ? mms.message : mms.notification;
  if (!common::FindMmsHeader(first, field, found) && !common::FindMmsHeader(second, field, found)) {
    return false;
  }
  return Append(found);
}

bool FindInboundMmsField(const InboundMms& mms, uint8_t field, std::vector<uint8_t>& out) {
  return common::FindMmsHeader(mms.message, field, out) || common::FindMmsHeader(mms.notification, field, out);
}

std::vector<uint8_t> BuildInboundHeaderBlock(const std::string& to, const InboundMms& mms) {
  MmsHeaderBlock block;
  // The block is still empty here, so this Append always fits, and the block always opens with a
  // Message-type field.
  if (!block.CopyField(mms, kFieldMessageType)) {
    const uint8_t retrieve_conf[] = {kFieldMessageType, kMRetrieveConf};
    block.Append(retrieve_conf);
  }
  // Fields go in order of priority: a field that no longer fits in kMaxMmsHeaderBlock is dropped
  // without notice, so these come before the bulk loop.
  block.CopyField(mms, kFieldTransactionId);
  block.CopyField(mms, kFieldMmsVersion);
  if (!to.empty()) block.AppendText(kFieldTo, to);
  block.CopyField(mms, kFieldFrom);
  for (unsigned field = 0x81; field <= 0xBF; ++field) {
    // Each field is copied once. To is skipped only when the caller gives one; with an empty to,
    // the PDUs' own To comes through this loop. Content-location is never copied.
    if (field == kFieldContentLocation || field == kFieldContentType || field == kFieldFrom ||
        field == kFieldMessageType || field == kFieldMmsVersion || field == kFieldTransactionId ||
        (field == kFieldTo && !to.empty())) {
      continue;
    }
    block.CopyField(mms, static_cast<uint8_t>(field));
  }
  // Content-type goes after every other field, as the binary MMS header format requires.
  block.CopyField(mms, kFieldContentType);
  return block.bytes();
}

bool ParseInboundMMS(const std::string& to, const InboundMms& mms, std::string* header_path) {
  const std::string root = GetMmsInDirectory();
  std::string id;
  if (!ReservePartDirectory(root, id)) {
    DebugLogF(kTag, "Error creating a message directory in %s", root.c_str());
    return false;
  }
  const std::string header = root + id + ".hdr";
  const std::string dir = root + id + "/";

  const std::vector<uint8_t> block = BuildInboundHeaderBlock(to, mms);
  common::MmsHeaderOptions options;
  options.lower_case_content_type = true;
  common::MmsHeaderText headers;
  // Rendering uses the same options as the body decode below, so content types in the header file
  // and in part lines are lower case.
  common::RenderMmsHeaders(block.data(), block.data() + block.size(), options, headers);
  std::string text;
  for (const std::string& line : headers.lines) text += line + "\r\n";

  std::vector<std::string> written;
  // A notification without a retrieved message still gets a header file, but no part files.
  if (!mms.message.empty()) {
    common::MmsPdu pdu;
    common::DecodeMmsPdu(mms.message.data(), mms.message.data() + mms.message.size(), options, pdu,
                         common::WspContentTypeName);
    for (const common::MmsPart& part : pdu.parts) {
      const unsigned n = part.number;
      // Control bytes are blanked before these values reach the log, or, for content_id, a
      // header-file line, so they cannot split a line.
      std::string content_id = common::BlankControlBytes(part.content_id);
      common::StripQuotes(content_id);
      const std::string name_parameter = common::BlankControlBytes(part.name_parameter);
      const std::string content_location = common::BlankControlBytes(part.content_location);
      if (!name_parameter.empty()) DebugLogF(kTag, "body part #%u name = %s", n, name_parameter.c_str());
      if (!part.charset.empty()) DebugLogF(kTag, "body part #%u charset = %s", n, part.charset.c_str());
      DebugLogF(kTag, "body part #%u Content-type = %s", n, part.content_type.c_str());
      if (!content_location.empty()) {
        DebugLogF(kTag, "body part #%u Content-location = %s", n, content_location.c_str());
      }
      if (!content_id.empty()) DebugLogF(kTag, "body part #%u Content-id = %s", n, content_id.c_str());
      std::string name = ChoosePartName(part, content_id);
      if (!WritePartFile(dir, part, name)) {
        DebugLogF(kTag, "Error creating part file %s%s", dir.c_str(), name.c_str());
        // The header file is not yet published, so removing the parts leaves nothing of this
        // message behind.
        RemoveWritten(dir, written);
        return false;
      }
      written.push_back(name);
      // For id "0000002A", name "a.txt", type "text/plain" and charset "utf-8", this gives
      // "X-ZintMMS-Content-Location: 0000002A/a.txt;text/plain;charset=utf-8".
      std::string location = "X-ZintMMS-Content-Location: " + id + "/" + name;
      if (!part.content_type.empty()) location += ";" + part.content_type;
      if (!part.charset.empty()) location += ";charset=" + part.charset;
      text += location + "\r\n";
      // A Content-ID that became the file name is not repeated, unless a numbered or "unk" name
      // replaced it.
      if (!content_id.empty() && !common::EqualsNoCase(content_id, name)) {
        text += "X-ZintMMS-Content-ID: " + content_id + "\r\n";
      }
      for (const std::string& x : part.x_headers) text += "X-ZintMMS-Content-Header: " + x + "\r\n";
    }
  }
  // An empty part directory is removed; ReservePartDirectory's header check keeps its name from
  // being reused.
  if (written.empty()) plat::RemoveDirectory(dir);
  // The header file is published only after every part exists, so each of its part lines names a
  // file already written.
  if (plat::PublishFile(root, id + ".hdr", text) != plat::FileError::Ok) {
    DebugLogF(kTag, "Error writing %s", header.c_str());
    RemoveWritten(dir, written);
    return false;
  }
  // header_path is set before the callback runs.
  if (header_path != nullptr) *header_path = header;
  ExecReceiveMMSCallback(header);
  return true;
}

}  // namespace gw
