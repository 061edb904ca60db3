// The attempt rule of new unique files. See the header.
#include "common/files/unique_file.h"

#include <cstdio>

#include "common/queue/queue_file_writer.h"
#include "common/strings/log.h"

namespace common {
namespace {

// Counts every try, including the one repeat of the first id after the directory is created, so a
// full or failing directory cannot loop forever.
constexpr int kMaxAttempts = 1000;

}  // namespace

std::string WithExtension(std::string name, std::string_view extension) {
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return name;
}

std::string UniqueName(std::string_view prefix, uint32_t id, std::string_view extension) {
  char hex[16];
  // %08X gives eight upper-case hex digits with leading zeros: id 255 becomes "000000FF", so
  // prefix "Q" and extension "REQ" give "Q000000FF.REQ".
  std::snprintf(hex, sizeof hex, "%08X", id);
  return WithExtension(std::string(prefix) + hex, extension);
}

bool CreateWithUniqueName(const std::string& dir, std::string_view prefix,
                          std::string_view extension, const IdSource& next_id,
                          const char* tag,
                          const std::function<plat::FileError(const std::string&)>& try_name,
                          std::string& path) {
  uint32_t id = next_id();
  bool made_directory = false;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string name = UniqueName(prefix, id, extension);
    plat::FileError result = try_name(name);
    if (result == plat::FileError::Ok) {
      path = dir + name;
      return true;
    }
    // The first failure, whatever its kind, is taken as a possibly missing directory. Its path is
    // created once, with the result ignored, and the same id is tried again without calling
    // next_id.
    if (!made_directory) {
      made_directory = true;
      plat::CreateDirectoryPath(dir);
      continue;  // the same id once more
    }
    // After that repeat, only Exists (the name is taken) moves on to a fresh id; any other error
    // ends the search.
    if (result != plat::FileError::Exists) {
      LogF(tag, "Error creating a file in %s", dir.c_str());
      return false;
    }
    id = next_id();
  }
  LogF(tag, "No free file name in %s after %d attempts", dir.c_str(), kMaxAttempts);
  return false;
}

bool CreateUniqueFileWith(const std::string& dir, std::string_view prefix,
                          std::string_view extension, const IdSource& next_id,
                          plat::File& out, std::string& path) {
  return CreateWithUniqueName(
      dir, prefix, extension, next_id, "CreateUniqueFile",
      [&](const std::string& name) {
        // CreateNew fails with Exists rather than replacing a file, and that drives the loop to a
        // new id. ShareNone keeps the new file exclusive to out.
        return plat::OpenFile(dir + name, plat::Access::ReadWrite, plat::Share::ShareNone,
                              plat::Disposition::CreateNew, out);
      },
      path);
}

bool PublishUniqueFileWith(const std::string& dir, std::string_view prefix,
                           std::string_view extension, std::string_view data,
                           const IdSource& next_id, std::string& path) {
  return CreateWithUniqueName(
      dir, prefix, extension, next_id, "PublishUniqueFile",
      [&](const std::string& name) { return PublishCommitted(dir, name, data); }, path);
}

}  // namespace common
