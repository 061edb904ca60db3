// The view server's request resolver. See the header.
#include "relay/web/view_request.h"

#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "relay/net/form_fields.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

// Longest path word PathOf returns; longer ones are cut.
constexpr size_t kMaxPath = 2047;

// One path component only: not empty, no leading "." (so no ".." or hidden names), no "/", "\",
// "?", ":", space, control character or DEL.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '?' || c == ':' || static_cast<unsigned char>(c) < 33 || c == 127) {
      return false;
    }
  }
  return true;
}

// The path word without the method, an absolute URL's scheme and host, and
// leading "/".
std::string_view PathOf(std::string_view request) {
  size_t pos = request.find(' ');
  if (pos == std::string_view::npos) return {};
  while (pos < request.size() && request[pos] == ' ') ++pos;
  std::string_view rest = request.substr(pos);
  if (common::StartsWithNoCase(rest, "http://")) {
    const size_t slash = rest.find('/', 7);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() && end < kMaxPath && static_cast<unsigned char>(rest[end]) >= '!') ++end;
  return rest.substr(0, end);
}

// "+" and digits, with an optional "+" added; empty when it is no number.
std::string NormalNumber(std::string_view number) {
  std::string out;
  for (char c : number) {
    // A "+" counts only before any digit; any other character makes the number invalid. "07700
    // 900-002" gives "+07700900002".
    if (c == ' ' || c == '-') continue;
    if (c == '+' && out.empty()) {
      out.push_back(c);
      continue;
    }
    if (c < '0' || c > '9') return std::string();
    out.push_back(c);
  }
  if (!out.empty() && out.front() != '+') out.insert(out.begin(), '+');
  return out.size() > 1 ? out : std::string();
}

}  // namespace

ViewRequest ResolveViewRequest(std::string_view request, std::string_view number_from_header) {
  ViewRequest out;
  const std::string_view path = PathOf(request);
  // Anything with "/", "\" or "?" falls through, so "sub/x.gif" ends as a bare Login.
  if (!path.empty() && path.find_first_of("/\\?") == std::string_view::npos) {
    if (IsPlainName(path)) {
      out.kind = ViewRequest::Kind::PlainFile;
      out.path = std::string(path);
    } else {
      out.kind = ViewRequest::Kind::PlainFile;  // refused: answered 404 with nothing read
      out.path.clear();
    }
    return out;
  }
  const std::string accept = common::GetHeaderText(request, "Accept:", 31, 1000);
  const size_t wml_at = common::FindNoCase(accept, "text/vnd.wap.wml");
  const size_t html_at = common::FindNoCase(accept, "text/html");
  // "text/html, text/vnd.wap.wml" gives HTML: WML needs HTML absent or listed later.
  out.wml = wml_at != common::kNone && (html_at == common::kNone || html_at > wml_at);
  std::string ref;
  ParseFormField(request, "PhoneNumber", out.number, 99);
  ParseFormField(request, "Code", out.code, 99);
  ParseFormField(request, "Ref", ref, 249);
  if (out.number.empty()) out.number = std::string(number_from_header);
  // Missing number or code: the login page, with no error.
  if (out.number.empty() || out.code.empty()) return out;
  const std::string number = NormalNumber(out.number);
  bool digits = out.code.size() >= 4;
  // Only the first four characters must be digits; "04a2" fails, while "04123" passes, using 0412.
  for (size_t i = 0; digits && i < 4; ++i) digits = out.code[i] >= '0' && out.code[i] <= '9';
  if (number.empty() || !digits || (!ref.empty() && !IsPlainName(ref))) {
    out.error = "Invalid Code";
    return out;
  }
  // Cannot throw, the four characters being digits.
  const uint32_t code = static_cast<uint32_t>(std::stoul(out.code.substr(0, 4)));
  out.view_base = MmsSmsViewId(code, number);
  out.kind = ViewRequest::Kind::ViewFile;
  out.page = ref.empty();
  // A part's path comes from Ref, not from the request's path word.
  out.path = out.page ? out.view_base + (out.wml ? ".WML" : ".HTM") : out.view_base + "/" + ref;
  return out;
}

}  // namespace relay
