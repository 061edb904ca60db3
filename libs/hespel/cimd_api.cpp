// The C entry points of libhespel.so (hespel_api.h): each finds the link of
// its socket, takes the link's lock for the whole call and runs the
// exchange through the session.
#include <memory>
#include <mutex>
#include <string>

#include "libs/hespel/cimd_engine.h"
#include "libs/hespel/cimd_message.h"
#include "libs/hespel/cimd_session.h"
#include "libs/hespel/hespel_api.h"
#include "libs/smsc_engine/api_support.h"

using namespace hespel;
using smsc::ExtraValue;
using smsc::Text;

// Any non-zero int turns debug output on.
HESPEL_EXPORT void CIMDSetDebugMode(int on) { SetDebugMode(on != 0); }
HESPEL_EXPORT void CIMDSetLogCallback(CIMDLogCallback callback) { SetLogCallback(callback); }
HESPEL_EXPORT void CIMDSetReceiveMessageCallback(CIMDReceiveMessageCallback callback) {
  SetReceiveCallback(callback);
}
// The Ex callback is set separately from the plain one; each setter only forwards to the engine.
HESPEL_EXPORT void CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageCallbackEx callback) {
  SetReceiveCallbackEx(callback);
}

HESPEL_EXPORT unsigned int CIMDConnect(const char* connection, int socket_fd, const char* host,
                                       unsigned int port) {
  // Arguments are checked before any network work. A negative socket, a missing or empty host, or
  // a port outside 1..65535 returns HESPEL_ERR_ARGUMENT.
  if (socket_fd < 0 || host == nullptr || *host == '\0' || port == 0 || port > 65535) {
    return HESPEL_ERR_ARGUMENT;
  }
  // StartSession is reached only when smsc::ConnectToSmsc succeeds; otherwise the call returns
  // HESPEL_ERR_CONNECT.
  if (!smsc::ConnectToSmsc(socket_fd, Text(connection), host, port, Log(), "CIMDConnect")) {
    return HESPEL_ERR_CONNECT;
  }
  StartSession(socket_fd, Text(connection));
  Debug("CIMDConnect", "%s: connected to %s:%u", Text(connection).c_str(), host, port);
  return 0;
}

HESPEL_EXPORT unsigned int CIMDBind(const char* connection, int socket_fd, const char* user,
                                    const char* password) {
  // Login may adopt a socket that has no session yet. Submit and enquire-link need an existing
  // session.
  std::shared_ptr<Session> session = FindOrAdoptSession(socket_fd, Text(connection));
  if (session == nullptr) return HESPEL_ERR_NOT_LOGGED_IN;
  // The lock is held across the request and the wait for its answer, so no other call on this link
  // interleaves with the login.
  std::lock_guard<std::mutex> lock(session->lock());
  Packet answer;
  unsigned code =
      session->Call(BuildLogin(Text(user), Text(password)), ResponseWaitMs(), &answer);
  // A link-level success still carries the SMSC's verdict, and AnswerError turns the login answer
  // into the returned code.
  if (code == 0) code = AnswerError(answer);
  Debug("CIMDBind", "%s: login as %s: %s", session->connection().c_str(), Text(user).c_str(),
        CIMDErrorText(code));
  return code;
}

HESPEL_EXPORT unsigned int CIMDSubmitMessage(const char* connection, int socket_fd,
                                             const char* sender, const char* extra_parameters,
                                             const char* recipient, unsigned int pid,
                                             unsigned int dcs, const char* udh, const char* data,
                                             unsigned int msg_flags, int binary) {
  // The call is forwarded with no id buffer and size 0, so no SMSC key is handed back to the
  // caller.
  return CIMDSubmitMessageEx(connection, socket_fd, sender, extra_parameters, recipient, pid, dcs,
                             udh, data, msg_flags, binary, nullptr, 0);
}

HESPEL_EXPORT unsigned int CIMDSubmitMessageEx([[maybe_unused]] const char* connection,
                                               int socket_fd, const char* sender,
                                               const char* extra_parameters,
                                               const char* recipient, unsigned int pid,
                                               unsigned int dcs, const char* udh,
                                               const char* data, unsigned int msg_flags,
                                               int binary, char* message_id,
                                               unsigned int message_id_size) {
  // This runs before any return, so message_id first gets the empty value. Only a submit whose
  // answer carries both destination and time stamp later gets the key.
  smsc::CopyOut("", message_id, message_id_size);
  // No socket is adopted here; without an existing session the call returns
  // HESPEL_ERR_NOT_LOGGED_IN.
  std::shared_ptr<Session> session = FindSession(socket_fd);
  if (session == nullptr) return HESPEL_ERR_NOT_LOGGED_IN;
  OutboundMessage message;
  message.sender = Text(sender);
  message.recipient = Text(recipient);
  message.pid = pid;
  message.dcs = dcs;
  message.udh = Text(udh);
  message.data = Text(data);
  message.msg_flags = msg_flags;
  message.binary = binary != 0;
  Packet submit;
  // The packet is built before the lock is taken, so a message that cannot be encoded returns its
  // code without touching the link.
  unsigned code = BuildSubmit(message, &submit);
  if (code != 0) return code;
  std::lock_guard<std::mutex> lock(session->lock());
  Packet answer;
  // submit is moved into Call, and only answer is read afterwards.
  code = session->Call(std::move(submit), ResponseWaitMs(), &answer);
  if (code == 0) code = AnswerError(answer);
  if (code == 0) {
    const std::string* destination = answer.Find(kPDestination);
    const std::string* stamp = answer.Find(kPTimeStamp);
    // Without both the SMSC's receipts for it cannot be placed.
    if (destination != nullptr && stamp != nullptr) {
      // RememberSubmit stores the key against the OurMsgId= value of extra_parameters, and the
      // same key is copied into message_id.
      const std::string key = SmscMessageKey(*destination, *stamp);
      RememberSubmit(key, ExtraValue(Text(extra_parameters), "OurMsgId="));
      smsc::CopyOut(key, message_id, message_id_size);
    }
  }
  Debug("CIMDSubmitMessage", "%s: to %s: %s", session->connection().c_str(),
        message.recipient.c_str(), CIMDErrorText(code));
  return code;
}

HESPEL_EXPORT unsigned int CIMDEnquireLink([[maybe_unused]] const char* connection, int socket_fd,
                                           [[maybe_unused]] const char* user) {
  std::shared_ptr<Session> session = FindSession(socket_fd);
  if (session == nullptr) return HESPEL_ERR_NOT_LOGGED_IN;
  std::lock_guard<std::mutex> lock(session->lock());
  Packet answer;
  // Only the outcome of Call is returned. Unlike login and submit, the content of the alive answer
  // is not examined.
  return session->Call(BuildAlive(), ResponseWaitMs(), &answer);
}

HESPEL_EXPORT int CIMDCheckLinkStatus(const char* connection, int socket_fd) {
  // No lock is taken here. The check may adopt the socket, then returns 1 for a usable link and 0
  // otherwise or when no session exists.
  std::shared_ptr<Session> session = FindOrAdoptSession(socket_fd, Text(connection));
  if (session == nullptr) return 0;
  // A link found over keeps nothing but its lost state.
  session->ReleaseIfLost();
  return session->usable() ? 1 : 0;
}

HESPEL_EXPORT unsigned int CIMDYield(const char* connection, int socket_fd,
                                     unsigned int wait_seconds) {
  std::shared_ptr<Session> session = FindOrAdoptSession(socket_fd, Text(connection));
  if (session == nullptr) return HESPEL_ERR_LINK;
  std::lock_guard<std::mutex> lock(session->lock());
  // Waits are capped at one hour, which also keeps the product from wrapping: 5 seconds gives 5000
  // ms, and 7200 seconds gives 3600000.
  const uint32_t wait_ms = wait_seconds > 3600 ? 3600000u : wait_seconds * 1000u;
  // Pump reads and dispatches for up to wait_ms with the lock held. Afterwards 0 means the link is
  // still usable.
  session->Pump(wait_ms);
  return session->usable() ? 0 : HESPEL_ERR_LINK;
}

HESPEL_EXPORT const char* CIMDErrorText(unsigned int code) {
  // Protocol codes sit in groups (1 to 10, 100 to 108, 300 to 322 with 317 absent) beside the
  // library's own HESPEL_ERR_ codes. smsc::ErrorTextOf gets one format for listed codes and one
  // for unknown codes.
  static constexpr smsc::ErrorText kTexts[] = {
      {0, "OK"},
      {1, "Unexpected operation"},
      {2, "Syntax error"},
      {3, "Unsupported parameter error"},
      {4, "Connection to SMS Center lost"},
      {5, "No response from SMS Center"},
      {6, "General system error"},
      {7, "Cannot find information"},
      {8, "Parameter formatting error"},
      {9, "Requested operation failed"},
      {10, "Temporary congestion error"},
      {100, "Invalid login"},
      {101, "Incorrect access type"},
      {102, "Too many users with this login ID"},
      {103, "Login refused by SMS Center"},
      {104, "Invalid window size"},
      {105, "Windowing disabled"},
      {106, "Virtual SMS Center-based barring"},
      {107, "Invalid subaddress"},
      {108, "Alias account, login refused"},
      {300, "Incorrect destination address"},
      {301, "Incorrect number of destination addresses"},
      {302, "Syntax error in user data parameter"},
      {303, "Incorrect bin/head/normal user data parameter combination"},
      {304, "Incorrect data coding scheme parameter usage"},
      {305, "Incorrect validity period parameters usage"},
      {306, "Incorrect originator address usage"},
      {307, "Incorrect PID parameter usage"},
      {308, "Incorrect first delivery parameter usage"},
      {309, "Incorrect reply path usage"},
      {310, "Incorrect status report request parameter usage"},
      {311, "Incorrect cancel enabled parameter usage"},
      {312, "Incorrect priority parameter usage"},
      {313, "Incorrect tariff class parameter usage"},
      {314, "Incorrect service description parameter usage"},
      {315, "Incorrect transport type parameter usage"},
      {316, "Incorrect message type parameter usage"},
      {318, "Incorrect MMS parameter usage"},
      {319, "Incorrect operation timer parameter usage"},
      {320, "Incorrect dialogue ID parameter usage"},
      {321, "Incorrect alpha originator address usage"},
      {322, "Invalid data for alpha numeric originator"},
      {HESPEL_ERR_LINK, "Link lost or closed by the SMSC"},
      {HESPEL_ERR_TIMEOUT, "No answer from the SMSC in time"},
      {HESPEL_ERR_NOT_LOGGED_IN, "No CIMD link on this socket"},
      {HESPEL_ERR_CONNECT, "Unable to connect to the SMSC"},
      {HESPEL_ERR_ARGUMENT, "Bad argument"},
  };
  return smsc::ErrorTextOf(kTexts, code, "Error %u: %s", "Unknown CIMD error %u");
}
