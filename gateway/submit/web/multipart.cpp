// Multipart form uploads of the web interface.
#include "gateway/submit/web/multipart.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "platform/file.h"
#include "platform/random.h"

namespace gw {
namespace {

constexpr char kTag[] = "ParseMultipart";
constexpr int kDirectoryAttempts = 100;

struct FormPart {
  std::string name;
  bool has_file_name = false;
  std::string file_name;
  std::string_view content;
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of attribute (with its "=") in a part header, quoted or not;
// the attribute must not be the tail of a longer word ("name=" is not
// found in "filename="). False when absent.
bool HeaderAttribute(std::string_view header, std::string_view attribute, std::string& value) {
  size_t from = 0;
  size_t after;
  while ((after = common::FindNoCase(header, attribute, from)) != common::kNone) {
    size_t start = after - attribute.size();
    if (start == 0 || !IsLetter(header[start - 1])) {
      value.clear();
      if (after < header.size() && header[after] == '"') {
        size_t end = header.find('"', after + 1);
        if (end == std::string_view::npos) end = header.size();
        value.assign(header.substr(after + 1, end - after - 1));
      } else {
        size_t end = after;
        while (end < header.size() && header[end] != ';' &&
               static_cast<unsigned char>(header[end]) > ' ') {
          ++end;
        }
        value.assign(header.substr(after, end - after));
      }
      return true;
    }
    from = after;
  }
  return false;
}

// The boundary of a multipart content type; empty when there is none.
std::string Boundary(std::string_view headers) {
  std::string value;
  if (!HeaderAttribute(headers, "boundary=", value)) return {};
  size_t end = 0;
  while (end < value.size() && static_cast<unsigned char>(value[end]) > ' ' && value[end] != ';')
    ++end;
  value.resize(end);
  return value;
}

// The parts of body between "--boundary" lines, up to the closing one.
std::vector<FormPart> SplitParts(std::string_view body, const std::string& boundary) {
  std::vector<FormPart> parts;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") break;
    // The rest of the delimiter line.
    size_t line_end = body.find('\n', pos);
    if (line_end == std::string_view::npos) break;
    size_t header_start = line_end + 1;
    size_t header_end = body.find("\r\n\r\n", header_start);
    size_t content_start = header_end == std::string_view::npos ? header_end : header_end + 4;
    if (header_end == std::string_view::npos) {
      header_end = body.find("\n\n", header_start);
      if (header_end == std::string_view::npos) break;
      content_start = header_end + 2;
    }
    size_t next = body.find(delimiter, content_start);
    if (next == std::string_view::npos) next = body.size();
    size_t content_end = next;
    // The line break before the next delimiter belongs to the delimiter.
    if (content_end > content_start && body[content_end - 1] == '\n') --content_end;
    if (content_end > content_start && body[content_end - 1] == '\r') --content_end;

    FormPart part;
    std::string_view header = body.substr(header_start, header_end - header_start);
    HeaderAttribute(header, "name=", part.name);
    if (part.name.size() > kMaxFieldName) part.name.resize(kMaxFieldName);
    part.has_file_name = HeaderAttribute(header, "filename=", part.file_name);
    part.content = body.substr(content_start, content_end - content_start);
    parts.push_back(std::move(part));
    pos = next == body.size() ? std::string_view::npos : next;
  }
  return parts;
}

// Creates this request's new upload directory under temp_root. Its name
// comes from the kernel's random source, not from a counter: the temporary
// directory is shared by every request, and another client that could
// name the directory could read or take the files of this one.
bool CreateUploadDirectory(const std::string& temp_root, std::string& dir_name) {
  for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
    uint64_t id = 0;
    if (!plat::RandomBytes(&id, sizeof id)) {
      DebugLog(kTag, "No random id from the kernel for an upload directory");
      return false;
    }
    char name[24];
    std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(id));
    std::string path = temp_root + name + "/";
    if (plat::FileExists(path)) continue;
    if (plat::CreateDirectoryPath(path)) {
      dir_name = name;
      return true;
    }
    DebugLogF(kTag, "Error %lu creating directory %s", static_cast<unsigned long>(errno),
              path.c_str());
    return false;
  }
  return false;
}

// Saves an uploaded file; its path relative to temp_root, or "" when it was
// not saved.
std::string SaveUpload(const FormPart& part, const std::string& temp_root,
                       std::string& upload_dir) {
  std::string file_name = UploadFileName(part.file_name);
  if (file_name.empty()) {
    if (!part.file_name.empty()) DebugLog(kTag, "Upload file name refused");
    return {};
  }
  const std::string dir_name = RequestDirectoryName(temp_root, upload_dir);
  if (dir_name.empty()) return {};
  plat::FileError result = plat::PublishFile(upload_dir, file_name, part.content);
  if (result != plat::FileError::Ok) {
    DebugLogF(kTag, "Error %lu saving upload %s", static_cast<unsigned long>(errno),
              file_name.c_str());
    return {};
  }
  return dir_name + "/" + file_name;
}

// Appends the URL-encoded form of value to out.
void AppendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out.push_back('+');
    } else if (byte < ' ' || byte == 0x7F || c == '%' || c == '+' || c == '&' || c == '?') {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      out.append(escape);
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string EscapeFormValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  AppendEscaped(out, value);
  return out;
}

std::string UploadFileName(std::string_view file_name) {
  std::string name = common::SplitPath(file_name);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7F; });
  if (name == "." || name == "..") return {};
  return name;
}

bool IsMultipartForm(std::string_view request) {
  const size_t header_length = common::FindMessageBody(request);
  if (header_length == common::kNone) return false;
  std::string_view headers = request.substr(0, header_length);
  return common::FindNoCase(headers, "multipart/form-data") != common::kNone ||
         common::FindNoCase(headers, "multipart\\form-data") != common::kNone;
}

std::string RequestDirectoryName(const std::string& temp_root, std::string& upload_dir) {
  std::string dir_name;
  if (upload_dir.empty()) {
    if (!CreateUploadDirectory(temp_root, dir_name)) return {};
    upload_dir = temp_root + dir_name + "/";
  } else {
    dir_name = upload_dir.substr(temp_root.size());
    if (!dir_name.empty() && dir_name.back() == '/') dir_name.pop_back();
  }
  return dir_name;
}

bool ParseMultipart(std::string& request, const std::string& temp_root, std::string& upload_dir) {
  if (!IsMultipartForm(request)) return false;
  const size_t header_length = common::FindMessageBody(request);
  std::string_view headers(request.data(), header_length);
  std::string boundary = Boundary(headers);
  if (boundary.empty()) return false;

  size_t body_start = header_length;
  while (body_start < request.size() &&
         static_cast<unsigned char>(request[body_start]) <= ' ') {
    ++body_start;
  }
  std::string_view body(request.data() + body_start, request.size() - body_start);

  // The header block and the form are written straight into the new
  // buffer: a large text part is escaped once, not copied on its way.
  std::string rewritten;
  rewritten.reserve(request.size());  // address space: pages come as written
  rewritten.assign(request.data(), header_length);
  for (const FormPart& part : SplitParts(body, boundary)) {
    AppendEscaped(rewritten, part.name);
    rewritten.push_back('=');
    if (part.has_file_name) {
      AppendEscaped(rewritten, SaveUpload(part, temp_root, upload_dir));
    } else {
      AppendEscaped(rewritten, common::TrimRightView(part.content));
    }
    rewritten.push_back('&');
  }
  request.swap(rewritten);
  DebugLogF(kTag, "%s", request.c_str() + header_length);
  return true;
}

}  // namespace gw
