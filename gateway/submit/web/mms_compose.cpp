// The texts of an MMS from the web form; see mms_compose.h.
#include "gateway/submit/web/mms_compose.h"

#include <cstdio>
#include <span>

#include "common/mime/mms_headers.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/wap/mms_content.h"

namespace gw {
namespace {

constexpr uint8_t kMessageIdField = 0x8B;

// Only bytes below 0x20 and DEL count; bytes of 0x80 and above pass, so UTF-8 text survives.
bool IsControl(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

std::string WithoutControls(std::string_view text, bool keep_tab) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsControl(c) || (keep_tab && c == '\t')) out.push_back(c);
  }
  return out;
}

// A header line's name in lower case without "x-mms-"; empty when the line
// has no name.
std::string HeaderKey(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return "";
  std::string name = common::ToLowerAscii(common::TrimRightView(line.substr(0, colon)));
  // A name holding a blank or TAB is no name: " more: x", a folded continuation line, gives an
  // empty key, and FilterExtraHeaders then drops it.
  if (name.find_first_of(" \t") != std::string::npos) return "";
  // Removing the prefix makes "X-MMS-Subject" and "Subject" the same key, which is how
  // AddHeaderLineIfAbsent treats them as one header.
  if (name.rfind("x-mms-", 0) == 0) name.erase(0, 6);
  return name;
}

// Calls visit for every line of text (CR, LF or CR LF ends a line).
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    visit(text.substr(pos, end - pos));
    pos = end;
    // CR LF counts as one break, but any further LF ends an empty line: "a\r\n\nb" visits "a", ""
    // and "b".
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
}


}  // namespace

std::string NormaliseDrmDateTime(std::string_view text) {
  int fields[6] = {0, 0, 0, 0, 0, 0};
  int count = 0;
  size_t pos = 0;
  // Any non-digit separates fields, and reading stops after six runs, so a trailing "Z" or extra
  // numbers are ignored.
  while (count < 6 && pos < text.size()) {
    while (pos < text.size() && (text[pos] < '0' || text[pos] > '9')) ++pos;
    if (pos >= text.size()) break;
    int value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      // Digits stop accumulating once the value reaches 100000, so an overlong run tops out at six
      // digits and cannot overflow int.
      if (value < 100000) value = value * 10 + (text[pos] - '0');
    }
    fields[count++] = value;
  }
  // Missing hour, minute or second stay 0; "2005/3" leaves the day at 0 and yields empty.
  if (fields[0] == 0 || fields[1] == 0 || fields[2] == 0) return "";
  char out[80];
  snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", fields[0], fields[1], fields[2],
           fields[3], fields[4], fields[5]);
  return out;
}

std::string NormaliseDrmInterval(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(common::ToUpperChar(c));
  if (out.empty()) return out;
  // Input is already upper case here: "30" gains "P" and, as it ends in a digit, "D", giving
  // "P30D"; "PT10H" is unchanged.
  if (out[0] != 'P') out.insert(out.begin(), 'P');
  if (out.back() >= '0' && out.back() <= '9') out.push_back('D');
  return out;
}

bool IsTempPartName(std::string_view value) {
  if (value.empty() || value.find('\\') != std::string_view::npos) return false;
  size_t slash = value.find('/');
  std::string_view first = value.substr(0, slash);
  auto plain = [](std::string_view level) {
    if (level.empty() || level == "." || level == "..") return false;
    for (char c : level) {
      if (IsControl(c)) return false;
    }
    return true;
  };
  if (slash == std::string_view::npos) return plain(first);
  std::string_view second = value.substr(slash + 1);
  // The second level must be plain and contain no further '/': "a/" fails on its empty level,
  // "a//b" and "a/b/c" on the slash left in it.
  return plain(first) && plain(second) && second.find('/') == std::string_view::npos;
}

std::string HeaderValue(std::string_view text) {
  std::string clean = WithoutControls(text, false);
  bool high = false;
  for (char c : clean) high = high || static_cast<unsigned char>(c) >= 0x80;
  // Pure ASCII text is returned as is, without encoded words.
  if (!high) return clean;
  std::string out;
  std::string_view rest = clean;
  while (!rest.empty()) {
    // Each piece is cut back to a whole UTF-8 character within the limit; should the cut leave
    // nothing, one byte is taken so the loop always advances.
    std::string piece(rest.substr(0, common::kMaxEncodedWordText + 4));
    common::CutAtUtf8Boundary(piece, common::kMaxEncodedWordText);
    if (piece.empty()) piece = std::string(rest.substr(0, 1));
    if (!out.empty()) out += ' ';
    out += common::EncodeHeaderWord("utf-8", piece);
    rest.remove_prefix(piece.size());
  }
  return out;
}

std::string FilterExtraHeaders(std::string_view text) {
  std::string out;
  ForEachLine(text, [&](std::string_view line) {
    std::string key = HeaderKey(line);
    if (key.empty() || key == "to" || key == "cc" || key == "bcc" || key == "message-type" ||
        common::StartsWithNoCase(key, "x-zintmms-") ||
        common::StartsWithNoCase(line, common::kReservedHeaderPrefix)) {
      return;
    }
    out += WithoutControls(line, true);
    out += "\r\n";
  });
  return out;
}

void AddHeaderLineIfAbsent(std::string& block, std::string_view line) {
  const std::string key = HeaderKey(line);
  bool present = false;
  ForEachLine(block, [&](std::string_view existing) {
    // An empty key never matches, so a line without a name is always appended.
    present = present || (!key.empty() && HeaderKey(existing) == key);
  });
  if (present) return;
  block += line;
  block += "\r\n";
}

std::string PartContentType(const MmsPartEntry& part) {
  if (!part.content_type.empty()) return part.content_type;
  size_t after_dm = common::FindNoCase(part.name, ".dm");  // just after it
  // "c.jpg.dm" is cut back to "c.jpg", so the type comes from ".jpg".
  return GetContentTypeForExtension(
      after_dm == common::kNone ? part.name : part.name.substr(0, after_dm - 3));
}

std::string BuildAutoSmil(const std::vector<MmsPartEntry>& parts, const SmilSettings& settings) {
  std::vector<common::SmilPart> typed;
  typed.reserve(parts.size());
  for (const MmsPartEntry& part : parts) typed.push_back({part.name, PartContentType(part)});
  return common::BuildAutoSmil(typed, settings);
}

std::string RelayRequestPath(std::string_view sender,
                             const std::vector<std::pair<std::string, std::string>>& extra,
                             bool url_only,
                             const std::vector<std::pair<std::string, std::string>>& templates) {
  std::string path = "/localSystem=yoln";
  auto add = [&](std::string_view name, std::string_view value) {
    // The first pair is preceded by '?' and each later one by '&'.
    path += path.find('?') == std::string::npos ? '?' : '&';
    path += common::UrlEscapeValue(name) + "=" + common::UrlEscapeValue(value);
  };
  if (!sender.empty()) add("SENDER", sender);
  for (const auto& [name, value] : extra) add(name, value);
  if (url_only) add("MMWAPURLOnly", "Yes");
  for (const auto& [name, value] : templates) add(name, value);
  return path;
}

std::string RelayMessageId(std::string_view body) {
  std::vector<uint8_t> field;
  std::span<const uint8_t> block(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  // The field must hold at least one byte after its first, which decoding skips.
  if (!common::FindMmsHeader(block, kMessageIdField, field) || field.size() < 2) return "";
  const uint8_t* pos = field.data() + 1;
  std::string id;
  // Decoding fails when the text has no terminating NUL, giving empty.
  if (!common::DecodeTextString(pos, field.data() + field.size(), id)) return "";
  size_t at = id.find('@');
  if (at != std::string::npos) id.erase(at);
  return WithoutControls(id, false);
}

}  // namespace gw
