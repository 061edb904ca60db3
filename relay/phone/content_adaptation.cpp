// Content adaptation for handsets.
#include "relay/phone/content_adaptation.h"

#include <cctype>
#include <cstdio>
#include <span>

#include "common/files/directory_tree.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/settings.h"
#include "relay/core/unique_names.h"
#include "relay/mms/media_converters.h"
#include "relay/mms/mms_pdu.h"
#include "relay/phone/uaprof.h"

namespace relay {
namespace {

constexpr char kMessageTag[] = "ConvertMMSFileForUAProf";
constexpr char kFileTag[] = "ConvertWAPContentFileForUAProf";
constexpr char kSmilTag[] = "SMILUpdate";
// Each part of the parsed header starts with a line under this key, holding "name;type" with the
// name relative to TEMP/.
constexpr char kLocation[] = "X-ZintMMS-Content-Location:";
// File names longer than this many characters are renamed "att<number>" plus their extension by
// ShortenedPartName.
constexpr size_t kMaxShortName = 16;
// Caps how much of an element's name UpdateSmil copies to build its closing tag.
constexpr size_t kMaxElementName = 100;
// 300000 ms, five minutes, for the tamblo run that rebuilds the message.
constexpr uint32_t kTambloTimeoutMs = 300000;

// What adaptation takes from a profile and the request.
struct Limits {
  uint32_t width = 0, height = 0;
  uint32_t max_message_size = 0;
  bool colour = true;
  std::vector<std::string> accept;
};

// False without reading anything when the path is empty, the file is empty or missing (size not
// above zero), or it is larger than kMaxUaProfBytes.
bool ReadProfile(const std::string& path, std::string& doc) {
  if (path.empty()) return false;
  const int64_t size = plat::FileSize(path);
  if (size <= 0 || size > static_cast<int64_t>(kMaxUaProfBytes)) return false;
  return plat::ReadWholeFile(path, doc);
}

// The extension swapped or appended: "dir/pic.png" with ".jpg" gives "dir/pic.jpg", while
// "dir.x/pic" gives "dir.x/pic.jpg", since a dot before the last slash belongs to a directory.
std::string ReplaceExtension(std::string_view name, std::string_view extension) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::string(name) + std::string(extension);
  }
  return std::string(name.substr(0, dot)) + std::string(extension);
}

// "dir/a.gif" gives "a.gif"; a name without a slash comes back whole.
std::string FileNameOf(std::string_view name) {
  const size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool StartsType(std::string_view type, std::string_view prefix) {
  return common::StartsWithNoCase(type, prefix);
}

// number tells which rule dropped the part, so each drop can be traced to one place in the code.
void LogDrop(const char* tag, int number, std::string_view type, std::string_view name) {
  DebugLogF(tag, "(%d) Content type %s not supported, file %s not sent", number,
            std::string(type).c_str(), std::string(name).c_str());
}

// One part (or file) as adaptation decides about it.
struct Part {
  std::string name;  // relative to TEMP/: "<dir>/<file>"
  std::string type;
  size_t line_start = 0, line_end = 0;  // its lines in the header text
  bool dropped = false;
  bool converted = false;
  std::string new_name, new_type;
};

// Converts an image into a file beside it; true when the output exists.
// The output goes to a work name first, so a conversion onto the same name
// can never pass for one that failed.
bool ConvertImageTo(const std::string& root, const Part& part, const std::string& target_name,
                    std::string_view target_type, bool colour, uint32_t width, uint32_t height) {
  // The zero-size check treats an empty output as a failed conversion, and RenameReplace
  // overwrites any file already at target_name, including the part's own file when the names are
  // equal.
  const std::string work = root + target_name + ".conv";
  plat::RemoveFile(work);
  ConvertImage(root + part.name, part.type, work, target_type, colour, width, height);
  if (GetFileSizeByName(work) == 0) {
    plat::RemoveFile(work);
    return false;
  }
  return plat::RenameReplace(work, root + target_name);
}

// alternatives[0] is the same format under another type name, so choosing it is only a relabel and
// failures[0] is never read.
struct AudioRow {
  const char* type;
  const char* alternatives[3];
  int failures[3];  // drop message of a failed conversion to alternatives[1], [2]
};
constexpr AudioRow kAudioRows[] = {
    {"audio/wav", {"audio/x-wav", "audio/amr", "audio/x-amr"}, {0, 5, 6}},
    {"audio/x-wav", {"audio/wav", "audio/amr", "audio/x-amr"}, {0, 7, 8}},
    {"audio/amr", {"audio/x-amr", "audio/wav", "audio/x-wav"}, {0, 9, 10}},
    {"audio/x-amr", {"audio/amr", "audio/wav", "audio/x-wav"}, {0, 11, 12}},
};

bool IsAmrType(std::string_view type) {
  return common::EqualsNoCase(type, "audio/amr") || common::EqualsNoCase(type, "audio/x-amr");
}

// The audio rule of one part; drop_messages false for single files (nothing
// is dropped there). Sets converted/new_* or dropped.
void AdaptAudio(const std::string& root, Part& part, const Limits& limits, const char* tag,
                bool may_drop) {
  if (IsContentTypeAccepted(part.type, limits.accept)) return;
  for (const AudioRow& row : kAudioRows) {
    if (!common::EqualsNoCase(part.type, row.type)) continue;
    for (int i = 0; i < 3; ++i) {
      const std::string_view alternative = row.alternatives[i];
      if (!IsContentTypeAccepted(alternative, limits.accept)) continue;
      // The first alternative needs no conversion: the file and name stay and only the type
      // changes.
      if (i == 0) {
        part.converted = true;
        part.new_name = part.name;
        part.new_type = std::string(alternative);
      } else {
        // The table pairs each WAV type with AMR ones and the reverse, so the target family alone
        // picks the converter's direction.
        const bool to_amr = IsAmrType(alternative);
        const std::string target = ReplaceExtension(part.name, to_amr ? ".amr" : ".wav");
        const std::string work = root + target + ".conv";
        plat::RemoveFile(work);
        if (to_amr) {
          ConvertWAVtoAMR(root + part.name, work);
        } else {
          ConvertAMRtoWAV(root + part.name, work);
        }
        if (GetFileSizeByName(work) == 0 || !plat::RenameReplace(work, root + target)) {
          plat::RemoveFile(work);
          if (may_drop) {
            LogDrop(tag, row.failures[i], part.type, part.name);
            part.dropped = true;
          }
          return;
        }
        part.converted = true;
        part.new_name = target;
        part.new_type = std::string(alternative);
      }
      DebugLogF(tag, "Audio file %s content type %s not supported, converted to %s",
                FileNameOf(part.name).c_str(), part.type.c_str(), part.new_type.c_str());
      return;
    }
    // A known audio type with no accepted alternative stays as it is and is not dropped.
    return;  // no alternative accepted: unchanged
  }
  if (may_drop) {
    LogDrop(tag, 13, part.type, part.name);
    part.dropped = true;
  }
}

// The calendar rule; false when the type is not a calendar type.
bool AdaptCalendar(Part& part, const Limits& limits, const char* tag, bool may_drop) {
  struct Row {
    const char* type;
    const char* other;
    int failure;
  };
  static constexpr Row kRows[] = {{"text/x-vCalendar", "text/calendar", 14},
                                  {"text/calendar", "text/x-vCalendar", 15}};
  for (const Row& row : kRows) {
    if (!common::EqualsNoCase(part.type, row.type)) continue;
    if (IsContentTypeAccepted(part.type, limits.accept)) return true;
    if (IsContentTypeAccepted(row.other, limits.accept)) {
      part.converted = true;
      part.new_name = part.name;
      part.new_type = row.other;
      DebugLogF(tag, "Calendar file %s content type %s not supported, converted to %s",
                FileNameOf(part.name).c_str(), part.type.c_str(), row.other);
    } else if (may_drop) {
      LogDrop(tag, row.failure, part.type, part.name);
      part.dropped = true;
    }
    return true;
  }
  return false;
}

struct ImageTarget {
  const char* type;
  const char* extension;  // null: the name stays
};

// The image rules of a message part.
void AdaptMessageImage(const std::string& root, Part& part, const Limits& limits) {
  const bool accepted = IsContentTypeAccepted(part.type, limits.accept);
  if (limits.width != 0 && limits.height != 0) {
    uint32_t w = 0, h = 0;
    GetImageAttributes(root + part.name, part.type, w, h);
    DebugLogF(kMessageTag, "%s Image attributes %u x %u", part.name.c_str(), w, h);
    if (w > limits.width || h > limits.height) {
      std::string target_type, target_name;
      const bool gif = common::EqualsNoCase(part.type, "image/gif");
      const ImageTarget targets[] = {{"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"image/png", ".png"}};
      // A GIF stays a GIF when GIF is accepted; otherwise the first accepted of JPEG, GIF and PNG
      // is chosen, and the part's own type only when none of those is accepted.
      if (gif && IsContentTypeAccepted("image/gif", limits.accept)) {
        target_type = "image/gif";
        target_name = ReplaceExtension(part.name, ".gif");
      } else {
        for (const ImageTarget& t : targets) {
          if (IsContentTypeAccepted(t.type, limits.accept)) {
            target_type = t.type;
            target_name = ReplaceExtension(part.name, t.extension);
            break;
          }
        }
        if (target_type.empty() && accepted) {
          target_type = part.type;
          target_name = part.name;
        }
      }
      if (target_type.empty()) {
        LogDrop(kMessageTag, 2, part.type, part.name);
        part.dropped = true;
        return;
      }
      if (ConvertImageTo(root, part, target_name, target_type, limits.colour, limits.width,
                         limits.height)) {
        part.converted = true;
        part.new_name = target_name;
        part.new_type = target_type;
        DebugLogF(kMessageTag, "Image %s too large (%ux%u), resized to fit in %ux%u",
                  FileNameOf(part.name).c_str(), w, h, limits.width, limits.height);
        return;
      }
      // A failed resize of an accepted type keeps the original and falls through to the type
      // stage.
      if (!accepted) {
        LogDrop(kMessageTag, 1, part.type, part.name);
        part.dropped = true;
        return;
      }
    }
  }
  // A colour handset that accepts the type needs nothing more; a monochrome one gets a conversion
  // even for an accepted type.
  if (limits.colour && accepted) return;
  const ImageTarget targets[] = {{"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"image/png", ".png"}};
  for (const ImageTarget& t : targets) {
    if (!IsContentTypeAccepted(t.type, limits.accept)) continue;
    const std::string target_name = ReplaceExtension(part.name, t.extension);
    // This stage passes true for colour and 0, 0 for the size, not the profile's values.
    if (ConvertImageTo(root, part, target_name, t.type, true, 0, 0)) {
      part.converted = true;
      part.new_name = target_name;
      part.new_type = t.type;
      DebugLogF(kMessageTag, "Image %s content type %s not supported, converted to %s",
                FileNameOf(part.name).c_str(), part.type.c_str(), t.type);
    } else if (!accepted) {
      LogDrop(kMessageTag, 3, part.type, part.name);
      part.dropped = true;
    }
    return;
  }
  if (!accepted) {
    LogDrop(kMessageTag, 4, part.type, part.name);
    part.dropped = true;
  }
}

// Reads "name;type" after the line's key: each up to ";" or a control
// character, trailing blanks removed.
void ReadLocation(std::string_view value, std::string& name, std::string& type) {
  auto field = [&](size_t& pos, size_t limit) {
    std::string out;
    while (pos < value.size() && value[pos] != ';' && static_cast<unsigned char>(value[pos]) >= 32) {
      if (out.size() < limit) out += value[pos];
      ++pos;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  size_t pos = 0;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  name = field(pos, kMaxPartName);
  if (pos < value.size() && value[pos] == ';') ++pos;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  type = field(pos, kMaxPartType);
}

// Eight upper-case hex digits, zero-padded: 0x1A gives "0000001A".
std::string Hex8(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

}  // namespace

bool IsContentTypeAccepted(std::string_view type, const std::vector<std::string>& list) {
  if (list.empty()) return true;
  for (const std::string& entry : list) {
    if (common::EqualsNoCase(entry, type)) return true;
    if (!entry.empty() && entry[0] == '*') return true;
    const size_t star = entry.find('*');
    if (star != std::string::npos && common::StartsWithNoCase(type, entry.substr(0, star))) return true;
  }
  return common::EqualsNoCase(type, "text/plain");
}

void ParseAcceptHeaderToArray(std::string_view headers, std::vector<std::string>& list, size_t max) {
  size_t end = headers.find("\r\n\r\n");
  if (end == std::string_view::npos) end = headers.find("\n\n");
  // Only the header block is searched, so "Accept:" in a body cannot add types; end + 2 keeps the
  // last header line's ending.
  if (end != std::string_view::npos) headers = headers.substr(0, end + 2);
  size_t pos = 0;
  while (true) {
    const size_t after = common::FindNoCase(headers, "Accept:", pos);
    if (after == common::kNone) return;
    // Only a header name at the start of a line ("X-Accept:" is another).
    const size_t start = after - 7;
    pos = after;
    if (start != 0 && headers[start - 1] != '\n') continue;
    while (pos < headers.size()) {
      while (pos < headers.size() && (headers[pos] == ' ' || headers[pos] == '\t')) ++pos;
      std::string item;
      while (pos < headers.size() && headers[pos] != ' ' && headers[pos] != ',' && headers[pos] != ';' &&
             static_cast<unsigned char>(headers[pos]) >= 32) {
        if (item.size() < kMaxAcceptHeaderItem) item += headers[pos];
        ++pos;
      }
      if (!item.empty() && list.size() < max) {
        DebugLogF("ParseAcceptHeaderToArray", "%s", item.c_str());
        list.push_back(std::move(item));
      }
      while (pos < headers.size() && headers[pos] != ',' &&
             static_cast<unsigned char>(headers[pos]) >= 32) {
        // Skips the ";q=..." parameters up to the next comma or the end of the line.
        ++pos;  // parameters, blanks
      }
      if (pos < headers.size() && headers[pos] == ',') {
        ++pos;
        continue;
      }
      // A line break followed by a blank continues the list.
      size_t next = pos;
      if (next < headers.size() && headers[next] == '\r') ++next;
      if (next < headers.size() && headers[next] == '\n') ++next;
      // Example: "Accept: a/b\r\n c/d" continues with "c/d"; a line that does not start with a
      // blank or tab ends this header.
      if (next > pos && next < headers.size() && (headers[next] == ' ' || headers[next] == '\t')) {
        pos = next;
        continue;
      }
      break;
    }
  }
}

// Each src value is compared with the pairs in order; the first old text that starts the value and
// is not followed by a letter or digit applies ("a.gif" matches "a.gif\"" but not "a.gifs"). A
// non-empty new text replaces it in place, e.g. src="a.png" becoming src="a.jpg"; an empty one
// removes the whole element. Returns whether anything changed.
bool UpdateSmil(std::string& smil, const std::vector<std::pair<std::string, std::string>>& pairs) {
  bool changed = false;
  size_t pos = 0;
  while (true) {
    const size_t after = common::FindNoCase(smil, "src", pos);
    if (after == common::kNone) break;
    size_t v = after;
    while (v < smil.size() && (smil[v] == ' ' || smil[v] == '\t' || smil[v] == '\r' || smil[v] == '\n')) ++v;
    // "src" not followed by "=" (in running text, say) is passed over.
    if (v >= smil.size() || smil[v] != '=') {
      pos = after;
      continue;
    }
    ++v;
    while (v < smil.size() && (smil[v] == ' ' || smil[v] == '\t' || smil[v] == '\r' || smil[v] == '\n')) ++v;
    // Only the opening quote is skipped; the closing one stays, since just old_text's length is
    // replaced.
    if (v < smil.size() && (smil[v] == '"' || smil[v] == '\'')) ++v;
    pos = v;
    for (const auto& [old_text, new_text] : pairs) {
      if (old_text.empty() || !common::StartsWithNoCase(std::string_view(smil).substr(v), old_text)) continue;
      const size_t end = v + old_text.size();
      if (end < smil.size() && std::isalnum(static_cast<unsigned char>(smil[end]))) continue;
      if (!new_text.empty()) {
        smil.replace(v, old_text.size(), new_text);
        // Scanning resumes after the new text, so a replacement is never matched again.
        pos = v + new_text.size();
        changed = true;
        break;
      }
      // The whole element goes.
      const size_t open = smil.rfind('<', v);
      if (open == std::string::npos) break;
      const size_t close = smil.find('>', v);
      if (close == std::string::npos) break;
      size_t back = close;
      while (back > open && (smil[back - 1] == ' ' || smil[back - 1] == '\t')) --back;
      size_t stop = close + 1;
      // A self-closing element (ending "/>") is removed from its '<' to its '>' alone; any other
      // element also loses everything up to the '>' of its closing tag.
      if (!(back > open && smil[back - 1] == '/')) {
        size_t name_end = open + 1;
        while (name_end < smil.size() && name_end - open - 1 < kMaxElementName &&
               !std::isspace(static_cast<unsigned char>(smil[name_end])) && smil[name_end] != '>' &&
               smil[name_end] != '/') {
          ++name_end;
        }
        const std::string closing = "</" + smil.substr(open + 1, name_end - open - 1);
        const size_t at = common::FindNoCase(smil, closing, close);
        // Without a closing tag only the opening tag is removed.
        if (at != common::kNone) {
          const size_t gt = smil.find('>', at);
          if (gt != std::string::npos) stop = gt + 1;
        }
      }
      smil.erase(open, stop - open);
      // Scanning resumes where the element began, since the text after it has moved there.
      pos = open;
      changed = true;
      break;
    }
  }
  return changed;
}

// Empty for names of at most 16 characters, meaning no rename. Example: "holiday_photo_big.jpeg"
// (22 characters) as part 3 gives "att3.jpeg".
std::string ShortenedPartName(std::string_view file_name, unsigned number) {
  if (file_name.size() <= kMaxShortName) return "";
  const size_t dot = file_name.rfind('.');
  char name[64];
  std::snprintf(name, sizeof name, "att%u", number);
  return std::string(name) + (dot == std::string_view::npos ? std::string() : std::string(file_name.substr(dot)));
}

// Empty, meaning unusable, for a control character or DEL, an empty name, a leading slash, or any
// ".." segment. Backslashes become slashes first, so "a\..\b" is caught as "a/../b".
std::string SafePartName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 || c == 0x7F) return "";
    out += c == '\\' ? '/' : c;
  }
  if (out.empty() || out[0] == '/') return "";
  size_t start = 0;
  while (start <= out.size()) {
    size_t end = out.find('/', start);
    if (end == std::string::npos) end = out.size();
    if (out.compare(start, end - start, "..") == 0) return "";
    start = end + 1;
  }
  return out;
}

// The message is parsed into a header file and a part directory under TEMP/, each part is adapted
// to the profile, the header lines and SMIL references are rewritten, and tamblo rebuilds the
// message next to the header. False whenever message is left as it was, and Cleanup removes the
// work files on every return. Without a readable profile all limits stay zero and the accept list
// empty, so every type is accepted.
bool ConvertMMSFileForUAProf(const std::string& stored_path, std::string& message,
                             const std::string& profile_path) {
  Limits limits;
  std::string doc;
  if (ReadProfile(profile_path, doc)) {
    GetUaProfImageResolution(doc, Settings().ConvertScaleToScreen, limits.width, limits.height);
    if (limits.width != 0 && limits.height != 0) {
      DebugLogF(kMessageTag, "MMS Image Resolution = %u x %u", limits.width, limits.height);
    }
    limits.max_message_size = GetUaProfMaxMessageSize(doc);
    if (limits.max_message_size != 0) {
      DebugLogF(kMessageTag, "MMS Max Message Size = %u", limits.max_message_size);
    }
    limits.colour = GetUaProfColorCapable(doc);
    ReadUaProfList(doc, "MmsCcppAccept", limits.accept, kMessageTag);
    ReadUaProfList(doc, "DownloadableSoftwareSupport", limits.accept, kMessageTag);
  }

  const std::string root = GetQuibDataDirectory() + "TEMP/";
  plat::CreateDirectoryPath(root);
  const std::string header_path = root + Hex8(NextRandomId()) + ".HDR";
  const std::string part_dir = PartDirectory(header_path);
  struct Cleanup {
    std::string header, dir;
    ~Cleanup() {
      plat::RemoveFile(header);
      // The rebuilt message takes the header's name with ".MMS" in place of its four-character
      // ".HDR".
      plat::RemoveFile(header.substr(0, header.size() - 4) + ".MMS");
      common::DeleteDirectoryTree(dir);
    }
  } cleanup{header_path, part_dir};

  ParseOptions options;
  options.debug_log = [](const std::string& line) { DebugLog("ParseMMSMessageToFile", line.c_str()); };
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  if (!ParseMMSMessageToFile(bytes, "", "", {}, header_path, options)) return false;
  // With ReplaceCIDinSMIL set and a "src="cid:" reference present, the message is rebuilt even
  // when no part changes.
  bool changed = Settings().ReplaceCIDinSMIL && common::FindNoCase(message, "src=\"cid:") != common::kNone;

  std::string header;
  if (!plat::ReadWholeFile(header_path, header)) return false;
  std::vector<Part> parts;
  // Each location line starts a part; the X-ZintMMS-Content- lines after it that are not another
  // location line belong to it. Example: location, content-id, location makes two parts, the first
  // spanning two lines.
  for (size_t pos = 0; pos < header.size();) {
    size_t end = header.find('\n', pos);
    end = end == std::string::npos ? header.size() : end + 1;
    const std::string_view line = std::string_view(header).substr(pos, end - pos);
    if (common::StartsWithNoCase(line, kLocation)) {
      Part part;
      ReadLocation(line.substr(sizeof kLocation - 1), part.name, part.type);
      // An unsafe name becomes empty; such a part is skipped below and adds no pair, but its lines
      // stay in the header.
      part.name = SafePartName(part.name);
      part.line_start = pos;
      part.line_end = end;
      // The part's own lines after it (its id and headers) go with it.
      while (part.line_end < header.size() &&
             common::StartsWithNoCase(std::string_view(header).substr(part.line_end),
                                      "X-ZintMMS-Content-") &&
             !common::StartsWithNoCase(std::string_view(header).substr(part.line_end), kLocation)) {
        size_t next = header.find('\n', part.line_end);
        part.line_end = next == std::string::npos ? header.size() : next + 1;
      }
      parts.push_back(std::move(part));
      pos = parts.back().line_end;
      continue;
    }
    pos = end;
  }

  std::vector<std::pair<std::string, std::string>> pairs;
  auto add_pair = [&](const std::string& from, const std::string& to) {
    // Pairs beyond kMaxReplacementPairs are skipped without a log line.
    if (pairs.size() >= kMaxReplacementPairs) return;
    DebugLogF(kSmilTag, "%s=%s", from.c_str(), to.c_str());
    pairs.emplace_back(from, to);
  };
  // Every part counts, skipped ones included, so the third part in the header is renamed "att3..."
  // whatever happened to the first two.
  unsigned number = 0;
  for (Part& part : parts) {
    ++number;
    // An unusable name or a file the parser did not write leaves the part out of adaptation and
    // out of the size estimate.
    if (part.name.empty() || !plat::FileExists(root + part.name)) continue;
    if (StartsType(part.type, "image/")) {
      AdaptMessageImage(root, part, limits);
    } else if (StartsType(part.type, "audio/")) {
      AdaptAudio(root, part, limits, kMessageTag, true);
    } else if (!AdaptCalendar(part, limits, kMessageTag, true) &&
               !IsContentTypeAccepted(part.type, limits.accept)) {
      LogDrop(kMessageTag, 16, part.type, part.name);
      part.dropped = true;
    }
    if (part.dropped || part.converted) changed = true;
    if (part.dropped) continue;
    // The name rule: a rename alone does not make the message count as changed.
    const std::string current = part.converted ? part.new_name : part.name;
    // Only names with a directory part are shortened, and only the file part is.
    const size_t slash = current.find('/');
    if (slash != std::string::npos) {
      const std::string file = current.substr(slash + 1);
      const std::string shorter = ShortenedPartName(file, number);
      if (!shorter.empty()) {
        const std::string renamed = current.substr(0, slash + 1) + shorter;
        DebugLogF(kMessageTag, "Content Filename %s truncated to %s", file.c_str(), shorter.c_str());
        // When the short name is already taken, the part keeps its long name.
        if (!plat::FileExists(root + renamed) && plat::RenameReplace(root + current, root + renamed)) {
          // A plain rename still needs new_type set, since the line rewrite writes new_type.
          if (!part.converted) part.new_type = part.type;
          part.converted = true;
          part.new_name = renamed;
        }
      }
    }
  }

  // Line updates, from the last part so that offsets stay valid.
  for (size_t i = parts.size(); i-- > 0;) {
    Part& part = parts[i];
    if (part.dropped) {
      header.erase(part.line_start, part.line_end - part.line_start);
      continue;
    }
    // A part whose name and type are both unchanged keeps its line as it is.
    if (!part.converted || (part.new_name == part.name && part.new_type == part.type)) continue;
    // Only the location line is replaced; the part's other lines stay. A dropped part loses all of
    // its lines.
    const size_t line_end = header.find('\n', part.line_start);
    const size_t stop = line_end == std::string::npos ? header.size() : line_end + 1;
    header.replace(part.line_start, stop - part.line_start,
                   std::string(kLocation) + " " + part.new_name + ";" + part.new_type + "\r\n");
  }
  // Dropped parts map their file name to "", which removes the element in the SMIL; renamed parts
  // map both the plain and the "cid:" form. A relabel that keeps the name adds no pair.
  for (const Part& part : parts) {
    if (part.name.empty()) continue;
    if (part.dropped) {
      add_pair(FileNameOf(part.name), "");
    } else if (part.converted && part.new_name != part.name) {
      add_pair(FileNameOf(part.name), FileNameOf(part.new_name));
      add_pair("cid:" + FileNameOf(part.name), FileNameOf(part.new_name));
    }
  }

  // The size the handset would get.
  uint64_t size = message.size();
  if (changed) {
    size = header.size();
    for (const Part& part : parts) {
      if (part.dropped || part.name.empty()) continue;
      size += GetFileSizeByName(root + (part.converted ? part.new_name : part.name)) + 32;
    }
  }
  // Over the cap (12464 against 10000, say), every part line goes and one text part explaining the
  // size takes their place. Pairs are cleared so no SMIL is rewritten.
  if (limits.max_message_size != 0 && size > limits.max_message_size) {
    DebugLogF(kMessageTag, "Warning:  Message size %llu exceeds maximum message size %u for device",
              static_cast<unsigned long long>(size), limits.max_message_size);
    char text[256];
    std::snprintf(text, sizeof text,
                  "The content received is too large for this device.\r\n\r\nMessage size of %llu "
                  "bytes exceeds maximum message size of %u bytes for device.",
                  static_cast<unsigned long long>(size), limits.max_message_size);
    plat::CreateDirectoryPath(part_dir + "/");
    plat::WriteWholeFileAtomic(part_dir + "/TooBig.txt", text);
    std::string kept;
    for (size_t pos = 0; pos < header.size();) {
      size_t end = header.find('\n', pos);
      end = end == std::string::npos ? header.size() : end + 1;
      const std::string_view line = std::string_view(header).substr(pos, end - pos);
      if (!common::StartsWithNoCase(line, "X-ZintMMS-Content-")) kept += line;
      pos = end;
    }
    // The note's name is the part directory's own name plus "/TooBig.txt", relative to TEMP/ like
    // the other part names.
    header = kept + std::string(kLocation) + " " + FileNameOf(part_dir) + "/TooBig.txt;text/plain\r\n";
    pairs.clear();
    changed = true;
  } else if (changed && !pairs.empty()) {
    for (const Part& part : parts) {
      if (part.dropped || part.name.empty() || !StartsType(part.type, "application/smil")) continue;
      const std::string path = root + (part.converted ? part.new_name : part.name);
      std::string smil;
      if (plat::ReadWholeFile(path, smil) && UpdateSmil(smil, pairs)) plat::WriteWholeFileAtomic(path, smil);
    }
  }
  if (!changed) return false;

  if (!plat::WriteWholeFileAtomic(header_path, header)) return false;
  const std::string tamblo = pradlo::GetRealProgramDirectory() + "tamblo";
  if (!plat::FileExists(tamblo)) {
    DebugLogF(kMessageTag, "No %s", tamblo.c_str());
    return false;
  }
  // The process result is not checked; success is judged by a non-empty .MMS file.
  plat::RunProcess({tamblo, header_path}, kTambloTimeoutMs, false);
  std::string rebuilt;
  if (!plat::ReadWholeFile(header_path.substr(0, header_path.size() - 4) + ".MMS", rebuilt) ||
      rebuilt.empty()) {
    DebugLogF(kMessageTag, "%s not compiled, %s sent unchanged", header_path.c_str(), stored_path.c_str());
    return false;
  }
  DebugLogF(kMessageTag, "MMS file size before conversion:  %zu bytes, after conversion:  %zu bytes",
            message.size(), rebuilt.size());
  message = std::move(rebuilt);
  return true;
}

// The accept list comes from the request's Accept headers, with the profile's lists appended; size
// and colour come from the profile. False leaves content and content_type untouched. Parts are
// never dropped here, and the profile's message size is not used.
bool ConvertWAPContentFileForUAProf(std::string_view request_headers, std::string& content_type,
                                    const std::string& file_path, std::string& content,
                                    const std::string& profile_path) {
  Limits limits;
  ParseAcceptHeaderToArray(request_headers, limits.accept, kMaxAcceptItems);
  std::string doc;
  if (ReadProfile(profile_path, doc)) {
    ReadUaProfList(doc, "CcppAccept", limits.accept, kFileTag);
    ReadUaProfList(doc, "DownloadableSoftwareSupport", limits.accept, kFileTag);
    GetUaProfImageResolution(doc, Settings().ConvertScaleToScreen, limits.width, limits.height);
    if (limits.width != 0 && limits.height != 0) {
      DebugLogF(kFileTag, "Image Resolution = %u x %u", limits.width, limits.height);
    }
    limits.colour = GetUaProfColorCapable(doc);
  }
  // Unlike a message, an empty accept list means nothing to adapt to, so the file goes unchanged.
  if (limits.accept.empty() || !plat::FileExists(file_path)) return false;
  // Most files need nothing: no work copy is made for them.
  std::string own_type = content_type.substr(0, content_type.find(';'));
  while (!own_type.empty() && own_type.back() == ' ') own_type.pop_back();
  const bool image = StartsType(own_type, "image/");
  const bool calendar = common::EqualsNoCase(own_type, "text/x-vCalendar") ||
                        common::EqualsNoCase(own_type, "text/calendar");
  if (!image && !calendar && !StartsType(own_type, "audio/")) return false;
  // An accepted non-image needs nothing, and so does an accepted image for a colour handset with
  // no resolution limit. Anything else goes on to a work copy.
  if (IsContentTypeAccepted(own_type, limits.accept) &&
      (!image || (limits.colour && (limits.width == 0 || limits.height == 0)))) {
    return false;
  }

  const size_t slash = file_path.rfind('/');
  // The file's last path component, or "unknown" when there is no slash or nothing after it.
  std::string base = slash == std::string::npos ? "unknown" : file_path.substr(slash + 1);
  if (base.empty()) base = "unknown";
  // Each call its own directory: two fetches of one name never meet.
  const std::string root = GetQuibDataDirectory() + "TEMP/";
  const std::string dir = Hex8(NextRandomId()) + "/";
  if (!plat::CreateDirectoryPath(root + dir)) return false;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { common::DeleteDirectoryTree(dir); }
  } cleanup{root + dir};
  if (!plat::WriteWholeFileAtomic(root + dir + base, content)) return false;

  Part part;
  part.name = dir + base;
  part.type = own_type;
  const bool accepted = IsContentTypeAccepted(part.type, limits.accept);
  if (StartsType(part.type, "image/")) {
    // WBMP comes first only for a monochrome handset that accepts it.
    const bool wbmp_ok = !limits.colour && IsContentTypeAccepted("image/vnd.wap.wbmp", limits.accept);
    // Only the first accepted target is tried; a failed conversion leaves the part unconverted.
    // The result says only whether any target was accepted.
    auto try_targets = [&](const std::vector<ImageTarget>& targets, uint32_t w, uint32_t h) {
      for (const ImageTarget& t : targets) {
        if (!IsContentTypeAccepted(t.type, limits.accept)) continue;
        const std::string target = t.extension ? ReplaceExtension(part.name, t.extension) : part.name;
        if (ConvertImageTo(root, part, target, t.type, limits.colour, w, h)) {
          part.converted = true;
          part.new_name = target;
          part.new_type = t.type;
        }
        return true;  // the first accepted target is the one tried
      }
      return false;
    };
    if (limits.width != 0 && limits.height != 0) {
      uint32_t w = 0, h = 0;
      GetImageAttributes(root + part.name, part.type, w, h);
      if (w > limits.width || h > limits.height) {
        std::vector<ImageTarget> targets;
        if (common::EqualsNoCase(part.type, "image/gif")) targets.push_back({"image/gif", ".gif"});
        if (wbmp_ok) targets.push_back({"image/vnd.wap.wbmp", ".wbmp"});
        targets.insert(targets.end(), {{"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"image/png", ".png"}});
        // A null extension keeps the part's name, so an accepted type can be resized in place;
        // ConvertImageTo's work name keeps the original intact until the conversion succeeds.
        if (accepted) targets.push_back({part.type.c_str(), nullptr});
        targets.push_back({"image/vnd.wap.wbmp", ".wbmp"});
        try_targets(targets, limits.width, limits.height);
        if (part.converted) {
          DebugLogF(kFileTag, "Image %s too large (%ux%u), resized to fit in %ux%u", base.c_str(), w, h,
                    limits.width, limits.height);
        }
      }
    }
    // A failed or unneeded resize still leads here when the handset is monochrome or the type is
    // refused. It is tried at 0, 0 rather than the profile's size.
    if (!part.converted && (!limits.colour || !accepted)) {
      std::vector<ImageTarget> targets;
      if (wbmp_ok) targets.push_back({"image/vnd.wap.wbmp", ".wbmp"});
      targets.insert(targets.end(), {{"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"image/png", ".png"},
                                     {"image/vnd.wap.wbmp", ".wbmp"}});
      try_targets(targets, 0, 0);
      if (part.converted) {
        DebugLogF(kFileTag, "Image %s content type %s not supported, converted to %s", base.c_str(),
                  part.type.c_str(), part.new_type.c_str());
      }
    }
  } else if (StartsType(part.type, "audio/")) {
    // With may_drop false, a failed audio conversion or an unknown audio type leaves the part
    // unconverted, so the file goes unchanged.
    AdaptAudio(root, part, limits, kFileTag, false);
  } else {
    AdaptCalendar(part, limits, kFileTag, false);
  }
  if (!part.converted) return false;
  std::string bytes;
  if (!plat::ReadWholeFile(root + part.new_name, bytes)) return false;
  // A relabel reads back the very bytes written, so only content_type changes and nothing is
  // logged.
  if (bytes != content) {
    DebugLogF(kFileTag, "WAP Content file size before conversion:  %zu bytes, after conversion:  %zu bytes",
              content.size(), bytes.size());
  }
  content = std::move(bytes);
  content_type = part.new_type;
  return true;
}

}  // namespace relay
