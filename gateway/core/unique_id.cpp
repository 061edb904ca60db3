// Unique ids, the UID.DAT counter file and exclusive creation of new files.
#include "gateway/core/unique_id.h"

#include <cstdio>
#include <mutex>

#include "common/files/unique_file.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw {
namespace {

// With a stored value of 0x1000, the first id after a restart is 0x1000 + 1000 = 0x13E8.
constexpr uint32_t kRestartGap = 1000;  // ids skipped at each start
// The gap is smaller than kRestartGap, so ids given out since the last save stay below the next
// restart's first id.
constexpr uint32_t kSaveEvery = 500;    // ids between automatic saves

// Guards every g_ variable below; SaveLocked expects the caller to hold it.
std::mutex g_id_mutex;
bool g_id_started = false;
uint32_t g_id = 0;
uint32_t g_id_saved = 0;  // last value written to (or read from) UID.DAT


std::string UidPath() { return pradlo::GetPrivateDataDirectory() + "UID.DAT"; }

// Little-endian: the bytes 00 10 00 00 decode to 0x1000.
uint32_t DecodeLe32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Writes the counter when UID.DAT holds another value. Caller holds g_id_mutex.
void SaveLocked() {
  // OpenAlways creates UID.DAT when it is missing; a failure to open leaves g_id_saved unchanged,
  // so the next NextUniqueId tries to save again.
  plat::File file;
  if (plat::OpenFile(UidPath(), plat::Access::ReadWrite, plat::Share::ShareAll,
                     plat::Disposition::OpenAlways, file) != plat::FileError::Ok) {
    DebugLog("SaveUniqueId", "Error opening UID.DAT");
    return;
  }
  uint8_t stored[4] = {};
  // A file shorter than 4 bytes counts as holding 0, so it is rewritten unless the counter itself
  // is 0.
  uint32_t stored_value = file.Read(stored, 4) == 4 ? DecodeLe32(stored) : 0;
  if (stored_value != g_id) {
    uint8_t out[4] = {static_cast<uint8_t>(g_id), static_cast<uint8_t>(g_id >> 8),
                      static_cast<uint8_t>(g_id >> 16), static_cast<uint8_t>(g_id >> 24)};
    // Writes at offset 0, because the read above moved the file position.
    if (!file.Seek(0) || !file.Write(out, 4)) {
      DebugLog("SaveUniqueId", "Error writing UID.DAT");
      return;
    }
  }
  // Reached only when the file already held g_id or the write succeeded.
  g_id_saved = g_id;
}

bool CreateUnique(const std::string& dir, std::string_view prefix, std::string_view extension,
                  plat::File& out, std::string& path) {
  // Passes NextUniqueId as the id source, so each collision draws a fresh id under the id lock.
  return common::CreateUniqueFileWith(dir, prefix, extension, NextUniqueId, out, path);
}

}  // namespace

uint32_t NextUniqueId() {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  if (!g_id_started) {
    g_id_started = true;
    // The default start when UID.DAT is missing or too short: the current time in seconds,
    // truncated to 32 bits.
    g_id = static_cast<uint32_t>(plat::NowEpochSeconds());
    plat::File file;
    if (plat::OpenFile(UidPath(), plat::Access::Read, plat::Share::ShareAll,
                       plat::Disposition::OpenExisting, file) == plat::FileError::Ok) {
      uint8_t stored[4];
      if (file.Read(stored, 4) == 4) g_id = DecodeLe32(stored) + kRestartGap;
    }
    // Saved at once, so a crash straight after start still restarts above this id.
    SaveLocked();
    return g_id;
  }
  ++g_id;
  // Unsigned subtraction, so the distance stays correct when g_id wraps past 0xFFFFFFFF.
  if (g_id - g_id_saved >= kSaveEvery) SaveLocked();
  return g_id;
}

void SaveUniqueId() {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  if (g_id_started) SaveLocked();
}

void ResetUniqueIdsForTest() {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  g_id_started = false;
  g_id = g_id_saved = 0;
  // Also resets the shared 8-bit time id counter.
  common::ResetTimeIdForTest();
}

std::string UniqueFileName(std::string_view dir, std::string_view prefix, uint32_t id,
                           std::string_view extension) {
  // The dir is prepended as given, so it must already end with a separator.
  return std::string(dir) + common::UniqueName(prefix, id, extension);
}

bool CreatePrefixedUniqueFile(const std::string& dir, std::string_view extension,
                              plat::File& out, std::string& path) {
  return CreateUnique(dir, Settings().MessageIDPrefix, extension, out, path);
}

bool CreateUniqueFile(const std::string& dir, std::string_view extension, plat::File& out,
                      std::string& path) {
  return CreateUnique(dir, "", extension, out, path);
}

bool PublishUniqueFile(const std::string& dir, std::string_view extension,
                       std::string_view data, bool prefixed, std::string& path) {
  std::string_view prefix =
      prefixed ? std::string_view(Settings().MessageIDPrefix) : std::string_view();
  return common::PublishUniqueFileWith(dir, prefix, extension, data, NextUniqueId, path);
}

std::string SarFileName(std::string_view dir, std::string_view ident, uint32_t reference,
                        uint32_t part_count, uint32_t part_number,
                        std::string_view extension) {
  // NUL characters are dropped, and path separators become '-' so that ident cannot add a
  // directory level.
  std::string safe_ident;
  for (char c : ident) {
    if (c == '\0') continue;
    safe_ident += (c == '/' || c == '\\') ? '-' : c;
  }
  char tail[64];
  // Reference in lower-case hex, then count and number cut to one byte each: 0x103 parts gives
  // "3".
  std::snprintf(tail, sizeof tail, "-%x-%u-%u", reference, part_count & 0xFFu,
                part_number & 0xFFu);
  std::string name(dir);
  name += "SAR-";
  name += Settings().MessageIDPrefix;
  name += safe_ident;
  name += tail;
  return common::WithExtension(std::move(name), extension);
}

SarFileResult CreateSarFile(const std::string& dir, std::string_view ident,
                            uint32_t reference, uint32_t part_count, uint32_t part_number,
                            std::string_view extension, plat::File& out, std::string& path) {
  std::string name = SarFileName(dir, ident, reference, part_count, part_number, extension);
  // Two attempts: the first non-Exists failure creates the directory path, and the same name is
  // tried once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    plat::FileError result = plat::OpenFile(name, plat::Access::ReadWrite,
                                            plat::Share::ShareNone,
                                            plat::Disposition::CreateNew, out);
    if (result == plat::FileError::Ok) {
      path = name;
      return SarFileResult::Created;
    }
    // An existing segment is never opened or replaced; the caller decides what to do with the
    // message.
    if (result == plat::FileError::Exists) return SarFileResult::Exists;
    if (attempt == 0) plat::CreateDirectoryPath(dir);
  }
  DebugLogF("CreateSarFile", "Error creating %s", name.c_str());
  return SarFileResult::Failed;
}

}  // namespace gw
