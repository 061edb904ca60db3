// The "CIMD - " link over libhespel.so. See the header.
#include "gateway/links/cimd/cimd_link.h"

#include "gateway/core/cimd_binding.h"
#include "gateway/links/received_messages.h"
#include "gateway/message/retry_policy.h"

namespace gw {

namespace {

// The engine puts the connection name first and the socket second; a
// receive-port connection passes an empty name.
const char* NameOf(const char* connection) { return connection != nullptr ? connection : ""; }

// Adapts the libhespel function table to the shared UCP/CIMD link interface. Every call other than
// Loaded dereferences Hespel() without a check, so these calls rely on the library being bound.
// InstallCimdLink registers the branch only in that case.
class HespelEngine final : public UcpCimdEngine {
 public:
  const char* Word() const override { return "CIMD"; }
  // The same text as the CIMD row's failure_text in the connection thread's table of link kinds,
  // so both paths report a missing library the same way.
  const char* MissingText() const override {
    return "CIMD Failure -- Support DLL HESPEL.DLL did not initialize";
  }
  const char* ReloadTag() const override { return "CheckReloadCimdSet"; }
  const char* ReceiveTag() const override { return "ThreadProcessCIMDReceive"; }
  const char* ReceiveConnectionTag() const override {
    return "ThreadProcessCIMDReceiveConnection";
  }
  bool Loaded() const override { return Hespel() != nullptr; }
  uint32_t Connect(plat::Socket socket, const char* connection, const char* host,
                   uint32_t port) const override {
    // NameOf turns a null connection into an empty name, because the engine takes the name before
    // the socket.
    return Hespel()->CIMDConnect(NameOf(connection), socket, host, port);
  }
  uint32_t Bind(plat::Socket socket, const char* connection, const char* user,
                const char* password) const override {
    return Hespel()->CIMDBind(NameOf(connection), socket, user, password);
  }
  uint32_t Submit(plat::Socket socket, const char* connection, const char* sender,
                  const char* recipient, uint32_t pid, uint32_t dcs, const char* udh,
                  const char* data, uint32_t msg_flags, int binary,
                  const char* extra_parameters, std::string& smsc_id) const override {
    // The table entry for CIMDSubmitMessageEx may be null when the loaded library does not export
    // it; the plain submit is used then.
    const HespelApi* api = Hespel();
    // Cleared first, so the plain submit, which returns no SMSC id, leaves the id empty.
    smsc_id.clear();
    if (api->CIMDSubmitMessageEx == nullptr) {
      // The engine takes extra_parameters right after sender, before recipient, which is not the
      // order of this method's own parameters.
      return api->CIMDSubmitMessage(NameOf(connection), socket, sender, extra_parameters,
                                    recipient, pid, dcs, udh, data, msg_flags, binary);
    }
    // The buffer starts as an empty string, so an engine that writes no id still leaves a
    // terminated, empty smsc_id.
    char id[kSmscIdSize] = "";
    const uint32_t code =
        api->CIMDSubmitMessageEx(NameOf(connection), socket, sender, extra_parameters, recipient,
                                 pid, dcs, udh, data, msg_flags, binary, id, sizeof id);
    smsc_id = id;
    return code;
  }
  uint32_t EnquireLink(plat::Socket socket, const char* connection,
                       const char* user) const override {
    return Hespel()->CIMDEnquireLink(NameOf(connection), socket, user);
  }
  bool CheckLink(plat::Socket socket, const char* connection) const override {
    // Any nonzero status counts as a working link.
    return Hespel()->CIMDCheckLinkStatus(NameOf(connection), socket) != 0;
  }
  uint32_t Yield(plat::Socket socket, const char* connection,
                 uint32_t wait_seconds) const override {
    return Hespel()->CIMDYield(NameOf(connection), socket, wait_seconds);
  }
  std::string ErrorText(uint32_t code) const override {
    const char* text = Hespel()->CIMDErrorText(code);
    // A null text from the engine becomes an empty string, never a null std::string construction.
    return text != nullptr ? text : "";
  }
  bool IsRejectCode(uint32_t code) const override { return IsCIMDRejectErrorCode(code); }
  void RegisterReceiveCallbacks() const override {
    const HespelApi* api = Hespel();
    // The plain callback is always registered. The extended one is added only when the library
    // exports its setter.
    api->CIMDSetReceiveMessageCallback(CIMDReceiveMessageCallback);
    if (api->CIMDSetReceiveMessageCallbackEx != nullptr) {
      api->CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageCallbackEx);
    }
  }
};

// One constant engine, shared by CimdEngine() and by every CIMD connection thread through
// RunCimdBranch.
const HespelEngine g_engine;

}  // namespace

const UcpCimdEngine& CimdEngine() { return g_engine; }

int CIMDReceiveMessageCallbackEx(const char* connection, const char* sender,
                                 const char* recipient, unsigned int pid, unsigned int dcs,
                                 const char* udh, const char* text, unsigned int msg_flags,
                                 int binary, const char* message_id,
                                 const char* extra_parameters) {
  // Copies all eleven arguments of the extended callback into the message in one aggregate
  // initialisation.
  ReceivedMessage message{connection, sender, recipient, pid, dcs, udh, text, msg_flags, binary,
                          message_id, extra_parameters};
  return HandOverReceivedMessage("CIMDReceiveMessageCallbackEx", message,
                                 ReceivedLogging::kAlways);
}

int CIMDReceiveMessageCallback(const char* connection, const char* sender, const char* recipient,
                               unsigned int pid, unsigned int dcs, const char* udh,
                               const char* text, int binary) {
  // The plain callback carries no message flags, message id or extra parameters, so those fields
  // keep their defaults.
  ReceivedMessage message;
  message.connection = connection;
  message.sender = sender;
  message.recipient = recipient;
  message.pid = pid;
  message.dcs = dcs;
  message.udh = udh;
  message.text = text;
  message.binary = binary;
  // Marks the message as coming from the callback without flags, id or extra parameters.
  message.plain = true;
  return HandOverReceivedMessage("CIMDReceiveMessageCallback", message, ReceivedLogging::kAlways);
}

// A plain function matching ConnectionBranch, since the registry holds function pointers and
// cannot capture the engine.
void RunCimdBranch(ConnectionThreadState& state) { RunUcpCimdBranch(state, g_engine); }

void InstallCimdLink() {
  // Without the library, the Cimd slot stays empty. CIMD connections then run the unavailable
  // branch with the HESPEL.DLL failure text.
  if (Hespel() != nullptr) SetLinkBranch(LinkKind::Cimd, RunCimdBranch);
}

}  // namespace gw
