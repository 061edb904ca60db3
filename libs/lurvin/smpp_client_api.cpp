// The client entry points of liblurvin.so (lurvin_api.h): connect, bind,
// submit (waiting and windowed), enquire link, yield, link status, the
// receive queue, unbind, error texts and the process-wide settings.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "libs/lurvin/lurvin_api.h"
#include "libs/lurvin/smpp_callbacks.h"
#include "libs/lurvin/smpp_engine_log.h"
#include "libs/lurvin/smpp_link_io.h"
#include "libs/lurvin/smpp_message.h"
#include "libs/lurvin/smpp_receive_queue.h"
#include "libs/lurvin/smpp_sessions.h"
#include "libs/lurvin/smpp_status.h"
#include "platform/socket.h"

namespace lurvin {
namespace {

// Limit handed to ConnectSocket for the single connect attempt, 30 s.
constexpr uint32_t kConnectWaitMs = 30000;
// Default response wait for any connection that has no SMPPSetCommandTimeout entry.
constexpr uint32_t kResponseWaitMs = LURVIN_RESPONSE_WAIT_SECONDS * 1000;
// Unbind uses this fixed 5 s wait rather than the per-connection one, so a silent peer holds
// SMPPUnbind for at most that long.
constexpr uint32_t kUnbindWaitMs = 5000;

// Any value up to 0x33 maps to 3.3 and anything above to 3.4: 0 gives 0x33, 0x34 gives 0x34 and
// 0x50 also gives 0x34.
uint8_t LinkVersion(unsigned int version) {
  return version <= kSmppVersion33 ? kSmppVersion33 : kSmppVersion34;
}

// The address ranges of SMPPSetAddressRange, by connection name.
std::mutex g_ranges_lock;
// Keyed by Text(connection); SMPPSetAddressRange removes the entry when given an empty range, so
// an absent key means an empty range.
std::map<std::string, std::string> g_ranges;

// Fills the address range fields of a bind from the connection's range.
void SetAddressRange(const std::string& connection, BindBody* body) {
  // The range is copied out under the lock and the lock is released at once, so the parsing below
  // works on a private copy.
  std::string range;
  {
    std::lock_guard<std::mutex> hold(g_ranges_lock);
    auto it = g_ranges.find(connection);
    if (it != g_ranges.end()) range = it->second;
  }
  // digits is computed before any '+' is stripped. Traced: "4479" gives TON unknown with NPI ISDN;
  // "ABC" gives unknown and unknown; "+4479" takes the '+' branch with TON international, NPI ISDN
  // and range "4479"; an empty range gives unknown and unknown.
  const bool digits = !range.empty() && range.find_first_not_of("0123456789") == std::string::npos;
  if (!range.empty() && range[0] == '+') {
    body->addr_ton = kTonInternational;
    body->addr_npi = kNpiIsdn;
    range.erase(0, 1);
  } else {
    body->addr_ton = kTonUnknown;
    body->addr_npi = digits ? kNpiIsdn : kNpiUnknown;
  }
  body->address_range = std::move(range);
}

// The response waits of SMPPSetCommandTimeout, in ms, by connection name.
std::mutex g_waits_lock;
// Values are milliseconds, already capped at UINT32_MAX when stored.
std::map<std::string, uint32_t> g_waits;

uint32_t ResponseWaitMs(const std::string& connection) {
  std::lock_guard<std::mutex> hold(g_waits_lock);
  auto it = g_waits.find(connection);
  // A connection given 30 s returns 30000; one never set returns kResponseWaitMs.
  return it != g_waits.end() ? it->second : kResponseWaitMs;
}

// bind_kind is also sent as the bind PDU's command id, so only these three values are accepted by
// SMPPBind.
bool IsBindKind(unsigned int kind) {
  return kind == LURVIN_BIND_RECEIVER || kind == LURVIN_BIND_TRANSMITTER ||
         kind == LURVIN_BIND_TRANSCEIVER;
}

// The bound client link on fd, or null with *status saying why.
std::shared_ptr<Session> BoundLink(int fd, uint32_t* status) {
  // The bound test comes before the lost test, so a link that is both unbound and lost reports
  // LURVIN_ERR_NOT_BOUND.
  std::shared_ptr<Session> session = FindSession(Role::kClient, fd);
  if (!session || !session->bound()) {
    *status = LURVIN_ERR_NOT_BOUND;
    return nullptr;
  }
  if (session->lost()) {
    *status = LURVIN_ERR_LINK;
    return nullptr;
  }
  // Housekeeping runs only on a link that passed both checks, before the caller sends on it.
  session->Housekeep();
  return session;
}

// The submit_sm of one message for the link, or a status.
uint32_t MakeSubmit(const Session& session, const char* sender, const char* recipient,
                    unsigned int pid, unsigned int dcs, const char* udh, const char* data,
                    unsigned int msg_flags, int binary, const char* extra, Pdu* out) {
  // Only a null recipient is rejected here; every other argument goes to MessageFromArguments as
  // given.
  if (recipient == nullptr) return LURVIN_ERR_ARGUMENT;
  GatewayMessage m = MessageFromArguments(sender, recipient, pid, dcs, udh, data, msg_flags,
                                          binary, nullptr, extra);
  ShortMessageBody body;
  // A failing build status is returned unchanged and leaves out untouched.
  if (uint32_t s = BuildShortMessage(m, session.version(), false, &body); s != kEsmeROk) return s;
  // Only the command id is set; length, status and sequence number are left at zero.
  out->header = PduHeader{0, kSubmitSm, 0, 0};
  out->body = std::move(body);
  return kEsmeROk;
}

// Texts for the library's own codes; any other code gets nullptr, so SMPPErrorText falls back to
// the protocol status text.
const char* OwnErrorText(uint32_t code) {
  switch (code) {
    case LURVIN_ERR_LINK: return "SMPP link error: connection lost or closed by the peer";
    case LURVIN_ERR_TIMEOUT: return "SMPP link error: no response within the time limit";
    case LURVIN_ERR_NOT_BOUND: return "SMPP link error: not bound";
    case LURVIN_ERR_CONNECT: return "SMPP link error: unable to connect";
    case LURVIN_ERR_ABANDONED: return "SMPP link error: submit abandoned after link loss";
    case LURVIN_ERR_ARGUMENT: return "SMPP link error: invalid message data";
    case LURVIN_ERR_SSL_IO: return "SMPP link error: SSL functions not registered";
    case LURVIN_ERR_BAD_RESPONSE: return "SMPP link error: response message id could not be read";
    default: return nullptr;
  }
}

}  // namespace
}  // namespace lurvin

using namespace lurvin;

extern "C" {

LURVIN_EXPORT void SMPPSetDebugMode(int on) { SetEngineDebugMode(on != 0); }

LURVIN_EXPORT void SMPPSetLogCallback(SMPPLogCallback callback) { SetEngineLogCallback(callback); }

LURVIN_EXPORT void SMPPSetSslIo(LurvinSslSendFn send_fn, LurvinSslRecvFn recv_fn,
                                LurvinSslPendingFn pending_fn) {
  SetSslIo(send_fn, recv_fn, pending_fn);
}

LURVIN_EXPORT void SMPPSetNotifyCallback(SMPPNotifyCallback callback) {
  SetNotifyCallback(callback);
}

LURVIN_EXPORT void SMPPSetLateSubmitCallback(SMPPLateSubmitCallback callback) {
  SetLateSubmitCallback(callback);
}

LURVIN_EXPORT unsigned int SMPPConnect(int socket_fd, const char* connection, const char* host,
                                       unsigned int port) {
  // Port is limited to 1..65535, so the uint16_t cast in the connect call cannot truncate.
  if (socket_fd < 0 || host == nullptr || *host == '\0' || port == 0 || port > 65535) {
    return LURVIN_ERR_ARGUMENT;
  }
  // Sessions still recorded for this descriptor are retired before the new connection is made on
  // it.
  RetireSessions(socket_fd);
  // Only IPv4 addresses are looked up, and only the first one is tried.
  const std::vector<uint32_t> addresses = plat::ResolveIPv4(host);
  if (addresses.empty()) {
    EngineNotice("SMPPConnect", "%s: host %s not found", Text(connection).c_str(), host);
    return LURVIN_ERR_CONNECT;
  }
  int error = 0;
  // A socket that failed to connect cannot be relied on for another try:
  // the first address is the one attempt.
  if (plat::ConnectSocket(socket_fd, addresses.front(), static_cast<uint16_t>(port),
                          kConnectWaitMs, &error)) {
    EngineDebug("SMPPConnect", "%s: connected to %s:%u", Text(connection).c_str(), host, port);
    return 0;
  }
  EngineNotice("SMPPConnect", "%s: connect to %s:%u failed (error %d)", Text(connection).c_str(),
               host, port, error);
  return LURVIN_ERR_CONNECT;
}

LURVIN_EXPORT void SMPPSetAddressRange(const char* connection, const char* address_range) {
  std::lock_guard<std::mutex> hold(g_ranges_lock);
  // A null or empty range clears the entry, so later binds send an empty address_range with TON
  // and NPI unknown.
  if (address_range == nullptr || *address_range == '\0') {
    g_ranges.erase(Text(connection));
  } else {
    g_ranges[Text(connection)] = address_range;
  }
}

LURVIN_EXPORT void SMPPSetCommandTimeout(const char* connection, unsigned int seconds) {
  std::lock_guard<std::mutex> hold(g_waits_lock);
  // Zero seconds removes the override and restores kResponseWaitMs. The product is taken in 64
  // bits, so 30 gives 30000 while 5000000 gives 5000000000, which is capped at 4294967295 ms.
  if (seconds == 0) {
    g_waits.erase(Text(connection));
  } else {
    g_waits[Text(connection)] =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{seconds} * 1000, UINT32_MAX));
  }
}

LURVIN_EXPORT unsigned int SMPPBind(int socket_fd, FerloSession* ssl, const char* connection,
                                    unsigned int version, unsigned int bind_kind,
                                    const char* system_id, const char* password,
                                    const char* system_type) {
  if (socket_fd < 0 || !IsBindKind(bind_kind)) return LURVIN_ERR_ARGUMENT;
  // A TLS handle is refused unless send and receive functions were registered through
  // SMPPSetSslIo.
  if (ssl != nullptr && !HaveSslIo()) return LURVIN_ERR_SSL_IO;
  const uint8_t v = LinkVersion(version);
  // The version is stored on the session before the bind is sent, so the session knows it from the
  // first PDU on.
  std::shared_ptr<Session> session = StartSession(Role::kClient, socket_fd, ssl, Text(connection));
  session->SetVersion(v);
  BindBody body;
  body.system_id = Text(system_id);
  body.password = Text(password);
  body.system_type = Text(system_type);
  body.interface_version = v;
  SetAddressRange(Text(connection), &body);
  Pdu bind{PduHeader{0, bind_kind, 0, 0}, std::move(body)};
  Pdu resp;
  uint32_t status = session->Call(std::move(bind), ResponseWaitMs(Text(connection)), &resp);
  // A success status whose response is not the matching response id becomes kEsmeRInvCmdId:
  // bind_transmitter 0x00000002 must be answered by 0x80000002.
  if (status == kEsmeROk && resp.header.command_id != ResponseIdFor(bind_kind)) {
    status = kEsmeRInvCmdId;
  }
  EngineDebug("SMPPBind", "%s: bind 0x%X version 0x%02X as %s: %s", Text(connection).c_str(),
              bind_kind, v, Text(system_id).c_str(), SMPPErrorText(status));
  if (status != kEsmeROk) return status;
  // The session is marked bound only after a good response; BoundLink and SMPPYieldWake refuse any
  // session that is not bound.
  session->SetBound(bind_kind, v, Text(system_id));
  return 0;
}

LURVIN_EXPORT unsigned int SMPPSubmitMessage(
    int socket_fd, [[maybe_unused]] FerloSession* ssl, const char* connection,
    [[maybe_unused]] unsigned int version, const char* sender, const char* recipient,
    unsigned int pid, unsigned int dcs, const char* udh, const char* data, unsigned int msg_flags,
    int binary, char* message_id, size_t message_id_size, const char* queue_file_name,
    const char* extra_parameters) {
  // The id buffer is cleared first, so every failure path leaves an empty string.
  CopyOut("", message_id, message_id_size);
  uint32_t status = 0;
  std::shared_ptr<Session> session = BoundLink(socket_fd, &status);
  if (!session) return status;
  Pdu submit;
  status = MakeSubmit(*session, sender, recipient, pid, dcs, udh, data, msg_flags, binary,
                      extra_parameters, &submit);
  if (status == kEsmeROk) {
    Pdu resp;
    status = session->Call(std::move(submit), ResponseWaitMs(Text(connection)), &resp,
                           Text(queue_file_name));
    // The id is copied only when the status is 0 and the response carries a message id body.
    if (const auto* body = std::get_if<MessageIdRespBody>(&resp.body); body && status == 0) {
      CopyOut(body->message_id, message_id, message_id_size);
    }
  }
  EngineDebug("SMPPSubmitMessage", "%s: %s to %s: %s", Text(connection).c_str(),
              Text(queue_file_name).c_str(), Text(recipient).c_str(), SMPPErrorText(status));
  return status;
}

LURVIN_EXPORT unsigned int SMPPSubmitMessageAsync(
    int socket_fd, [[maybe_unused]] FerloSession* ssl, const char* connection,
    [[maybe_unused]] unsigned int version, const char* sender, const char* recipient,
    unsigned int pid, unsigned int dcs, const char* udh, const char* data, unsigned int msg_flags,
    int binary, [[maybe_unused]] char* message_id, [[maybe_unused]] size_t message_id_size,
    const char* queue_file_name, const char* extra_parameters, SMPPAsyncSubmit* pending) {
  if (pending == nullptr) return LURVIN_ERR_ARGUMENT;
  uint32_t status = 0;
  std::shared_ptr<Session> session = BoundLink(socket_fd, &status);
  if (!session) return status;
  Pdu submit;
  status = MakeSubmit(*session, sender, recipient, pid, dcs, udh, data, msg_flags, binary,
                      extra_parameters, &submit);
  if (status != kEsmeROk) return status;
  // pending is reset before it is handed to CallAsync; the release store of done comes after the
  // plain writes, so a thread that acquire-loads done and reads this 0 also sees the reset fields.
  pending->command_status = 0;
  pending->has_message_id = 0;
  pending->message_id[0] = '\0';
  __atomic_store_n(&pending->done, 0, __ATOMIC_RELEASE);
  // The returned status is CallAsync's own; the fields reset above are left for the session to
  // fill.
  status = session->CallAsync(std::move(submit), pending, Text(queue_file_name));
  EngineDebug("SMPPSubmitMessageAsync", "%s: %s to %s sent: %s", Text(connection).c_str(),
              Text(queue_file_name).c_str(), Text(recipient).c_str(), SMPPErrorText(status));
  return status;
}

LURVIN_EXPORT unsigned int SMPPUnbind(int socket_fd, [[maybe_unused]] FerloSession* ssl,
                                      const char* connection,
                                      [[maybe_unused]] unsigned int version) {
  // Any client session on the descriptor is accepted, bound or not.
  std::shared_ptr<Session> session = FindSession(Role::kClient, socket_fd);
  if (!session) return LURVIN_ERR_NOT_BOUND;
  // On a lost link no unbind is sent and LURVIN_ERR_LINK is reported, yet the session is still
  // closed and forgotten below.
  uint32_t status = LURVIN_ERR_LINK;
  if (!session->lost()) {
    status = session->Call(Pdu{PduHeader{0, kUnbind, 0, 0}, std::monostate{}}, kUnbindWaitMs,
                           nullptr);
  }
  // The session is marked lost and removed whatever the unbind returned, so the descriptor has no
  // session afterwards.
  session->MarkLost("unbound", false, false);
  ForgetSession(Role::kClient, socket_fd, session.get());
  EngineDebug("SMPPUnbind", "%s: %s", Text(connection).c_str(), SMPPErrorText(status));
  return status;
}

LURVIN_EXPORT const char* SMPPErrorText(unsigned int code) {
  if (const char* own = OwnErrorText(code)) return own;
  // A thread_local buffer keeps the returned pointer valid until the same thread's next call; own
  // texts are literals and live for the whole program.
  thread_local std::string text;
  text = code == 0 ? std::string("OK") : CommandStatusText(code);
  return text.c_str();
}

LURVIN_EXPORT unsigned int SMPPEnquireLink(int socket_fd, [[maybe_unused]] FerloSession* ssl,
                                           const char* connection,
                                           [[maybe_unused]] unsigned int version) {
  uint32_t status = 0;
  std::shared_ptr<Session> session = BoundLink(socket_fd, &status);
  if (!session) return status;
  // The response body is not wanted, so nullptr is passed; only the status is returned.
  status = session->Call(Pdu{PduHeader{0, kEnquireLink, 0, 0}, std::monostate{}},
                         ResponseWaitMs(Text(connection)), nullptr);
  EngineDebug("SMPPEnquireLink", "%s: %s", Text(connection).c_str(), SMPPErrorText(status));
  return status;
}

LURVIN_EXPORT void SMPPSetReceiveMessageCallback(SMPPReceiveMessageCallback callback) {
  SetReceiveCallback(callback);
}

LURVIN_EXPORT unsigned int SMPPYield(int socket_fd, FerloSession* ssl, const char* connection,
                                     unsigned int version, unsigned int wait_seconds,
                                     int* link_lost) {
  // A wake_fd of -1 means there is no wake descriptor.
  return SMPPYieldWake(socket_fd, ssl, connection, version, wait_seconds, -1, link_lost);
}

LURVIN_EXPORT unsigned int SMPPYieldWake(int socket_fd, [[maybe_unused]] FerloSession* ssl,
                                         [[maybe_unused]] const char* connection,
                                         [[maybe_unused]] unsigned int version,
                                         unsigned int wait_seconds, int wake_fd, int* link_lost) {
  std::shared_ptr<Session> session = FindSession(Role::kClient, socket_fd);
  uint32_t status = 0;
  if (!session || !session->bound()) {
    status = LURVIN_ERR_NOT_BOUND;
  } else {
    // Messages queued while no thread yielded come first.
    DrainUndrained(session->connection());
    // The wait is capped at 3600 s, so the millisecond product stays at most 3600000 and cannot
    // overflow: 7200 gives 3600000 ms.
    session->Pump(std::min(wait_seconds, 3600u) * 1000u, Delivery::kInline, wake_fd);
    if (session->lost()) status = LURVIN_ERR_LINK;
  }
  // link_lost is set to 1 both when the link is not bound and when it was lost; it is never set to
  // 0, so callers must set it first.
  if (status != 0 && link_lost != nullptr) *link_lost = 1;
  return status;
}

LURVIN_EXPORT int SMPPCheckLinkStatus(int socket_fd, [[maybe_unused]] FerloSession* ssl,
                                      [[maybe_unused]] const char* connection) {
  std::shared_ptr<Session> session = FindSession(Role::kClient, socket_fd);
  // An unknown descriptor gives 0; housekeeping runs before the test, so its state changes count
  // toward the answer.
  if (!session) return 0;
  session->Housekeep();
  return session->bound() && !session->lost() ? 1 : 0;
}

LURVIN_EXPORT int SMPPReceiveFromAsyncQ(const char* connection) {
  const std::string name = Text(connection);
  // The connection is housekept before its received queue is drained.
  HousekeepConnection(name);
  return DrainReceived(name, true);
}

}  // extern "C"
