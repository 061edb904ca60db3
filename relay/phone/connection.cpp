// The connection handler of the web ports. See the header.
#include "relay/phone/connection.h"

#include <algorithm>
#include <optional>

#include "common/queue/journal.h"
#include "common/runtime/library_binding.h"
#include "common/runtime/sockets.h"
#include "common/runtime/ssl_accept.h"
#include "common/strings/dates.h"
#include "common/strings/request_text.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "relay/core/debug_log.h"
#include "relay/core/settings.h"
#include "relay/core/thread_frame.h"
#include "relay/net/allow_lists.h"
#include "relay/net/http_server.h"
#include "relay/phone/file_requests.h"
#include "relay/phone/mm1_intake.h"
#include "relay/phone/prefix_handlers.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr std::string_view kMmsType = "application/vnd.wap.mms-message";

void SendLines(const HttpExchange& exchange, std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text.append("\r\n");
  }
  exchange.Send(text);
}

void SendForbidden(const HttpExchange& exchange) {
  std::string error = "ERROR:  Connection not allowed from " + exchange.client + ".";
  SendLines(exchange, {"HTTP/1.0 403 Forbidden", "Content-Type: text/html", "",
                       "<HTML><HEAD><TITLE>", "Connection not allowed",
                       "</TITLE></HEAD><BODY>", error, "</BODY></HTML>"});
}

// The path word of the request line, a leading "http://host" skipped when asked.
std::string_view PathWord(std::string_view request, bool skip_host) {
  std::string_view line = request.substr(0, request.find('\n'));
  size_t start = line.find(' ');
  if (start == std::string_view::npos) return {};
  while (start < line.size() && line[start] == ' ') ++start;
  size_t end = line.find_first_of(" \r", start);
  std::string_view path = line.substr(start, end == std::string_view::npos ? line.npos : end - start);
  if (skip_host && common::StartsWithNoCase(path, "http://")) {
    size_t slash = path.find('/', 7);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return path;
}

// Runs the handler of slot; an empty slot answers the "Unknown request" page.
void RunPrefix(PrefixSlot slot, HttpExchange& exchange) {
  PrefixHandler handler = GetPrefixHandler(slot);
  if (handler == nullptr) {
    std::string name(PrefixHandlerName(slot));
    DebugLogF(kTag, "%s not available", name.c_str());
    SendUnknownRequestPage(exchange);
    return;
  }
  PrefixRequest request;
  request.socket = exchange.socket;
  request.ssl = exchange.ssl;
  request.request = exchange.request;
  request.header_length = exchange.header_length;
  request.client_address = exchange.client;
  request.reply_http11 = exchange.http11;
  request.keep_alive = exchange.keep_alive;
  request.accepted = exchange.accepted;
  handler(request);
  exchange.keep_alive = slot == PrefixSlot::Mm7 && request.keep_alive;
}

// The prefix slot the path starts with, or Count.
PrefixSlot MatchPrefix(std::string_view path, bool with_provision) {
  for (PrefixSlot slot : {PrefixSlot::Admin, PrefixSlot::Password, PrefixSlot::Signup,
                          PrefixSlot::User, PrefixSlot::Provision, PrefixSlot::Mm7}) {
    if (slot == PrefixSlot::Provision && !with_provision) continue;
    if (common::StartsWithNoCase(path, PrefixOf(slot))) return slot;
  }
  return PrefixSlot::Count;
}

// The answer that refuses a request by its header block (and an MM1
// request by the first bytes of its body too), or empty to read its body
// (common::RequestReadLimits::judge_head): the MM1 intake's judge, or the
// one of the prefix a POST other than MM1 goes to. accepted is set when
// the judge accepted the request's sender (not merely let it be read).
std::optional<std::string> JudgeHead(std::string_view head, std::string_view body, plat::Socket socket,
                                     FerloSession* ssl, const std::string& client, bool& accepted) {
  accepted = false;
  if (!common::StartsWithNoCase(head, "POST ")) return std::string();
  std::string_view line = head.substr(0, head.find('\n'));
  const bool http11 = line.find("HTTP/1.1") != std::string_view::npos;
  if (common::StartsWithNoCase(common::GetHeaderText(head, "Content-Type:", 31, 200), kMmsType)) {
    return JudgeMM1Head(head, body, client, socket, http11, &accepted);
  }
  const PrefixSlot slot = MatchPrefix(PathWord(head, false), false);
  const PrefixHeadJudge judge = GetPrefixHeadJudge(slot);
  if (judge == nullptr) return std::string();
  PrefixRequest request;
  request.socket = socket;
  request.ssl = ssl;
  request.request = head;
  request.header_length = head.size();
  request.client_address = client;
  request.reply_http11 = http11;
  std::string answer = judge(request);
  accepted = answer.empty();
  return answer;
}

void Dispatch(HttpExchange& exchange) {
  std::string_view request = exchange.request;
  bool post = common::StartsWithNoCase(request, "POST ");
  size_t content_type = common::GetHeaderValue(request, "Content-Type:");
  if (post && content_type != common::kNone) {
    std::string type = common::GetHeaderText(request, "Content-Type:", 31, 200);
    if (common::StartsWithNoCase(type, kMmsType)) {
      DebugLog(kTag, "Got application/vnd.wap.mms-message");
      if (ProcessMM1Request(exchange)) return;
    }
    // A POST that was no MM1 request: only the page prefixes, never files.
    PrefixSlot slot = MatchPrefix(PathWord(request, false), false);
    if (slot != PrefixSlot::Count) {
      RunPrefix(slot, exchange);
      return;
    }
    exchange.keep_alive = false;
    SendUnknownRequestPage(exchange);
    return;
  }
  std::string_view path = PathWord(request, true);
  PrefixSlot slot = MatchPrefix(path, true);
  if (slot != PrefixSlot::Count) {
    RunPrefix(slot, exchange);
    return;
  }
  ServeFileRequest(exchange, common::StartsWithNoCase(request, "HEAD"));
}

}  // namespace

bool HttpExchange::Send(std::string_view bytes) const {
  return common::SendData(socket, ssl, bytes.data(), bytes.size());
}

void SendUnknownRequestPage(HttpExchange& exchange) {
  exchange.keep_alive = false;
  std::string now = common::FormatHttpDateNow();
  SendLines(exchange, {"HTTP/1.0 500 Internal Error", "Content-Type: text/html",
                       "Connection: close", "Date: " + now, "Expires: " + now, "",
                       "<HTML><HEAD><TITLE>", "Unknown Request", "</TITLE></HEAD><BODY><H1>",
                       "Unknown request:  content type is unknown", "</H1></BODY></HTML>"});
}

void InternalProcessConnection(plat::Socket socket, FerloSession* ssl, uint32_t peer) {
  ThreadFrame frame("InternalProcessConnection");
  HttpExchange exchange;
  exchange.socket = socket;
  exchange.ssl = ssl;
  exchange.client = plat::AddressText(peer);
  DebugLogF(kTag, "Processing connection from %s...", exchange.client.c_str());
  if (!Settings().QUIBIPRestrict.empty() && !IsClientIPAddressAllowed(exchange.client)) {
    DebugLogF("ProcessAdminRequest", "Connection not allowed from %s...\n", exchange.client.c_str());
    SendForbidden(exchange);
  } else {
    std::string request, carry_over;
    bool keep_alive = true;
    // A submission (MM1, MM7) whose sender was accepted, by the judge of
    // its head or by its handler, is on its way to its answer: a flush
    // starting meanwhile waits a little for its files, so the submissions of
    // several clients share one flush. A request nobody has accepted (no
    // credentials judged yet, a page that does not exist) holds no flush,
    // however slowly its body comes.
    std::optional<common::ExpectedPublication> expected;
    exchange.accepted = [&expected] {
      if (!expected) expected.emplace();
    };
    auto judge = [socket, ssl, &exchange](std::string_view head, std::string_view body) {
      bool accepted = false;
      std::optional<std::string> answer = JudgeHead(head, body, socket, ssl, exchange.client, accepted);
      if (answer && answer->empty() && accepted) exchange.Accepted();
      return answer;
    };
    // Each request's place in the budget of held requests, kept until it
    // has been answered.
    common::RequestShare share;
    while (keep_alive && ProcessRead(socket, ssl, request, carry_over, judge, &share)) {
      exchange.request = request;
      exchange.header_length = common::GetHeaderBlockLength(request);
      // The head as text, the body (the message) only as a dump with Debug on.
      const size_t head_length = std::min(exchange.header_length, request.size());
      DebugLogRequest(kTag, std::string_view(request).substr(0, head_length),
                      std::string_view(request).substr(head_length));
      std::string_view line = std::string_view(request).substr(0, request.find('\n'));
      size_t third = line.rfind(' ');
      exchange.http11 = third != std::string_view::npos &&
                        common::StartsWithNoCase(line.substr(third + 1), "HTTP/1.1");
      exchange.keep_alive = Settings().EnableKeepAlive && exchange.http11;
      std::string connection = common::GetHeaderText(request, "Connection:", 32, 20);
      if (common::StartsWithNoCase(connection, "Close")) exchange.keep_alive = false;
      Dispatch(exchange);
      share.Release();
      expected.reset();
      keep_alive = exchange.keep_alive;
    }
    expected.reset();
  }
  DebugLog(kTag, "Processing Complete");
  if (ssl != nullptr && common::SslAvailable()) common::Ssl()->sslFreeSession(ssl);
  plat::CloseSocketGracefully(socket);
}

void ThreadProcessConnection(plat::Socket socket, uint32_t peer) {
  InternalProcessConnection(socket, nullptr, peer);
}

void ThreadProcessSSLConnection(plat::Socket socket, uint32_t peer) {
  FerloSession* session = common::AcceptSslSession(socket, "ThreadProcessSSLConnection");
  if (session == nullptr) return;
  InternalProcessConnection(socket, session, peer);
}

}  // namespace relay
