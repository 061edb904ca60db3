// The "UCP - " link over libgaddro.so. See the header.
#include "gateway/links/ucp/ucp_link.h"

#include "gateway/core/ucp_binding.h"
#include "gateway/links/received_messages.h"
#include "gateway/message/retry_policy.h"

namespace gw {

namespace {

// Log tag passed with every message that the receive callback hands over.
constexpr char kCallbackTag[] = "UCPReceiveMessageCallback";

// The engine puts the socket first and the connection name second.
class GaddroEngine final : public UcpCimdEngine {
 public:
  const char* Word() const override { return "UCP"; }
  const char* MissingText() const override {
    return "UCP Failure -- Support DLL GADDRO.DLL did not initialize";
  }
  const char* ReloadTag() const override { return "CheckReloadUcpSet"; }
  const char* ReceiveTag() const override { return "ThreadProcessUCPReceive"; }
  const char* ReceiveConnectionTag() const override {
    return "ThreadProcessUCPReceiveConnection";
  }
  // Only this method checks that the library is bound. The others dereference Gaddro() directly,
  // so callers must check Loaded first; RunUcpCimdBranch does this at its start.
  bool Loaded() const override { return Gaddro() != nullptr; }
  uint32_t Connect(plat::Socket socket, const char* connection, const char* host,
                   uint32_t port) const override {
    return Gaddro()->UCPConnect(socket, connection, host, port);
  }
  uint32_t Bind(plat::Socket socket, const char* connection, const char* user,
                const char* password) const override {
    return Gaddro()->UCPBind(socket, connection, user, password);
  }
  uint32_t Submit(plat::Socket socket, const char* connection, const char* sender,
                  const char* recipient, uint32_t pid, uint32_t dcs, const char* udh,
                  const char* data, uint32_t msg_flags, int binary,
                  const char* extra_parameters, std::string& smsc_id) const override {
    const GaddroApi* api = Gaddro();
    smsc_id.clear();
    // Without the extended entry point the library returns no SMSC id, so smsc_id stays empty and
    // the link stores no id mapping for the message.
    if (api->UCPSubmitMessageEx == nullptr) {
      return api->UCPSubmitMessage(socket, connection, sender, "", recipient, pid, dcs, udh, data,
                                   msg_flags, binary, extra_parameters);
    }
    // The buffer starts empty, so smsc_id is empty when the library writes no id; sizeof id bounds
    // what the library may write.
    char id[kSmscIdSize] = "";
    const uint32_t code =
        api->UCPSubmitMessageEx(socket, connection, sender, "", recipient, pid, dcs, udh, data,
                                msg_flags, binary, extra_parameters, id, sizeof id);
    smsc_id = id;
    return code;
  }
  uint32_t EnquireLink(plat::Socket socket, const char* connection,
                       const char* user) const override {
    return Gaddro()->UCPEnquireLink(socket, connection, user);
  }
  bool CheckLink(plat::Socket socket, const char* connection) const override {
    return Gaddro()->UCPCheckLinkStatus(socket, connection) != 0;
  }
  uint32_t Yield(plat::Socket socket, const char* connection,
                 uint32_t wait_seconds) const override {
    return Gaddro()->UCPYield(socket, connection, wait_seconds);
  }
  std::string ErrorText(uint32_t code) const override {
    const char* text = Gaddro()->UCPErrorText(code);
    // A null text from the library becomes an empty string, because a std::string cannot be built
    // from null.
    return text != nullptr ? text : "";
  }
  bool IsRejectCode(uint32_t code) const override { return IsUCPRejectErrorCode(code); }
  void RegisterReceiveCallbacks() const override {
    Gaddro()->UCPSetReceiveMessageCallback(UCPReceiveMessageCallback);
  }
};

// One shared instance; the class holds no state, so every connection thread can use it.
const GaddroEngine g_engine;

}  // namespace

const UcpCimdEngine& UcpEngine() { return g_engine; }

int UCPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient,
                              unsigned int pid, unsigned int dcs, const char* udh,
                              const char* text, unsigned int msg_flags, int binary,
                              const char* message_id, const char* extra_parameters) {
  ReceivedMessage message{connection, sender, recipient, pid, dcs, udh, text, msg_flags, binary,
                          message_id, extra_parameters};
  // The handover's result goes back to the engine unchanged, so the 1-or-0 answer depends entirely
  // on HandOverReceivedMessage.
  return HandOverReceivedMessage(kCallbackTag, message, ReceivedLogging::kAlways);
}

// Binds the UCP engine to the shared branch, in the plain function form that SetLinkBranch takes.
void RunUcpBranch(ConnectionThreadState& state) { RunUcpCimdBranch(state, g_engine); }

void InstallUcpLink() {
  // When the library is not bound, no UCP branch is installed here.
  if (Gaddro() != nullptr) SetLinkBranch(LinkKind::Ucp, RunUcpBranch);
}

}  // namespace gw
