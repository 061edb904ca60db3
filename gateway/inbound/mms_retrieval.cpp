// Retrieval of announced MMS over HTTP; see mms_retrieval.h.
#include "gateway/inbound/mms_retrieval.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "common/files/alert_mail.h"
#include "common/strings/dates.h"
#include "common/runtime/http_response.h"
#include "common/queue/journal.h"
#include "common/runtime/library_binding.h"
#include "common/mime/mms_body.h"
#include "common/mime/mms_headers.h"
#include "common/wsp/wsp_codec.h"
#include "common/runtime/process_state.h"
#include "common/queue/queue_file_claim.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "common/runtime/thread_registry.h"
#include "common/modem/wap_dial_up.h"
#include "gateway/core/alerts.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/inbound/mms_routing.h"
#include "gateway/inbound/wap_push_in.h"
#include "gateway/net/http_client.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/lock_file.h"
#include "platform/socket.h"
#include "platform/tcp_socket_setup.h"
#include "platform/thread.h"

namespace gw {

namespace {

constexpr char kTag[] = "ThreadProcessInboundMMS";
constexpr char kLockName[] = "MMSINQ.LCK";
constexpr size_t kMaxTo = 150;
constexpr size_t kMaxEntryModemName = 250;
constexpr size_t kMaxContentLocation = 250;
constexpr size_t kMaxNotificationOctets = 8192;
constexpr uint32_t kFetchSeconds = 120;
// Fetches of one queue directory that run at once.
constexpr size_t kParallelFetches = 4;
constexpr uint32_t kNotifyRespSeconds = 120;
constexpr uint32_t kStartWaitMs = 5000;
// How long a fetch waits for the modem it dials with.
constexpr unsigned kModemWaitSeconds = 30;
// A failed dial resets the modem on every fifth attempt, after this pause.
constexpr uint32_t kResetEveryRetries = 5;
constexpr uint32_t kResetPauseMs = 5000;
// The pause between walks while a modem is held and nobody asks for it.
constexpr uint32_t kHeldModemPauseMs = 10000;
constexpr std::string_view kMmsContentType = "application/vnd.wap.mms-message";
constexpr uint8_t kFieldMmsVersion = 0x8D;
constexpr uint8_t kFieldTransactionId = 0x98;
constexpr uint8_t kFieldRetrieveStatus = 0x99;
constexpr uint8_t kRetrieveStatusOk = 0x80;

std::string Cut(std::string_view value, size_t limit) {
  std::string text(value.substr(0, std::min(value.size(), limit)));
  return text;
}

enum class Outcome {
  Done,
  Temporary,
  Permanent,
  Unacknowledged,  // the message was handed on, its m-notifyresp-ind was not sent
};

// The connection's settings an entry needs.
struct ConnectionMms {
  std::string mms_url;
  std::string routing;
  std::string wap_gateway;  // WAPGatewayIP, when libvadrin.so is bound
  // With a WAP gateway: the dial-up before the fetch (DialUpProfile and
  // UseModem only with UseDial) and the access point it dials.
  std::string dial_up_profile;
  std::string use_modem;
  std::string apn;
  std::string apn_login;
  std::string apn_pass;
};

// The modem a queue's retrieval takes from the shared pool and the dial-up
// profile connected over it, kept from entry to entry. The one fetch that
// dials holds lock for its whole attempt, so fetches through the modem run
// one after the other; the walk takes it to give the modem back.
struct RetrievalModem {
  std::mutex lock;
  common::DialUpHold hold;
};

void Log(const std::string& line) { DebugLog(kTag, line.c_str()); }

// True when a modem is held and its sending thread asks for it back; false
// while a fetch uses the modem.
bool HeldModemWanted(RetrievalModem& modem) {
  std::unique_lock<std::mutex> guard(modem.lock, std::try_to_lock);
  return guard.owns_lock() && common::HeldModemWanted(modem.hold);
}

// The idle step: a held modem that is wanted is hung up ("(#3)") and given
// back, unless a fetch uses it.
void YieldWantedModem(RetrievalModem& modem) {
  std::unique_lock<std::mutex> guard(modem.lock, std::try_to_lock);
  if (!guard.owns_lock() || !common::HeldModemWanted(modem.hold)) return;
  common::HangUpProfile(modem.hold, "(#3) ", Log);
  common::ReleaseModem(modem.hold, Log);
}

// The end of the walks: the held modem hung up ("(#4)") and given back; a
// profile still connected hung up.
void EndRetrievalModem(RetrievalModem& modem) {
  std::lock_guard<std::mutex> guard(modem.lock);
  if (modem.hold.modem_handle != 0) {
    common::HangUpProfile(modem.hold, "(#4) ", Log);
    common::ReleaseModem(modem.hold, Log);
  }
  common::HangUpProfile(modem.hold, "", Log);
}

// Connections whose WAP settings were logged, once each.
bool FirstWapWarning(const std::string& modem_name) {
  static std::mutex lock;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> guard(lock);
  return warned.insert(modem_name).second;
}

ConnectionMms ReadConnectionSettings(const std::string& modem_name) {
  ConnectionMms out;
  if (modem_name.empty()) return out;
  const std::string section = FormatLinkName(modem_name);
  out.mms_url = pradlo::SMSIniGetProfileString(section, "MMSURL");
  for (std::string_view scheme : {"http://", "https://"}) {
    if (common::StartsWithNoCase(out.mms_url, scheme)) out.mms_url.erase(0, scheme.size());
  }
  out.routing = ResolveMMSRouting(pradlo::SMSIniGetProfileString(section, "MMSRouting"));
  const std::string gateway = pradlo::SMSIniGetProfileString(section, "WAPGatewayIP");
  if (!gateway.empty() && common::Wap() != nullptr) {
    out.wap_gateway = gateway;
    out.apn = pradlo::SMSIniGetProfileString(section, "APN");
    out.apn_login = pradlo::SMSIniGetProfileString(section, "APNLogin");
    out.apn_pass = pradlo::SMSIniGetProfileString(section, "APNPass");
    if (common::IsTrueValue(pradlo::SMSIniGetProfileString(section, "UseDial"))) {
      out.dial_up_profile = pradlo::SMSIniGetProfileString(section, "DialUpProfile");
      out.use_modem = pradlo::SMSIniGetProfileString(section, "UseModem");
    }
  } else if (!gateway.empty() && FirstWapWarning(modem_name)) {
    DebugLogF(kTag, "%s: retrieval over WAP is not available without libvadrin.so; WAPGatewayIP, APN and "
              "dial-up settings are ignored and messages are fetched over HTTP", modem_name.c_str());
  }
  return out;
}

// A fetched answer with the MMS content type to its routing or the MMS-IN
// files. Only a whole m-retrieve-conf that says its retrieval went well is
// the message: any other body (a page of text, another PDU, nothing, a
// message cut anywhere in its headers or parts, an error status) is a
// temporary failure, so the entry stays for a retry and the relay is not
// told Retrieved, which would let it drop the real message.
Outcome HandleRetrievedMessage(const MmsQueueEntry& entry, const ConnectionMms& settings,
                               std::span<const uint8_t> message) {
  if (common::MmsMessageType(message) != common::kMmsRetrieveConf) {
    DebugLog(kTag, "MMS Content Server returned no m-retrieve-conf");
    return Outcome::Temporary;
  }
  if (!common::IsWholeMmsPdu(message)) {
    DebugLogF(kTag, "MMS Content Server returned an m-retrieve-conf that is cut short (%zu bytes)",
              message.size());
    return Outcome::Temporary;
  }
  std::vector<uint8_t> status;
  if (common::FindMmsHeader(message, kFieldRetrieveStatus, status) &&
      (status.size() != 2 || status[1] != kRetrieveStatusOk)) {
    DebugLogF(kTag, "MMS Content Server returned an m-retrieve-conf with Retrieve-Status 0x%02X",
              status.size() == 2 ? unsigned{status[1]} : 0u);
    return Outcome::Temporary;
  }
  AddStatistic(kStatMmsInModem, 1);
  const InboundMms mms{entry.notification, message};
  std::string routing = settings.routing;
  CheckEmbedSenderAddress(mms, routing);
  if (!routing.empty()) {
    const MmsRouteResult routed = RouteInboundMMSToVASP(routing, entry.to, mms);
    if (routed == MmsRouteResult::Routed) return Outcome::Done;
    return routed == MmsRouteResult::Unroutable ? Outcome::Permanent : Outcome::Temporary;
  }
  if (!ParseInboundMMS(entry.to, mms)) {
    DebugLog(kTag, "ParseInboundMMS failed");
    return Outcome::Temporary;
  }
  return Outcome::Done;
}

Outcome FetchOverHttp(const MmsQueueEntry& entry, const ConnectionMms& settings) {
  HttpFetch fetch;
  // The time-out bounds the whole fetch from its start, so a server that
  // drips its answer cannot hold the entry (and a fetch slot) any longer.
  if (!RetrieveURL(entry.content_location, "", fetch, 0, true, nullptr, kFetchSeconds, kFetchSeconds)) {
    if (fetch.too_large) {
      // The same answer would come, and be cut, on every retry.
      DebugLogF(kTag, "MMS Content Server returned more than %zu bytes", common::kMaxHttpResponse);
      return Outcome::Permanent;
    }
    return Outcome::Temporary;
  }
  const uint16_t status = common::IsHttpStatusLine(fetch.response);
  if (status < 200 || status > 299) {
    std::string line = fetch.response.substr(0, fetch.response.find_first_of("\r\n"));
    DebugLogF(kTag, "%s", common::BlankControlBytes(line).c_str());
    return status >= 400 && status <= 599 ? Outcome::Permanent : Outcome::Temporary;
  }
  if (!common::StartsWithNoCase(fetch.content_type, kMmsContentType)) {
    DebugLogF(kTag, "MMS Content Server returned invalid content type %s",
              common::BlankControlBytes(fetch.content_type).c_str());
    return Outcome::Permanent;
  }
  const std::string_view body = std::string_view(fetch.response).substr(std::min(fetch.header_length, fetch.response.size()));
  const std::span<const uint8_t> message(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return HandleRetrievedMessage(entry, settings, message);
}

// The modem and the dial-up before a fetch with a DialUpProfile (the
// caller holds modem.lock). False on a temporary failure: the modem stayed
// busy, or the dial failed (then every fifth attempt resets the modem).
bool DialUp(RetrievalModem& modem, const ConnectionMms& s, uint32_t retry_count) {
  if (!s.use_modem.empty() &&
      !common::TakeModem(modem.hold, s.use_modem, s.dial_up_profile, kModemWaitSeconds, Log)) {
    DebugLogF(kTag, "Modem Busy - %s", s.use_modem.c_str());
    return false;
  }
  if (common::DialProfile(modem.hold, s.dial_up_profile, s.apn, s.apn_login, s.apn_pass, s.wap_gateway, true,
                          nullptr, Log) == common::DialResult::Connected) {
    return true;
  }
  const common::WapApi* wap = common::Wap();
  if (retry_count % kResetEveryRetries == 0 && wap->ModemReset != nullptr && !s.use_modem.empty()) {
    for (uint32_t slept = 0; slept < kResetPauseMs && !common::StopRequested(); slept += 100) plat::SleepMs(100);
    if (!common::StopRequested()) wap->ModemReset(s.use_modem.c_str());
  }
  return false;
}

// True when the m-notifyresp-ind posted to url reached the relay: an answer
// came, and not a server error (5xx: the relay, or a proxy or WAP gateway
// on the way, failed). The relay's own refusal (4xx) would come again.
// Otherwise the answer, or its absence, is logged: the acknowledgement is
// sent again later.
bool AcknowledgementSent(const std::string& url, const std::string& answer) {
  const uint16_t status = common::IsHttpStatusLine(answer);
  if (status >= 200 && status <= 499) return true;
  if (answer.empty()) {
    DebugLogF(kTag, "m-notifyresp-ind to %s not sent: no answer", common::BlankControlBytes(url).c_str());
  } else {
    const std::string line = answer.substr(0, answer.find_first_of("\r\n"));
    DebugLogF(kTag, "m-notifyresp-ind to %s not sent: %s", common::BlankControlBytes(url).c_str(),
              common::BlankControlBytes(line.substr(0, 200)).c_str());
  }
  return false;
}

// The GET of the entry's message through an open WAP session (request
// sends one request text and gives its answer, empty when none came), and
// the message handed on.
Outcome GetOverWap(const MmsQueueEntry& entry, const ConnectionMms& settings, const std::string& agent_lines,
                   const std::function<std::string(const std::string&)>& request) {
  const std::string location = common::BlankControlBytes(entry.content_location);
  const std::string get = "GET " + location + " HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\nHost: " +
                          common::GetHostFromUrl(location) + "\r\n" + agent_lines + "\r\n";
  DebugLog(kTag, get.c_str());
  const std::string response = request(get);
  if (response.empty()) {
    DebugLog(kTag, "mm1 - timeout waiting for response");
    return Outcome::Temporary;
  }
  if (Settings().Debug) common::DebugHexDump(kTag, response);
  const size_t blank = response.find(' ');
  const size_t status = blank == std::string::npos ? std::string::npos : response.find_first_not_of(' ', blank);
  const char first = status == std::string::npos ? '\0' : response[status];
  if (first != '2') {
    DebugLog(kTag, first == '4' ? "mm1 - got error response" : "mm1 - got unknown response");
    DebugLog(kTag, common::BlankControlBytes(response.substr(0, 500)).c_str());
    return first == '4' ? Outcome::Permanent : Outcome::Temporary;
  }
  DebugLog(kTag, "mm1 - got http ok response");
  const std::string type = common::GetHttpHeader(response, "Content-type:", 256);
  if (type.empty()) {
    DebugLog(kTag, "mm1 - missing content type in response");
    return Outcome::Temporary;
  }
  if (!common::StartsWithNoCase(type, kMmsContentType)) {
    // Another kind of answer (a gateway's or a proxy's page) is no
    // message: as over plain HTTP, the entry is set aside and the centre
    // is not told Retrieved.
    DebugLogF(kTag, "MMS Content Server returned invalid content type %s", common::BlankControlBytes(type).c_str());
    return Outcome::Permanent;
  }
  const size_t head = std::min(common::GetHttpHeaderLength(response), response.size());
  const std::span<const uint8_t> message(reinterpret_cast<const uint8_t*>(response.data()) + head,
                                         response.size() - head);
  return HandleRetrievedMessage(entry, settings, message);
}

// Fetches the entry's message through the WAP gateway (a WSP session over
// the library's socket), first dialling with the connection's DialUpProfile
// over its modem, and, unless the failure is temporary, sends the
// m-notifyresp-ind to MMSURL the same way. An entry whose message was
// retrieved already (its acknowledgement was not sent then) only sends
// the m-notifyresp-ind. acknowledged: false when one was due and could not
// be sent.
Outcome FetchOverWap(const MmsQueueEntry& entry, const ConnectionMms& settings, RetrievalModem& modem,
                     bool& acknowledged) {
  const common::WapApi& wap = *common::Wap();
  // The modem and its connection serve one fetch at a time, start to end.
  std::unique_lock<std::mutex> dialled;
  if (!settings.dial_up_profile.empty()) {
    dialled = std::unique_lock<std::mutex>(modem.lock);
    if (!DialUp(modem, settings, entry.retry_count)) return Outcome::Temporary;
  }
  const char* profile = settings.dial_up_profile.c_str();
  const bool tcp = common::StartsWithNoCase(settings.wap_gateway, "http:");
  const plat::Socket socket = tcp ? plat::TcpSocket() : plat::UdpBind(0, 0);
  if (socket == plat::kInvalidSocket) {
    DebugLog(kTag, "mm1 - general socket error");
    return Outcome::Temporary;
  }
  const char* gateway = settings.wap_gateway.c_str();
  // The handset the relay sees: [QUIB] HeaderUserAgent and HeaderProfile.
  std::string agent_lines;
  const std::string user_agent = common::BlankControlBytes(pradlo::QuibIniGetProfileString("QUIB", "HeaderUserAgent"));
  const std::string wap_profile = common::BlankControlBytes(pradlo::QuibIniGetProfileString("QUIB", "HeaderProfile"));
  if (!user_agent.empty()) agent_lines += "User-Agent: " + user_agent + "\r\n";
  if (!wap_profile.empty()) agent_lines += "x-wap-profile: " + wap_profile + "\r\n";
  unsigned char session[VADRIN_SESSION_SIZE] = {};
  if (wap.WSPConnect(socket, gateway, agent_lines.c_str(), session, profile) == 0) {
    DebugLogF(kTag, "mm1 - unable to connect to WAP Gateway %s", common::BlankControlBytes(settings.wap_gateway).c_str());
    plat::CloseSocket(socket);
    return Outcome::Temporary;
  }
  // The program's stop flag ends a wait on the gateway.
  VadrinSession block;
  std::memcpy(&block, session, sizeof block);
  block.stop = common::StopFlagAddress();
  std::memcpy(session, &block, sizeof block);
  auto request = [&](const std::string& text) {
    char* block = nullptr;
    unsigned long length = 0;
    wap.WSPRequest(socket, gateway, session, text.data(), text.size(), &block, &length, profile);
    return common::TakeWapAnswer(block, length);
  };
  Outcome outcome = Outcome::Done;
  if (!entry.retrieved) outcome = GetOverWap(entry, settings, agent_lines, request);
  if (outcome != Outcome::Temporary && outcome != Outcome::Permanent && !settings.mms_url.empty()) {
    const std::vector<uint8_t> pdu = BuildNotifyRespInd(entry.notification, false);
    const std::string url = common::BlankControlBytes(settings.mms_url);
    std::string post = "POST http://" + url + " HTTP/1.1\r\nContent-length: " + std::to_string(pdu.size()) +
                       "\r\nContent-type: application/vnd.wap.mms-message\r\n"
                       "Accept: application/vnd.wap.mms-message\r\nHost: " + common::GetHostFromUrl(url) + "\r\n" +
                       agent_lines + "\r\n";
    post.append(pdu.begin(), pdu.end());
    const std::string answer = request(post);
    if (Settings().Debug && !answer.empty()) common::DebugHexDump(kTag, answer);
    acknowledged = AcknowledgementSent(url, answer);
  }
  wap.WSPDisconnect(socket, gateway, session, profile);
  plat::CloseSocket(socket);
  return outcome;
}

// POSTs the m-notifyresp-ind to MMSURL ("host[:port]/path"). True when it
// was sent (AcknowledgementSent); otherwise logged.
bool PostNotifyResp(const std::string& mms_url, const std::vector<uint8_t>& pdu) {
  const size_t split = mms_url.find_first_of("/\\");
  const std::string host_part = mms_url.substr(0, split);
  const std::string path = split == std::string::npos ? "" : mms_url.substr(split + 1);
  std::string host = host_part;
  uint16_t port = 80;
  const size_t colon = host_part.find(':');
  if (colon != std::string::npos) {
    host = host_part.substr(0, colon);
    const int32_t value = common::DecimalValue(host_part.substr(colon + 1));
    if (value > 0 && value <= 65535) port = static_cast<uint16_t>(value);
  }
  plat::Socket socket = plat::kInvalidSocket;
  if (common::ConnectToHost(host, port, &socket) != 0) {
    DebugLogF(kTag, "Unable to connect to %s:%u", host.c_str(), unsigned{port});
    return AcknowledgementSent(mms_url, "");
  }
  std::string request = "POST /" + common::BlankControlBytes(path) + " HTTP/1.0\r\nHost: " +
                        common::BlankControlBytes(host) + "\r\nContent-length: " + std::to_string(pdu.size()) +
                        "\r\nContent-type: application/vnd.wap.mms-message\r\n"
                        "Accept: application/vnd.wap.mms-message\r\n\r\n";
  request.append(pdu.begin(), pdu.end());
  if (Settings().Debug) common::DebugHexDump(kTag, request);
  std::string response;
  if (plat::SendAll(socket, request.data(), request.size())) {
    common::HttpResponseWait(socket, nullptr, response, false, kNotifyRespSeconds);
    if (Settings().Debug) common::DebugHexDump(kTag, response);
  }
  plat::CloseSocket(socket);
  return AcknowledgementSent(mms_url, response);
}

// An entry claimed for an attempt that is due.
struct ClaimedEntry {
  std::string path;
  plat::File file;
  std::string text;
  MmsQueueEntry entry;
  RetryGate gate = RetryGate::Try;
  ConnectionMms settings;
};

// Claims the entry at path and reads it; false when it is held elsewhere,
// unreadable or not yet due (its retry gate says wait).
bool ClaimDueEntry(const std::string& path, ClaimedEntry& claimed) {
  if (common::ClaimQueueFile(path, claimed.file) != common::ClaimResult::Claimed) return false;
  if (!claimed.file.ReadAll(claimed.text)) return false;
  claimed.path = path;
  claimed.entry = ParseMmsQueueEntry(claimed.text);
  claimed.gate = CheckRetryGate(claimed.entry, plat::NowEpochSeconds());
  if (claimed.gate == RetryGate::Wait) return false;
  claimed.settings = ReadConnectionSettings(claimed.entry.modem_name);
  return true;
}

// The attempt and its outcome for a claimed entry.
void AttemptEntry(ClaimedEntry& claimed, RetrievalModem& modem) {
  const std::string& path = claimed.path;
  const MmsQueueEntry& entry = claimed.entry;
  DebugLogF(kTag, "Processing %s...", common::GetFileNameFromPath(path).c_str());

  Outcome outcome = Outcome::Done;
  bool acknowledged = true;
  const ConnectionMms& settings = claimed.settings;
  if (!entry.content_location.empty() && !settings.wap_gateway.empty()) {
    outcome = FetchOverWap(entry, settings, modem, acknowledged);
  } else if (!entry.content_location.empty()) {
    if (!entry.retrieved) outcome = FetchOverHttp(entry, settings);
    if (outcome != Outcome::Temporary && !settings.mms_url.empty()) {
      acknowledged =
          PostNotifyResp(settings.mms_url, BuildNotifyRespInd(entry.notification, outcome == Outcome::Permanent));
    }
  }
  // A message handed on whose acknowledgement could not be sent stays
  // queued, marked, so later attempts send only the m-notifyresp-ind: else
  // the relay keeps a message it may never learn was fetched. (A Rejected
  // one that could not be sent is not tried again: the entry is set aside.)
  if ((outcome == Outcome::Done && !acknowledged) || (entry.retrieved && outcome == Outcome::Temporary)) {
    if (claimed.gate == RetryGate::LastTry) {
      DebugLogF(kTag, "%s: the m-notifyresp-ind could not be sent within a day; given up",
                common::GetFileNameFromPath(path).c_str());
      outcome = Outcome::Done;
    } else {
      DebugLogF(kTag, "%s: the m-notifyresp-ind is sent again later", common::GetFileNameFromPath(path).c_str());
      outcome = Outcome::Unacknowledged;
    }
  }
  // Past the age limit, a failure is final; a success is still a success.
  if (claimed.gate == RetryGate::LastTry && outcome == Outcome::Temporary) outcome = Outcome::Permanent;

  plat::File& file = claimed.file;
  switch (outcome) {
    case Outcome::Done:
      common::DeleteClaimedFile(file);
      break;
    case Outcome::Temporary:
    case Outcome::Unacknowledged: {
      // The wait before the next try runs from the end of this one: an
      // attempt that took long is not due again at once.
      const std::string updated = WithRetryKeys(claimed.text, entry, plat::NowEpochSeconds(),
                                                outcome == Outcome::Unacknowledged);
      if (!file.Seek(0) || !file.Write(updated) || !file.Truncate(static_cast<int64_t>(updated.size())) ||
          !file.Sync()) {
        DebugLogF(kTag, "Error writing the retry state of %s", path.c_str());
      }
      break;
    }
    case Outcome::Permanent: {
      LogEventAndAlert(common::kAlertWarning, "MMS Message could not be retrieved.  URL = " + entry.content_location +
                                                  "; Modem = " + entry.modem_name);
      const size_t dot = path.rfind('.');
      const std::string bad = path.substr(0, dot) + ".BAD";
      if (!plat::RenameReplace(path, bad)) DebugLogF(kTag, "Error renaming %s", path.c_str());
      common::JournalFileMoved(path, bad);
      break;
    }
  }
}

// The entries of dir in the order they are taken: by last change, so an
// entry whose attempt failed (its retry keys were just written) waits
// behind those that came before that failure.
std::vector<std::string> QueueOrder(const std::string& dir) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*.Q", entries, plat::ScanDetail::WithStat);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
  });
  std::vector<std::string> paths;
  for (const plat::DirEntry& e : entries) {
    if (!e.is_dir) paths.push_back(dir + e.name);
  }
  return paths;
}

// The fetches of one queue directory that run side by side: at most
// kParallelFetches, each on a thread of its own, so a slow content server
// holds one slot and never the entries behind it. Fetches that dial share
// the queue's modem: one runs at a time, the others wait in the queue, not
// in a slot.
class ParallelFetches {
 public:
  explicit ParallelFetches(RetrievalModem& modem) : modem_(modem) {}

  // Starts attempts for the due entries of dir that are not running yet,
  // while slots are free. The number started.
  unsigned StartDue(const std::string& dir) {
    unsigned started = 0;
    for (const std::string& path : QueueOrder(dir)) {
      if (common::StopRequested() || Running() >= kParallelFetches) break;
      if (IsRunning(path)) continue;
      auto claimed = std::make_shared<ClaimedEntry>();
      if (!ClaimDueEntry(path, *claimed)) continue;
      const bool dials = !claimed->entry.content_location.empty() && !claimed->settings.wap_gateway.empty() &&
                         !claimed->settings.dial_up_profile.empty();
      if (!Add(path, dials)) continue;  // the claim ends with claimed
      ++started;
      if (!plat::StartThread([this, claimed] {
            {
              common::ThreadFrame frame(kTag);
              AttemptEntry(*claimed, modem_);
            }
            Remove(claimed->path);
          })) {
        AttemptEntry(*claimed, modem_);
        Remove(path);
      }
    }
    return started;
  }
  // Waits until every attempt has ended (each ends soon after the stop flag).
  void WaitAll() {
    while (Running() > 0) plat::SleepMs(100);
  }

 private:
  size_t Running() {
    std::lock_guard<std::mutex> guard(lock_);
    return running_.size();
  }
  bool IsRunning(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return running_.count(path) != 0;
  }
  // False when the attempt dials while another one does.
  bool Add(const std::string& path, bool dials) {
    std::lock_guard<std::mutex> guard(lock_);
    if (dials && !dialling_.empty()) return false;
    running_.insert(path);
    if (dials) dialling_ = path;
    return true;
  }
  void Remove(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    running_.erase(path);
    if (dialling_ == path) dialling_.clear();
  }

  RetrievalModem& modem_;
  std::mutex lock_;
  std::set<std::string> running_;
  std::string dialling_;  // the entry whose attempt dials, if any
};

}  // namespace

MmsQueueEntry ParseMmsQueueEntry(std::string_view text) {
  MmsQueueEntry entry;
  entry.retry_keys_offset = text.size();
  bool in_section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const size_t start = pos;
    pos = next;
    const size_t first = common::SkipSpaces(line);
    line.remove_prefix(std::min(first, line.size()));
    if (!line.empty() && line.front() == '[') {
      if (in_section) break;
      in_section = common::StartsWithNoCase(line, "[MMSINQ]");
      continue;
    }
    if (!in_section) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (common::EqualsNoCase(key, "To")) {
      entry.to = Cut(value, kMaxTo);
    } else if (common::EqualsNoCase(key, "ModemName")) {
      entry.modem_name = Cut(value, kMaxEntryModemName);
    } else if (common::EqualsNoCase(key, "ContentLocation")) {
      entry.content_location = Cut(value, kMaxContentLocation);
    } else if (common::EqualsNoCase(key, "Notification")) {
      entry.notification = HexToBytes(value, kMaxNotificationOctets);
    } else if (common::EqualsNoCase(key, "FirstAttemptTime")) {
      entry.first_attempt = common::ParseLocalTimeDigits(value);
      entry.has_first_attempt = true;
    } else if (common::EqualsNoCase(key, "RetryCount")) {
      const int32_t count = common::DecimalValue(value);
      entry.retry_count = count > 0 ? static_cast<uint32_t>(count) : 0;
      if (entry.retry_keys_offset == text.size()) entry.retry_keys_offset = start;
    } else if (common::EqualsNoCase(key, "Retrieved")) {
      entry.retrieved = common::IsTrueValue(value);
    } else if (common::EqualsNoCase(key, "LastRetryTime")) {
      entry.last_retry = common::ParseLocalTimeDigits(value);
    }
  }
  return entry;
}

RetryGate CheckRetryGate(const MmsQueueEntry& entry, int64_t now) {
  if (entry.retry_count == 0) return RetryGate::Try;
  common::CalendarTime y2001;
  y2001.year = 2001;
  const bool old_first = !entry.has_first_attempt || entry.first_attempt < common::EpochFromLocal(y2001);
  if (!old_first && now - entry.first_attempt > int64_t{kMaxRetryAgeMinutes} * 60) return RetryGate::LastTry;
  const int64_t delay = int64_t{std::min(entry.retry_count, kMaxRetryDelayMinutes)} * 60;
  return now < entry.last_retry + delay ? RetryGate::Wait : RetryGate::Try;
}

std::string WithRetryKeys(std::string_view text, const MmsQueueEntry& entry, int64_t now, bool retrieved) {
  std::string out(text.substr(0, std::min(entry.retry_keys_offset, text.size())));
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  if (retrieved && !entry.retrieved) out += "Retrieved=Yes\r\n";
  if (entry.retry_count == 0 && !entry.has_first_attempt) out += "FirstAttemptTime=" + common::FormatLocalTimeDigits(now) + "\r\n";
  out += "RetryCount=" + std::to_string(entry.retry_count + 1) + "\r\nLastRetryTime=" + common::FormatLocalTimeDigits(now) + "\r\n";
  return out;
}

std::vector<uint8_t> BuildNotifyRespInd(std::span<const uint8_t> notification, bool rejected) {
  std::vector<uint8_t> pdu{0x8C, 0x83};
  std::vector<uint8_t> field;
  if (common::FindMmsHeader(notification, kFieldTransactionId, field)) {
    pdu.insert(pdu.end(), field.begin(), field.end());
  } else {
    for (char c : std::string_view("\x98unknown", 8)) pdu.push_back(static_cast<uint8_t>(c));
    pdu.push_back(0);
  }
  if (common::FindMmsHeader(notification, kFieldMmsVersion, field)) {
    pdu.insert(pdu.end(), field.begin(), field.end());
  } else {
    pdu.insert(pdu.end(), {kFieldMmsVersion, 0x90});
  }
  pdu.insert(pdu.end(), {0x95, static_cast<uint8_t>(rejected ? 0x82 : 0x81), 0x91, 0x80});
  return pdu;
}

unsigned ProcessInboundMMSQueue(const std::string& dir) {
  RetrievalModem modem;
  unsigned handled = 0;
  for (const std::string& path : QueueOrder(dir)) {
    if (common::StopRequested()) break;
    ClaimedEntry claimed;
    if (!ClaimDueEntry(path, claimed)) continue;
    AttemptEntry(claimed, modem);
    ++handled;
  }
  EndRetrievalModem(modem);
  return handled;
}

void StartInboundMMSThread(const std::string& modem_name) {
  const std::string lock = GetMMSInQueueDirectory(modem_name) + kLockName;
  if (plat::IsLockHeld(lock)) return;
  if (!plat::StartThread([modem_name] { ThreadProcessInboundMMS(modem_name); })) return;
  for (uint32_t waited = 0; waited < kStartWaitMs && !plat::IsLockHeld(lock); waited += 50) plat::SleepMs(50);
}

void ThreadProcessInboundMMS(const std::string& modem_name) {
  common::ThreadFrame frame(kTag);
  const std::string dir = GetMMSInQueueDirectory(modem_name);
  plat::LockFile lock;
  if (!lock.Acquire(dir + kLockName)) return;
  RetrievalModem modem;
  ParallelFetches fetches(modem);
  while (!common::StopRequested()) {
    if (Settings().Debug) DebugLog(kTag, "Begin scan loop");
    const unsigned started = fetches.StartDue(dir);
    if (Settings().Debug) DebugLog(kTag, "End scan loop");
    // A held modem is kept a while for the next notification, and given
    // back as soon as its sending thread asks for it.
    uint32_t pause_ms = started > 0 ? 1000 : 2000;
    if (started == 0 && common::Wap() != nullptr) {
      std::unique_lock<std::mutex> guard(modem.lock, std::try_to_lock);
      if (guard.owns_lock() && modem.hold.modem_handle != 0) pause_ms = kHeldModemPauseMs;
    }
    for (uint32_t slept = 0; slept < pause_ms && !common::StopRequested(); slept += 100) {
      if (pause_ms == kHeldModemPauseMs && HeldModemWanted(modem)) break;
      plat::SleepMs(100);
    }
    YieldWantedModem(modem);
  }
  // The directory stays bound to this thread until its fetches are over.
  fetches.WaitAll();
  EndRetrievalModem(modem);
  lock.Remove();
}

}  // namespace gw
