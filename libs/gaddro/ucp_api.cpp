// The C entry points of libgaddro.so (gaddro_api.h): each finds the link of
// its socket, takes the link's lock for the whole call and runs the
// exchange through the session.
#include <memory>
#include <mutex>
#include <string>

#include "libs/gaddro/gaddro_api.h"
#include "libs/gaddro/ucp_engine.h"
#include "libs/gaddro/ucp_message.h"
#include "libs/gaddro/ucp_session.h"
#include "libs/smsc_engine/api_support.h"

using namespace gaddro;
using smsc::ExtraValue;
using smsc::Text;

namespace {

// Maps an answer to a return code: an unreadable answer and a NACK without an error code both give
// kEcSyntax, so no NACK ever comes back as 0 (success).
unsigned ResultOf(const Frame& answer) {
  Result result;
  if (!ReadResult(answer, &result)) return kEcSyntax;
  return result.ack ? 0 : (result.ec == 0 ? kEcSyntax : result.ec);
}

}  // namespace

GADDRO_EXPORT void UCPSetDebugMode(int on) { SetDebugMode(on != 0); }
GADDRO_EXPORT void UCPSetLogCallback(UCPLogCallback callback) { SetLogCallback(callback); }
GADDRO_EXPORT void UCPSetReceiveMessageCallback(UCPReceiveMessageCallback callback) {
  SetReceiveCallback(callback);
}

GADDRO_EXPORT unsigned int UCPConnect(int socket_fd, const char* connection, const char* host,
                                      unsigned int port) {
  // Rejects a negative socket, a null or empty host, and a port outside 1..65535 before any
  // connection attempt.
  if (socket_fd < 0 || host == nullptr || *host == '\0' || port == 0 || port > 65535) {
    return GADDRO_ERR_ARGUMENT;
  }
  if (!smsc::ConnectToSmsc(socket_fd, Text(connection), host, port, Log(), "UCPConnect")) {
    return GADDRO_ERR_CONNECT;
  }
  // A session is registered for the socket only after the connection succeeded; later calls find
  // the link by this descriptor.
  StartSession(socket_fd, Text(connection));
  Debug("UCPConnect", "%s: connected to %s:%u", Text(connection).c_str(), host, port);
  return 0;
}

GADDRO_EXPORT unsigned int UCPBind(int socket_fd, const char* connection, const char* user,
                                   const char* password) {
  // Unlike submit, bind goes through FindOrAdoptSession with the connection name; a null result is
  // reported as not logged in.
  std::shared_ptr<Session> session = FindOrAdoptSession(socket_fd, Text(connection));
  if (session == nullptr) return GADDRO_ERR_NOT_LOGGED_IN;
  // Holding the link's lock across Call keeps exchanges of different threads on one socket from
  // interleaving.
  std::lock_guard<std::mutex> lock(session->lock());
  Frame answer;
  unsigned code = session->Call(BuildLogin(Text(user), Text(password)), ResponseWaitMs(), &answer);
  // A nonzero Call code is a transport failure and is returned as is; only a delivered answer is
  // turned into an ACK/NACK result.
  if (code == 0) code = ResultOf(answer);
  Debug("UCPBind", "%s: login as %s: %s", session->connection().c_str(), Text(user).c_str(),
        UCPErrorText(code));
  return code;
}

GADDRO_EXPORT unsigned int UCPSubmitMessage(int socket_fd, const char* connection,
                                            const char* sender, const char* reserved,
                                            const char* recipient, unsigned int pid,
                                            unsigned int dcs, const char* udh, const char* data,
                                            unsigned int msg_flags, int binary,
                                            const char* extra_parameters) {
  // Forwards with no message id buffer, so the SMSC's id is remembered for receipts but not handed
  // back.
  return UCPSubmitMessageEx(socket_fd, connection, sender, reserved, recipient, pid, dcs, udh,
                            data, msg_flags, binary, extra_parameters, nullptr, 0);
}

GADDRO_EXPORT unsigned int UCPSubmitMessageEx(int socket_fd,
                                              [[maybe_unused]] const char* connection,
                                              const char* sender,
                                              [[maybe_unused]] const char* reserved,
                                              const char* recipient, unsigned int pid,
                                              unsigned int dcs, const char* udh,
                                              const char* data, unsigned int msg_flags,
                                              int binary, const char* extra_parameters,
                                              char* message_id, unsigned int message_id_size) {
  // The id buffer is emptied first, so it reads as empty on every failure return below.
  smsc::CopyOut("", message_id, message_id_size);
  std::shared_ptr<Session> session = FindSession(socket_fd);
  if (session == nullptr) return GADDRO_ERR_NOT_LOGGED_IN;
  OutboundMessage message;
  message.sender = Text(sender);
  message.recipient = Text(recipient);
  message.pid = pid;
  message.dcs = dcs;
  message.udh = Text(udh);
  message.data = Text(data);
  message.msg_flags = msg_flags;
  message.binary = binary != 0;
  Frame submit;
  // The frame is built before the lock is taken; a message BuildSubmit rejects returns its code
  // without touching the link.
  unsigned code = BuildSubmit(message, &submit);
  if (code != 0) return code;
  std::lock_guard<std::mutex> lock(session->lock());
  Frame answer;
  code = session->Call(std::move(submit), ResponseWaitMs(), &answer);
  if (code == 0) code = ResultOf(answer);
  if (code == 0) {
    Result result;
    // ResultOf has already checked this answer; it is read again only to get the SMSC's message
    // key.
    ReadResult(answer, &result);
    const std::string our_id = ExtraValue(Text(extra_parameters), "OurMsgId=");
    // The ACK names the message "AdC:SCTS"; an SMSC that leaves it out
    // cannot have its receipts placed.
    if (result.sm.find(':') != std::string::npos) {
      // Maps the SMSC key to the caller's OurMsgId so that a later receipt can be placed by
      // DeliverInbound.
      RememberSubmit(result.sm, our_id);
      smsc::CopyOut(result.sm, message_id, message_id_size);
    }
  }
  Debug("UCPSubmitMessage", "%s: to %s: %s", session->connection().c_str(),
        message.recipient.c_str(), UCPErrorText(code));
  return code;
}

GADDRO_EXPORT unsigned int UCPEnquireLink(int socket_fd, [[maybe_unused]] const char* connection,
                                          const char* user) {
  std::shared_ptr<Session> session = FindSession(socket_fd);
  if (session == nullptr) return GADDRO_ERR_NOT_LOGGED_IN;
  std::lock_guard<std::mutex> lock(session->lock());
  Frame answer;
  // Any answer, ACK or NACK, shows that the SMSC is there.
  return session->Call(BuildAlert(Text(user)), ResponseWaitMs(), &answer);
}

GADDRO_EXPORT int UCPCheckLinkStatus(int socket_fd, const char* connection) {
  std::shared_ptr<Session> session = FindOrAdoptSession(socket_fd, Text(connection));
  // With no session the link is reported down (0); this call takes no link lock.
  if (session == nullptr) return 0;
  // A link found over keeps nothing but its lost state.
  session->ReleaseIfLost();
  return session->usable() ? 1 : 0;
}

GADDRO_EXPORT unsigned int UCPYield(int socket_fd, const char* connection,
                                    unsigned int wait_seconds) {
  std::shared_ptr<Session> session = FindOrAdoptSession(socket_fd, Text(connection));
  if (session == nullptr) return GADDRO_ERR_LINK;
  std::lock_guard<std::mutex> lock(session->lock());
  // Values over an hour are clamped, which also keeps the multiplication from wrapping: 30 s gives
  // 30000 ms, 7200 s gives 3600000 ms.
  const uint32_t wait_ms = wait_seconds > 3600 ? 3600000u : wait_seconds * 1000u;
  // Pump runs under the link's lock, so no submit or bind can use the socket while it waits.
  session->Pump(wait_ms);
  // The return value reflects the link's state after pumping, not what the pump handled.
  return session->usable() ? 0 : GADDRO_ERR_LINK;
}

GADDRO_EXPORT const char* UCPErrorText(unsigned int code) {
  static constexpr smsc::ErrorText kTexts[] = {
      {0, "OK"},
      {1, "Checksum error"},
      {2, "Syntax error"},
      {3, "Operation not supported by system"},
      {4, "Operation not allowed"},
      {5, "Call barring active"},
      {6, "AdC invalid"},
      {7, "Authentication failure"},
      {8, "Legitimisation code for all calls, failure"},
      {9, "GA not valid"},
      {10, "Repetition not allowed"},
      {11, "Legitimisation code for repetition, failure"},
      {12, "Priority call not allowed"},
      {13, "Legitimisation code for priority call, failure"},
      {14, "Urgent message not allowed"},
      {15, "Legitimisation code for urgent message, failure"},
      {16, "Reverse charging not allowed"},
      {17, "Legitimisation code for reverse charging, failure"},
      {18, "Deferred delivery not allowed"},
      {19, "New AC not valid"},
      {20, "New legitimisation code not valid"},
      {21, "Standard text not valid"},
      {22, "Time period not valid"},
      {23, "Message type not supported by system"},
      {24, "Message too long"},
      {25, "Requested standard text not valid"},
      {26, "Message type not valid for the pager type"},
      {27, "Message not found in SMSC"},
      {30, "Subscriber hang-up"},
      {31, "Fax group not supported"},
      {32, "Fax message type not supported"},
      {33, "Address already in list"},
      {34, "Address not in list"},
      {35, "List full, cannot add address to list"},
      {36, "RPID already in use"},
      {37, "Delivery in progress"},
      {38, "Message forwarded"},
      {GADDRO_ERR_LINK, "Link lost or closed by the SMSC"},
      {GADDRO_ERR_TIMEOUT, "No answer from the SMSC in time"},
      {GADDRO_ERR_NOT_LOGGED_IN, "No UCP session on this socket"},
      {GADDRO_ERR_CONNECT, "Unable to connect to the SMSC"},
      {GADDRO_ERR_ARGUMENT, "Bad argument"},
  };
  // Codes 28 and 29 are absent from the table, so they are treated like any other unlisted code;
  // one format takes a code and its text, the other only the code.
  return smsc::ErrorTextOf(kTexts, code, "EC %02u: %s", "Unknown UCP error %u");
}
