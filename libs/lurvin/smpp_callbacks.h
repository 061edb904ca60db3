// The gateway's callbacks registered with the engine (process-wide, set at
// start-up and read by any thread), and the wake-up helper. No files.
#pragma once

#include <string>

#include "libs/lurvin/lurvin_api.h"

namespace lurvin {

void SetReceiveCallback(SMPPReceiveMessageCallback callback);
SMPPReceiveMessageCallback ReceiveCallback();

void SetServerReceiveCallback(SMPPServerReceiveMessageCallback callback);
SMPPServerReceiveMessageCallback ServerReceiveCallback();

void SetActivityCallback(SMPPServerActivityCallback callback);
SMPPServerActivityCallback ActivityCallback();

void SetNotifyCallback(SMPPNotifyCallback callback);

void SetLateSubmitCallback(SMPPLateSubmitCallback callback);
// Calls the late-answer callback, when one is registered. Callers hold no
// engine lock.
void TellLateSubmit(const std::string& connection, const std::string& queue_file_name,
                    const std::string& message_id);
// Calls the notify callback, when one is registered. Callers hold no engine
// lock.
void NotifyGateway(const std::string& connection, int what);

}  // namespace lurvin
