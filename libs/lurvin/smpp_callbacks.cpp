// Process-wide callback pointers of the engine.
#include "libs/lurvin/smpp_callbacks.h"

#include <atomic>

namespace lurvin {
namespace {

// Each slot is an atomic function pointer, so a setter on one thread and readers on any other need
// no lock; nullptr means nothing is registered.
std::atomic<SMPPReceiveMessageCallback> g_receive{nullptr};
std::atomic<SMPPServerReceiveMessageCallback> g_server_receive{nullptr};
std::atomic<SMPPServerActivityCallback> g_activity{nullptr};
std::atomic<SMPPNotifyCallback> g_notify{nullptr};
std::atomic<SMPPLateSubmitCallback> g_late_submit{nullptr};

}  // namespace

void SetReceiveCallback(SMPPReceiveMessageCallback callback) { g_receive.store(callback); }
// Returns whatever was stored last, which may still be nullptr, so callers must check before
// calling it.
SMPPReceiveMessageCallback ReceiveCallback() { return g_receive.load(); }

void SetServerReceiveCallback(SMPPServerReceiveMessageCallback callback) {
  g_server_receive.store(callback);
}
SMPPServerReceiveMessageCallback ServerReceiveCallback() { return g_server_receive.load(); }

void SetActivityCallback(SMPPServerActivityCallback callback) { g_activity.store(callback); }
SMPPServerActivityCallback ActivityCallback() { return g_activity.load(); }

void SetNotifyCallback(SMPPNotifyCallback callback) { g_notify.store(callback); }

void NotifyGateway(const std::string& connection, int what) {
  // The pointer is loaded once into a local, so a concurrent SetNotifyCallback cannot swap it
  // between the null test and the call; the c_str pointers stay valid only for the duration of the
  // call.
  if (SMPPNotifyCallback callback = g_notify.load()) callback(connection.c_str(), what);
}

void SetLateSubmitCallback(SMPPLateSubmitCallback callback) { g_late_submit.store(callback); }

void TellLateSubmit(const std::string& connection, const std::string& queue_file_name,
                    const std::string& message_id) {
  if (SMPPLateSubmitCallback callback = g_late_submit.load()) {
    callback(connection.c_str(), queue_file_name.c_str(), message_id.c_str());
  }
}

}  // namespace lurvin
