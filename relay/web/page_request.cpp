// What the page handlers share. See the header.
#include "relay/web/page_request.h"

#include <cctype>
#include <deque>
#include <map>
#include <mutex>

#include "common/strings/placeholders.h"
#include "common/strings/request_text.h"
#include "common/strings/safe_text.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "common/strings/password_scramble.h"
#include "common/web/login_door.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/mms/content_policy.h"
#include "relay/net/allow_lists.h"
#include "relay/net/http_server.h"

namespace relay {
namespace {

// Every [QUIB] setting below is read fresh through this helper, so an edit to the settings takes
// effect at the next request without a restart.
std::string Quib(const char* key) { return pradlo::QuibIniGetProfileString("QUIB", key); }

// The administrator's failed logins, apart from those of the users: a
// guess at a user must not hold up the administrator.
common::LoginFailures& AdminLoginFailures() {
  // A function-local static is built once, on first use, so every caller shares one memory of
  // failures.
  static common::LoginFailures failures(common::AddressBrake::RefuseWhileHeld);
  return failures;
}

// Both limits share this window, in seconds as given by plat::MonotonicSeconds: ten minutes.
constexpr int64_t kPublicSmsWindow = 600;
constexpr size_t kPublicSmsPerClient = 5;

// One process-wide record for the public SMS limits and the test buttons, guarded by a single
// mutex that every function below takes before touching any map.
struct PublicSmsLimits {
  std::mutex lock;
  // The key is the kind, a space and the number in upper case, for example "sign-up
  // +447700900001", so each kind counts on its own.
  std::map<std::string, int64_t> numbers;               // kind + number: last SMS
  // Times are pushed in call order, so the oldest is always at the front and can be dropped from
  // there.
  std::map<std::string, std::deque<int64_t>> clients;   // client: its SMS times
  std::map<std::string, std::string> last_numbers;      // kind: number
};
PublicSmsLimits& Limits() {
  static PublicSmsLimits limits;
  return limits;
}

}  // namespace

// text views the caller's request, so a PageRequest must not outlive the PrefixRequest it was
// built from.
PageRequest::PageRequest(PrefixRequest& request) : in(request), text(request.request) {
  post = common::StartsWithNoCase(text, "POST ");
  // The path is the run of characters after the first space, up to the next space or control
  // character, capped at 2047 bytes; "GET /SIGNUP?x=1 HTTP/1.0" gives "/SIGNUP?x=1".
  size_t start = text.find(' ');
  if (start != std::string_view::npos) {
    while (start < text.size() && text[start] == ' ') ++start;
    size_t end = start;
    while (end < text.size() && static_cast<unsigned char>(text[end]) > 32) ++end;
    path.assign(text.substr(start, std::min<size_t>(end - start, 2047)));
  }
  // The credentials are cut to 250 bytes each, so every later comparison works on bounded text.
  GetBasicAuthorization(text, user, password);
  if (user.size() > 250) user.resize(250);
  if (password.size() > 250) password.resize(250);
}

bool PageRequest::PathIs(std::string_view word) const {
  std::string_view p = path;
  // Only the part before the first "?" is compared: "/signup?step=2" matches "/SIGNUP", but
  // "/SIGNUP/AUTHCODE" does not.
  p = p.substr(0, p.find('?'));
  return common::EqualsNoCase(p, word);
}

bool PageRequest::Has(std::string_view name) const {
  std::string value;
  // Only the returned bool matters here, so a length of 1 is passed.
  return common::GetRequestParameter(text, name, value, 1);
}

std::string PageRequest::Value(std::string_view name, size_t max_length) const {
  std::string value;
  common::GetRequestParameter(text, name, value, max_length);
  return value;
}

// Values in the form "Alice - +447700900001" give "Alice"; a value without " - " is kept whole.
bool PageRequest::ListValue(std::string_view name, unsigned k, std::string& value) const {
  if (!common::GetRequestParameterN(text, name, k, value, kMaxPageField)) return false;
  const size_t cut = value.find(" - ");
  if (cut != std::string::npos) value.resize(cut);
  return true;
}

// A graphical submit button sends only its click coordinates as name.x and name.y, so name.x is
// checked alongside the plain name.
bool PageRequest::Button(std::string_view name) const {
  return Has(name) || Has(std::string(name) + ".x");
}

void PageRequest::Reply(std::string_view reply) {
  common::SendData(in.socket, in.ssl, reply);
  // Turning keep-alive off makes every page reply the last answer on its connection.
  in.keep_alive = false;
}

std::string PageFolder(std::string_view name) {
  return pradlo::GetRealProgramDirectory() + std::string(name) + "/";
}

// Any failure of common::BuildAdminPage, such as a missing template, yields missing_reply instead
// of a partial page.
std::string BuildPage(std::string_view folder, std::string_view template_name,
                      const std::set<std::string>& shown, const common::AdminLineFiller& fill,
                      std::string_view missing_reply) {
  std::string reply;
  if (!common::BuildAdminPage(PageFolder(folder), template_name, common::kAdminHtmlHeader, shown, fill,
                              reply)) {
    return std::string(missing_reply);
  }
  return reply;
}

void FillPortalCommon(std::string& line, std::string_view url, std::string_view error) {
  // Most template lines hold no placeholder, so skipping them avoids the nine fills and the
  // settings getters they would call.
  if (line.find("@@") == std::string::npos) return;
  common::FillHtml(line, "@@PostURL@@", url);
  common::FillHtml(line, "@@QuitURL@@", url);
  common::FillHtml(line, "@@ErrorMessage@@", error);
  common::FillHtml(line, "@@SystemTitle@@", GetSystemTitle());
  common::FillHtml(line, "@@CancelRedirectURL@@", GetCancelRedirectURL());
  common::FillHtml(line, "@@MMSDomain@@", GetDomainName());
  common::FillHtml(line, "@@MMSHostName@@", GetHostName());
  common::FillHtml(line, "@@MMSWAPGatewayIP@@", GetMMSWAPGatewayIP());
  common::FillHtml(line, "@@PasswordURL@@", "");
  common::FillHtml(line, "@@Password@@", "");
}

void ServeFolderFile(PageRequest& request, std::string_view folder, std::string_view prefix,
                     const char* tag) {
  std::string_view name = request.path;
  // With path "/SIGNUP/style.css?v=2" and prefix "/SIGNUP", the steps give "/style.css?v=2", then
  // "style.css?v=2", then "style.css"; the min keeps a path shorter than the prefix from throwing.
  name = name.substr(std::min(name.size(), prefix.size()));
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  name = name.substr(0, name.find('?'));
  const std::string dir = PageFolder(folder);
  // An empty result from ResolvePageFile is treated the same as an unreadable file: a logged 404.
  const std::string full = common::ResolvePageFile(dir, name);
  std::string content;
  if (full.empty() || !plat::ReadWholeFile(full, content)) {
    DebugLogF(tag, "Not found:  %s", common::PrintableText(dir + std::string(name)).c_str());
    request.Reply(kNotFound);
    return;
  }
  const size_t dot = name.rfind('.');
  std::string type = "application/octet-stream";
  // The extension counts only when no "/" follows the last dot: "img.v2/logo" stays
  // application/octet-stream, while "logo.png" is looked up as ".png".
  if (dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos) {
    type = GetMimeTypeForExtension(name.substr(dot), InstalledContentTypeFiles());
  }
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: " + type +
                             "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
  DebugLog(tag, header.c_str());
  // Header and body go out in one send, after which Reply closes the connection.
  request.Reply(header + content);
}

std::string RedirectReply(std::string_view location) {
  return "HTTP/1.0 302 Redirect\r\nLocation: " + std::string(location) + "\r\n\r\n";
}

common::AdminSettings ReadRelayAdminSettings() {
  common::AdminSettings settings;
  settings.ip_list = Quib("AdminIPAddressList");
  settings.user = Quib("AdminUser");
  // The stored administrator password is kept scrambled and is unscrambled here before any
  // comparison.
  common::UnscrambleLoginPassword(Quib("AdminPassword"), settings.password);
  settings.password_delete = Quib("AdminPasswordDelete");
  settings.password_modify = Quib("AdminPasswordModify");
  return settings;
}

// Each refusal sends its own reply before returning false, so a caller only has to return.
bool CheckAdminRequest(PageRequest& request, const common::AdminSettings& settings) {
  const std::string client(request.in.client_address);
  // The cross-site check comes before the address check, so such a request is refused even from an
  // allowed address.
  if (common::IsCrossSiteRequest(request.text)) {
    DebugLogF("ProcessAdminRequest", "Cross-site request refused from %s", client.c_str());
    request.Reply(
        "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\n"
        "Connection not allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  Cross-site request refused.\r\n"
        "</BODY></HTML>\r\n");
    return false;
  }
  if (!IsAddressInAllowList(client, settings.ip_list)) {
    DebugLogF("ProcessAdminRequest", "Connection not allowed from %s...", client.c_str());
    request.Reply(
        "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\n"
        "Connection not allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed from " +
        common::HtmlEscape(client) + ".\r\n</BODY></HTML>\r\n");
    return false;
  }
  common::LoginDoor door{AdminLoginFailures(), "ProcessAdminRequest", "administrator ", false, client,
                         request.in.socket};
  // The third argument tells CheckDoorLogin whether the request carried no credentials at all; the
  // lambda comparing them runs only inside that call.
  const common::LoginCheck check =
      common::CheckDoorLogin(door, request.user, request.user.empty() && request.password.empty(),
                             [&] { return common::AdminCredentialsMatch(settings, request.user, request.password); });
  if (check == common::LoginCheck::Granted) return true;
  // Every outcome other than Granted gets the same 401 with this realm.
  request.Reply(common::AdminAuthRequiredReply("QUIB Administration"));
  return false;
}

bool CheckExtraPassword(PageRequest& request, const std::string& expected, const char* realm) {
  // An empty expected value turns the extra password off; otherwise it is compared with the Basic
  // password without regard to case.
  if (expected.empty() || common::EqualsNoCase(request.password, expected)) return true;
  request.Reply(common::AdminAuthRequiredReply(realm));
  return false;
}

common::LoginFailures& UserLoginFailures() {
  // Kept apart from the administrator's memory, so failures in one area do not hold up logins in
  // another.
  static common::LoginFailures failures(common::AddressBrake::RefuseWhileHeld);
  return failures;
}

common::LoginFailures& SignupCodeFailures() {
  static common::LoginFailures failures(common::AddressBrake::RefuseWhileHeld);
  return failures;
}

// The setting is read at every call, so one value serves both as the lock window and as the lock's
// length.
common::AccountLock NumberCodeLock() {
  // A few wrong codes: a person who mistyped the code stays well below.
  constexpr uint32_t kLockFailures = 5;
  const int64_t seconds = Settings().ViewCodeLockSeconds;
  return {kLockFailures, seconds, seconds};
}

// Example: a client sends five SMS at seconds 0 to 4, and a sixth at 100 is refused; at 600 the
// entry from 0 has aged out, so one more is allowed.
bool AllowPublicSms(std::string_view kind, std::string_view number, std::string_view client,
                    const char* tag) {
  const int64_t now = plat::MonotonicSeconds();
  PublicSmsLimits& limits = Limits();
  std::lock_guard<std::mutex> hold(limits.lock);
  std::string number_key = std::string(kind) + " ";
  // Upper-casing the number makes spellings that differ only in letter case count as one number.
  for (char c : number) number_key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  auto last = limits.numbers.find(number_key);
  // operator[] creates an empty history for a client seen for the first time.
  std::deque<int64_t>& times = limits.clients[std::string(client)];
  while (!times.empty() && now - times.front() >= kPublicSmsWindow) times.pop_front();
  const bool number_busy = last != limits.numbers.end() && now - last->second < kPublicSmsWindow;
  // A refused attempt records nothing, so retrying while refused does not extend the wait.
  if (number_busy || times.size() >= kPublicSmsPerClient) {
    DebugLogF(tag, "SMS to %s refused: %s", common::PrintableText(number).c_str(),
              number_busy ? "one already sent to this number within 10 minutes"
                          : "five already sent for this client within 10 minutes");
    return false;
  }
  limits.numbers[number_key] = now;
  times.push_back(now);
  // Old entries go, so the maps never grow without bound.
  for (auto it = limits.numbers.begin(); it != limits.numbers.end();) {
    it = now - it->second >= kPublicSmsWindow ? limits.numbers.erase(it) : std::next(it);
  }
  return true;
}

// Takes the same lock as the other functions, so it may run while they are in use.
void ResetPublicSmsLimits() {
  PublicSmsLimits& limits = Limits();
  std::lock_guard<std::mutex> hold(limits.lock);
  limits.numbers.clear();
  limits.clients.clear();
  limits.last_numbers.clear();
}

bool RememberLastNumber(std::string_view kind, std::string_view number) {
  PublicSmsLimits& limits = Limits();
  std::lock_guard<std::mutex> hold(limits.lock);
  // The first call for a kind finds a new empty entry; the comparison that follows ignores letter
  // case.
  std::string& last = limits.last_numbers[std::string(kind)];
  if (common::EqualsNoCase(last, number)) return false;
  last = std::string(number);
  return true;
}

}  // namespace relay
