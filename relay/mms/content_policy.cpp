// Content-type policy; see content_policy.h.
#include "relay/mms/content_policy.h"

#include <algorithm>
#include <chrono>

#include "common/mime/mime_names.h"
#include "common/mime/mime_types.h"
#include "common/mime/mms_headers.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/mms/mms_pdu.h"

namespace relay {
namespace {

// This file is read afresh on every lookup that reaches it; nothing from it is cached.
constexpr char kIniName[] = "QUIBTYPE.INI";

// Drops the parameters after ";" and the blanks and tabs around the type, so " image/jpeg ; q=1"
// gives "image/jpeg". The result views the caller's text.
std::string_view MediaOnly(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return type;
}

// An empty program_dir skips the read. A "/" is inserted only when the directory does not already
// end with one.
pradlo::IniDocument ReadIni(const ContentTypeFiles& files) {
  std::string text;
  if (!files.program_dir.empty()) {
    const bool slash = files.program_dir.back() == '/';
    plat::ReadWholeFile(files.program_dir + (slash ? "" : "/") + kIniName, text);
  }
  return pradlo::IniDocument::Parse(text);
}

// Walks a WSP multipart. A leading uintvar count comes first, then each part as header length,
// data length, header bytes and data. The loop runs until the bytes end, a blocked part is found,
// or kMaxBodyParts parts are seen. number counts parts across every nesting level, and found stops
// every level.
void ScanParts(const uint8_t* p, const uint8_t* end, size_t depth, BlockList& blocked,
               const std::function<void(const std::string&)>& log, uint32_t& number, bool& found) {
  uint32_t declared = 0;
  // An empty body reads nothing. A count that cannot be decoded ends the scan with nothing found.
  if (p < end && !common::DecodeUintvar(p, end, declared)) return;
  size_t parts = 0;
  while (p < end && !found && parts++ < kMaxBodyParts) {
    uint32_t hl = 0, dl = 0;
    // The data length is compared against what is left after the header, so p + hl + dl never
    // passes end. With 10 bytes left, hl 4 and dl 7 are refused because 7 > 6.
    if (!common::DecodeUintvar(p, end, hl) || !common::DecodeUintvar(p, end, dl) ||
        hl > static_cast<size_t>(end - p) || dl > static_cast<size_t>(end - p) - hl) {
      return;
    }
    const uint8_t* h = p;
    const uint8_t* data = p + hl;
    p = data + dl;
    std::string media;
    // An empty header block leaves media empty; it is still numbered, logged and checked.
    if (h < data) common::RenderWspContentType(h, data, &media);
    ++number;
    if (log) log("body part #" + std::to_string(number) + " Content-Type = " + media);
    if (blocked.IsBlockedContentType(media)) {
      found = true;
      return;
    }
    // Recursion runs only while depth + 1 < kMaxBlockScanDepth. Depths 0 to 7 are scanned, and a
    // deeper multipart is logged but not opened.
    if (common::StartsWithNoCase(media, "application/vnd.wap.multipart.") && depth + 1 < kMaxBlockScanDepth) {
      ScanParts(data, data + dl, depth + 1, blocked, log, number, found);
    }
  }
}

}  // namespace

// Only program_dir is filled; mime_types keeps its default path.
ContentTypeFiles InstalledContentTypeFiles() {
  ContentTypeFiles files;
  files.program_dir = pradlo::GetRealProgramDirectory();
  return files;
}

std::string GetExtensionForMimeType(std::string_view type, const ContentTypeFiles& files) {
  const std::string_view media = MediaOnly(type);
  if (media.empty()) return "";
  // Built-ins are checked first, so QUIBTYPE.INI cannot change the extension of a built-in type.
  for (const common::MediaTypePair& p : common::kBuiltInMediaTypes) {
    if (common::EqualsNoCase(media, p.type)) return std::string(p.extension);
  }
  const pradlo::IniDocument ini = ReadIni(files);
  // An INI value is used only when it is not empty. It is clipped to kMaxIniExtension bytes with
  // control bytes blanked, and a dot is added when missing, so "thg" becomes ".thg".
  if (const std::string* ext = ini.Find("MMS Content Types", media); ext != nullptr && !ext->empty()) {
    std::string e = common::BlankControlBytes(ext->substr(0, kMaxIniExtension));
    return e[0] == '.' ? e : "." + e;
  }
  const std::string ext = common::MimeTypesFileExtension(files.mime_types, media);
  return ext.empty() ? "" : "." + ext;
}

std::string GetMimeTypeForExtension(std::string_view extension, const ContentTypeFiles& files) {
  // The common helper fixes the lookup order. The lambda supplies the [Extensions] step, reading
  // QUIBTYPE.INI only when the helper asks, with the extension in dotted form as the key.
  return common::GetMimeTypeForExtension(
      extension,
      [&](const std::string& dotted) {
        const pradlo::IniDocument ini = ReadIni(files);
        const std::string* type = ini.Find("Extensions", dotted);
        return type != nullptr ? *type : std::string();
      },
      files.mime_types);
}

BlockList::BlockList(std::string path, std::function<int64_t()> now) : path_(std::move(path)), now_(std::move(now)) {}

// Returns a shared snapshot, so a caller keeps iterating its list while a reload replaces list_.
// Without now_, the steady clock in seconds is used. A clock that goes back (now < last_check_)
// also forces a check.
std::shared_ptr<const std::vector<std::string>> BlockList::Current() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = now_ ? now_()
                           : std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
  // A missing file is looked for again on the same schedule as a present
  // one is checked for changes: not on every part of every message.
  if (!checked_ || now - last_check_ > kBlockListCheckSeconds || now < last_check_) {
    checked_ = true;
    last_check_ = now;
    const int64_t mtime = plat::FileMTime(path_);
    const int64_t size = plat::FileSize(path_);
    std::string text;
    // A reload happens only when the file's time is known, and either no list is loaded yet or the
    // time or size changed, and the read succeeds. Otherwise the last list stays in force, even
    // after the file is removed.
    if (mtime >= 0 && (list_ == nullptr || mtime != mtime_ || size != size_) && plat::ReadWholeFile(path_, text)) {
      auto list = std::make_shared<std::vector<std::string>>();
      size_t pos = 0;
      // Entries are runs of bytes above 32, so blanks, tabs, CR and LF all separate them. Each
      // entry is clipped to kMaxBlockEntry bytes.
      while (pos < text.size()) {
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= 32) ++pos;
        const size_t start = pos;
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) > 32) ++pos;
        if (pos > start) list->push_back(text.substr(start, std::min(pos - start, kMaxBlockEntry)));
      }
      list_ = std::move(list);
      // mtime_ and size_ change only together with a successful load, so a changed file that fails
      // to read is tried again at the next check.
      mtime_ = mtime;
      size_ = size;
    }
  }
  return list_;
}

bool BlockList::IsBlockedContentType(std::string_view type) {
  const std::shared_ptr<const std::vector<std::string>> list = Current();
  // A null list means no list was ever loaded, and nothing is blocked.
  if (list == nullptr) return false;
  // The type is clipped to the same length as the entries, so an over-long type can still equal a
  // clipped entry.
  const std::string_view media = MediaOnly(type).substr(0, kMaxBlockEntry);
  for (const std::string& entry : *list) {
    if (common::EqualsNoCase(entry, media)) return true;
  }
  return false;
}

void LogBlockScanLine(const std::string& line) { DebugLog("CheckMMSBlockedContent", line.c_str()); }

bool CheckMMSBlockedContent(const uint8_t* pos, const uint8_t* end, BlockList& blocked, const BlockScanLog& log) {
  common::MmsHeaderText headers;
  // The headers are rendered only to learn where the message's Content-Type ends; the body scan
  // starts there. A zero end returns false without scanning.
  common::RenderMmsHeaders(pos, end, {}, headers);
  if (headers.content_type_end == 0) return false;
  uint32_t number = 0;
  bool found = false;
  ScanParts(pos + headers.content_type_end, end, 0, blocked, log, number, found);
  return found;
}

bool IsAllowedMmsContentType(std::string_view type, BlockList& blocked, const ContentTypeFiles& files,
                             bool smtp_allow_all) {
  const std::string_view media = MediaOnly(type);
  // The block list is checked before anything that allows a type, so a blocked type is refused
  // even when it is in QUIBTYPE.INI or smtp_allow_all is set.
  if (media.empty() || blocked.IsBlockedContentType(media)) return false;
  // A multipart is a container of parts, never a part itself.
  if (common::StartsWithNoCase(media, "multipart/")) return false;
  for (const common::MediaTypePair& p : common::kBuiltInMediaTypes) {
    if (common::EqualsNoCase(media, p.type)) return true;
  }
  // Here the presence of the key is enough, even with an empty value. GetExtensionForMimeType, by
  // contrast, needs a value.
  if (ReadIni(files).Find("MMS Content Types", media) != nullptr) return true;
  return smtp_allow_all;
}

}  // namespace relay
