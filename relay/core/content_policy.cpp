// Content-type policy; see content_policy.h.
#include "relay/core/content_policy.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "common/mime_names.h"
#include "common/mms_headers.h"
#include "common/strings.h"
#include "common/wsp_codec.h"
#include "libs/pradlo/ini_text.h"
#include "platform/file.h"
#include "relay/core/mms_pdu.h"

namespace relay {
namespace {

// Read from program_dir each time a lookup gets past the built-in tables. When program_dir is
// empty, no file is read and an empty text is parsed.
constexpr char kIniName[] = "QUIBTYPE.INI";

struct Pair {
  std::string_view type;
  std::string_view extension;
};
// Checked first in both lookups. A type here always maps to its extension and back, whatever
// QUIBTYPE.INI says.
constexpr Pair kBuiltIn[] = {{"image/jpeg", ".jpg"},
                             {"image/gif", ".gif"},
                             {"image/vnd.wap.wbmp", ".wbmp"},
                             {"text/plain", ".txt"},
                             {"application/smil", ".smil"}};
// Used only from extension to type: ".jpeg" gives image/jpeg, while image/jpeg still maps back to
// ".jpg".
constexpr Pair kExtensionsOnly[] = {{"image/jpeg", ".jpeg"},
                                    {"application/vnd.oma.drm.message", ".dm"},
                                    {"application/vnd.wap.mms-message", ".mms"},
                                    {"text/vnd.wap.wml", ".wml"}};

// Keeps the text before the first ';' with the spaces and tabs around it trimmed. Example: "
// image/gif ; name=a" gives "image/gif".
std::string_view MediaOnly(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return type;
}

pradlo::IniDocument ReadIni(const ContentTypeFiles& files) {
  std::string text;
  if (!files.program_dir.empty()) plat::ReadWholeFile(files.program_dir + "/" + kIniName, text);
  return pradlo::IniDocument::Parse(text);
}

// The system database: "type ext1 ext2 ..." lines.
template <typename Match>
std::string SearchMimeTypes(const std::string& path, Match match) {
  // Returns type and extension joined by a newline, or "" when the file is unreadable or nothing
  // matches. Lines starting with '#' are skipped. The first word is the type, so a line with only
  // a type never matches.
  std::string text;
  if (path.empty() || !plat::ReadWholeFile(path, text)) return "";
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, ext;
    words >> type;
    while (words >> ext) {
      if (match(type, ext)) return type + "\n" + ext;
    }
  }
  return "";
}

bool IsTokenChar(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  // Printable ASCII except space and the separator characters listed, so a token never carries a
  // '/' or ';'.
  return b > 32 && b < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Walks a WSP multipart body: a leading uintvar count, then for each part a header length and a
// data length, the header, and the data. Nested multiparts recurse below kMaxBlockScanDepth and
// share number and found, so numbering runs on across levels and a hit at any depth stops every
// level.
void ScanParts(const uint8_t* p, const uint8_t* end, size_t depth, BlockList& blocked,
               const std::function<void(const std::string&)>& log, uint32_t& number, bool& found) {
  uint32_t declared = 0;
  if (p < end && !common::DecodeUintvar(p, end, declared)) return;
  size_t parts = 0;
  // parts++ caps the parts read per level at kMaxBodyParts. found ends the loop as soon as any
  // part hits.
  while (p < end && !found && parts++ < kMaxBodyParts) {
    uint32_t hl = 0, dl = 0;
    if (!common::DecodeUintvar(p, end, hl) || !common::DecodeUintvar(p, end, dl) ||
        hl > static_cast<size_t>(end - p) || dl > static_cast<size_t>(end - p) - hl) {
      return;
    }
    const uint8_t* h = p;
    const uint8_t* data = p + hl;
    p = data + dl;
    std::string media;
    // A part with an empty header gets an empty media text, which is still logged and checked.
    if (h < data) common::RenderWspContentType(h, data, &media);
    ++number;
    if (log) log("body part #" + std::to_string(number) + " Content-Type = " + media);
    if (blocked.IsBlockedContentType(media)) {
      found = true;
      return;
    }
    if (common::StartsWithNoCase(media, "application/vnd.wap.multipart.") && depth + 1 < kMaxBlockScanDepth) {
      ScanParts(data, data + dl, depth + 1, blocked, log, number, found);
    }
  }
}

}  // namespace

// The first hit wins, in this order: built-in table, then [MMS Content Types] of QUIBTYPE.INI with
// a non-empty value, then the system file. An empty media text gives "".
std::string GetExtensionForMimeType(std::string_view type, const ContentTypeFiles& files) {
  const std::string_view media = MediaOnly(type);
  if (media.empty()) return "";
  for (const Pair& p : kBuiltIn) {
    if (common::EqualsNoCase(media, p.type)) return std::string(p.extension);
  }
  const pradlo::IniDocument ini = ReadIni(files);
  if (const std::string* ext = ini.Find("MMS Content Types", media); ext != nullptr && !ext->empty()) {
    std::string e = common::BlankControlBytes(ext->substr(0, kMaxIniExtension));
    // The INI value is cut to kMaxIniExtension and its control bytes are blanked. A dot is added
    // when missing, so "png" and ".png" both give ".png".
    return e[0] == '.' ? e : "." + e;
  }
  const std::string hit = SearchMimeTypes(files.mime_types, [&](const std::string& t, const std::string&) {
    return common::EqualsNoCase(t, media);
  });
  // The text after hit's newline is the extension and gets a leading dot.
  return hit.empty() ? "" : "." + hit.substr(hit.find('\n') + 1);
}

std::string GetMimeTypeForExtension(std::string_view extension, const ContentTypeFiles& files) {
  // A value with a slash is taken as a type already and returned unchanged.
  if (extension.find('/') != std::string_view::npos) return std::string(extension);
  std::string dotted = extension.empty() || extension[0] != '.' ? "." + std::string(extension) : std::string(extension);
  for (const Pair& p : kBuiltIn) {
    if (common::EqualsNoCase(dotted, p.extension)) return std::string(p.type);
  }
  for (const Pair& p : kExtensionsOnly) {
    if (common::EqualsNoCase(dotted, p.extension)) return std::string(p.type);
  }
  const pradlo::IniDocument ini = ReadIni(files);
  if (const std::string* type = ini.Find("Extensions", dotted); type != nullptr && !type->empty()) {
    return common::BlankControlBytes(type->substr(0, kMaxIniMimeType));
  }
  const std::string bare = dotted.substr(1);
  if (!bare.empty()) {
    const std::string hit = SearchMimeTypes(files.mime_types, [&](const std::string&, const std::string& e) {
      return common::EqualsNoCase(e, bare);
    });
    if (!hit.empty()) return hit.substr(0, hit.find('\n'));
  }
  // The last fallback keeps only the token characters. Example: ".a b(c)" gives "application/abc",
  // and no token characters at all give "application/octet-stream".
  std::string token;
  for (char c : bare) {
    if (IsTokenChar(c)) token.push_back(c);
  }
  return "application/" + (token.empty() ? std::string("octet-stream") : token);
}

BlockList::BlockList(std::string path, std::function<int64_t()> now) : path_(std::move(path)), now_(std::move(now)) {}

// Rereads the file at most once per kBlockListCheckSeconds, and only when its mtime or size
// changed; a clock that runs backwards forces a check. Entries are the file's words separated by
// any byte up to 32, each cut to kMaxBlockEntry. The list is swapped under the mutex, so a caller
// keeps a whole list.
std::shared_ptr<const std::vector<std::string>> BlockList::Current() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = now_ ? now_()
                           : std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
  if (list_ == nullptr || now - last_check_ > kBlockListCheckSeconds || now < last_check_) {
    last_check_ = now;
    const int64_t mtime = plat::FileMTime(path_);
    const int64_t size = plat::FileSize(path_);
    std::string text;
    // A failed stat or read keeps the previous list. Before the first successful read, list_ stays
    // null and nothing is blocked.
    if (mtime >= 0 && (list_ == nullptr || mtime != mtime_ || size != size_) && plat::ReadWholeFile(path_, text)) {
      auto list = std::make_shared<std::vector<std::string>>();
      size_t pos = 0;
      while (pos < text.size()) {
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= 32) ++pos;
        const size_t start = pos;
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) > 32) ++pos;
        if (pos > start) list->push_back(text.substr(start, std::min(pos - start, kMaxBlockEntry)));
      }
      list_ = std::move(list);
      mtime_ = mtime;
      size_ = size;
    }
  }
  return list_;
}

bool BlockList::IsBlockedContentType(std::string_view type) {
  const std::shared_ptr<const std::vector<std::string>> list = Current();
  if (list == nullptr) return false;
  // The type is cut to the entry length limit, so an overlong type can still match its cut entry.
  const std::string_view media = MediaOnly(type).substr(0, kMaxBlockEntry);
  for (const std::string& entry : *list) {
    if (common::EqualsNoCase(entry, media)) return true;
  }
  return false;
}

bool CheckMMSBlockedContent(const uint8_t* pos, const uint8_t* end, BlockList& blocked,
                            const std::function<void(const std::string&)>& log) {
  common::MmsHeaderText headers;
  common::RenderMmsHeaders(pos, end, {}, headers);
  // A content_type_end of 0 means no Content-Type was found, so nothing is scanned and nothing is
  // blocked.
  if (headers.content_type_end == 0) return false;
  uint32_t number = 0;
  bool found = false;
  ScanParts(pos + headers.content_type_end, end, 0, blocked, log, number, found);
  return found;
}

// A blocked type is refused even when it is built in or listed, and smtp_allow_all decides only
// the types in neither. Unlike GetExtensionForMimeType, a listed key with an empty value counts as
// allowed.
bool IsAllowedMmsContentType(std::string_view type, BlockList& blocked, const ContentTypeFiles& files,
                             bool smtp_allow_all) {
  const std::string_view media = MediaOnly(type);
  if (media.empty() || blocked.IsBlockedContentType(media)) return false;
  for (const Pair& p : kBuiltIn) {
    if (common::EqualsNoCase(media, p.type)) return true;
  }
  if (ReadIni(files).Find("MMS Content Types", media) != nullptr) return true;
  return smtp_allow_all;
}

}  // namespace relay
