// HTTP request text: header block, header values, parameters, header lines.
#include "common/strings/request_text.h"

#include <vector>

#include "common/digest/base64.h"

#include "common/strings/strings.h"

namespace common {
namespace {

// End of the header block and whether an empty line ended it.
size_t HeaderBlockEnd(std::string_view request, bool& ended) {
  for (size_t i = 0; i < request.size(); ++i) {
    if (request[i] != '\n') continue;
    size_t j = i + 1;
    while (j < request.size() && (request[j] == ' ' || request[j] == '\r')) ++j;
    if (j < request.size() && request[j] == '\n') {
      ended = true;
      return j + 1;
    }
    if (i + 2 < request.size() && request[i + 1] == '\r' && request[i + 2] != '\n') {
      ended = true;
      return i + 2;  // LF CR x: the CR stands for the second LF
    }
  }
  ended = false;
  return request.size();
}

// A part of the request that parameters are looked for in.
struct Region {
  size_t begin;
  size_t end;
  const char* boundaries;  // bytes after which a name may start
  const char* stops;       // bytes that end a value (besides the region end)
  bool plus_to_space = true;
};

// The request line runs to the first byte below 32; the body from the end
// of the header block (empty when none ends it) to the end of the text.
Region RequestLine(std::string_view request) {
  size_t end = 0;
  while (end < request.size() && static_cast<unsigned char>(request[end]) >= 32) ++end;
  return Region{0, end, "/\\?&", "?& "};
}

Region Body(std::string_view request, const char* boundaries, const char* stops) {
  bool ended = false;
  size_t begin = HeaderBlockEnd(request, ended);
  if (!ended) begin = request.size();
  return Region{begin, request.size(), boundaries, stops};
}

bool IsOneOf(char c, const char* set) {
  for (; *set != '\0'; ++set) {
    if (*set == c) return true;
  }
  return false;
}

// Position of the *nth (counted down to 0) occurrence of key in region that
// stands at the region's start or after one of its boundary bytes; kNone
// when the region runs out first (nth then tells how many are still owed).
size_t FindInRegion(std::string_view request, const Region& region, std::string_view key,
                    unsigned& nth) {
  std::string_view part = request.substr(region.begin, region.end - region.begin);
  size_t at = FindToken(part, key, 0);
  while (at != kNone) {
    if (at == 0 || IsOneOf(part[at - 1], region.boundaries)) {
      if (nth == 0) return region.begin + at;
      --nth;
    }
    at = FindToken(part, key, at + 1);
  }
  return kNone;
}

// Decodes a value that starts at pos, up to the region end or a stop byte.
void CopyValue(std::string_view request, const Region& region, size_t pos, size_t max_length,
               std::string& value) {
  DecodeParameterValue(request.substr(pos, region.end - pos), region.stops, max_length, value,
                       region.plus_to_space);
}

// The k-th (0 and 1: the first) value of name= over the given regions.
bool FindValue(std::string_view request, std::string_view name, unsigned k,
               const Region* regions, size_t region_count, size_t max_length,
               std::string& value) {
  value.clear();
  std::string key(name);
  key.push_back('=');
  unsigned nth = k > 0 ? k - 1 : 0;
  for (size_t r = 0; r < region_count; ++r) {
    size_t at = FindInRegion(request, regions[r], key, nth);
    if (at != kNone) {
      CopyValue(request, regions[r], at + key.size(), max_length, value);
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// Decodes text up to its end or its first stop byte into value; with
// nul_ends a decoded NUL ends the value there.
void DecodeInto(std::string_view text, std::string_view stops, bool plus_to_space, bool nul_ends,
                std::string& value) {
  value.clear();
  size_t pos = 0;
  while (pos < text.size() && stops.find(text[pos]) == std::string_view::npos) {
    char c = text[pos];
    if (c == '%' && pos + 2 < text.size() && IsHexDigit(text[pos + 1]) &&
        IsHexDigit(text[pos + 2])) {
      size_t digits = pos + 1;
      c = static_cast<char>(HexPairToByte(text, digits));
      pos += 3;
      if (c == '\0' && nul_ends) break;
    } else {
      if (c == '+' && plus_to_space) c = ' ';
      ++pos;
    }
    value.push_back(c);
  }
}

}  // namespace

void DecodeParameterValue(std::string_view text, std::string_view stops, size_t max_length,
                          std::string& value, bool plus_to_space) {
  DecodeInto(text, stops, plus_to_space, true, value);
  CutAtUtf8Boundary(value, max_length);
  TrimRight(value);
}

void DecodeParameterBytes(std::string_view text, std::string& value) {
  DecodeInto(text, {}, true, false, value);
}

size_t GetHeaderBlockLength(std::string_view request) {
  bool ended = false;
  return HeaderBlockEnd(request, ended);
}

size_t FindMessageBody(std::string_view request) {
  bool ended = false;
  size_t end = HeaderBlockEnd(request, ended);
  return ended ? end : kNone;
}

size_t GetHeaderValue(std::string_view request, std::string_view name) {
  std::string_view block = request.substr(0, GetHeaderBlockLength(request));
  size_t at = FindNoCase(block, name, 0);
  while (at != kNone) {
    size_t start = at - name.size();
    if (start == 0 || block[start - 1] == '\n' || block[start - 1] == '\r') return at;
    at = FindNoCase(block, name, start + 1);
  }
  return kNone;
}

uint64_t GetContentLength(std::string_view request) {
  size_t at = GetHeaderValue(request, "Content-Length:");
  if (at == kNone) return 0;
  size_t end = GetHeaderBlockLength(request);
  at = SkipBlanks(request.substr(0, end), at);
  uint64_t value = 0;
  for (; at < end && request[at] >= '0' && request[at] <= '9'; ++at) {
    const uint64_t digit = static_cast<uint64_t>(request[at] - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

bool GetRequestParameter(std::string_view request, std::string_view name, std::string& value,
                         size_t max_length, bool body_plus_stays) {
  Region regions[] = {RequestLine(request), Body(request, "?&", "?&")};
  regions[1].plus_to_space = !body_plus_stays;
  return FindValue(request, name, 1, regions, 2, max_length, value);
}

bool GetRequestParameterN(std::string_view request, std::string_view name, unsigned k,
                          std::string& value, size_t max_length) {
  const Region regions[] = {RequestLine(request), Body(request, "?&", "?&")};
  return FindValue(request, name, k, regions, 2, max_length, value);
}

bool GetRequestParameterName(std::string_view request, std::string_view prefix, unsigned k,
                             std::string& name, size_t max_length) {
  name.clear();
  const Region regions[] = {RequestLine(request), Body(request, "?&", "=?&")};
  unsigned nth = k > 0 ? k - 1 : 0;
  for (const Region& region : regions) {
    size_t at = FindInRegion(request, region, prefix, nth);
    if (at == kNone) continue;
    size_t end = at;
    while (end < region.end && request[end] != '=' && !IsOneOf(request[end], region.stops)) ++end;
    name.assign(request.substr(at, end - at));
    CutAtUtf8Boundary(name, max_length);
    return !name.empty();
  }
  return false;
}

bool ParsePostValue(std::string_view request, std::string_view name, std::string& value,
                    size_t max_length) {
  return ParsePostValueMulti(request, name, 1, value, max_length);
}

bool ParsePostValueMulti(std::string_view request, std::string_view name, unsigned k,
                         std::string& value, size_t max_length) {
  const Region body = Body(request, "&", "?& ");
  return FindValue(request, name, k, &body, 1, max_length, value) && !value.empty();
}

void AppendHeaderLine(std::string& block, std::string_view line, size_t capacity) {
  auto append_bounded = [&](std::string_view text) {
    if (capacity == 0 || block.size() >= capacity - 1) return;
    block.append(text.substr(0, capacity - 1 - block.size()));
  };
  if (!block.empty() && block.back() != '\r' && block.back() != '\n') append_bounded("\r\n");
  append_bounded(line);
}

void AddHeaderIfAbsent(std::string& block, std::string_view line, size_t capacity) {
  size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon == std::string_view::npos ? line.size() : colon + 1);
  for (size_t start = 0; start < block.size();) {
    if (StartsWithNoCase(std::string_view(block).substr(start), name)) return;
    size_t eol = block.find_first_of("\r\n", start);
    if (eol == std::string::npos) break;
    start = block.find_first_not_of("\r\n", eol);
    if (start == std::string::npos) break;
  }
  AppendHeaderLine(block, line, capacity);
}

std::string GetHeaderText(std::string_view request, std::string_view name, unsigned char stop_at,
                          size_t max) {
  size_t at = GetHeaderValue(request, name);
  if (at == kNone) return {};
  while (at < request.size() && (request[at] == ' ' || request[at] == '\t')) ++at;
  std::string value;
  while (at < request.size() && value.size() < max &&
         static_cast<unsigned char>(request[at]) > stop_at && request[at] != 0x7F) {
    value.push_back(request[at++]);
  }
  return value;
}

namespace {

// Ends text at its first control character and cuts it to max.
std::string CredentialText(std::string_view text, size_t max) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32 || out.size() >= max) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

void GetBasicAuthorization(std::string_view request, std::string& user, std::string& password,
                           size_t max_encoded, size_t max_credential) {
  user.clear();
  password.clear();
  std::string value = GetHeaderText(request, "Authorization:", 31, kUnbounded);
  if (!StartsWithNoCase(value, "Basic")) return;
  std::string_view rest = std::string_view(value).substr(5);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.size() > max_encoded) rest = rest.substr(0, max_encoded);
  std::vector<uint8_t> decoded = Base64Decode(rest);
  std::string_view text(reinterpret_cast<const char*>(decoded.data()), decoded.size());
  size_t colon = text.find(':');
  user = CredentialText(text.substr(0, colon), max_credential);
  if (colon != std::string_view::npos) password = CredentialText(text.substr(colon + 1), max_credential);
}

}  // namespace common
