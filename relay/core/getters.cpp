// The cache hands out copies under a lock, so no thread ever reads a value
// another thread is still writing.
#include "relay/core/getters.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/strings/strings.h"
#include "common/strings/wildcard.h"
#include "libs/pradlo/pradlo.h"

namespace relay {
namespace {

// Guards g_cache only; Cached reads the INI outside it.
std::mutex g_cache_mutex;
// std::less<> lets find take the const char* key without building a std::string.
std::map<std::string, std::string, std::less<>> g_cache;

// On a miss two threads may both read the INI; emplace keeps whichever value was inserted first,
// and both return that stored value. An empty value is never cached, so a blank setting is read
// again at every call.
std::string Cached(const char* key) {
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    auto it = g_cache.find(key);
    if (it != g_cache.end()) return it->second;
  }
  std::string value = pradlo::QuibIniGetProfileString("QUIB", key);
  if (value.empty()) return value;
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  return g_cache.emplace(key, value).first->second;  // the first reader's value wins
}

// One [TranslateText] phrase, read by the first caller.
struct Phrase {
  // call_once lets the first caller read the phrase while concurrent callers wait; later calls
  // return the stored text.
  std::once_flag once;
  std::string text;
};
// kPhrases is the count, and it sizes both the key table and the Phrase array.
enum PhraseIndex { kMultimediaMessage, kSubject, kFrom, kImage, kAudio, kVideo, kFile, kPhrases };
constexpr const char* kPhraseKeys[kPhrases] = {"Multimedia Message", "Subject", "From",
                                               "Download image", "Download audio",
                                               "Download video", "Download file"};
// A once_flag can be neither copied nor moved, so resetting for tests allocates a fresh array.
std::unique_ptr<Phrase[]> g_phrases(new Phrase[kPhrases]);

std::string Translate(PhraseIndex index, size_t max_length) {
  Phrase& phrase = g_phrases[index];
  std::call_once(phrase.once, [&] {
    std::string text = pradlo::QuibIniGetProfileString("TranslateText", kPhraseKeys[index]);
    if (text.empty()) text = kPhraseKeys[index];
    // max_length counts a terminator: with 8, "Multimedia Message" is cut to 7 bytes, "Multime",
    // at a UTF-8 boundary, and 0 cuts to nothing. The first caller's max_length fixes the text for
    // all later callers.
    common::CutAtUtf8Boundary(text, max_length > 0 ? max_length - 1 : 0);
    phrase.text = std::move(text);
  });
  return phrase.text;
}

constexpr size_t kMaxAddress = 149;
constexpr size_t kCopyBlock = 32768;

}  // namespace

std::string GetSystemTitle() { return Cached("SystemTitle"); }
std::string GetCancelRedirectURL() { return Cached("CancelRedirectURL"); }
std::string GetDomainName() { return Cached("DomainName"); }
std::string GetHostName() { return Cached("HostName"); }
std::string GetMMSWAPGatewayIP() { return Cached("MMSWAPGatewayIP"); }
std::string GetTestMMSURL() { return Cached("TestMMSURL"); }

void ResetSettingsCacheForTest() {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  g_cache.clear();
}

std::string TranslateTextMultimediaMessage(size_t max_length) {
  return Translate(kMultimediaMessage, max_length);
}
std::string TranslateTextSubject(size_t max_length) { return Translate(kSubject, max_length); }
std::string TranslateTextFrom(size_t max_length) { return Translate(kFrom, max_length); }
std::string TranslateTextDownloadImage(size_t max_length) { return Translate(kImage, max_length); }
std::string TranslateTextDownloadAudio(size_t max_length) { return Translate(kAudio, max_length); }
std::string TranslateTextDownloadVideo(size_t max_length) { return Translate(kVideo, max_length); }
std::string TranslateTextDownloadFile(size_t max_length) { return Translate(kFile, max_length); }

void ResetTranslateTextForTest() { g_phrases.reset(new Phrase[kPhrases]); }

std::string LookupPatternValue(std::string_view address, std::string_view list) {
  // The address is cut to 149 characters, then at its first '/', so "+4471/TYPE=PLMN" is matched
  // as "+4471".
  address = address.substr(0, std::min(address.size(), kMaxAddress));
  address = address.substr(0, address.find('/'));
  size_t pos = 0;
  // The list holds NUL-separated pattern=value entries and ends at an empty entry. Entries without
  // '=' are skipped, the first wildcard match wins, and no match falls back to the DomainName
  // setting.
  while (pos < list.size()) {
    size_t end = list.find('\0', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(pos, end - pos);
    if (entry.empty()) break;
    pos = end + 1;
    size_t equal = entry.find('=');
    if (equal == std::string_view::npos) continue;
    if (common::WildcardMatch(entry.substr(0, equal), address)) {
      return std::string(entry.substr(equal + 1));
    }
  }
  return GetDomainName();
}

// The rules keep a name to one folder level below VASPOUT: it is non-empty, does not start with
// '.' (ruling out "." and ".."), and has no '/', '\\', ':', ',' or NUL.
bool IsRouteName(std::string_view name) {
  return !name.empty() && name[0] != '.' && name.find_first_of("/\\:,") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The list is colon-separated. An empty list, or one naming no existing folder, returns false
// after both passes.
bool RouteListNamesARoute(std::string_view list) {
  const std::string root = GetVaspConfigDir() + "VASPOUT/";
  // A route named as its folder is spelt, the usual case, costs one look
  // each; only then is the folder listed.
  for (std::string_view rest = list;;) {
    const size_t colon = rest.find(':');
    const std::string_view name = rest.substr(0, colon);
    if (IsRouteName(name) && plat::DirectoryExists(root + std::string(name))) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Workers match a list's names without regard to case, so the folders
  // are compared the same way.
  std::vector<plat::DirEntry> folders;
  plat::ScanDirectory(root, "*", folders);
  while (true) {
    const size_t colon = list.find(':');
    const std::string_view name = list.substr(0, colon);
    for (const plat::DirEntry& folder : folders) {
      if (folder.is_dir && !name.empty() && IsRouteName(folder.name) && common::EqualsNoCase(folder.name, name)) {
        return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    list.remove_prefix(colon + 1);
  }
}

// Copies from the source's current position in 32768-byte blocks, then truncates the target at its
// position, so copying over a longer old target leaves no stale tail. A failed write returns false
// at once.
bool CopyFileContents(plat::File& source, plat::File& target) {
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    long got = source.Read(buffer.data(), buffer.size());
    if (got <= 0) break;  // the end, or a read error: what was copied stays
    if (!target.Write(buffer.data(), static_cast<size_t>(got))) return false;
  }
  // A negative position counts as failure, and the target is then not truncated.
  int64_t at = target.Position();
  return at >= 0 && target.Truncate(at);
}

}  // namespace relay
