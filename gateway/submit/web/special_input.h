// The data of a ring-tone or picture submission: taken from a text
// parameter, a file in the private TEMP directory (or an upload directory
// below it) or a URL, in that order; hex text is decoded by the caller. And
// the hand-over of such data to the MMS branch as the one file part of a
// rewritten request.
// Reads and deletes <private data>/TEMP/[<upload dir>/]<name>; no other
// file is read or deleted. Writes the MMS part into the request's own
// directory <private data>/TEMP/<8 hex>/, which the connection removes.
#pragma once

#include <string>
#include <string_view>

namespace gw {

struct WebContext;
struct WebSubmission;
struct SubmissionFiles;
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

// The file name of an MMS part made from name (any directory part and
// unsafe characters gone; ".", ".." and empty names replaced by
// "<fallback>-NNN" with a process-wide counter from 1) with its extension
// replaced by extension, unless keep_extension (say ".mid") begins the
// one it has.
std::string MmsPartFileName(std::string_view name, const char* fallback,
                            std::string_view extension, std::string_view keep_extension = {});

// Hands data over to the MMS branch: writes it as file_name into the
// request's own directory and serves the request rewritten as an MMS
// submission with that file, subject and, when not empty, text. False
// (nothing replied) when the file cannot be written.
bool HandOverAsMms(WebContext& context, const RequestParameters& request,
                   const WebSubmission& submission, const SubmissionFiles& base,
                   std::string_view data, const std::string& file_name, std::string_view subject,
                   std::string_view text);

// Bytes of hex text (pairs of digits; other characters between pairs are
// skipped).
std::string DecodeHexText(std::string_view text);

}  // namespace gw
