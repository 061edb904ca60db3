// Multipart form uploads: a "multipart/form-data" request is rewritten into
// a URL-encoded form, so every later step reads its fields with
// GetRequestParameter, and its uploaded files are saved for the message
// kinds that take files.
//
// Writes <private data>/TEMP/<16 random hex digits>/<file name>: one new
// directory per request that uploads files, named so that no other client
// can guess it. A file's field gets the value "<16 hex digits>/<file name>",
// its path relative to TEMP/, where the message-kind branches read (and
// delete) it; the connection removes the directory when the request is
// done.
#pragma once

#include <string>
#include <string_view>

namespace gw {

// Longest field name kept.
inline constexpr size_t kMaxFieldName = 200;

// The URL-encoded form of a field value: a blank becomes "+"; "%", "+",
// "&", "?", control characters and DEL become "%" and two hexadecimal
// digits, so the decoded value is the value itself.
std::string EscapeFormValue(std::string_view value);

// The file name an upload is saved under: the name without any directory
// part ("/" or "\"), control characters removed; empty when nothing is
// left or it is "." or "..".
std::string UploadFileName(std::string_view file_name);

// True when the request's header block is complete and names a
// multipart/form-data body (also written with a backslash), the
// requests that ParseMultipart rewrites when they give a boundary.
bool IsMultipartForm(std::string_view request);

// The name (relative to temp_root, without '/') of the request's own
// directory upload_dir below temp_root, which is made (and upload_dir set)
// when still empty; empty when it cannot be made. The connection removes
// it when the request is done.
std::string RequestDirectoryName(const std::string& temp_root, std::string& upload_dir);

// When request carries a multipart/form-data body, replaces it (in a new
// buffer) by "name=value&" per part: a text part gives its content,
// right-trimmed and escaped; a file part gives the saved file's path
// relative to temp_root. Uploaded files go into a new directory under
// temp_root (which ends with '/'), created with the first file; its path
// is left in upload_dir. True when the body was rewritten. Logs under
// "ParseMultipart".
bool ParseMultipart(std::string& request, const std::string& temp_root, std::string& upload_dir);

}  // namespace gw
