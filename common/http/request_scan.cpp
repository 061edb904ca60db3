// The completeness scan of received requests. See the header.
#include "common/http/request_scan.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "common/strings/strings.h"

namespace common {
namespace {

constexpr std::string_view kContentLength = "content-length:";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The decimal number at the start of text after any blanks; 0 without digits,
// the largest value when it does not fit in 64 bits. valid: digits, and
// nothing but blanks and CR after them up to the end of the line.
uint64_t ParseLength(std::string_view text, bool& valid) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const size_t first_digit = i;
  valid = true;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (kMax - digit) / 10) {
      valid = false;
      return kMax;
    }
    value = value * 10 + digit;
  }
  if (i == first_digit) valid = false;
  for (; i < text.size() && text[i] != '\n'; ++i) {
    if (!IsBlank(text[i]) && text[i] != '\r') valid = false;
  }
  return value;
}

// Content-Length of the header block (0 when absent): the lines that begin
// with the name, without regard to case. Several lines must all hold the
// same number: a request whose lines differ has no end that every reader
// of it would agree on, so it is not valid.
uint64_t HeaderContentLength(std::string_view header, bool& valid) {
  valid = true;
  bool found = false;
  uint64_t length = 0;
  for (size_t line = 0; line < header.size();) {
    std::string_view rest = header.substr(line);
    if (StartsWithNoCase(rest, kContentLength)) {
      bool line_valid = true;
      const uint64_t value = ParseLength(rest.substr(kContentLength.size()), line_valid);
      if (!line_valid || (found && value != length)) {
        valid = false;
        return found ? length : value;
      }
      found = true;
      length = value;
    }
    size_t lf = header.find('\n', line);
    if (lf == std::string_view::npos) break;
    line = lf + 1;
  }
  return length;
}

}  // namespace

bool HttpRequestScan::Complete(std::string& buffer) {
  if (header_length_ == 0) header_length_ = ScanHeaderBlock(buffer);
  if (header_length_ == 0) return false;
  if (!length_known_) {
    content_length_ =
        HeaderContentLength(std::string_view(buffer).substr(0, header_length_), length_valid_);
    length_known_ = true;
  }
  return static_cast<uint64_t>(buffer.size() - header_length_) >= content_length_;
}

// Finds the end of the header block as IsHttpRequestComplete describes,
// normalising NULs and "LF CR x" on the way; the block's length, or 0 while
// it has not ended. Each byte is looked at once as it arrives: only an LF
// whose following run of blanks and CRs reaches the end of what has arrived
// is looked at again, and its run is continued, not read again.
size_t HttpRequestScan::ScanHeaderBlock(std::string& buffer) {
  const size_t n = buffer.size();
  size_t i = pending_lf_ != kNoLf ? pending_lf_ : next_;
  for (; i < n; ++i) {
    const bool resumed = i == pending_lf_;
    if (!resumed) {
      ++examined_;
      if (buffer[i] == '\0') buffer[i] = ' ';
      if (buffer[i] != '\n') continue;
    }
    // A CR right after an LF ends the block like an LF when no LF follows it.
    // When the CR is the last byte so far, what follows decides later.
    if (i + 2 < n && buffer[i + 1] == '\r' && buffer[i + 2] != '\n') buffer[i + 1] = '\n';
    size_t j = resumed ? std::max(i + 1, next_) : i + 1;
    if (resumed && j > i + 1 && buffer[i + 1] == '\n') j = i + 1;  // the CR just became LF
    for (; j < n; ++j) {
      ++examined_;
      if (buffer[j] == '\0') buffer[j] = ' ';
      if (!IsBlank(buffer[j]) && buffer[j] != '\r') break;
    }
    if (j < n && buffer[j] == '\n') {
      pending_lf_ = kNoLf;
      return j + 1;
    }
    if (j == n) {
      pending_lf_ = i;
      next_ = n;
      return 0;
    }
    pending_lf_ = kNoLf;
  }
  pending_lf_ = kNoLf;
  next_ = n;
  return 0;
}

bool IsHttpRequestComplete(std::string& buffer) {
  HttpRequestScan scan;
  return scan.Complete(buffer);
}

}  // namespace common
