// The MMS-to-SMS web view server. See the header.
#include "relay/web/view_server.h"

#include <algorithm>

#include "common/runtime/connection_listener.h"
#include "common/runtime/sockets.h"
#include "common/strings/placeholders.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/settings.h"
#include "relay/core/thread_frame.h"
#include "relay/core/transaction_log.h"
#include "relay/mms/content_policy.h"
#include "relay/net/http_server.h"
#include "relay/notify/delivery_reports.h"
#include "relay/phone/content_adaptation.h"
#include "relay/phone/msisdn.h"
#include "relay/phone/uaprof.h"
#include "relay/store/message_records.h"
#include "relay/web/page_request.h"
#include "relay/web/view_request.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadProcessConnectionMMSSMS";
constexpr char kNotFoundLines[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";

std::string TypeOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
    return "application/unknown";
  }
  return GetMimeTypeForExtension(name.substr(dot), InstalledContentTypeFiles());
}

std::string OkHeader(std::string_view type, size_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// Only regular files are served.
bool ReadViewFile(const std::string& path, std::string& content) {
  return plat::FileExists(path) && !plat::DirectoryExists(path) && plat::ReadWholeFile(path, content);
}

std::string LoginPage(const std::string& dir, const ViewRequest& view) {
  std::string page;
  if (!plat::ReadWholeFile(dir + (view.wml ? "LOGIN.WML" : "LOGIN.HTM"), page)) return kNotFoundLines;
  constexpr std::string_view kBegin = "<!@@BeginIfError@@>", kEnd = "<!@@EndIfError@@>";
  // FindNoCase gives the position after the marker.
  size_t begin = common::FindNoCase(page, kBegin);
  size_t end = begin == common::kNone ? common::kNone : common::FindNoCase(page, kEnd, begin);
  if (begin != common::kNone) begin -= kBegin.size();
  if (end != common::kNone) end -= kEnd.size();
  auto blanks_after = [&](size_t at) {
    while (at < page.size() && static_cast<unsigned char>(page[at]) <= 32) ++at;
    return at;
  };
  if (begin != common::kNone && end != common::kNone) {
    if (view.error.empty()) {
      page.erase(begin, blanks_after(end + kEnd.size()) - begin);
    } else {
      page.erase(end, blanks_after(end + kEnd.size()) - end);
      page.erase(begin, blanks_after(begin + kBegin.size()) - begin);
    }
  }
  common::ReplacePlaceholderHtml(page, "@@ErrorMessage@@", view.error);
  common::ReplacePlaceholderHtml(page, "@@PhoneNumber@@", view.number);
  common::ReplacePlaceholderHtml(page, "@@Code@@", view.code);
  return OkHeader(view.wml ? "text/vnd.wap.wml" : "text/html", page.size()) + page;
}

// Wrong codes count as failed logins of the number, so codes are not
// guessed quickly, from one address or from many.
common::LoginFailures& ViewCodeFailures() {
  static common::LoginFailures failures;
  return failures;
}

// A part or page asked for while the number's codes are refused: a
// temporary failure, or the login page saying so.
std::string LockedAnswer(const std::string& dir, ViewRequest& view, int64_t seconds) {
  if (!view.page) {
    return "HTTP/1.0 503 Service Unavailable\r\nRetry-After: " + std::to_string(std::max<int64_t>(seconds, 1)) +
           "\r\nContent-Length: 0\r\n\r\n";
  }
  view.error = kCodesLockedError;
  return LoginPage(dir, view);
}

// socket: the client's connection, watched while a wrong code's answer is
// held back.
std::string Answer(const std::string& request, const std::string& client, plat::Socket socket) {
  const std::string dir = GetMmsSmsDataDirectory();
  // A trusted gateway's number header stands for an absent PhoneNumber.
  ViewRequest view = ResolveViewRequest(request, RequestMsisdn(request, client));
  if (view.kind == ViewRequest::Kind::PlainFile) {
    std::string content;
    if (view.path.empty() || !ReadViewFile(dir + view.path, content)) return kNotFoundLines;
    return OkHeader(TypeOf(view.path), content.size()) + content;
  }
  if (view.kind == ViewRequest::Kind::ViewFile) {
    const int64_t now = plat::MonotonicSeconds();
    // Counted by the view's name: every way of writing a number that opens
    // the same views counts for it.
    const std::string number = view.view_base.substr(view.view_base.rfind('/') + 1);
    std::string content;
    bool found = false;
    uint32_t delay = 0;
    int64_t locked_seconds = 0;
    // The code is right when its view's page is there, whether the page or
    // one of its parts is asked for.
    const common::LoginCheck check = common::CheckLockedLogin(
        ViewCodeFailures(), client, number, now, NumberCodeLock(),
        [&] {
          return view.page ? (found = ReadViewFile(dir + view.path, content))
                           : plat::FileExists(dir + view.view_base + ".HTM");
        },
        &delay, &locked_seconds);
    if (check == common::LoginCheck::Refused) return LockedAnswer(dir, view, locked_seconds);
    if (check == common::LoginCheck::Granted && !view.page) found = ReadViewFile(dir + view.path, content);
    if (check == common::LoginCheck::Granted && found) {
      std::string type = TypeOf(view.path);
      // Pages go as they are; a part is fitted to the handset's profile and
      // Accept headers.
      const bool page = common::StartsWithNoCase(type, "text/vnd.wap.wml") ||
                        common::StartsWithNoCase(type, "text/vnd.wap.wmlscript") ||
                        common::StartsWithNoCase(type, "text/html");
      if (!page && Settings().ConvertImages) {
        const std::string_view head = std::string_view(request).substr(0, request.find("\r\n\r\n"));
        ConvertWAPContentFileForUAProf(head, type, dir + view.path, content, UaProfFileForRequest(head));
      }
      if (common::EqualsNoCase(type, "application/vnd.oma.drm.message") && content.rfind("--", 0) == 0) {
        const size_t line_end = content.find_first_of("\r\n");
        type += "; boundary=\"" + content.substr(2, line_end == std::string::npos ? std::string::npos : line_end - 2) + "\"";
      }
      std::string answer = OkHeader(type, content.size()) + content;
      if (view.page) {
        const std::string record = dir + view.view_base + ".INI";
        // The first fetch marks the view delivered, counts and accounts
        // the retrieval and sends the sender the report asked for.
        DeliveredParties parties;
        MarkDeliveredAndReport(record, &parties, request);
        LogQuibTransaction("MMSRETRIEVE", client, parties.sender, parties.recipient, view.path, "OK",
                           static_cast<uint32_t>(content.size()));
      }
      return answer;
    }
    // A client that leaves meanwhile frees its thread and connection at once.
    if (check == common::LoginCheck::Failed) ViewCodeFailures().HoldWrongAnswer(client, delay, socket);
    if (!view.page) return kNotFoundLines;
    view.error = "Invalid Code";
  }
  return LoginPage(dir, view);
}

}  // namespace

void ThreadListenForConnectionsMMSSMS(plat::Socket listen_socket) {
  ThreadFrame frame("ThreadListenForConnectionsMMSSMS");
  common::RunConnectionListener(listen_socket, "ThreadListenForConnectionsMMSSMS",
                                "ThreadListenForConnectionsMMSSMS",
                                [](plat::Socket socket, uint32_t) { ThreadProcessConnectionMMSSMS(socket); },
                                common::ConnectionLimits{});
}

void ThreadProcessConnectionMMSSMS(plat::Socket socket) {
  ThreadFrame frame(kTag);
  uint32_t peer = 0;
  uint16_t port = 0;
  plat::PeerAddress(socket, &peer, &port);
  const std::string client = plat::AddressText(peer);
  DebugLogF(kTag, "Processing connection from %s...", client.c_str());
  std::string request, carry_over;
  if (ProcessRead(socket, nullptr, request, carry_over)) {
    common::SendData(socket, nullptr, Answer(request, client, socket));
  }
  plat::CloseSocketGracefully(socket);
  DebugLog(kTag, "Closing Connection");
}

}  // namespace relay
