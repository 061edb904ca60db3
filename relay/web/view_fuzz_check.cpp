// The view request checks. See the header.
#include "relay/web/view_fuzz_check.h"

#include <cstdlib>
#include <string_view>

#include "relay/web/view_pages.h"
#include "relay/web/view_request.h"

namespace relay {

// Any abort makes the fuzzer report the input. The path must never hold "..", a backslash or a
// control byte, and must not start with '/' or '.'.
void CheckViewRequest(const uint8_t* data, size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const ViewRequest view = ResolveViewRequest(request);
  const std::string& path = view.path;
  if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos ||
      (!path.empty() && (path.front() == '/' || path.front() == '.'))) {
    std::abort();
  }
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 32) std::abort();
  }
  // A plain file must be a single name with no directory part.
  if (view.kind == ViewRequest::Kind::PlainFile && path.find('/') != std::string::npos) std::abort();
  if (view.kind == ViewRequest::Kind::ViewFile) {
    // "AB/CD/<name>" then ".WML", ".HTM" or "/<one name>".
    if (path.size() < 7 || path[2] != '/' || path[5] != '/') std::abort();
    const std::string_view rest = std::string_view(path).substr(6);
    const size_t slash = rest.find('/');
    // Below the view's directory, at most one more slash is allowed.
    if (slash != std::string_view::npos && rest.find('/', slash + 1) != std::string_view::npos) std::abort();
  }
}

void CheckDrmMessage(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const DrmContent content = ReadDrmMessage(text);
  // The body is checked by address: it must lie inside the input bytes, not in a copy.
  if (!content.body.empty() &&
      (content.body.data() < text.data() || content.body.data() + content.body.size() > text.data() + text.size())) {
    std::abort();
  }
  const std::string& name = content.name;
  // The name may not start with '.', hold '/' or '\\', or hold control bytes.
  if (!name.empty() && (name.front() == '.' || name.find_first_of("/\\") != std::string::npos)) std::abort();
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) std::abort();
  }
  // The type may not hold CR, LF or ';', so it stays one header value.
  if (content.type.find_first_of("\r\n;") != std::string::npos) std::abort();
}

}  // namespace relay
