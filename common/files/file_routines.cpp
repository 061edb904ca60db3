// Bounded appending, directory paths and the open that waits for another
// holder. See the header.
#include "common/files/file_routines.h"

#include "platform/thread.h"

namespace common {

// Nothing is appended once the buffer holds buffer_size - 1 characters or more. With a field of 6
// and five characters held, 5 + 1 >= 6 returns at once. The same check keeps the subtraction below
// from wrapping when buffer_size is 0 or the buffer is already longer than the field.
void AppendBounded(std::string& buffer, std::string_view text, size_t buffer_size) {
  if (buffer.size() + 1 >= buffer_size) return;
  // With a field of 6 and four characters held, room is 1, so only the first character of text is
  // taken; substr copes with room beyond text's length.
  size_t room = buffer_size - 1 - buffer.size();
  buffer.append(text.substr(0, room));
}

bool CreateDirectoryPath(const std::string& path) { return plat::CreateDirectoryPath(path); }

plat::FileError OpenFileWithRetry(const std::string& path, plat::Access access,
                                  plat::Share share, plat::Disposition disposition,
                                  plat::File& out, uint32_t time_limit_ms) {
  const uint32_t start = plat::TickCount();
  // For "a/b/F.DAT" directory is "a/b/". With no '/' at all, rfind gives npos and npos + 1 wraps
  // to 0, so directory is empty and no directory is created.
  const std::string directory = path.substr(0, path.rfind('/') + 1);
  plat::FileError result = plat::OpenFileWaiting(path, access, share, disposition, out,
                                                 time_limit_ms);
  // Only a NotFound whose directory is absent and could be created earns a second open; a missing
  // file in an existing directory returns NotFound at once.
  if (result == plat::FileError::NotFound && !directory.empty() &&
      !plat::DirectoryExists(directory) && plat::CreateDirectoryPath(directory)) {
    const uint32_t spent = plat::TickCount() - start;
    // The second open gets only what is left of the limit, and 0 once the first open used it all.
    result = plat::OpenFileWaiting(path, access, share, disposition, out,
                                   spent >= time_limit_ms ? 0 : time_limit_ms - spent);
  }
  return result;
}

}  // namespace common
