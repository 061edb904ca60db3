// The mail connections' reply, line and dot-block readers over one
// connection's held bytes, and the pure scans that decide completion.
#include "relay/net/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/runtime/process_state.h"
#include "relay/core/debug_log.h"

namespace relay {
namespace {

constexpr size_t kReceiveBlock = 16384;
constexpr uint32_t kWaitStepMs = 1000;
// A terminator is five bytes: a search restarts this far before the end of
// what was already searched, so one split over two reads is found.
constexpr size_t kTerminatorOverlap = 4;

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// at_start: held begins where the block begins, so a "." line there is an
// empty block. Only CR LF "." CR LF ends a block: a dot line that begins or
// ends with a bare LF is data, so that no reader that takes bare LF as a line
// end can be made to see the block end where this one does not, or the
// reverse (the bytes behind it would be read as commands by one of them).
bool FindDotEnd(std::string_view held, size_t from, bool at_start, DotBlockEnd* end) {
  constexpr std::string_view kDotLine = ".\r\n";
  if (at_start && from == 0 && held.substr(0, kDotLine.size()) == kDotLine) {
    end->body_length = 0;
    end->next = kDotLine.size();
    return true;
  }
  for (size_t p = held.find('\n', from); p != std::string_view::npos; p = held.find('\n', p + 1)) {
    if (p > 0 && held[p - 1] == '\r' && held.substr(p + 1, kDotLine.size()) == kDotLine) {
      end->body_length = p - 1;
      end->next = p + 1 + kDotLine.size();
      return true;
    }
  }
  return false;
}

// Dots and line ends over lines of text; add_dot doubles, else undoubles.
std::string RewriteLines(std::string_view text, bool add_dot) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 2);
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (line_start && c == '.') {
      if (add_dot) {
        out += '.';
      } else if (i + 1 < text.size() && text[i + 1] == '.') {
        ++i;  // the doubled dot: keep one
      }
    }
    line_start = false;
    if (add_dot && (c == '\r' || c == '\n')) {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    out += text[i];
    if (c == '\n') line_start = true;
  }
  return out;
}

size_t FindLineEndIn(std::string_view held) {
  size_t p = held.find('\n');
  return p == std::string_view::npos ? p : p + 1;
}

// The end of the final line of a complete reply (npos when none), and its
// start in *final_start.
size_t FindFinalReplyLine(std::string_view held, size_t* final_start) {
  size_t start = 0;
  while (start < held.size()) {
    size_t end = FindLineEndIn(held.substr(start));
    if (end == std::string_view::npos) return end;
    std::string_view line = held.substr(start, end);
    if (line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
        line[3] == ' ') {
      *final_start = start;
      return start + end;
    }
    start += end;
  }
  return std::string_view::npos;
}

}  // namespace

size_t FindLineEnd(std::string_view held) { return FindLineEndIn(held); }

size_t FindSmtpReplyEnd(std::string_view held) {
  size_t final_start = 0;
  return FindFinalReplyLine(held, &final_start);
}

bool IsPositiveSmtpReply(std::string_view reply) {
  size_t final_start = 0;
  if (FindFinalReplyLine(reply, &final_start) == std::string_view::npos) return false;
  char first = reply[final_start];
  return first == '2' || first == '3' || first == '0';
}

bool FindDotBlockEnd(std::string_view held, size_t from, DotBlockEnd* end) {
  return FindDotEnd(held, from, true, end);
}

std::string DoubleLeadingDots(std::string_view text) { return RewriteLines(text, true); }

std::string UndoubleLeadingDots(std::string_view text) { return RewriteLines(text, false); }

std::string CrLfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

LineReader::Step LineReader::ReadStep(const char* tag, uint32_t timeout_seconds,
                                      uint64_t* last_byte_ms, uint64_t deadline_ms) {
  const uint64_t limit_ms = static_cast<uint64_t>(timeout_seconds) * 1000u;
  for (;;) {
    uint64_t idle = NowMs() - *last_byte_ms;
    if (idle > limit_ms || common::StopRequested()) return Step::kTimedOut;
    if (deadline_ms != 0 && NowMs() >= deadline_ms) return Step::kTimedOut;
    uint64_t left = limit_ms - idle;
    int readable = plat::WaitReadable(socket_, static_cast<uint32_t>(std::min<uint64_t>(
                                                   left + 1, kWaitStepMs)));
    if (readable < 0) {
      DebugLogF(tag, "select failed, WSAGetLastError reports %lu",
                static_cast<unsigned long>(errno));
      return Step::kFailed;
    }
    if (readable > 0) break;
  }
  char block[kReceiveBlock];
  long got = plat::Receive(socket_, block, sizeof block);
  if (got < 0) {
    DebugLogF(tag, "recv failed, WSAGetLastError reports %lu", static_cast<unsigned long>(errno));
    return Step::kFailed;
  }
  if (got == 0) return Step::kClosed;
  std::replace(block, block + got, '\0', ' ');
  held_.append(block, static_cast<size_t>(got));
  *last_byte_ms = NowMs();
  return Step::kData;
}

int LineReader::WaitForResponseSMTP(std::string& reply, uint32_t timeout_seconds) {
  static const char kTag[] = "WaitForResponseSMTP";
  uint64_t last_byte = NowMs();
  int error = 0;
  while (FindSmtpReplyEnd(held_) == std::string::npos && held_.size() < kMaxReplyBytes) {
    Step step = ReadStep(kTag, timeout_seconds, &last_byte);
    if (step == Step::kData) continue;
    if (step == Step::kClosed) DebugLog(kTag, "breaking ... end of data reported on socket");
    error = step == Step::kTimedOut ? ETIMEDOUT : errno;
    break;
  }
  size_t end = FindSmtpReplyEnd(held_);
  if (end == std::string::npos) {
    DebugLogF(kTag, "WSAGetLastError reports %lu -- received %lu bytes",
              static_cast<unsigned long>(error), static_cast<unsigned long>(held_.size()));
    DebugLog(kTag, held_.c_str());
    reply.swap(held_);
    held_.clear();
    return 0;
  }
  reply.assign(held_, 0, end);
  held_.erase(0, end);
  return IsPositiveSmtpReply(reply) ? 1 : 0;
}

int LineReader::WaitForResponsePOP3(std::string& line, uint32_t timeout_seconds) {
  static const char kTag[] = "WaitForResponsePOP3";
  uint64_t last_byte = NowMs();
  while (FindLineEnd(held_) == std::string::npos && held_.size() < kMaxReplyBytes) {
    Step step = ReadStep(kTag, timeout_seconds, &last_byte);
    if (step == Step::kData) continue;
    if (step == Step::kClosed) DebugLog(kTag, "ioctlsocket reports no more data");
    break;
  }
  size_t end = FindLineEnd(held_);
  if (end == std::string::npos) {
    line.swap(held_);
    held_.clear();
    return 0;
  }
  size_t text_end = end - 1;
  if (text_end > 0 && held_[text_end - 1] == '\r') --text_end;
  line.assign(held_, 0, text_end);
  held_.erase(0, end);
  return 1;
}

int LineReader::WaitForResponseMultiLinePOP3(std::string& body, uint32_t timeout_seconds,
                                             bool* too_large, size_t max_bytes,
                                             bool negative_line_ends, uint32_t total_seconds,
                                             common::BudgetShare* share) {
  static const char kTag[] = "WaitForResponseMultiLinePOP3";
  if (too_large != nullptr) *too_large = false;
  uint64_t last_byte = NowMs();
  const uint64_t deadline = total_seconds == 0 ? 0 : last_byte + uint64_t{total_seconds} * 1000u;
  bool discarding = false;  // past max_bytes or the budget: only the tail is kept
  size_t searched = 0;
  DotBlockEnd end;
  for (;;) {
    if (FindDotEnd(held_, searched, !discarding, &end)) break;
    if (negative_line_ends && !discarding && !held_.empty() && held_[0] == '-' &&
        FindLineEnd(held_) != std::string::npos) {
      size_t line_end = FindLineEnd(held_);
      end.next = line_end;
      end.body_length = line_end - 1 - (line_end >= 2 && held_[line_end - 2] == '\r' ? 1 : 0);
      break;
    }
    searched = held_.size() > kTerminatorOverlap ? held_.size() - kTerminatorOverlap : 0;
    if (!discarding) {
      const bool over_cap = held_.size() > max_bytes;
      if (over_cap || (share != nullptr && !share->Cover(held_.size()))) {
        if (over_cap) {
          DebugLogF(kTag, "data exceeds %lu bytes: reading on to its end and discarding it",
                    static_cast<unsigned long>(max_bytes));
        } else {
          DebugLogF(kTag, "data of %lu bytes refused, the data of all connections may hold %lu bytes: "
                    "reading on to its end and discarding it",
                    static_cast<unsigned long>(held_.size()), static_cast<unsigned long>(share->limit()));
        }
        discarding = true;
        if (share != nullptr) share->Release();
      }
    }
    if (discarding) {
      // Read on to the terminator, keeping only what a terminator split
      // over reads needs; the memory goes back at once.
      held_.erase(0, held_.size() - std::min(held_.size(), kTerminatorOverlap));
      if (held_.capacity() > 4 * kReceiveBlock) held_.shrink_to_fit();
      searched = 0;
    }
    Step step = ReadStep(kTag, timeout_seconds, &last_byte, deadline);
    if (step == Step::kData) continue;
    int error = errno;
    if (step == Step::kClosed) DebugLog(kTag, "ioctlsocket reports no more data");
    if (step == Step::kTimedOut) DebugLog(kTag, "WSAGetLastError reports timeout error");
    DebugLogF(kTag, "WSAGetLastError reports %lu",
              static_cast<unsigned long>(step == Step::kTimedOut ? ETIMEDOUT : error));
    body.swap(held_);
    held_.clear();
    return 0;
  }
  // The last read counts too: a block that ended in it is still refused
  // when it passes the budget.
  if (!discarding && end.body_length <= max_bytes && share != nullptr && !share->Cover(end.body_length)) {
    share->Release();
    discarding = true;
  }
  if (discarding || end.body_length > max_bytes) {
    body.clear();
    if (too_large != nullptr) *too_large = true;
    held_.erase(0, end.next);
    held_.shrink_to_fit();
    return 1;
  }
  // The block keeps the buffer it was read into; what came behind it starts
  // a small one, so a connection that goes on holds no large buffer.
  std::string rest = held_.substr(end.next);
  held_.resize(end.body_length);
  body.swap(held_);
  held_.swap(rest);
  return 1;
}

}  // namespace relay
