// HTTP SMSC connections: the branch, the connection test and the
// submission of one message. See the header.
#include "gateway/links/http/http_smsc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/queue/queue_file_claim.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "common/text/code_pages.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/library_binding.h"
#include "gateway/core/routines.h"
#include "gateway/core/settings.h"
#include "gateway/message/long_message_locks.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/retry_policy.h"
#include "gateway/net/http_response.h"
#include "gateway/net/sockets.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/tcp_socket_setup.h"

namespace gw {

namespace {

// How long to wait for a server's answer to a submission, and for a proxy's answer to CONNECT.
constexpr uint32_t kAnswerTimeoutSeconds = 120;
constexpr uint32_t kProxyAnswerTimeoutSeconds = 30;
// The longest value taken from a queue file, in bytes. A longer value is cut at a UTF-8 character
// boundary.
constexpr size_t kMaxQueueFileValue = 4095;

// text followed by "host:port".
std::string AtHost(std::string_view text, const std::string& host, unsigned port) {
  // For example, AtHost("at ", "h", 80) gives "at h:80".
  return std::string(text) + host + ":" + std::to_string(port);
}

enum class ConnectResult { Connected, Unreachable, SocketError };

// A TCP connection to host:port, made from the local address bind_ip when
// one is set (ConnectToHost otherwise). SocketError: no socket could be made
// or bound to that address.
ConnectResult ConnectFrom(const std::string& bind_ip, const std::string& host, uint16_t port,
                          plat::Socket* out) {
  *out = plat::kInvalidSocket;
  // Without BindIP, ConnectToHost does the work. Any nonzero result is treated as unreachable,
  // never as a socket error.
  if (bind_ip.empty()) {
    return ConnectToHost(host, port, out) == 0 ? ConnectResult::Connected
                                               : ConnectResult::Unreachable;
  }
  uint32_t local = 0;
  // A BindIP that is not a dotted quad fails as a socket error, which Connect reports as "General
  // Socket Error".
  if (!ParseDottedQuad(bind_ip, &local)) {
    DebugLogF("HTTPSMSC", "BindIP %s is not an IPv4 address", bind_ip.c_str());
    return ConnectResult::SocketError;
  }
  std::vector<uint32_t> addresses;
  uint32_t address = 0;
  // A dotted-quad host is used as given. A name is resolved, and if it resolves to no address, the
  // result is Unreachable.
  if (ParseDottedQuad(host, &address)) {
    addresses.push_back(address);
  } else {
    addresses = plat::ResolveIPv4(host);
  }
  // Each address gets a fresh socket bound to the local address with port 0, so the system picks
  // the port. A socket or bind failure ends the attempt at once, while a failed connect moves on
  // to the next address.
  for (uint32_t remote : addresses) {
    int err = 0;
    plat::Socket socket = plat::TcpSocket(&err);
    if (socket == plat::kInvalidSocket) return ConnectResult::SocketError;
    if (!plat::BindLocal(socket, local, 0, &err)) {
      DebugLogF("HTTPSMSC", "Error %d from socket bind to %s", err, bind_ip.c_str());
      plat::CloseSocket(socket);
      return ConnectResult::SocketError;
    }
    if (plat::ConnectSocket(socket, remote, port, kConnectTimeoutMs)) {
      *out = socket;
      return ConnectResult::Connected;
    }
    plat::CloseSocket(socket);
  }
  return ConnectResult::Unreachable;
}

// The "host:port" key that decides whether a kept connection goes to the same server. It is also
// the target of the proxy CONNECT line.
std::string EndpointKey(const HttpEndpoint& e) { return e.host + ":" + std::to_string(e.port); }

// ---- Long messages sent as one ---------------------------------------------------------

struct Segment {
  // Zero when the sibling was found by scanning the directory rather than from its name.
  unsigned number = 0;  // from the name, or the header, for ordering
  ClaimedMessage message;
};

enum class JoinStatus { Claimed, Busy, Incomplete };

// "<stem>-<count>-<n>.<ext>": count and n, when the name has that shape.
bool ParseSegmentName(std::string_view name, std::string& head, unsigned& count, unsigned& n,
                      std::string& ext) {
  // For example, "SAR-ABC-3-2.REQ" gives head "SAR-ABC-3-", count 3, n 2 and ext ".REQ". The head
  // keeps the count, so head + k + ext rebuilds each sibling's name.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view stem = name.substr(0, dot);
  ext = std::string(name.substr(dot));
  size_t last = stem.rfind('-');
  // A dash at position 0 is rejected before last - 1 is computed, so that search never starts from
  // an underflowed position.
  if (last == std::string_view::npos || last == 0) return false;
  size_t before = stem.rfind('-', last - 1);
  if (before == std::string_view::npos) return false;
  auto number = [](std::string_view digits, unsigned& out) {
    // Both numbers must be one to three decimal digits. The result also requires count from 1 to
    // 255 and n within count.
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    out = static_cast<unsigned>(std::strtoul(std::string(digits).c_str(), nullptr, 10));
    return true;
  };
  if (!number(stem.substr(last + 1), n) || !number(stem.substr(before + 1, last - before - 1), count)) {
    return false;
  }
  head = std::string(stem.substr(0, last + 1));
  return count >= 1 && count <= 255 && n >= 1 && n <= count;
}

// Claims every other segment of the claimed segment's message. Busy: one is
// held elsewhere (all released again). Incomplete: one is missing; those
// found stay claimed in siblings.
JoinStatus ClaimSiblings(const SendItem& item, std::vector<Segment>& siblings) {
  const std::string& name = item.message.name;
  std::vector<std::pair<unsigned, std::string>> names;
  std::string head;
  std::string ext;
  unsigned count = 0;
  unsigned own = 0;
  bool incomplete = false;
  if (ParseSegmentName(name, head, count, own, ext)) {
    // The siblings of a name-shaped segment are the numbers 1 to count, except the segment's own
    // number.
    for (unsigned k = 1; k <= count; ++k) {
      if (k != own) names.emplace_back(k, head + std::to_string(k) + ext);
    }
  } else {
    // For other names, the directory is searched for the group key followed by "-*.REQ". The
    // message is incomplete when its UDH declares more segments than were found, counting the
    // segment itself.
    std::string key = SarGroupKey(name);
    std::vector<plat::DirEntry> entries;
    plat::ScanDirectory(item.directory, key + "-*.REQ", entries);
    for (plat::DirEntry& entry : entries) {
      if (!entry.is_dir && entry.name != name) names.emplace_back(0, std::move(entry.name));
    }
    UdhInfo udh = ParseUdh(item.message.record.UDH);
    if (udh.concatenated && names.size() + 1 < udh.total) incomplete = true;
  }
  for (auto& [number, sibling_name] : names) {
    Segment segment;
    segment.number = number;
    segment.message.name = sibling_name;
    segment.message.path = item.directory + sibling_name;
    segment.message.relay_queue = item.message.relay_queue;
    // A file that is gone marks the message incomplete, but the other segments are still claimed.
    common::ClaimResult claim = common::ClaimQueueFile(segment.message.path, segment.message.file);
    if (claim == common::ClaimResult::Gone) {
      incomplete = true;
      continue;
    }
    // Any other failure to claim or load a file drops everything claimed so far, including the
    // segment under construction.
    if (claim != common::ClaimResult::Claimed ||
        !LoadSMSMessage(segment.message.file, segment.message.record)) {
      siblings.clear();
      return JoinStatus::Busy;
    }
    if (segment.message.record.PhoneNumber.empty()) {
      // The remains of a segment another thread could not delete.
      incomplete = true;
      continue;
    }
    siblings.push_back(std::move(segment));
  }
  return incomplete ? JoinStatus::Incomplete : JoinStatus::Claimed;
}

// The message the segments make together, in order: the header without its
// concatenation element; texts joined, GSM 7-bit data joined as the text it
// packs, other data joined as hexadecimal.
SmsMessage JoinSegments(const SmsMessage& own, unsigned own_number,
                              std::vector<Segment>& siblings) {
  // Segments are ordered by their UDH sequence number when they carry a concatenation element, and
  // by the number from the file name otherwise.
  auto order = [](unsigned number, const SmsMessage& r) {
    UdhInfo udh = ParseUdh(r.UDH);
    return udh.concatenated ? udh.sequence : number;
  };
  std::vector<std::pair<unsigned, const SmsMessage*>> parts;
  parts.emplace_back(order(own_number, own), &own);
  for (const Segment& s : siblings) parts.emplace_back(order(s.number, s.message.record), &s.message.record);
  // A stable sort, so segments with equal keys keep their order, with the claimed segment first.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // The joined record keeps the claimed segment's other fields, such as sender, recipient and
  // flags.
  SmsMessage joined = own;
  joined.UDH = ParseUdh(own.UDH).without_concatenation;
  // GSM 7-bit binary segments are unpacked one by one, each with its own UDH length, because that
  // length differs between segments. The joined result is then marked as not binary.
  bool gsm = own.Binary && common::IsGSMDefaultAlphabetDCS(own.DCS);
  std::string data;
  for (const auto& [number, r] : parts) {
    if (r->Binary && gsm) {
      data += common::UnpackSeptetsHex(r->Data, ParseUdh(r->UDH).octets);
    } else {
      data += r->Data;
    }
  }
  joined.Data = std::move(data);
  if (gsm) joined.Binary = false;
  return joined;
}

void ReleaseSegments(std::vector<Segment>& siblings) {
  // Closing each file gives up its claim, so another pass can take the segment.
  for (Segment& s : siblings) s.message.file.Close();
  siblings.clear();
}

// Moves the claimed files into the outcome and leaves siblings empty, so a later release has
// nothing to close.
std::vector<ClaimedMessage> TakeMessages(std::vector<Segment>& siblings) {
  std::vector<ClaimedMessage> out;
  out.reserve(siblings.size());
  for (Segment& s : siblings) out.push_back(std::move(s.message));
  siblings.clear();
  return out;
}

std::string ConvertToCharset(std::string text, std::string_view charset) {
  // An empty charset or "utf-8" leaves the text unchanged.
  if (charset.empty() || common::EqualsNoCase(charset, "utf-8")) return text;
  unsigned code_page = common::CharsetToCodePage(charset);
  // A charset made only of digits is taken as a code-page number, for example "1252" gives 1252.
  // An unknown name or a UTF-8 code page leaves the text as it is.
  if (code_page == 0 && std::all_of(charset.begin(), charset.end(),
                                    [](char c) { return c >= '0' && c <= '9'; })) {
    code_page = static_cast<unsigned>(std::strtoul(std::string(charset).c_str(), nullptr, 10));
  }
  if (code_page != 0 && code_page != common::kCodePageUtf8) common::Utf8ToCodePage(text, code_page);
  return text;
}

std::string LookUpSubmitPassword(const std::string& user) {
  // An empty user, an unopenable user file or an unknown user all give an empty password.
  if (user.empty()) return {};
  pradlo::SmsUserFile* store = pradlo::SMSOpenUserFile(false);
  if (store == nullptr) return {};
  pradlo::SmsAccountRecord record;
  std::string password;
  if (pradlo::SMSFindUserRecord(store, user, record)) password = record.Password();
  pradlo::SMSCloseUserFile(store);
  return password;
}

}  // namespace

// ---- The submission --------------------------------------------------------------------

struct HttpSmscSubmitter::Prepared {
  // For a long message, this record holds all segments joined into one.
  SmsMessage record;  // the message as one (segments joined)
  HttpMessageForm form;
  HttpEndpoint server;
  std::vector<Segment> siblings;
};

struct HttpSmscSubmitter::Exchange {
  std::string response;
  std::string error;
  bool hold = false;       // the server, proxy or SSL session could not be reached
  bool untouched = false;  // a reused connection gave no answer: not an attempt
};

HttpSmscSubmitter::HttpSmscSubmitter(const HttpSmscSettings& settings, const HttpEndpoint& server,
                                     ServerLookup per_message_server)
    : settings_(settings),
      server_(server),
      per_message_server_(per_message_server),
      sdk_link_(per_message_server != nullptr) {}

HttpSmscSubmitter::~HttpSmscSubmitter() { CloseKeptAlive(false); }

void HttpSmscSubmitter::CloseKeptAlive(bool log) {
  // Does nothing when no connection is kept.
  if (!kept_.IsOpen()) return;
  if (log) DebugLog("HTTPSMSC", "Closing HTTP SMSC Keep-Alive socket");
  CloseKeepAlive(kept_);
  // Clearing the key means no later request can match a closed connection.
  kept_server_.clear();
}

bool HttpSmscSubmitter::Prepare(ConnectionThreadState& state, SendItem& item, Prepared& p,
                                SubmitOutcome& outcome) {
  const SmsMessage& r = item.message.record;
  // The SDK link picks the server by recipient. When no server is found, the message fails with
  // hold set.
  if (sdk_link_) {
    if (!per_message_server_(r.PhoneNumber, p.server)) {
      outcome.kind = SubmitOutcome::Kind::Failed;
      outcome.hold = true;
      outcome.error_text = "HTTPSMSC:  No SDK link server for " + r.PhoneNumber;
      return false;
    }
  } else {
    p.server = server_;
  }
  p.record = r;
  UdhInfo udh = ParseUdh(r.UDH);
  // A binary message with 16-bit ports and a nonzero destination port goes out as a CDMA WAP push,
  // but only when a WAP template is configured.
  bool cdma = r.Binary && udh.ports16 && udh.destination_port != 0 &&
              !settings_.CDMATemplateWap.empty();
  // Segments are joined only for files named "SAR-...", and only when SendLongMessage is set or
  // the message is a CDMA push.
  if ((settings_.SendLongMessage || cdma) && common::StartsWithNoCase(item.message.name, "SAR-")) {
    std::string head;
    std::string ext;
    unsigned count = 0;
    unsigned own = 0;
    // The result is ignored. For a name without the segment shape, own stays 0, so ordering falls
    // back to the UDH sequence number.
    ParseSegmentName(item.message.name, head, count, own, ext);
    switch (ClaimSiblings(item, p.siblings)) {
      case JoinStatus::Busy:
        // Untouched leaves the message for a later pass without counting an attempt.
        outcome.kind = SubmitOutcome::Kind::Untouched;
        return false;
      case JoinStatus::Incomplete:
        // A segment still missing before RetryMaxAge means the found segments are released and the
        // message is tried later. After RetryMaxAge, the claimed segment and all found siblings
        // fail finally together.
        if (!IsPastRetryMaxAge(item.message.file, state.connection, r.FirstAttemptTime)) {
          ReleaseSegments(p.siblings);
          outcome.kind = SubmitOutcome::Kind::Untouched;
          return false;
        }
        DebugLogF(state.connection.c_str(),
                  "Long message %s is still missing a segment after RetryMaxAge: "
                  "failing its %u queued segment(s)",
                  SarGroupKey(item.message.name).c_str(),
                  static_cast<unsigned>(p.siblings.size() + 1));
        outcome.kind = SubmitOutcome::Kind::Failed;
        outcome.final = true;
        outcome.failure_code = kHttpSmscFailureCode;
        outcome.error_text = "HTTPSMSC:  Segment missing from long message";
        outcome.joined = TakeMessages(p.siblings);
        return false;
      case JoinStatus::Claimed:
        p.record = JoinSegments(r, own, p.siblings);
        break;
    }
  }
  // The form is chosen from the joined record, not from the single segment.
  p.form = ChooseHttpForm(settings_, p.record);
  return true;
}

bool HttpSmscSubmitter::Connect(const HttpEndpoint& server, std::string& error) {
  HttpEndpoint proxy;
  bool use_proxy = !settings_.HTTPProxy.empty();
  // A proxy given without a port defaults to port 80.
  if (use_proxy && !ParseHostPort(settings_.HTTPProxy, 80, proxy)) {
    error = "HTTPSMSC:  Unable to connect to proxy server " + settings_.HTTPProxy;
    return false;
  }
  // With a proxy, the TCP connection goes to the proxy, not to the server.
  const HttpEndpoint& first = use_proxy ? proxy : server;
  plat::Socket socket = plat::kInvalidSocket;
  switch (ConnectFrom(settings_.BindIP, first.host, first.port, &socket)) {
    case ConnectResult::Connected:
      break;
    case ConnectResult::SocketError:
      error = "HTTPSMSC:  General Socket Error";
      return false;
    case ConnectResult::Unreachable:
      error = AtHost(use_proxy ? "HTTPSMSC:  Unable to connect to proxy server "
                               : "HTTPSMSC:  Unable to connect to server ",
                     first.host, first.port);
      return false;
  }
  // For HTTPS through a proxy, a CONNECT tunnel is opened first. Any status from 300 up, or no
  // status line at all, fails: 200 passes and 407 fails.
  if (use_proxy && settings_.UseSSL) {
    std::string connect = "CONNECT " + EndpointKey(server) + " HTTP/1.1\r\n\r\n";
    std::string answer;
    uint16_t status = 0;
    if (SendData(socket, nullptr, connect) &&
        HttpResponseWait(socket, nullptr, answer, true, kProxyAnswerTimeoutSeconds) != 0) {
      status = IsHttpStatusLine(answer);
    }
    if (status == 0 || status >= 300) {
      plat::CloseSocket(socket);
      error = AtHost("HTTPSMSC:  Proxy server rejected request to connect to ", server.host,
                     server.port);
      return false;
    }
  }
  FerloSession* session = nullptr;
  if (settings_.UseSSL) {
    // The buffer starts with the text for a missing SSL library, and the SSL library may overwrite
    // it with its own error text.
    char message[2048] = "SSL/TLS is not available";
    if (SslAvailable()) {
      message[0] = '\0';
      // The session runs over the socket, which is the proxy tunnel when a proxy is used.
      session = Ssl()->sslInitSession(socket, message, sizeof message);
    }
    if (session == nullptr) {
      plat::CloseSocket(socket);
      error = AtHost("HTTPSMSC:  Unable to negotiate SSL/TLS connection to ", server.host,
                     server.port) +
              " -- " + message;
      return false;
    }
  }
  // The connection is kept even without keep-alive. SendOne closes it after the answer in that
  // case.
  kept_.socket = socket;
  kept_.ssl = session;
  kept_server_ = EndpointKey(server);
  return true;
}

bool HttpSmscSubmitter::SendOne(ConnectionThreadState& state, const HttpEndpoint& server,
                                const std::string& path, Exchange& exchange) {
  std::string key = EndpointKey(server);
  // A connection is reused only with keep-alive on, for the same host and port, and when
  // WaitForSocketData returns 1 for it. Any other case opens a new connection.
  bool reused = settings_.UseKeepAlive && kept_.IsOpen() && kept_server_ == key &&
                WaitForSocketData(kept_.socket) == 1;
  if (!reused) {
    CloseKeptAlive(false);
    if (!Connect(server, exchange.error)) {
      exchange.hold = true;
      return false;
    }
  }
  HttpRequestTarget target;
  target.server = server;
  target.ssl = settings_.UseSSL;
  // Only plain HTTP sends a proxy-form request. Through an SSL tunnel, the request is addressed as
  // to the server itself.
  target.via_proxy = !settings_.HTTPProxy.empty() && !settings_.UseSSL;
  std::string request = BuildHttpSmscRequest(settings_, target, path, settings_.UseKeepAlive);
  // The debug copy hides the Authorization value and every escaped password in the request line
  // only. The end of the line is found again after each replacement, and the search resumes after
  // the 4-character mask.
  if (Settings().Debug) {
    std::string logged = MaskHttpSmscAuthorization(request);
    if (!settings_.Password.empty()) {
      // The password may also stand in the URL.
      std::string escaped = common::UrlEscapeValue(settings_.Password);
      size_t line_end = logged.find("\r\n");
      for (size_t at = logged.find(escaped); at < line_end; at = logged.find(escaped, at + 4)) {
        logged.replace(at, escaped.size(), "****");
        line_end = logged.find("\r\n");
      }
    }
    DebugLog(state.connection.c_str(), logged.c_str());
  }
  // A failed send or a missing answer closes the connection. On a reused connection, this is
  // marked untouched, so a stale kept-alive socket does not count as an attempt.
  if (!SendData(kept_.socket, kept_.ssl, request) ||
      HttpResponseWait(kept_.socket, kept_.ssl, exchange.response, false,
                       kAnswerTimeoutSeconds, settings_.ResponseTimeLimit) == 0) {
    CloseKeptAlive(false);
    exchange.error = AtHost("HTTPSMSC:  Invalid response from server ", server.host,
                            server.port);
    exchange.untouched = reused;
    return false;
  }
  // The connection is closed unless keep-alive is on and the answer does not announce that the
  // server will close it.
  bool close = !settings_.UseKeepAlive;
  if (settings_.UseKeepAlive && HttpServerWillClose(exchange.response)) {
    DebugLog(state.connection.c_str(), "Keep-Alive socket not supported by HTTP SMSC");
    close = true;
  }
  if (close) CloseKeptAlive(false);
  return true;
}

SubmitOutcome HttpSmscSubmitter::Submit(ConnectionThreadState& state, SendItem& item) {
  SubmitOutcome outcome;
  Prepared p;
  if (!Prepare(state, item, p, outcome)) return outcome;
  const SmsMessage& r = p.record;
  const HttpMessageForm& form = p.form;

  // The CDMA WAP template wins over the binary template, and the binary template wins over the
  // text template.
  bool cdma = form.binary && form.port_addressed && !settings_.CDMATemplateWap.empty();
  const std::string& tmpl = cdma          ? settings_.CDMATemplateWap
                            : form.binary ? settings_.TemplateBinary
                                          : settings_.TemplateText;
  HttpTemplateValues values;
  values.user_name = settings_.UserName;
  values.password = settings_.Password;
  values.phone_number = HttpPhoneNumber(r.PhoneNumber, settings_.RemovePlus);
  values.sender = HttpSender(settings_, r.Sender);
  // Binary content is offered to the template both as hex text and as raw octets. Text content is
  // converted to the configured charset and offered in that form for both.
  if (form.binary) {
    values.content = form.content;
    std::vector<uint8_t> octets = HexToOctets(form.content);
    values.content_bin.assign(octets.begin(), octets.end());
  } else {
    values.content = ConvertToCharset(form.content, settings_.Charset);
    values.content_bin = values.content;
  }
  values.udh = form.udh;
  values.pid = form.pid;
  values.dcs = form.dcs;
  UdhInfo udh = ParseUdh(form.udh);
  values.has_ports = udh.ports16;
  values.destination_port = udh.destination_port;
  values.service_type = form.service_type;
  values.receipt_requested =
      (item.message.record.MessageFlags & (kFlagReceiptRequested | kFlagNonDelReceiptRequested)) != 0;
  values.submit_user = r.SubmitUser;
  // The user file is opened only when the template actually uses SubmitPassword.
  if (TemplateUses(tmpl, "SubmitPassword")) values.submit_password = LookUpSubmitPassword(r.SubmitUser);
  values.message_id = QueueFileMessageId(item.message.name);
  // The teleservice is set only for HTTP SMSC connections: "WAP" for a CDMA push, "WEMT" for EMS
  // and "WMT" otherwise.
  if (!sdk_link_) values.teleservice = cdma ? "WAP" : form.ems ? "WEMT" : "WMT";
  const std::vector<std::string>& extra_names = GetExtraHttpArgs();
  if (!extra_names.empty()) {
    std::string content;
    bool read = false;
    for (const std::string& extra : extra_names) {
      if (!TemplateUses(tmpl, extra)) continue;
      // The queue file is read at most once, and only when the template uses one of the extra
      // argument names. If the read fails, it is tried again for the next used name.
      if (!read) read = item.message.file.ReadAll(content);
      values.extra.emplace_back(extra, QueueFileValue(content, extra));
    }
  }

  std::vector<CdmaWapSegment> cdma_segments;
  if (cdma) {
    cdma_segments = SplitCdmaWapPush(form.content, settings_.CDMASizeLimit, form.source_port,
                                     form.destination_port);
  } else {
    // A single empty segment makes the loop below send a non-CDMA message exactly once.
    cdma_segments.emplace_back();
  }

  // Pacing applies once per message, before its first request, not between CDMA segments.
  WaitSendInterval(state);
  // The siblings move into the outcome before any request, so every segment gets the same result,
  // whether success or failure.
  outcome.joined = TakeMessages(p.siblings);
  outcome.sender = values.sender;
  std::string last_response;
  for (const CdmaWapSegment& segment : cdma_segments) {
    values.cdma_wap_pdu = segment.pdu;
    values.cdma_wap_mmts = segment.more;
    Exchange exchange;
    if (!SendOne(state, p.server, FillHttpTemplate(tmpl, values), exchange)) {
      // A failure on a reused connection is reported as untouched, and any other failure as
      // failed. hold marks a server, proxy or SSL session that could not be reached.
      outcome.kind = exchange.untouched ? SubmitOutcome::Kind::Untouched
                                        : SubmitOutcome::Kind::Failed;
      outcome.error_text = std::move(exchange.error);
      outcome.hold = exchange.hold;
      return outcome;
    }
    HttpAnswerVerdict verdict = JudgeHttpSmscAnswer(settings_, exchange.response, !sdk_link_);
    if (verdict.kind != HttpAnswerVerdict::Kind::Accepted) {
      outcome.kind = SubmitOutcome::Kind::Failed;
      outcome.error_text = std::move(verdict.error_text);
      // Only a Final verdict marks the failure final and gives it the HTTP SMSC failure code.
      // Other refusals remain retryable.
      if (verdict.kind == HttpAnswerVerdict::Kind::Final) {
        outcome.final = true;
        outcome.failure_code = kHttpSmscFailureCode;
      }
      return outcome;
    }
    // Only the last segment's answer is kept, to extract the message id.
    last_response = std::move(exchange.response);
  }

  outcome.kind = SubmitOutcome::Kind::Accepted;
  const SmsMessage& own = item.message.record;
  pradlo::MessageIdTexts texts{values.message_id, own.SubmitUser, own.Sender, own.PhoneNumber};
  // When the template carries the gateway's own message id, that id becomes the SMSC id. Otherwise
  // the id is extracted from the answer body after MessageIDResponsePrefix, and an empty result is
  // not tracked.
  if (TemplateUses(tmpl, "MessageID")) {
    outcome.smsc_message_id = values.message_id;
    if (settings_.TrackHTTPReceipts) pradlo::SMSCMessageIdAdd("HTTP", values.message_id, texts);
  } else {
    std::string id =
        ExtractHttpMessageId(HttpAnswerBody(last_response), settings_.MessageIDResponsePrefix);
    outcome.smsc_message_id = id;
    if (settings_.TrackHTTPReceipts && !id.empty()) {
      pradlo::SMSCMessageIdAdd("HTTP", id, texts);
      if (!sdk_link_) {
        DebugLogF(state.connection.c_str(), "Receipt message id %s accepted for %s", id.c_str(),
                  item.message.name.c_str());
      }
    }
  }
  return outcome;
}

// ---- The branch ---------------------------------------------------------------------------

bool CheckReloadHttpSet(const ConnectionThreadState& state, const HttpSmscSettings& in_use) {
  // The whole settings record is compared, so any change to the section forces a reconnection.
  if (ConnectionNameChanged(state, "CheckReloadHttpSet")) return true;
  if (LoadHttpSettings(state.section) == in_use) return false;
  DebugLog("CheckReloadHttpSet", "Connection settings have changed, requiring a reconnection");
  return true;
}

std::string TestHttpConnection(const HttpSmscSettings& settings, const HttpEndpoint& server,
                               bool only_proxy) {
  bool use_proxy = !settings.HTTPProxy.empty();
  // The SDK link is tested only through its proxy, because its server is chosen per message.
  if (!use_proxy && only_proxy) return {};
  HttpEndpoint target = server;
  if (use_proxy && !ParseHostPort(settings.HTTPProxy, 80, target)) {
    return AtHost("HTTP Failure -- Unable to connect to HTTP proxy server at ", target.host,
                  target.port);
  }
  plat::Socket socket = plat::kInvalidSocket;
  // An empty host counts as unreachable without any connection attempt.
  ConnectResult result = target.host.empty()
                             ? ConnectResult::Unreachable
                             : ConnectFrom(settings.BindIP, target.host, target.port, &socket);
  switch (result) {
    case ConnectResult::Connected:
      // The test only checks that the host can be reached, and closes the connection at once.
      plat::CloseSocket(socket);
      return {};
    case ConnectResult::SocketError:
      return "HTTP Failure -- General Socket Error";
    case ConnectResult::Unreachable:
      break;
  }
  return AtHost(use_proxy ? "HTTP Failure -- Unable to connect to HTTP proxy server at "
                          : "HTTP Failure -- Unable to connect to HTTP server at ",
                target.host, target.port);
}

void RunHttpStyleBranch(ConnectionThreadState& state, ServerLookup per_message_server) {
  const bool sdk_link = per_message_server != nullptr;
  HttpSmscSettings settings = LoadHttpSettings(state.section);
  state.disable_delivery_receipt = settings.DisableDeliveryReceipt;
  if (!settings.RouteName.empty()) state.route_name = settings.RouteName;
  // Captures the local settings by reference. The check is cleared before the function returns, so
  // it never outlives them.
  state.settings_changed = [&state, &settings] { return CheckReloadHttpSet(state, settings); };
  HttpEndpoint server;
  // For the SDK link, the server stays empty. Prepare looks it up per message.
  if (!sdk_link) ParseHttpServer(state.connection, settings.UseSSL, server);
  HttpSmscSubmitter submitter(settings, server, per_message_server);
  while (!ShouldLeaveBranch(state)) {
    std::string failure = TestHttpConnection(settings, server, sdk_link);
    if (!failure.empty()) {
      ReportLinkFailure(state, failure);
      if (!WaitToReconnect(state)) break;
      continue;
    }
    // A successful test counts as a working link. It clears the status file and the failure count
    // before each pass.
    ReportLinkUp(state);
    PassResult pass = RunQueuePass(state, submitter);
    // With keep-alive, the connection still lasts only one pass and is closed after it.
    if (settings.UseKeepAlive) submitter.CloseKeptAlive(true);
    // Busy files seen in the pass count as sent, so the next pass comes after 1 s rather than
    // after the idle wait.
    WaitBetweenPasses(state, pass.sent > 0 || pass.busy_seen, pass.work_left);
  }
  submitter.CloseKeptAlive(false);
  state.settings_changed = nullptr;
}

void RunHttpSmscBranch(ConnectionThreadState& state) { RunHttpStyleBranch(state, nullptr); }

std::string QueueFileValue(std::string_view content, std::string_view key) {
  bool in_message = false;
  size_t pos = 0;
  while (pos < content.size()) {
    pos = common::SkipBlanks(content, pos);
    if (pos >= content.size()) break;
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    // Keys are matched only inside [SMS] or [SMS-IN] sections. Any other section header ends
    // matching until one of those appears again.
    if (!line.empty() && line[0] == '[') {
      in_message = common::StartsWithNoCase(line, "[SMS]") || common::StartsWithNoCase(line, "[SMS-IN]");
    } else if (in_message && line.size() > key.size() && line[key.size()] == '=' &&
               common::StartsWithNoCase(line, key)) {
      std::string value(line.substr(key.size() + 1));
      common::CutAtUtf8Boundary(value, kMaxQueueFileValue);
      return value;
    }
    pos = end;
  }
  // A missing key gives an empty value.
  return {};
}

// Installed unconditionally, because HTTP connections need no external protocol library.
void InstallHttpSmscLink() { SetLinkBranch(LinkKind::Http, RunHttpSmscBranch); }

}  // namespace gw
