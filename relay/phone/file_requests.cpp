// File requests. See the header.
#include "relay/phone/file_requests.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "common/dates.h"
#include "common/request_text.h"
#include "common/safe_text.h"
#include "common/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/counters.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/settings.h"
#include "relay/core/transaction_log.h"
#include "relay/mms/content_policy.h"
#include "relay/mms/version_fit.h"
#include "relay/phone/content_adaptation.h"
#include "relay/phone/uaprof.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

constexpr char kTag[] = "ServeFileRequest";
constexpr uint32_t kRefusedRecipientDelayMs = 5000;

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && common::IsHexDigit(text[i + 1]) && common::IsHexDigit(text[i + 2])) {
      out += static_cast<char>(common::HexDigitValue(text[i + 1]) * 16 + common::HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The query parameter name (without regard to case), %xx decoded.
std::string QueryValue(std::string_view query, std::string_view name) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    if (pair.size() > name.size() && pair[name.size()] == '=' &&
        common::EqualsNoCase(pair.substr(0, name.size()), name)) {
      return PercentDecode(pair.substr(name.size() + 1));
    }
    pos = end + 1;
  }
  return {};
}

// The existing file of relative below dir, its last name matched without
// regard to case (the store writes ".MMS", requests may say ".mms").
std::string FindFile(const std::string& dir, const std::string& relative) {
  std::string full = dir + relative;
  struct stat st;
  if (::stat(full.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? full : std::string();
  size_t slash = full.rfind('/');
  std::string parent = full.substr(0, slash + 1);
  std::string name = full.substr(slash + 1);
  if (name.empty() || name.find_first_of("*?") != std::string::npos) return {};
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(parent, name, entries);
  for (const plat::DirEntry& entry : entries) {
    std::string found = parent + entry.name;
    if (::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return found;
  }
  return {};
}

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string EtagOf(int64_t mtime) {
  plat::LocalTime t = plat::ToLocalTime(mtime);
  char text[40];
  std::snprintf(text, sizeof text, "\"%04d%02d%02d%02d%02d%02d:0\"", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

void SendNotFound(HttpExchange& exchange) {
  exchange.Send(std::string(exchange.Version()) + " 404 Not Found\r\n" + exchange.ConnectionLine() +
                "Content-Type: text/html\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace

std::string FileRequestPath(std::string_view path_word) {
  std::string_view path = path_word.substr(0, path_word.find('?'));
  std::string decoded = PercentDecode(path);
  for (char& c : decoded) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string part = common::WithoutControlChars(decoded.substr(start, end - start));
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

bool ParseByteRange(std::string_view value, uint64_t size, uint64_t& first, uint64_t& last,
                    bool& satisfiable) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (!common::StartsWithNoCase(value, "bytes=")) return false;
  value.remove_prefix(6);
  size_t dash = value.find('-');
  if (dash == std::string_view::npos) return false;
  auto number = [](std::string_view text, uint64_t& out) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.size() > 18) return false;
    out = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  std::string_view head = value.substr(0, dash);
  std::string_view tail = value.substr(dash + 1);
  tail = tail.substr(0, tail.find(','));
  if (head.empty()) head = "0";  // no suffix ranges: "-N" reads as "0-N"
  if (!number(head, first)) return false;
  if (tail.empty() || tail.find_first_not_of(' ') == std::string_view::npos) {
    last = size == 0 ? 0 : size - 1;
  } else if (!number(tail, last)) {
    return false;
  }
  if (size != 0 && last >= size) last = size - 1;
  satisfiable = size != 0 && first < size && first <= last;
  return true;
}

void ServeFileRequest(HttpExchange& exchange, bool head_only) {
  std::string_view line = exchange.request.substr(0, exchange.request.find('\n'));
  size_t start = line.find(' ');
  std::string_view word;
  if (start != std::string_view::npos) {
    word = line.substr(start + 1);
    word = word.substr(0, word.find_first_of(" \r"));
    if (common::StartsWithNoCase(word, "http://")) {
      size_t slash = word.find('/', 7);
      word = slash == std::string_view::npos ? std::string_view() : word.substr(slash);
    }
  }
  size_t q = word.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : word.substr(q + 1);
  std::string relative = FileRequestPath(word);
  const std::string data_dir = GetQuibDataDirectory();
  std::string file = relative.empty() ? std::string() : FindFile(data_dir, relative);
  std::string store_id = StoreIdOf(relative);
  std::string recipient = QueryValue(query, "id");
  bool stored_message = !store_id.empty() && relative.size() > 4 &&
                        common::EqualsNoCase(relative.substr(relative.size() - 4), ".mms");
  if (file.empty()) {
    DebugLogF(kTag, "File not found %s", common::PrintableText(relative).c_str());
    SendNotFound(exchange);
    return;
  }
  // A stored message goes only to its recipients (or to this host's IPAddress).
  if (stored_message && !recipient.empty()) {
    std::string status = pradlo::IniGetString(SidecarPathOf(file), "Recipient Status",
                                              RecordAddress(recipient));
    if (status.empty()) {
      plat::SleepMs(kRefusedRecipientDelayMs);
      LogQuibTransaction("MMSRETRIEVE", exchange.client, recipient, store_id, "Not a recipient",
                         "FAILED", 0);
      SendNotFound(exchange);
      return;
    }
  }
  struct stat st;
  std::string content;
  if (::stat(file.c_str(), &st) != 0 || !ReadAll(file, content)) {
    SendNotFound(exchange);
    return;
  }
  const std::string_view request_head = exchange.request.substr(0, exchange.header_length);
  if (stored_message && !recipient.empty() && Settings().ConvertImages) {
    const std::string profile = UaProfFileForRequest(request_head);
    if (!profile.empty()) ConvertMMSFileForUAProf(file, content, profile);
  }
  if (stored_message && !recipient.empty()) {
    uint8_t version = GetRecipientMMSVersion(file, recipient, Settings().DefaultMMSVersion);
    if (FitMmsToVersion(content, version)) {
      DebugLogF("SendMMSFileSetVersion", "Stripped unsupported header for MMS Version 1.%u",
                static_cast<unsigned>(version - 0x90));
    }
  }
  std::string etag = EtagOf(st.st_mtime);
  std::string last_modified = common::FormatHttpDate(common::UtcFromEpoch(st.st_mtime));
  std::string since = common::GetHeaderText(exchange.request, "If-Modified-Since:", 31, 100);
  std::string none_match = common::GetHeaderText(exchange.request, "If-None-Match:", 31, 100);
  bool unchanged = (!none_match.empty() && none_match == etag) ||
                   (!since.empty() && common::EpochFromUtc(common::ParseHttpDate(since)) >= st.st_mtime);
  std::string type;
  if (stored_message) {
    type = "application/vnd.wap.mms-message";
  } else {
    size_t dot = file.rfind('.');
    ContentTypeFiles files;
    files.program_dir = pradlo::GetProgramDataDirectory();
    type = GetMimeTypeForExtension(dot == std::string::npos ? "" : file.substr(dot), files);
    // Pages are served as they are; other content is fitted to the handset.
    const bool page = common::StartsWithNoCase(type, "text/vnd.wap.wml") ||
                      common::StartsWithNoCase(type, "application/vnd.wap.wml") ||
                      common::StartsWithNoCase(type, "text/html");
    if (!page && Settings().ConvertImages) {
      ConvertWAPContentFileForUAProf(request_head, type, file, content,
                                     UaProfFileForRequest(request_head));
    }
  }
  const uint64_t size = content.size();
  std::string head = std::string(exchange.Version());
  std::string range = common::GetHeaderText(exchange.request, "Range:", 31, 200);
  uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  bool satisfiable = true;
  bool ranged = !unchanged && ParseByteRange(range, size, first, last, satisfiable);
  std::string common_lines = std::string(exchange.ConnectionLine()) + "Date: " + common::FormatHttpDateNow() +
                             "\r\nLast-Modified: " + last_modified + "\r\nETag: " + etag +
                             "\r\nAccept-Ranges: bytes\r\nContent-Type: " + type + "\r\n";
  if (unchanged) {
    exchange.Send(head + " 304 Not Modified\r\n" + common_lines + "Content-Length: 0\r\n\r\n");
    return;
  }
  if (ranged && !satisfiable) {
    exchange.Send(head + " 416 Requested Range Not Satisfiable\r\n" + exchange.ConnectionLine() +
                  "Content-Range: bytes */" + std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::string answer;
  if (ranged) {
    answer = head + " 206 Partial Content\r\n" + common_lines + "Content-Range: bytes " +
             std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) + "\r\n";
  } else {
    answer = head + " 200 OK\r\n" + common_lines;
  }
  uint64_t length = size == 0 ? 0 : last - first + 1;
  answer += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  if (!head_only) answer.append(content, first, length);
  if (!exchange.Send(answer) || head_only || ranged) return;
  if (stored_message && !recipient.empty()) {
    if (MarkRecipientDelivered(file, recipient) == DeliveryMark::Marked) {
      AddTrafficStatistic(kMmsRetrieved, 1);
    }
    LogQuibTransaction("MMSRETRIEVE", exchange.client, recipient, store_id, "", "OK", 0);
  }
}

}  // namespace relay
