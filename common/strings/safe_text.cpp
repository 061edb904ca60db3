// Texts from outside made safe for file names and log lines. See the header.
#include "common/strings/safe_text.h"

#include <algorithm>
#include <iterator>

#include "common/strings/strings.h"

namespace common {
namespace {

bool IsUnsafe(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  if (b < 0x20 || b == 0x7F) return true;
  return std::string_view("?*:/\\|<>\"").find(c) != std::string_view::npos;
}

}  // namespace

void SanitiseFileName(std::string& name) {
  bool dots_only = !name.empty();
  for (char& c : name) {
    if (IsUnsafe(c)) c = '-';
    if (c != '.') dots_only = false;
  }
  if (dots_only) {
    for (char& c : name) c = '-';
  }
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (IsUnsafe(c)) return false;
  }
  return name.find_first_not_of('.') != std::string_view::npos;
}

std::string WithoutControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
  }
  return out;
}

std::string SanitiseFileNamePart(std::string_view text) {
  // Control bytes are dropped rather than replaced, so a name that only
  // carried them does not grow; the rest follows the one file-name rule.
  std::string out = WithoutControlChars(text);
  SanitiseFileName(out);
  return out;
}

std::string PathLevel(std::string_view name, bool colon_too) {
  std::string out;
  bool only_dots = true;
  for (char c : name) {
    if (c == '\0') continue;
    if (c == '/' || c == '\\' || (colon_too && c == ':')) c = '-';
    if (c != '.') only_dots = false;
    out += c;
  }
  if (only_dots) {
    for (char& c : out) c = '-';
  }
  return out;
}

std::string PrintableText(std::string_view text) {
  std::string out(text);
  MakePrintable(out);
  return out;
}

void MakePrintable(std::string& text) {
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
}

namespace {

constexpr std::string_view kMask = "****";

// Replaces out[start, end) by the mask unless it is empty; returns the
// position after the mask (or start).
size_t Mask(std::string& out, size_t start, size_t end) {
  if (end == kNone) end = out.size();
  if (end <= start) return start;
  out.replace(start, end - start, kMask);
  return start + kMask.size();
}

}  // namespace

std::string MaskSecrets(std::string_view text) {
  std::string out(text);
  MaskSecretsFrom(out, 0);
  return out;
}

void MaskSecretsFrom(std::string& out, size_t from) {
  if (from >= out.size()) return;
  static constexpr std::string_view kParameterEnd = "& \t\r\n;\\\"'";
  static constexpr std::string_view kParameterStart = "?&;\\/ \t\r\n,\"'";
  // The password fields of the forms: the account's, its confirmation and
  // the sign-up page's pair. All end in "=": one pass over the "=" signs
  // looks at the name before each (a pass per name found the same: a value
  // runs to the next parameter end, so a name inside another's value is
  // masked with it either way).
  static constexpr std::string_view kNames[] = {"password", "confirmpassword", "password1",
                                                "password2"};
  for (size_t pos = from; (pos = out.find('=', pos)) != kNone;) {
    const size_t start = pos + 1;  // just after the "="
    pos = start;
    for (std::string_view name : kNames) {
      if (start - 1 - from < name.size()) continue;
      const size_t at = start - 1 - name.size();
      if (!EqualsNoCase(std::string_view(out).substr(at, name.size()), name)) continue;
      // Only a whole parameter name, after a separator: "NoPassword=" stays.
      if (at != from && kParameterStart.find(out[at - 1]) == kNone) continue;
      pos = Mask(out, start, out.find_first_of(kParameterEnd, start));
      break;
    }
  }
  for (size_t pos = from; (pos = out.find("://", pos)) != kNone;) {
    const size_t start = pos + 3;
    const size_t end = std::min(out.find_first_of("/\\ \t?#\"'", start), out.size());
    // The last "@" of the authority only: a search back from its end to the
    // text's start went over every earlier line again for each URL.
    const size_t in_authority = std::string_view(out).substr(start, end - start).rfind('@');
    const size_t at = in_authority == kNone ? kNone : start + in_authority;
    const size_t colon = at == kNone ? kNone : out.find(':', start);
    pos = colon != kNone && colon < at ? Mask(out, colon + 1, at) : start;
  }
  // A request line's path credentials ("POST /mm1/name=password?query"):
  // the text after the first "=" of its path, before any "?", up to the
  // next "/", "=", "?" or blank.
  for (size_t line = from; line < out.size();) {
    size_t pos = line;
    while (pos < out.size() && out[pos] >= 'A' && out[pos] <= 'Z') ++pos;
    if (pos - line >= 3 && pos < out.size() && out[pos] == ' ') {
      const size_t path = pos + 1;
      const size_t end = std::min(out.find_first_of("? \t\r\n", path), out.size());
      const size_t equals = std::string_view(out).substr(path, end - path).find('=');
      const bool is_path =
          out[path] == '/' || StartsWithNoCase(std::string_view(out).substr(path), "http://");
      if (equals != kNone && is_path) {
        const size_t start = path + equals + 1;
        Mask(out, start, out.find_first_of("/=? \t\r\n", start));
      }
    }
    line = out.find('\n', line);
    if (line != kNone) ++line;
  }
  static constexpr std::string_view kBasic = "authorization: basic ";
  for (size_t pos = from; (pos = FindNoCase(out, kBasic, pos)) != kNone;) {
    pos = Mask(out, pos, out.find_first_of(" \t\r\n", pos));
  }
}

bool IsShownSubmissionParameter(std::string_view name) {
  // What an operator needs to follow a request: whom it is for, from whom,
  // how and when it goes. Everything else may be the message (Text, Data,
  // UDH, the texts and documents of the other kinds) or a secret (Password,
  // the secrets of over-the-air settings, PINs), so it is not shown.
  static constexpr std::string_view kShown[] = {
      "PhoneNumber",      "Phone",          "Sender",         "User",
      "pid",              "dcs",            "Validity",       "ReceiptRequested",
      "Receipt",          "ReplyRequested", "ServiceType",    "SMSCRoute",
      "SourcePort",       "DestPort",       "DelayUntil",     "charset",
      "ReceiptMessageId", "ReceiptDelivered", "ReceiptFailed", "ReceiptIntransit",
      "InboundMessage",   "InboundMsg",     "LocalUser",
  };
  return std::any_of(std::begin(kShown), std::end(kShown),
                     [name](std::string_view shown) { return EqualsNoCase(name, shown); });
}

std::string MaskMessageQuery(std::string_view text) {
  static constexpr std::string_view kNameStart = "/\\?&";
  static constexpr std::string_view kValueEnd = "&? \t\r\n";
  std::string out(text);
  // Every place a name may begin is looked at, inside a shown value too: the
  // gateway finds "Text=" after the "/" of "PhoneNumber=1/Text=...".
  for (size_t at = 0; at < out.size(); ++at) {
    if (at != 0 && kNameStart.find(out[at - 1]) == kNone) continue;
    const size_t equals = out.find_first_of("=/\\?& \t\r\n", at);
    if (equals == kNone || out[equals] != '=' || equals == at) continue;
    if (IsShownSubmissionParameter(std::string_view(out).substr(at, equals - at))) continue;
    const size_t end = out.find_first_of(kValueEnd, equals + 1);
    at = Mask(out, equals + 1, end) - 1;
  }
  return out;
}

}  // namespace common
