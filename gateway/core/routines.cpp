// Small shared routines of the gateway: bounded append, CR/LF escaping,
// directory paths, open with retry, HTTP request completeness and SendData.
// Opens, creates or sends only on the paths and sockets callers pass.
#include "gateway/core/routines.h"

#include <limits>

#include "gateway/core/debug_log.h"
#include "gateway/core/library_binding.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr std::string_view kContentLength = "content-length:";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The decimal number at the start of text after any blanks; 0 without digits,
// the largest value when it does not fit in 64 bits.
uint64_t ParseLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

// Content-Length of the header block (0 when absent): the first line that
// begins with the name, without regard to case.
uint64_t HeaderContentLength(std::string_view header) {
  for (size_t line = 0; line < header.size();) {
    std::string_view rest = header.substr(line);
    if (StartsWithNoCase(rest, kContentLength)) return ParseLength(rest.substr(kContentLength.size()));
    size_t lf = header.find('\n', line);
    if (lf == std::string_view::npos) break;
    line = lf + 1;
  }
  return 0;
}

// Finds the end of the header block as IsHttpRequestComplete describes,
// normalising NULs and "LF CR x" on the way; the block's length, or 0 while
// it has not ended.
size_t ScanHeaderBlock(std::string& buffer) {
  const size_t n = buffer.size();
  for (size_t i = 0; i < n; ++i) {
    if (buffer[i] == '\0') buffer[i] = ' ';
    if (buffer[i] != '\n') continue;
    // A CR right after an LF ends the block like an LF when no LF follows it.
    // When the CR is the last byte so far, what follows decides later.
    if (i + 2 < n && buffer[i + 1] == '\r' && buffer[i + 2] != '\n') buffer[i + 1] = '\n';
    size_t j = i + 1;
    for (; j < n; ++j) {
      if (buffer[j] == '\0') buffer[j] = ' ';
      if (!IsBlank(buffer[j]) && buffer[j] != '\r') break;
    }
    if (j < n && buffer[j] == '\n') return j + 1;
  }
  return 0;
}

}  // namespace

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

bool IsHttpRequestComplete(std::string& buffer) {
  size_t header_length = ScanHeaderBlock(buffer);
  if (header_length == 0) return false;
  uint64_t content_length =
      HeaderContentLength(std::string_view(buffer).substr(0, header_length));
  return static_cast<uint64_t>(buffer.size() - header_length) >= content_length;
}

bool SendData(plat::Socket socket, FerloSession* ssl, const void* data, size_t length) {
  const char* next = static_cast<const char*>(data);
  bool ok = true;
  if (ssl != nullptr && SslAvailable()) {
    const SslApi* api = Ssl();
    while (length > 0) {
      int sent = api->sslSend(ssl, next, length);
      if (sent <= 0) {
        ok = false;
        break;
      }
      next += sent;
      length -= static_cast<size_t>(sent);
    }
  } else if (length > 0) {
    ok = plat::SendAll(socket, next, length);
  }
  if (!ok) DebugLog("SendData", "Error on send data");
  return ok;
}

bool WriteEscapedLine(plat::File& file, std::string_view text) {
  std::string line(text);
  EscapeCrLf(line);
  return file.Write(line);
}

void SkipUtf8Bom(plat::File& file) {
  int64_t start = file.Position();
  unsigned char bom[3] = {};
  long got = file.Read(bom, sizeof bom);
  if (got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) return;
  if (start >= 0) file.Seek(start);
}

}  // namespace gw

