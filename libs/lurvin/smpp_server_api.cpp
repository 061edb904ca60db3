// The server entry points of liblurvin.so (lurvin_api.h): a client's bind
// and its answer, the session's yield, deliveries to the client, enquire
// link and the server callbacks.
#include <algorithm>
#include <cstring>
#include <string>

#include "libs/lurvin/lurvin_api.h"
#include "libs/lurvin/smpp_callbacks.h"
#include "libs/lurvin/smpp_engine_log.h"
#include "libs/lurvin/smpp_link_io.h"
#include "libs/lurvin/smpp_message.h"
#include "libs/lurvin/smpp_sessions.h"

namespace lurvin {
namespace {

// Call expects milliseconds.
constexpr uint32_t kResponseWaitMs = LURVIN_RESPONSE_WAIT_SECONDS * 1000;
// A waiting thread looks at its outputs this often.
constexpr uint32_t kLoginSliceMs = 100;
// The gateway's system_id in bind responses.
constexpr const char* kServerSystemId = "SMSC";

// Accept and reject treat any other kind as LURVIN_ERR_ARGUMENT.
bool IsBindKind(unsigned int kind) {
  return kind == LURVIN_BIND_RECEIVER || kind == LURVIN_BIND_TRANSMITTER ||
         kind == LURVIN_BIND_TRANSCEIVER;
}

// Not found or not bound gives LURVIN_ERR_NOT_BOUND, a lost link gives LURVIN_ERR_LINK; either way
// the caller gets nullptr and passes the status on.
std::shared_ptr<Session> BoundSession(int fd, uint32_t* status) {
  std::shared_ptr<Session> session = FindSession(Role::kServer, fd);
  if (!session || !session->bound()) {
    *status = LURVIN_ERR_NOT_BOUND;
    return nullptr;
  }
  if (session->lost()) {
    *status = LURVIN_ERR_LINK;
    return nullptr;
  }
  return session;
}

}  // namespace
}  // namespace lurvin

using namespace lurvin;

extern "C" {

// The account and password buffers are filled with empty text first, so every early return leaves
// them empty. The sequence, kind and version pointers may be null. The result is 1 only after a
// bind request was read before the deadline.
LURVIN_EXPORT int SMPPServerWaitForLogin(int socket_fd, FerloSession* ssl,
                                         unsigned int wait_seconds, char* account,
                                         size_t account_size, char* password,
                                         size_t password_size, unsigned int* sequence,
                                         unsigned int* bind_kind, unsigned int* version) {
  CopyOut("", account, account_size);
  CopyOut("", password, password_size);
  // An SSL session without SSL I/O support cannot be served, so the call fails at once.
  if (socket_fd < 0 || (ssl != nullptr && !HaveSslIo())) return 0;
  std::shared_ptr<Session> session = StartSession(Role::kServer, socket_fd, ssl, "");
  // The wait is capped at an hour: wait_seconds 7200 gives a 3600-second deadline.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(std::min(wait_seconds, 3600u));
  LoginRequest login;
  // The link is pumped in 100 ms slices and TakeLogin is tried after each, until a bind arrives,
  // the link is lost or the deadline passes.
  while (!session->TakeLogin(&login)) {
    if (session->lost() || Clock::now() >= deadline) {
      EngineDebug("SMPPServerWaitForLogin", "No bind from %s", session->peer().c_str());
      return 0;
    }
    // Back as soon as something was read: the bind is answered without
    // waiting for the rest of the slice.
    session->PumpUntilInput(kLoginSliceMs, Delivery::kInline);
  }
  CopyOut(login.system_id, account, account_size);
  CopyOut(login.password, password, password_size);
  if (sequence) *sequence = login.sequence;
  if (bind_kind) *bind_kind = login.bind_kind;
  if (version) *version = login.version;
  EngineDebug("SMPPServerWaitForLogin", "Bind 0x%X version 0x%02X from %s as %s", login.bind_kind,
              login.version, session->peer().c_str(), login.system_id.c_str());
  return 1;
}

// The session is marked bound only after the response went out. If sending fails, it stays unbound
// and LURVIN_ERR_LINK is returned.
LURVIN_EXPORT unsigned int SMPPServerAcceptLogin(int socket_fd, [[maybe_unused]] FerloSession* ssl,
                                                 unsigned int sequence, unsigned int bind_kind,
                                                 unsigned int version) {
  std::shared_ptr<Session> session = FindSession(Role::kServer, socket_fd);
  if (!session) return LURVIN_ERR_NOT_BOUND;
  if (!IsBindKind(bind_kind)) return LURVIN_ERR_ARGUMENT;
  // Any version up to 3.3 is answered as 3.3, and anything above as 3.4 (0x50 becomes 0x34). Only
  // 3.4 responses carry sc_interface_version.
  const uint8_t v = version <= kSmppVersion33 ? kSmppVersion33 : kSmppVersion34;
  session->SetVersion(v);
  BindRespBody body;
  body.system_id = kServerSystemId;
  if (v >= kSmppVersion34) body.tlvs.SetU8(kTagScInterfaceVersion, kSmppVersion34);
  if (!session->Send(Pdu{PduHeader{0, ResponseIdFor(bind_kind), 0, sequence}, std::move(body)})) {
    return LURVIN_ERR_LINK;
  }
  session->SetBound(bind_kind, v, session->account());
  return 0;
}

LURVIN_EXPORT unsigned int SMPPServerRejectLogin(int socket_fd, FerloSession* ssl,
                                                 unsigned int sequence,
                                                 unsigned int bind_kind) {
  // The plain rejection uses the generic bind-failed status.
  return SMPPServerRejectLoginStatus(socket_fd, ssl, sequence, bind_kind, kEsmeRBindFail);
}

LURVIN_EXPORT unsigned int SMPPServerRejectLoginStatus(int socket_fd,
                                                       [[maybe_unused]] FerloSession* ssl,
                                                       unsigned int sequence,
                                                       unsigned int bind_kind,
                                                       unsigned int status) {
  std::shared_ptr<Session> session = FindSession(Role::kServer, socket_fd);
  if (!session) return LURVIN_ERR_NOT_BOUND;
  // Status 0 would be a success response, so it is refused.
  if (!IsBindKind(bind_kind) || status == 0) return LURVIN_ERR_ARGUMENT;
  return session->Answer(bind_kind, status, sequence) ? 0 : LURVIN_ERR_LINK;
}

// A non-empty account that differs from the session's rebinds it with the same kind and version.
// Pumping delivers received messages inline for up to the capped wait. On any error, closed is set
// to 1 and the session is forgotten; on success, closed is left untouched.
LURVIN_EXPORT unsigned int SMPPServerYield(int socket_fd, [[maybe_unused]] FerloSession* ssl,
                                           unsigned int wait_seconds, const char* account,
                                           int* closed) {
  uint32_t status = 0;
  std::shared_ptr<Session> session = BoundSession(socket_fd, &status);
  if (session) {
    if (account != nullptr && *account != '\0' && session->account() != account) {
      session->SetBound(session->bind_kind(), session->version(), account);
    }
    session->Pump(std::min(wait_seconds, 3600u) * 1000u, Delivery::kInline);
    if (session->lost()) status = LURVIN_ERR_LINK;
  }
  if (status != 0) {
    if (closed != nullptr) *closed = 1;
    if (session) ForgetSession(Role::kServer, socket_fd, session.get());
  }
  return status;
}

LURVIN_EXPORT void SMPPServerSetReceiveMessageCallback(
    SMPPServerReceiveMessageCallback callback) {
  SetServerReceiveCallback(callback);
}

LURVIN_EXPORT void SMPPServerSetActivityCallback(SMPPServerActivityCallback callback) {
  SetActivityCallback(callback);
}

LURVIN_EXPORT unsigned int SMPPServerEnquireLink(int socket_fd,
                                                 [[maybe_unused]] FerloSession* ssl) {
  uint32_t status = 0;
  std::shared_ptr<Session> session = BoundSession(socket_fd, &status);
  if (!session) return status;
  // The result is Call's status, with a wait of up to kResponseWaitMs for the response.
  return session->Call(Pdu{PduHeader{0, kEnquireLink, 0, 0}, std::monostate{}}, kResponseWaitMs,
                       nullptr);
}

// The message goes to the bound client as a deliver_sm. A client bound as transmitter cannot
// receive one, so it gets kEsmeRInvBndSts. If building the body fails, its status is returned
// without sending. The outcome is logged in every case past the checks.
LURVIN_EXPORT unsigned int SMPPServerSubmitMessage(
    int socket_fd, [[maybe_unused]] FerloSession* ssl, const char* account, const char* sender,
    const char* recipient, unsigned int pid, unsigned int dcs, const char* udh, const char* data,
    unsigned int msg_flags, int binary, const char* receipt_message_id,
    [[maybe_unused]] unsigned int reserved, const char* extra_parameters) {
  uint32_t status = 0;
  std::shared_ptr<Session> session = BoundSession(socket_fd, &status);
  if (!session) return status;
  if (session->bind_kind() == LURVIN_BIND_TRANSMITTER) return kEsmeRInvBndSts;
  if (recipient == nullptr) return LURVIN_ERR_ARGUMENT;
  GatewayMessage m = MessageFromArguments(sender, recipient, pid, dcs, udh, data, msg_flags,
                                          binary, receipt_message_id, extra_parameters);
  ShortMessageBody body;
  status = BuildShortMessage(m, session->version(), true, &body);
  if (status == kEsmeROk) {
    status = session->Call(Pdu{PduHeader{0, kDeliverSm, 0, 0}, std::move(body)}, kResponseWaitMs,
                           nullptr);
  }
  EngineDebug("SMPPServerSubmitMessage", "deliver_sm to %s (%s) for %s: 0x%08X",
              session->peer().c_str(), Text(account).c_str(), m.recipient.c_str(), status);
  return status;
}

}  // extern "C"
