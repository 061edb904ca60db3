// INI files by path and the program's own ORVIK.INI, QUIB.INI and SHARED.INI.
//
// Every read looks at the file as it is now, through a process-wide cache of
// parsed files keyed by path and checked against the file's identity (device,
// inode, size, mtime in ns): a read of an unchanged file costs one stat and a
// hash look-up, and any change, by us, the other program or an editor, is
// seen at the next read. File times move in steps of a clock tick, so a file
// changed within a tick of being read might keep its identity through a
// same-size rewrite in place; such a "racy" entry is re-read until its time is
// well past. Writes follow locked_file.h: the sidecar "<file>.lock" held
// exclusively, the file replaced atomically. IniGetSnapshot (ini_snapshot.h)
// hands out the cached parsed file itself, for callers that read several keys
// for one decision. An INI file may be a symbolic link (operators keep their
// settings elsewhere), but only a regular file within kMaxIniFileBytes is
// read; anything else reads as it last did, or as empty.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/strings/log.h"
#include "libs/pradlo/ini_snapshot.h"
#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/locked_file.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/process.h"

namespace pradlo {
namespace {

// Enough for the program's own files, the per-route VASP.INI files and the
// sidecars being worked on; the least recently used entry goes first.
constexpr size_t kMaxCachedFiles = 256;

struct CacheEntry {
  plat::FileIdentity identity;
  std::shared_ptr<const IniDocument> doc;
  uint64_t last_use = 0;
  bool racy = false;  // changed too shortly before it was read to trust its identity
};

std::mutex g_cache_mutex;
std::unordered_map<std::string, CacheEntry> g_cache;
uint64_t g_use_clock = 0;

std::mutex g_names_mutex;
std::string g_sms_ini;
std::string g_quib_ini;

std::shared_ptr<const IniDocument> EmptyDocument() {
  static const std::shared_ptr<const IniDocument> empty = std::make_shared<const IniDocument>();
  return empty;
}

// Caller holds g_cache_mutex. identity is that of the contents parsed, taken
// before the time check.
void StoreInCache(const std::string& path, const plat::FileIdentity& identity,
                  std::shared_ptr<const IniDocument> doc) {
  CacheEntry& entry = g_cache[path];
  entry.identity = identity;
  entry.doc = std::move(doc);
  entry.last_use = ++g_use_clock;
  entry.racy = ChangedTooRecentlyToTrust(identity);
  if (g_cache.size() <= kMaxCachedFiles) return;
  auto oldest = g_cache.end();
  for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
    if (it->first == path) continue;
    if (oldest == g_cache.end() || it->second.last_use < oldest->second.last_use) oldest = it;
  }
  if (oldest != g_cache.end()) g_cache.erase(oldest);
}

// The files a ConfigReadScope on this thread keeps as it first read them:
// the program's own (ORVIK.INI, QUIB.INI, SHARED.INI) in the first slots,
// then the providers' and routes' VASP.INI files the request reads, by path.
constexpr int kProgramFiles = 3;
constexpr int kScopedFiles = kProgramFiles + 4;
struct ConfigScopeState {
  int depth = 0;
  uint64_t id = 0;  // of the outermost scope; a new one for each
  int used = kProgramFiles;
  std::string paths[kScopedFiles];
  std::shared_ptr<const IniDocument> docs[kScopedFiles];
};
thread_local ConfigScopeState t_config_scope;

bool IsVaspIni(const std::string& path) {
  constexpr std::string_view kName = "/VASP.INI";
  return path.size() > kName.size() && path.compare(path.size() - kName.size(), kName.size(), kName) == 0;
}

// The slot of path in the scope of this thread, or -1 outside a scope and for
// other files (and for a VASP.INI once the slots are taken).
int ScopedSlot(const std::string& path) {
  ConfigScopeState& scope = t_config_scope;
  if (scope.depth == 0) return -1;
  for (int i = 0; i < scope.used; ++i) {
    if (scope.paths[i] == path) return i;
  }
  if (scope.used == kScopedFiles || !IsVaspIni(path)) return -1;
  scope.paths[scope.used] = path;
  return scope.used++;
}

std::shared_ptr<const IniDocument> LoadCurrentDocument(const std::string& path);

// The parsed file as it is now (within a ConfigReadScope, the program's own
// files as they were at their first read in it); an empty document when it
// is missing.
std::shared_ptr<const IniDocument> LoadDocument(const std::string& path) {
  const int slot = ScopedSlot(path);
  if (slot < 0) return LoadCurrentDocument(path);
  std::shared_ptr<const IniDocument>& kept = t_config_scope.docs[slot];
  if (kept == nullptr) kept = LoadCurrentDocument(path);
  return kept;
}

std::shared_ptr<const IniDocument> LoadCurrentDocument(const std::string& path) {
  plat::FileIdentity now;
  if (!plat::GetFileIdentity(path, now)) return EmptyDocument();
  std::shared_ptr<const IniDocument> stale;
  {
    std::lock_guard<std::mutex> guard(g_cache_mutex);
    auto it = g_cache.find(path);
    if (it != g_cache.end()) {
      if (it->second.identity == now && !it->second.racy) {
        it->second.last_use = ++g_use_clock;
        return it->second.doc;
      }
      stale = it->second.doc;
    }
  }
  std::string text;
  plat::FileIdentity read_identity;
  switch (ReadShared(path, kMaxIniFileBytes, plat::Links::Follow, text, read_identity,
                     "IniGetString")) {
    case ReadOutcome::Missing:
      return EmptyDocument();
    case ReadOutcome::Failed:
      // Already logged; the last contents we saw beat falling back to defaults.
      return stale ? stale : EmptyDocument();
    case ReadOutcome::Ok:
      break;
  }
  auto doc = std::make_shared<const IniDocument>(IniDocument::Parse(text));
  std::lock_guard<std::mutex> guard(g_cache_mutex);
  StoreInCache(path, read_identity, doc);
  return doc;
}

// Read-change-write of path under the writer lock. edit returns false when
// nothing is to be written.
bool EditFile(const std::string& path, const char* tag,
              const std::function<bool(const std::string&, std::string&)>& edit) {
  if (path.empty()) return false;
  // This thread reads its own change, in a ConfigReadScope too.
  if (const int slot = ScopedSlot(path); slot >= 0) t_config_scope.docs[slot].reset();
  WriterLock lock;
  if (!lock.Acquire(path, tag)) return false;
  std::string text;
  plat::FileIdentity identity;
  if (ReadShared(path, kMaxIniFileBytes, plat::Links::Follow, text, identity, tag) == ReadOutcome::Failed) {
    return false;
  }
  std::string updated;
  if (!edit(text, updated)) return true;
  if (!plat::WriteWholeFileAtomic(path, updated)) {
    common::LogF(tag, "Error %d from write %s", errno, path.c_str());
    return false;
  }
  // Still under the lock, so the file is the one just written.
  if (plat::GetFileIdentity(path, identity)) {
    auto doc = std::make_shared<const IniDocument>(IniDocument::Parse(updated));
    std::lock_guard<std::mutex> guard(g_cache_mutex);
    StoreInCache(path, identity, std::move(doc));
  }
  return true;
}

std::string ConfiguredPath(const std::string& configured, const char* default_name) {
  return configured.empty() ? plat::DataRoot() + default_name : configured;
}

std::string SmsIniPath() {
  std::lock_guard<std::mutex> guard(g_names_mutex);
  return ConfiguredPath(g_sms_ini, "ORVIK.INI");
}

std::string QuibIniPath() {
  std::lock_guard<std::mutex> guard(g_names_mutex);
  return ConfiguredPath(g_quib_ini, "QUIB.INI");
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldName(a) == FoldName(b);
}

}  // namespace

ConfigReadScope::ConfigReadScope() {
  if (t_config_scope.depth++ > 0) return;
  static std::atomic<uint64_t> last_id{0};
  t_config_scope.id = ++last_id;
  t_config_scope.paths[0] = QuibIniPath();
  t_config_scope.paths[1] = SmsIniPath();
  t_config_scope.paths[2] = plat::DataRoot() + "SHARED.INI";
}

ConfigReadScope::~ConfigReadScope() {
  if (--t_config_scope.depth > 0) return;
  for (std::shared_ptr<const IniDocument>& doc : t_config_scope.docs) doc.reset();
  t_config_scope.used = kProgramFiles;
}

void SMSIniSetFilename(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_names_mutex);
  g_sms_ini = path;
}

void QuibIniSetFilename(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_names_mutex);
  g_quib_ini = path;
}

const std::string& SMSIniFilename() {
  std::lock_guard<std::mutex> guard(g_names_mutex);
  if (g_sms_ini.empty()) g_sms_ini = ConfiguredPath(g_sms_ini, "ORVIK.INI");
  return g_sms_ini;
}

const std::string& QuibIniFilename() {
  std::lock_guard<std::mutex> guard(g_names_mutex);
  if (g_quib_ini.empty()) g_quib_ini = ConfiguredPath(g_quib_ini, "QUIB.INI");
  return g_quib_ini;
}

std::string SMSIniGetProfileString(std::string_view section, std::string_view key,
                                   std::string_view def) {
  return IniGetString(SmsIniPath(), section, key, def);
}

std::string QuibIniGetProfileString(std::string_view section, std::string_view key,
                                    std::string_view def) {
  return IniGetString(QuibIniPath(), section, key, def);
}

std::string SharedVolumeIniGetProfileString(std::string_view section, std::string_view key,
                                            std::string_view def) {
  return IniGetString(plat::DataRoot() + "SHARED.INI", section, key, def);
}

std::shared_ptr<const void> IniFileVersion(const std::string& path) { return LoadDocument(path); }

uint64_t ConfigReadScopeId() { return t_config_scope.depth > 0 ? t_config_scope.id : 0; }

std::string IniGetString(const std::string& path, std::string_view section,
                         std::string_view key, std::string_view def) {
  std::shared_ptr<const IniDocument> doc = LoadDocument(path);
  const std::string* value = doc->Find(section, key);
  return value != nullptr ? *value : std::string(def);
}

std::vector<std::pair<std::string, std::string>> IniGetSection(const std::string& path,
                                                               std::string_view section) {
  std::shared_ptr<const IniDocument> doc = LoadDocument(path);
  const IniItems* items = doc->FindSection(section);
  return items != nullptr ? *items : IniItems();
}

std::vector<std::string> IniGetSectionNames(const std::string& path) {
  return LoadDocument(path)->SectionNames();
}

bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
  if (!IsWritableSection(section) || !IsWritableKey(key) || !IsWritableValue(value)) {
    // The text itself is not logged: it may hold the line breaks refused here.
    common::LogF("IniWriteString", "Refused to write an invalid section, key or value to %s",
                 path.c_str());
    return false;
  }
  return EditFile(path, "IniWriteString", [&](const std::string& text, std::string& out) {
    out = IniSetValue(text, section, key, value);
    return out != text;
  });
}

bool IniAddMissingValues(const std::string& path, const std::vector<IniEntry>& entries) {
  for (const IniEntry& e : entries) {
    if (!IsWritableSection(e.section) || !IsWritableKey(e.key) || !IsWritableValue(e.value)) {
      common::LogF("IniAddMissingValues",
                   "Refused to write an invalid section, key or value to %s", path.c_str());
      return false;
    }
  }
  if (entries.empty()) return true;
  return EditFile(path, "IniAddMissingValues", [&](const std::string& text, std::string& out) {
    out = IniAddMissing(text, entries);
    return out != text;
  });
}

bool IniDeleteKey(const std::string& path, std::string_view section, std::string_view key) {
  return EditFile(path, "IniDeleteKey", [&](const std::string& text, std::string& out) {
    bool changed = false;
    out = IniRemoveKey(text, section, key, changed);
    return changed;
  });
}

bool IniWriteSection(const std::string& path, std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& items) {
  bool valid = IsWritableSection(section);
  for (const auto& [key, value] : items) {
    valid = valid && IsWritableKey(key) && IsWritableValue(value);
  }
  if (!valid) {
    common::LogF("IniWriteSection", "Refused to write an invalid section, key or value to %s",
                 path.c_str());
    return false;
  }
  return EditFile(path, "IniWriteSection", [&](const std::string& text, std::string& out) {
    out = IniReplaceSection(text, section, items);
    return out != text;
  });
}

IniSnapshot::IniSnapshot() : doc_(EmptyDocument()) {}

IniSnapshot::IniSnapshot(std::shared_ptr<const IniDocument> doc)
    : doc_(doc ? std::move(doc) : EmptyDocument()) {}

std::string IniSnapshot::GetString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
  const std::string* value = doc_->Find(section, key);
  return value != nullptr ? *value : std::string(def);
}

const std::string* IniSnapshot::Find(std::string_view section, std::string_view key) const {
  return doc_->Find(section, key);
}

const IniItems* IniSnapshot::FindSection(std::string_view section) const {
  return doc_->FindSection(section);
}

IniSnapshot IniGetSnapshot(const std::string& path) { return IniSnapshot(LoadDocument(path)); }

IniSnapshot SMSIniGetSnapshot() { return IniSnapshot(LoadDocument(SmsIniPath())); }

IniSwapOutcome IniSetExistingValue(const std::string& path, std::string_view section,
                                   std::string_view key, std::string_view value) {
  if (!IsWritableSection(section) || !IsWritableKey(key) || !IsWritableValue(value)) {
    common::LogF("IniSetExistingValue", "Refused to write an invalid section, key or value to %s",
                 path.c_str());
    return IniSwapOutcome::Failed;
  }
  IniSwapOutcome outcome = IniSwapOutcome::Missing;
  bool written = EditFile(path, "IniSetExistingValue",
                          [&](const std::string& text, std::string& out) {
    IniDocument doc = IniDocument::Parse(text);
    const std::string* current = doc.Find(section, key);
    if (current == nullptr) return false;
    if (EqualsNoCase(*current, value)) {
      outcome = IniSwapOutcome::AlreadySet;
      return false;
    }
    outcome = IniSwapOutcome::Changed;
    out = IniSetValue(text, section, key, value);
    return true;
  });
  return written ? outcome : IniSwapOutcome::Failed;
}

bool IniValueIsTrue(std::string_view value) {
  if (!value.empty() && (value[0] == 'Y' || value[0] == 'y' || value[0] == '1')) return true;
  return EqualsNoCase(value, "TRUE") || EqualsNoCase(value, "On");
}

}  // namespace pradlo
