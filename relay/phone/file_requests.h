// File requests of the web ports: stored messages (".MMS?id=<recipient>",
// marked Delivered for that recipient after a whole answer), and static
// files below the data directory, with byte ranges, If-Modified-Since and
// an ETag of the file's local modification time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "relay/phone/connection.h"

namespace relay {

// The request path as a name below the data directory: the query cut off,
// %xx decoded, "\" read as "/", empty and "." components dropped and ".."
// components removed, so the result never climbs out. Empty for the root.
std::string FileRequestPath(std::string_view path_word);

// A Range header value against a file of size bytes: "bytes=F-" or
// "bytes=F-L" (L past the end is the end; "bytes=-N" is 0 to N: no suffix
// ranges). False when it is no byte range at all (the whole file is
// served); satisfiable tells whether first..last lies within the file.
bool ParseByteRange(std::string_view value, uint64_t size, uint64_t& first, uint64_t& last,
                    bool& satisfiable);

void ServeFileRequest(HttpExchange& exchange, bool head_only);

}  // namespace relay
