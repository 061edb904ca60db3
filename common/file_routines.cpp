// Bounded appending, directory paths and the open that waits for another
// holder. See the header.
#include "common/file_routines.h"

#include "platform/thread.h"

namespace common {

void AppendBounded(std::string& buffer, std::string_view text, size_t buffer_size) {
  if (buffer.size() + 1 >= buffer_size) return;
  size_t room = buffer_size - 1 - buffer.size();
  buffer.append(text.substr(0, room));
}

bool CreateDirectoryPath(const std::string& path) { return plat::CreateDirectoryPath(path); }

plat::FileError OpenFileWithRetry(const std::string& path, plat::Access access,
                                  plat::Share share, plat::Disposition disposition,
                                  plat::File& out, uint32_t time_limit_ms) {
  const uint32_t start = plat::TickCount();
  const std::string directory = path.substr(0, path.rfind('/') + 1);
  for (;;) {
    plat::FileError result = plat::OpenFile(path, access, share, disposition, out);
    if (result == plat::FileError::NotFound && !directory.empty() &&
        !plat::DirectoryExists(directory) && plat::CreateDirectoryPath(directory)) {
      result = plat::OpenFile(path, access, share, disposition, out);
    }
    if (result == plat::FileError::Ok) return result;
    // Only a file that someone else holds is worth waiting for.
    if (result != plat::FileError::SharingViolation) return result;
    if (plat::TickCount() - start >= time_limit_ms) return result;
    plat::SleepMs(kOpenRetrySleepMs);
  }
}

}  // namespace common
