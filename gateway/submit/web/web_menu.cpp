// The web menu files.
#include "gateway/submit/web/web_menu.h"

#include "common/strings/strings.h"
#include "gateway/core/directories.h"
#include "gateway/submit/web/submission_accounting.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

void RemoveAll(std::string& text, std::string_view sought) {
  size_t at;
  while ((at = text.find(sought)) != std::string::npos) text.erase(at, sought.size());
}

// Rights 0 (no record read) keep every block. Each other value keeps only the blocks whose list
// names it, and a block name not listed here is always kept.
bool BlockKept(std::string_view name, uint8_t rights, bool credit) {
  if (name == "MMS") return rights == 0 || rights == 0xB0 || rights == 0xB2 || rights == 0xB4;
  if (name == "WAPMM") return rights == 0 || rights == 0xB0 || rights == 0xB3 || rights == 0xB4;
  if (name == "Advanced") return rights == 0 || rights == 0xB0;
  if (name == "AvailableCredits") return credit;
  return true;  // TextSMS, Heavy
}

// True when path names a regular file that could be read whole.
bool ReadRegularFile(const std::string& path, std::string& data) {
  if (!plat::FileExists(path) || plat::DirectoryExists(path)) return false;
  return plat::ReadWholeFile(path, data);
}

}  // namespace

std::string MenuFilePath(std::string_view request_path) {
  // The query is cut off before decoding, so an encoded "?" stays part of the path.
  std::string_view part = request_path.substr(0, request_path.find('?'));
  std::string path;
  for (size_t i = 0; i < part.size(); ++i) {
    // Only a % followed by two hex digits is decoded; a lone or malformed % is kept as it stands.
    if (part[i] == '%' && i + 2 < part.size() && common::IsHexDigit(part[i + 1]) &&
        common::IsHexDigit(part[i + 2])) {
      path.push_back(static_cast<char>(common::HexDigitValue(part[i + 1]) * 16 +
                                       common::HexDigitValue(part[i + 2])));
      i += 2;
    } else {
      path.push_back(part[i]);
    }
  }
  // Removing one sequence can form another ("....//"), so repeat.
  for (;;) {
    size_t before = path.size();
    // Both orders matter: in "..../\", removing "../" forms "..\" only after this round's "..\"
    // removal has run, so the next round removes it.
    RemoveAll(path, "..\\");
    RemoveAll(path, "../");
    if (path.size() == before) break;
  }
  for (char c : path) {
    // A control character refuses the path; the empty result makes ReadMenuFile skip it and serve
    // /default.htm.
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) return {};
  }
  // A trailing ".." (or "\.." on the way) still climbs: refuse it.
  size_t start = 0;
  // Segments are split on either slash, and "<=" lets the segment after the last separator be
  // checked too, so "/a/.." is refused.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (std::string_view(path).substr(start, end - start) == "..") return {};
    start = end + 1;
  }
  return path.empty() ? std::string("/") : path;
}

bool ReadMenuFile(const std::string& program_dir, std::string_view account,
                  const std::string& path, std::string& data, std::string* served_path) {
  const std::string user_html = account.empty() ? std::string() : GetUsersDirectory(account) + "html/";
  const std::string program_html = program_dir + "html/";
  // The requested name is tried first, then /default.htm, so a missing file still gets the default
  // page.
  for (const std::string& name : {path, std::string("/default.htm")}) {
    if (name.empty()) continue;
    std::string candidate;
    // For each name, the account's html copy is used whenever it exists, even if it then cannot be
    // read; otherwise the program's html directory is used.
    if (!user_html.empty() && plat::FileExists(user_html + name)) {
      candidate = user_html + name;
    } else {
      candidate = program_html + name;
    }
    if (ReadRegularFile(candidate, data)) {
      if (served_path != nullptr) *served_path = candidate;
      return true;
    }
  }
  return false;
}

void ResolveMenuBlocks(std::string& page, uint8_t rights, const std::string* credit) {
  for (const char* name : {"TextSMS", "MMS", "WAPMM", "Advanced", "Heavy", "AvailableCredits"}) {
    const std::string start = std::string("<!@@StartBlock") + name + "@@>";
    const std::string end = std::string("<!@@EndBlock") + name + "@@>";
    const bool keep = BlockKept(name, rights, credit != nullptr);
    size_t at = 0;
    while ((at = page.find(start, at)) != std::string::npos) {
      size_t close = page.find(end, at + start.size());
      if (!keep) {
        // A dropped block goes with its contents up to its end marker; without an end marker, only
        // the start marker is removed.
        page.erase(at, close == std::string::npos ? start.size() : close + end.size() - at);
        continue;
      }
      if (close != std::string::npos) {
        if (credit != nullptr && std::string_view(name) == "AvailableCredits") {
          size_t value = page.find("@@AvailableCredits@@", at + start.size());
          if (value != std::string::npos && value < close) {
            // 20 is the length of "@@AvailableCredits@@"; close is shifted by the size difference
            // so that it still points at the end marker.
            page.replace(value, 20, *credit);
            close = close - 20 + credit->size();
          }
        }
        page.erase(close, end.size());
      }
      // The start marker is erased last, so the earlier offsets stay valid. The search then
      // resumes at the same position, now on the block's kept text.
      page.erase(at, start.size());
    }
  }
}

void AnswerWebMenu(WebContext& context) {
  if (!common::IsTrueValue(context.ini.GetString("ORVIK", "WebMenu", "Yes"))) {
    Reply(context, UnknownRequestPage(context.browser));
    return;
  }
  std::string path = MenuFilePath(GetRequestPath(context.request));
  std::string data;
  std::string served;
  if (!ReadMenuFile(pradlo::GetRealProgramDirectory(), context.user, path, data, &served)) {
    Reply(context, NotFoundReply());
    return;
  }
  const char* type = "text/html";
  // The type is chosen by ".gif" or ".jpg" anywhere in the served path, case-insensitively;
  // anything else is sent as HTML.
  if (common::FindNoCase(served, ".gif") != common::kNone) {
    type = "image/gif";
  } else if (common::FindNoCase(served, ".jpg") != common::kNone) {
    type = "image/jpeg";
  }
  std::string credit;
  // The credit block is shown only for a named account whose credit could be read; otherwise it is
  // removed like a refused block.
  const bool show_credit = !context.user.empty() && AvailableCredit(context.user, credit);
  ResolveMenuBlocks(data, context.menu_rights, show_credit ? &credit : nullptr);
  // No length is sent: the HTTP/1.0 reply ends when the connection closes.
  Reply(context, "HTTP/1.0 200 OK\r\nContent-type: " + std::string(type) + "\r\n\r\n" + data);
}

}  // namespace gw
