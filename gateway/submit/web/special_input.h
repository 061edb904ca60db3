// The data of a ring-tone or picture submission: taken from a text
// parameter, a file in the private TEMP directory (or an upload directory
// below it) or a URL, in that order; hex text is decoded by the caller.
// Reads and deletes <private data>/TEMP/[<upload dir>/]<name>; no other
// file is read or deleted.
#pragma once

#include <string>
#include <string_view>

namespace gw {

class RequestParameters;

// Longest data read from a file or a URL.
inline constexpr size_t kMaxSpecialData = 1024 * 1024;
// Time limit of a URL fetch.
inline constexpr unsigned kSpecialUrlSeconds = 120;

enum class InputStatus { Ok, None, BadFile };

struct SpecialInput {
  std::string data;
  std::string name;  // file name of the file or URL; empty for text
};

// Reads the first of text_param, file_param, url_param that gives data.
// BadFile when file_param names no plain file of TEMP or of a directory
// right below it ("." and ".." never pass); None when none gave data.
InputStatus ReadSpecialInput(const RequestParameters& request, const char* text_param,
                             const char* file_param, const char* url_param, SpecialInput& out);

// The path below temp_root that value names ("name" or "dir/name", both
// plain names); empty when it names none.
std::string TempFilePath(const std::string& temp_root, std::string_view value);

// Bytes of hex text (pairs of digits; other characters between pairs are
// skipped).
std::string DecodeHexText(std::string_view text);

}  // namespace gw
