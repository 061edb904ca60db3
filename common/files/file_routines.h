// Small file routines both programs use: bounded appending to a text field,
// directory paths, and an open that waits while another holder has the file.
// Touches only the files its callers name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace common {

// Appends as much of text as keeps buffer below buffer_size characters (the
// size of a fixed field including its terminating NUL): nothing when buffer
// already holds buffer_size - 1 characters or more.
void AppendBounded(std::string& buffer, std::string_view text, size_t buffer_size);

// Creates every missing directory of path; the text after the last '/' is a
// file name and is not created, so a directory path ends with '/'. True when
// the directory exists afterwards.
bool CreateDirectoryPath(const std::string& path);

// Opens path as plat::OpenFile does. While another holder has the file (a
// SharingViolation) it waits as plat::OpenFileWaiting does (woken by the
// holder's close), until time_limit_ms since the first attempt have passed. When the file's directory is missing
// it creates the directory path and tries once more at once. Returns the
// last result; out holds the file on Ok. May block up to the time limit.
plat::FileError OpenFileWithRetry(const std::string& path, plat::Access access,
                                  plat::Share share, plat::Disposition disposition,
                                  plat::File& out, uint32_t time_limit_ms);

}  // namespace common
