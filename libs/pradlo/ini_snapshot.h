// One INI file as it is at one moment, for a caller that reads several keys
// for one decision: taking the snapshot costs what one key read costs (one
// stat and a cache look-up, see ini_file.cpp), each key after it only a
// look-up in memory. The values are those that reading the keys one by one
// from the unchanged file gives. A snapshot does not follow later changes:
// take a new one for the next decision, never keep one across decisions.
// Reads ORVIK.INI or the file named; writes nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "libs/pradlo/ini_text.h"

namespace pradlo {

class IniSnapshot {
 public:
  // An empty file: every key is missing.
  IniSnapshot();
  explicit IniSnapshot(std::shared_ptr<const IniDocument> doc);

  // As IniGetString on the file at the moment the snapshot was taken.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view def = "") const;
  // The value, or null when the section or key is missing; valid while the
  // snapshot lives.
  const std::string* Find(std::string_view section, std::string_view key) const;
  // The pairs of a section in file order, or null; valid while the snapshot
  // lives.
  const IniItems* FindSection(std::string_view section) const;

 private:
  std::shared_ptr<const IniDocument> doc_;  // never null; shared with the cache
};

// The file as it is now (a missing file reads as empty). Safe from any
// thread; does not block on writers (they replace the file atomically).
IniSnapshot IniGetSnapshot(const std::string& path);
// The program's ORVIK.INI (SMSIniFilename) as it is now.
IniSnapshot SMSIniGetSnapshot();

}  // namespace pradlo
