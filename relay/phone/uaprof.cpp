// The UAProf store and the property readers.
#include "relay/phone/uaprof.h"

#include "common/http/http_client.h"
#include "common/runtime/http_response.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

// Tag for every debug line written while a profile is looked up, fetched or stored.
constexpr char kLocalTag[] = "GetLocalUaProfFile";
constexpr uint32_t kFetchSeconds = 120;
// An index value is cut to this many characters before it is checked as a plain name, so an
// overlong entry can't name a real file.
constexpr size_t kMaxIndexValue = 260;
// A [UAMap] value is cut to this many characters before the same check.
constexpr size_t kMaxMapValue = 499;
// Largest header value read from a request, for the profile URL and the User-Agent alike.
constexpr size_t kMaxProfileHeader = 1024;

// Joins the data directory and "UAPROF/", adding a separator only when the directory is non-empty
// and lacks one (an empty one gives the relative "UAPROF/"), and creates the path on every call,
// so it exists before the index is read or a profile is published.
std::string StoreDirectory() {
  std::string dir = pradlo::GetProgramDataDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "UAPROF/";
  plat::CreateDirectoryPath(dir);
  return dir;
}

// A value of an INI file naming a file in the store: a plain name only.
bool IsPlainName(std::string_view name) {
  // Keeps index and map values inside the store: "a.xml" passes, while "", ".", "..", "../x" and
  // "a\b" are refused.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

// The name a fetched profile is stored under, from the end of its URL;
// empty when the URL gives none that can be used.
std::string NameFromUrl(std::string_view url) {
  // Only the text after the last '/' is used; a URL with no '/' gives no name.
  const size_t slash = url.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string name;
  // Unwanted characters are dropped, not replaced: ".../My Phone?.xml" keeps "MyPhone.xml".
  for (char c : url.substr(slash + 1)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      name += c;
    }
  }
  // A leading dot or one of the two INI names is refused, so a fetched document can't replace the
  // index or the map; the caller then falls back to a unique name.
  if (name.empty() || name[0] == '.' || common::EqualsNoCase(name, "UAPROF.INI") ||
      common::EqualsNoCase(name, "UAMAP.INI")) {
    return "";
  }
  return name;
}

// Position of a property's value: after "<name>>" and blanks; npos when absent.
size_t PropertyValue(std::string_view doc, std::string_view name) {
  // The search runs over the whole document, so "<prf:ScreenSize>" is found through its
  // "ScreenSize>" suffix whatever namespace prefix it has.
  const size_t after = common::FindNoCase(doc, std::string(name) + ">");
  if (after == common::kNone) return std::string_view::npos;
  size_t pos = after;
  while (pos < doc.size() && static_cast<unsigned char>(doc[pos]) <= 32) ++pos;
  return pos;
}

// Reads decimal digits at pos and leaves pos after all of them; once the value passes UINT32_MAX
// it stops growing and the result is 0. For example "4294967296" gives 0, "176x" gives 176 with
// pos on 'x', and no digits gives 0 with pos unchanged.
uint32_t Digits(std::string_view doc, size_t& pos) {
  uint64_t n = 0;
  while (pos < doc.size() && doc[pos] >= '0' && doc[pos] <= '9') {
    if (n <= UINT32_MAX) n = n * 10 + static_cast<uint64_t>(doc[pos] - '0');
    ++pos;
  }
  return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}

}  // namespace

std::string EscapeEqualsInFileName(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      out += "\\x3D";
    } else if (i == 0 && c == '[') {
      out += "\\x5B";
    } else if (i == 0 && c == ';') {
      out += "\\x3B";
    } else {
      out += c;
    }
  }
  return out;
}

std::string GetLocalUaProfFile(std::string_view url) {
  DebugLogF(kLocalTag, "Profile: %s", common::PrintableText(url).c_str());
  const std::string dir = StoreDirectory();
  const std::string index = dir + "UAPROF.INI";
  // Control characters are removed before escaping, so the key stays on one INI line; a URL that
  // leaves nothing gives no profile.
  const std::string key = EscapeEqualsInFileName(common::WithoutControlChars(url));
  if (key.empty()) return "";
  std::string known = pradlo::IniGetString(index, "LocalProfile", key);
  if (known.size() > kMaxIndexValue) known.resize(kMaxIndexValue);
  // A recorded name is used only while its file still exists; a deleted or unusable entry falls
  // through to a fresh fetch that rewrites the entry.
  if (IsPlainName(known) && plat::FileExists(dir + known)) return dir + known;

  const std::string proxy = pradlo::QuibIniGetProfileString("QUIB", "UAProfProxy");
  common::HttpFetch fetch;
  if (!common::RetrieveURL(std::string(url), proxy, fetch, 0, false, nullptr, kFetchSeconds)) {
    DebugLogF(kLocalTag, "Unable to fetch %s", common::PrintableText(url).c_str());
    return "";
  }
  // An empty or oversized body is neither stored nor indexed, so each later request for that URL
  // fetches it again.
  if (fetch.body_length == 0) return "";
  if (fetch.body_length > kMaxUaProfBytes) {
    DebugLogF(kLocalTag, "Profile of %zu bytes not stored", fetch.body_length);
    return "";
  }
  // The stored document is the response after its HTTP head.
  const std::string_view body = std::string_view(fetch.response).substr(fetch.header_length);
  std::string name = NameFromUrl(url);
  std::string path;
  // When the URL yields no name or publishing under it fails, a unique name with the "xml"
  // extension is tried instead.
  if (!name.empty() && plat::PublishFile(dir, name, body) == plat::FileError::Ok) {
    path = dir + name;
  } else if (PublishUniqueFile(dir, "xml", body, path)) {
    // The index records the name relative to the store, which is what IsPlainName accepts when it
    // is read back.
    name = path.substr(dir.size());
  } else {
    DebugLogF(kLocalTag, "Unable to store the profile in %s", dir.c_str());
    return "";
  }
  // A failed index write is only logged: this caller still gets the file, but the next call for
  // the URL finds no entry and fetches again.
  if (!pradlo::IniWriteString(index, "LocalProfile", key, name)) {
    DebugLogF(kLocalTag, "Unable to record %s in %s", name.c_str(), index.c_str());
  }
  return path;
}

std::string MapUserAgentToUaProf(std::string_view user_agent) {
  const std::string dir = StoreDirectory();
  const auto map = pradlo::IniGetSection(dir + "UAMAP.INI", "UAMap");
  std::vector<std::pair<std::string, std::string>> keys;
  size_t bytes = 0;
  // Each key counts its length plus one, and reading stops once the total reaches kUaMapKeyBytes.
  // With 9-byte keys (10 each), 819 are kept, because the 820th brings the total to 8,200.
  for (const auto& item : map) {
    bytes += item.first.size() + 1;
    if (bytes >= kUaMapKeyBytes) break;
    keys.push_back(item);
  }
  auto existing = [&](const std::string& value) {
    const std::string name = value.substr(0, std::min(value.size(), kMaxMapValue));
    return IsPlainName(name) && plat::FileExists(dir + name) ? dir + name : std::string();
  };
  // First pass, in file order: the first key found anywhere in the User-Agent (case ignored) whose
  // file exists. A key whose file is missing lets the search continue.
  for (const auto& [key, value] : keys) {
    if (key.empty() || common::FindNoCase(user_agent, key) == common::kNone) continue;
    std::string path = existing(value);
    if (!path.empty()) return path;
  }
  // Second pass: the first "*" key with an existing file, whatever the User-Agent. A "*" key also
  // matches in the first pass when the agent contains it literally.
  for (const auto& [key, value] : keys) {
    if (key.empty() || key[0] != '*') continue;
    std::string path = existing(value);
    if (!path.empty()) return path;
  }
  return "";
}

std::string UaProfFileForRequest(std::string_view request_headers) {
  std::string profile = common::GetHttpHeader(request_headers, "x-wap-profile:", kMaxProfileHeader);
  if (profile.empty()) profile = common::GetHttpHeader(request_headers, "Profile:", kMaxProfileHeader);
  std::string url;
  for (char c : profile) {
    if (c != '"') url += c;
  }
  while (!url.empty() && url.back() == ' ') url.pop_back();
  if (!url.empty() && common::StartsWithNoCase(url, "http://")) {
    std::string path = GetLocalUaProfFile(url);
    // A profile URL that cannot be stored gives no profile, and the User-Agent map is not
    // consulted then.
    if (!path.empty()) return path;
    return "";
  }
  const std::string agent = common::GetHttpHeader(request_headers, "User-Agent:", kMaxProfileHeader);
  return agent.empty() ? std::string() : MapUserAgentToUaProf(agent);
}

bool IsXmlClosingTag(std::string_view text, size_t pos, std::string_view name) {
  if (pos + 2 > text.size() || text[pos] != '<' || text[pos + 1] != '/') return false;
  const std::string_view rest = text.substr(pos + 2);
  // An unprefixed closing tag is matched here directly.
  if (common::StartsWithNoCase(rest, name)) return true;
  size_t i = 0;
  while (i < rest.size() && rest[i] != ':' && rest[i] != '>') ++i;
  if (i >= rest.size() || rest[i] != ':') return false;
  return common::StartsWithNoCase(rest.substr(i + 1), name);
}

void ReadUaProfDimension(std::string_view doc, std::string_view name, uint32_t& width,
                         uint32_t& height) {
  // Both are zeroed first, so an absent property reads as 0x0.
  width = height = 0;
  size_t pos = PropertyValue(doc, name);
  if (pos == std::string_view::npos) return;
  width = Digits(doc, pos);
  // One 'x' or 'X' must follow the width directly: "176x208" gives 176 and 208, "x208" gives 0 and
  // 208, and "176 x 208" gives 176 and 0.
  if (pos < doc.size() && (doc[pos] == 'x' || doc[pos] == 'X')) ++pos;
  height = Digits(doc, pos);
}

void GetUaProfImageResolution(std::string_view doc, bool scale_to_screen, uint32_t& width,
                              uint32_t& height) {
  const char* first = scale_to_screen ? "ScreenSize" : "MmsMaxImageResolution";
  const char* second = scale_to_screen ? "MmsMaxImageResolution" : "ScreenSize";
  ReadUaProfDimension(doc, first, width, height);
  if (width != 0 && height != 0) return;
  // The second read overwrites both values, even when it finds less than the first did.
  ReadUaProfDimension(doc, second, width, height);
}

uint32_t GetUaProfMaxMessageSize(std::string_view doc) {
  size_t pos = PropertyValue(doc, "MmsMaxMessageSize");
  // An absent property and an overflowing number both give 0.
  return pos == std::string_view::npos ? 0 : Digits(doc, pos);
}

bool GetUaProfColorCapable(std::string_view doc) {
  const size_t pos = PropertyValue(doc, "ColorCapable");
  // True when the property is absent, when its value is at the end of the text, or for any value
  // not starting with 'N' or 'n' ("0" included).
  return pos == std::string_view::npos || pos >= doc.size() || (doc[pos] != 'N' && doc[pos] != 'n');
}

void ReadUaProfList(std::string_view doc, std::string_view name, std::vector<std::string>& list,
                    const char* tag) {
  // An absent property leaves list unchanged.
  const size_t after = common::FindNoCase(doc, std::string(name) + ">");
  if (after == common::kNone) return;
  size_t pos = after;
  while (pos < doc.size()) {
    while (pos < doc.size() && static_cast<unsigned char>(doc[pos]) <= 32) ++pos;
    if (pos >= doc.size() || IsXmlClosingTag(doc, pos, name)) return;
    // Markup is skipped by counting '<' against '>', so "<rdf:Bag>", "<rdf:li>" and their closing
    // tags are passed over and only the text between them becomes items.
    if (doc[pos] == '<') {
      int depth = 0;
      do {
        if (doc[pos] == '<') ++depth;
        if (doc[pos] == '>') --depth;
        ++pos;
      } while (pos < doc.size() && depth > 0);
      continue;
    }
    std::string item;
    // An item ends at '<' or at any control character, so "image/gif\nimage/png" gives two items.
    // Characters past kMaxAcceptItem are read but dropped.
    while (pos < doc.size() && doc[pos] != '<' && static_cast<unsigned char>(doc[pos]) >= 32) {
      if (item.size() < kMaxAcceptItem) item += doc[pos];
      ++pos;
    }
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= 32) item.pop_back();
    // The limit counts entries already in list before the call.
    if (!item.empty() && list.size() < kMaxAcceptItems) {
      DebugLogF(tag, "%s", item.c_str());
      list.push_back(std::move(item));
    }
  }
}

}  // namespace relay
