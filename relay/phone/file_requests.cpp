// File requests. See the header.
#include "relay/phone/file_requests.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "common/strings/dates.h"
#include "common/strings/placeholders.h"
#include "common/strings/request_text.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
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
#include "relay/mms/addresses.h"
#include "relay/notify/delivery_reports.h"
#include "relay/phone/msisdn.h"
#include "relay/routing/numbering.h"
#include "relay/store/message_records.h"
#include "relay/store/short_links.h"

namespace relay {
namespace {

constexpr char kTag[] = "ServeFileRequest";
constexpr uint32_t kRefusedRecipientDelayMs = 5000;

// Each "%" followed by two hexadecimal digits becomes one byte (for example "%2F" gives "/"); a
// "%" without two hex digits after it is copied as it is, and "+" is never turned into a space.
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
  // The loop runs while pos <= size so the piece after a trailing "&" is still looked at. The
  // first matching pair wins, and "id=" with nothing after it yields an empty value. For example,
  // "x=1&ID=%2B123" with name "id" gives "+123", while a bare "id" with no "=" never matches.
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
  // A path that exists but is a directory gives an empty result at once; only a path that does not
  // exist falls through to the scan of its parent.
  if (::stat(full.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? full : std::string();
  size_t slash = full.rfind('/');
  // With no slash, rfind gives npos and slash + 1 wraps to 0, so parent is empty and name is the
  // whole path.
  std::string parent = full.substr(0, slash + 1);
  std::string name = full.substr(slash + 1);
  // Names holding "*" or "?" are refused so that the requested name cannot act as a pattern in the
  // directory scan.
  if (name.empty() || name.find_first_of("*?") != std::string::npos) return {};
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(parent, name, entries);
  // The first scanned entry that is a regular file is taken.
  for (const plat::DirEntry& entry : entries) {
    std::string found = parent + entry.name;
    if (::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return found;
  }
  return {};
}

// Reads the whole file as binary and fails only when it cannot be opened.
bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string EtagOf(int64_t mtime) {
  // The tag is the file's local modification time to the second, quoted, as "YYYYMMDDhhmmss:0".
  // Two changes within the same second therefore share one tag.
  plat::LocalTime t = plat::ToLocalTime(mtime);
  char text[40];
  std::snprintf(text, sizeof text, "\"%04d%02d%02d%02d%02d%02d:0\"", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

void SendNotFound(HttpExchange& exchange) {
  // Carries an empty body and the connection line chosen by the exchange.
  exchange.Send(std::string(exchange.Version()) + " 404 Not Found\r\n" + exchange.ConnectionLine() +
                "Content-Type: text/html\r\nContent-Length: 0\r\n\r\n");
}


// 0-9, A-Z, a-z as 0 to 61; -1 for anything else.
int LegacyDigit(char c) {
  // For example, '7' gives 7, 'K' gives 20 and 'k' gives 46.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

bool AllHex(std::string_view text) {
  for (char c : text) {
    if (!common::IsHexDigit(c)) return false;
  }
  return true;
}

// Answers a 13-character name of older notifications: three hexadecimal
// digits (year since 2000 and month), day and hour as 0-9A-Za-z, then the
// message's 8 hexadecimal digits. relative and query become the stored
// message's path and "id=" query ("I" at the query's start read as "+").
bool ConvertLegacyName(std::string& relative, std::string& query) {
  // Only exact 13-character names qualify: three hex digits, two 0-9A-Za-z digits, then eight hex
  // digits.
  if (relative.size() != 13 || !AllHex(std::string_view(relative).substr(0, 3)) ||
      LegacyDigit(relative[3]) < 0 || LegacyDigit(relative[4]) < 0 ||
      !AllHex(std::string_view(relative).substr(5))) {
    return false;
  }
  // The first two hex digits are the years after 2000 and the third is the month. None of the
  // fields is range-checked, so each goes into the path as read.
  int year = common::HexDigitValue(relative[0]) * 16 + common::HexDigitValue(relative[1]) + 2000;
  char path[40];
  // Day 'K' (20) and hour 'E' (14) give ".../20/14/<8 hex>.mms" after the year and month, so the
  // hour becomes a directory below the date.
  std::snprintf(path, sizeof path, "%04d%02d%02d/%02d/%s.mms", year, common::HexDigitValue(relative[2]),
                LegacyDigit(relative[3]), LegacyDigit(relative[4]), relative.substr(5).c_str());
  std::string id = query;
  // The whole query is taken as the id, so "I15550001234" becomes "id=+15550001234".
  if (!id.empty() && id[0] == 'I') id[0] = '+';
  DebugLogF(kTag, "Converted request %s?%s to %s?id=%s", relative.c_str(),
            common::PrintableText(query).c_str(), path, common::PrintableText(id).c_str());
  relative = path;
  query = "id=" + id;
  return true;
}

std::string XmlEscaped(std::string_view text) {
  // Control characters are stripped before escaping, because these values land in WML attributes.
  return common::HtmlEscape(common::WithoutControlChars(text));
}

// The page answering a legacy handset's text reply.
void SendReplyPage(HttpExchange& exchange, bool sent, std::string_view relative, std::string_view id) {
  std::string page =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"\r\n"
      "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n<wml>\r\n";
  if (sent) {
    page += "<card title=\"Reply Sent\">\r\n<p>\r\nReply Sent<br/><br/>\r\n";
  } else {
    page += "<card title=\"Reply Not Sent\">\r\n<p>\r\n"
            "Error sending reply.  Recipient may have exceeded message quota.<br/><br/>\r\n";
  }
  // The Back link posts the id back to the same path, so the handset returns to the message it
  // replied to.
  page += "<anchor>Back\r\n<go href=\"/" + XmlEscaped(relative) +
          "\" method=\"get\" accept-charset=\"utf-8\">\r\n<postfield name=\"id\" value=\"" +
          XmlEscaped(id) + "\"/>\r\n</go>\r\n</anchor><br/>\r\n</p>\r\n</card>\r\n</wml>\r\n";
  exchange.Send(std::string(exchange.Version()) + " 200 OK\r\n" + exchange.ConnectionLine() +
                "Content-Type: text/vnd.wap.wml\r\nContent-Length: " + std::to_string(page.size()) +
                "\r\n\r\n" + page);
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && common::EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

// The recipient check of a file with a status record: the relay's own
// address asking without an id, or a recipient of the message (with the
// trusted gateway's number when that is required).
bool RecipientAllowed(const HttpExchange& exchange, const std::string& sidecar, const std::string& id) {
  const RelaySettings& settings = Settings();
  // An empty IPAddress setting means the relay is checked as 127.0.0.1.
  std::string own = settings.IPAddress.empty() ? std::string("127.0.0.1") : settings.IPAddress;
  // The relay itself may fetch without an id; any other client needs an id.
  if (id.empty() && exchange.client == own) return true;
  if (!id.empty() &&
      !pradlo::IniGetString(sidecar, "Recipient Status", RecordAddress(id)).empty()) {
    DebugLog(kTag, "got recipient match");
    if (!settings.MSISDNHeaderRequiredForReceive) return true;
    DebugLog(kTag, "MSISDNHeaderRequiredForReceive=Yes");
    std::string number = RequestMsisdn(exchange.request, exchange.client);
    // Only the last six characters are compared, case-insensitively. For example, "+15550001234"
    // and "5550001234" both end in "001234" and so match.
    auto tail = [](std::string_view text) { return text.size() > 6 ? text.substr(text.size() - 6) : text; };
    // An empty request number falls through to refusal.
    if (!number.empty() && common::EqualsNoCase(tail(number), tail(id))) return true;
    DebugLog(kTag, "MSISDN Header required for authentication to allow message delivery");
  }
  DebugLogF(kTag, "MSISDN does not match message recipient %s", common::PrintableText(id).c_str());
  return false;
}

}  // namespace

std::string FileRequestPath(std::string_view path_word) {
  // The query is cut off before decoding, so an encoded "%3F" stays part of the name.
  std::string_view path = path_word.substr(0, path_word.find('?'));
  std::string decoded = PercentDecode(path);
  for (char& c : decoded) {
    // Backslashes are changed after decoding, so "%5C" also separates names.
    if (c == '\\') c = '/';
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string part = common::WithoutControlChars(decoded.substr(start, end - start));
    // A ".." drops the previous name and never climbs above the data directory. Control characters
    // are removed first, so a name that becomes ".." once they are gone is treated as "..".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  // For example, "/a/./b/../%2E%2E/c?x" decodes to "/a/./b/../../c", whose names reduce to "c".
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

bool ParseByteRange(std::string_view value, uint64_t size, uint64_t& first, uint64_t& last,
                    bool& satisfiable) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  // Without "bytes=" the function returns false, and the caller then serves the whole file.
  if (!common::StartsWithNoCase(value, "bytes=")) return false;
  value.remove_prefix(6);
  size_t dash = value.find('-');
  if (dash == std::string_view::npos) return false;
  auto number = [](std::string_view text, uint64_t& out) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // At most 18 digits are allowed, which keeps out * 10 within uint64_t because 10^18 is below
    // 2^64. Only trailing spaces are trimmed, so a leading space before a number fails.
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
  // Only the first range counts: "0-4,6-9" gives 0 to 4.
  tail = tail.substr(0, tail.find(','));
  if (head.empty()) head = "0";  // no suffix ranges: "-N" reads as "0-N"
  if (!number(head, first)) return false;
  // An open end such as "100-" runs to the last byte.
  if (tail.empty() || tail.find_first_not_of(' ') == std::string_view::npos) {
    last = size == 0 ? 0 : size - 1;
  } else if (!number(tail, last)) {
    return false;
  }
  if (size != 0 && last >= size) last = size - 1;
  // With size 100, "90-200" clips to 90-99 and is satisfiable, while "100-" is not. A size of 0 is
  // never satisfiable.
  satisfiable = size != 0 && first < size && first <= last;
  return true;
}

void ServeFileRequest(HttpExchange& exchange, bool head_only) {
  std::string_view line = exchange.request.substr(0, exchange.request.find('\n'));
  size_t start = line.find(' ');
  std::string word;
  if (start != std::string_view::npos) {
    std::string_view w = line.substr(start + 1);
    // The request target ends at the first space or CR of the request line.
    w = w.substr(0, w.find_first_of(" \r"));
    if (common::StartsWithNoCase(w, "http://")) {
      size_t slash = w.find('/', 7);
      w = slash == std::string_view::npos ? std::string_view() : w.substr(slash);
    }
    word = std::string(w);
  }
  // A short link stands for the path it was made for.
  if (word.starts_with("/MZ/")) {
    // The code is at most 20 characters, cut at "?", "&" or a space.
    std::string code = word.substr(4, 20);
    code = code.substr(0, code.find_first_of("?& "));
    std::string target;
    if (ResolveShortURL(code, target)) {
      DebugLogF(kTag, "Short link %s is %s", code.c_str(), common::PrintableText(target).c_str());
      // The resolved target replaces the whole word, query included. When resolution fails, the
      // word is served as an ordinary path.
      word = target.empty() || target[0] == '/' ? target : "/" + target;
    }
  }
  size_t q = word.find('?');
  std::string query = q == std::string::npos ? std::string() : word.substr(q + 1);
  std::string relative = FileRequestPath(word);
  // Names starting with "URL.DB" (any case) are handled as an empty path, so they get index.htm or
  // a 404.
  if (common::StartsWithNoCase(relative, "URL.DB")) relative.clear();
  const std::string data_dir = GetQuibDataDirectory();
  if (relative.empty() && !FindFile(data_dir, "index.htm").empty()) relative = "index.htm";
  std::string file = relative.empty() ? std::string() : FindFile(data_dir, relative);
  // Legacy names are tried only when no file was found and the request carried a "?".
  if (file.empty() && q != std::string::npos && ConvertLegacyName(relative, query)) {
    file = FindFile(data_dir, relative);
  }
  if (file.empty() && !relative.empty()) {
    // Files shipped with the program stand below its own QUIBDATA/.
    file = FindFile(pradlo::GetProgramDataDirectory() + "QUIBDATA/", relative);
  }
  std::string recipient = QueryValue(query, "id");
  const std::string reply_text = QueryValue(query, "replytext");
  if (file.empty()) {
    DebugLogF(kTag, "File not found %s", common::PrintableText(relative).c_str());
    LogQuibTransaction("MMSRETRIEVE", exchange.client, "", recipient, relative, "FAILED", 0);
    SendNotFound(exchange);
    return;
  }
  if (!reply_text.empty()) {
    std::fprintf(stderr, "Debug replytext = %s\r\n", common::PrintableText(reply_text).c_str());
    // A reply request sends the reply text through the file and answers with the WML page; the
    // file itself is not served.
    SendReplyPage(exchange, SendReplyToSender(file, recipient, reply_text), relative, recipient);
    return;
  }
  const std::string sidecar = SidecarPathOf(file);
  // Files without a status record, or a relay with the match setting off, skip the recipient
  // check.
  if (Settings().MSISDNMatchRequiredForReceive && plat::FileExists(sidecar)) {
    DebugLogF(kTag, "Status record %s", sidecar.c_str());
    if (!RecipientAllowed(exchange, sidecar, recipient)) {
      // Every refused request waits five seconds before its 404.
      plat::SleepMs(kRefusedRecipientDelayMs);
      LogQuibTransaction("MMSRETRIEVE", exchange.client, "", recipient, relative, "FAILED", 0);
      SendNotFound(exchange);
      return;
    }
  }
  // A page for legacy handsets: WML to a browser that takes it, else HTML.
  if (EndsWithNoCase(file, ".wml") &&
      common::GetHeaderText(exchange.request, "Accept:", 31, 1000).find("text/vnd.wap.wml") ==
          std::string::npos) {
    // An empty dir makes FindFile look for a sibling ".HTM", matched case-insensitively; without
    // one the .wml file is served anyway.
    std::string html = FindFile("", file.substr(0, file.size() - 4) + ".HTM");
    if (!html.empty()) file = html;
  }
  // relative may already be the legacy-converted path here.
  const bool stored_message = EndsWithNoCase(file, ".mms") && !StoreIdOf(relative).empty();
  struct stat st;
  std::string content;
  // A file that vanished or cannot be read since it was found is answered with a 404 like a
  // missing one.
  if (::stat(file.c_str(), &st) != 0 || !ReadAll(file, content)) {
    DebugLogF(kTag, "File not found %s", common::PrintableText(relative).c_str());
    LogQuibTransaction("MMSRETRIEVE", exchange.client, "", recipient, relative, "FAILED", 0);
    SendNotFound(exchange);
    return;
  }
  const std::string_view request_head = exchange.request.substr(0, exchange.header_length);
  // Adaptation runs only for a stored message with an id. On failure content stays the stored
  // bytes.
  if (stored_message && !recipient.empty() && Settings().ConvertImages) {
    const std::string profile = UaProfFileForRequest(request_head);
    if (!profile.empty()) ConvertMMSFileForUAProf(file, content, profile);
  }
  std::string type;
  size_t dot = file.rfind('.');
  // A name with no extension (or a dot only in a directory name) is served as an MMS message.
  if (stored_message || dot == std::string::npos || dot < file.rfind('/')) {
    type = "application/vnd.wap.mms-message";
  } else {
    type = GetMimeTypeForExtension(file.substr(dot), InstalledContentTypeFiles());
    // Pages are served as they are; other content is fitted to the handset.
    const bool page = common::StartsWithNoCase(type, "text/vnd.wap.wml") ||
                      common::StartsWithNoCase(type, "application/vnd.wap.wml") ||
                      common::StartsWithNoCase(type, "text/html");
    if (!page && Settings().ConvertImages) {
      // This call may replace both the content and the type given to it.
      ConvertWAPContentFileForUAProf(request_head, type, file, content,
                                     UaProfFileForRequest(request_head));
    }
  }
  if (common::EqualsNoCase(type, "application/vnd.oma.drm.message") && content.starts_with("--")) {
    // The boundary is the first line after "--", at most 1022 characters, because a missing line
    // end makes find give npos and the min then picks 1024. For example, "--abc\r\n..." gives
    // boundary "abc".
    std::string boundary = content.substr(2, std::min<size_t>(content.find_first_of("\r\n"), 1024) - 2);
    type += "; boundary=\"" + boundary + "\"";
  }
  if (stored_message && !recipient.empty()) {
    // The version byte is printed less 0x90, so 0x92 logs as "1.2".
    uint8_t version = GetRecipientMMSVersion(file, recipient, Settings().DefaultMMSVersion);
    if (FitMmsToVersion(content, version)) {
      DebugLogF("SendMMSFileSetVersion", "Stripped unsupported header for MMS Version 1.%u",
                static_cast<unsigned>(version - 0x90));
    }
  } else if (!recipient.empty() && EndsWithNoCase(file, ".wml")) {
    // Replaces "@@msisdn@@" in a WML page with the requester's id.
    common::ReplacePlaceholderXml(content, "@@msisdn@@", recipient);
  }
  if (!head_only) DebugLogF(kTag, "Sending %s", common::PrintableText(file).c_str());
  // Lengths and ranges refer to the adapted bytes, while the ETag and Last-Modified come from the
  // stored file's modification time.
  const uint64_t size = content.size();
  const std::string etag = "ETag: " + EtagOf(st.st_mtime) + "\r\n";
  const std::string last_modified =
      "Last-Modified: " + common::FormatHttpDate(common::UtcFromEpoch(st.st_mtime)) + "\r\n";
  const std::string date = "Date: " + common::FormatHttpDateNow() + "\r\n";
  const std::string head = std::string(exchange.Version());
  std::string since = common::GetHeaderText(exchange.request, "If-Modified-Since:", 31, 100);
  std::string range = common::GetHeaderText(exchange.request, "Range:", 31, 200);
  uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  bool satisfiable = true;
  bool answered = false;
  // A 304 needs the date to equal the file's modification time exactly; a later date still gets
  // the full answer.
  if (!since.empty() && common::EpochFromUtc(common::ParseHttpDate(since)) == st.st_mtime) {
    answered = exchange.Send(head + " 304 Not Modified\r\n" + exchange.ConnectionLine() + "\r\n");
  } else if (ParseByteRange(range, size, first, last, satisfiable)) {
    if (!satisfiable) {
      // Nothing was served: no mark for a range past the end.
      std::string text = head + " 416 Requested Range Exceeds File Size\r\n" + exchange.ConnectionLine();
      if (size != 0) text += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
      exchange.Send(text + "Accept-Ranges: bytes\r\n" + etag + "Content-Length: 0\r\n\r\n");
      // The early return skips the retrieval mark and the transaction log.
      return;
    }
    std::string text = head + " 206 Partial Content\r\nContent-Type: " + type + "\r\n" + last_modified +
                       exchange.ConnectionLine() + date + "Accept-Ranges: bytes\r\n" + etag +
                       "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                       std::to_string(size) + "\r\nContent-Length: " + std::to_string(last - first + 1) +
                       "\r\n\r\n";
    // A HEAD request still reports the range's length but carries no bytes.
    if (!head_only) text.append(content, first, last - first + 1);
    answered = exchange.Send(text);
  } else {
    std::string text = head + " 200 OK\r\nContent-Type: " + type + "\r\n" + last_modified +
                       exchange.ConnectionLine() + "Accept-Ranges: bytes\r\n" + etag + date +
                       "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    if (!head_only) text += content;
    answered = exchange.Send(text);
  }
  std::string sender;
  // Any successful send of a non-HEAD answer counts as retrieval, whether a 304, a partial range
  // or a full response.
  if (answered && !head_only) {
    MarkRetrievedAndReport(file, recipient, &sender, exchange.request);
  }
  std::string normalised = recipient;
  // The recipient is normalised only when the retrieval mark reported a sender.
  if (!normalised.empty() && !sender.empty()) NormalizePhoneNumber(sender, normalised, NumberingSettings());
  // Logged as OK with the adapted size cut to 32 bits, even for a 304 or a HEAD request.
  LogQuibTransaction("MMSRETRIEVE", exchange.client, sender, normalised, relative, "OK",
                     static_cast<uint32_t>(size));
}

}  // namespace relay
