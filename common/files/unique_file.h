// New files under unique names of 8 upper-case hexadecimal digits: the one
// attempt rule both programs use, with the source of ids as a parameter (the
// gateway's UID.DAT counter, the relay's random ids). Creation and
// publication never replace an existing file, so threads of both programs
// can create files in one directory at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace common {

using IdSource = std::function<uint32_t()>;

// name + ("." + extension when not empty).
std::string WithExtension(std::string name, std::string_view extension);
// prefix + "%08X" of id + ("." + extension when not empty).
std::string UniqueName(std::string_view prefix, uint32_t id, std::string_view extension);

// Tries names from next_id until try_name (given the plain name) gives Ok:
// on the first failure the directory path of dir is created and the same
// name tried again; each further Exists takes a new id; any other failure
// ends the attempts. At most 1000 attempts; failures are logged under tag.
// True with path = dir + name.
bool CreateWithUniqueName(const std::string& dir, std::string_view prefix,
                          std::string_view extension, const IdSource& next_id,
                          const char* tag,
                          const std::function<plat::FileError(const std::string&)>& try_name,
                          std::string& path);

// A new, empty file created exclusively (read/write, ShareNone) under a
// unique name.
bool CreateUniqueFileWith(const std::string& dir, std::string_view prefix,
                          std::string_view extension, const IdSource& next_id,
                          plat::File& out, std::string& path);
// data published under a unique name by PublishCommitted (temporary, rename
// without overwrite, durable through the commit group before it returns).
bool PublishUniqueFileWith(const std::string& dir, std::string_view prefix,
                           std::string_view extension, std::string_view data,
                           const IdSource& next_id, std::string& path);

}  // namespace common
