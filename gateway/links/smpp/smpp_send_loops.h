// The send loops of a bound SMPP client link: the synchronous loop (one
// submit_sm at a time, each waiting for its answer) and the windowed loop
// (up to WindowSize submits outstanding, completed through the
// asynchronous submit queue, smpp_async_queue.h). Both walk the outbound
// queue through the send cycle (send_cycle.h), which claims, loads and
// route-checks each file; the loops prepare and submit it, pace and
// throttle, keep the link alive and yield to the engine so that answers
// and received messages keep flowing. The loops settle every result
// themselves (SettleSmppResult), so the SMSC's message id is stored for
// receipts on both paths.
//
// Files: the claimed queue files in Q/ (sent ones deleted, failed ones
// rewritten or copied to .ERR), the sibling segments of a long WAP
// datagram sent in one piece, SMSOUT lines. Runs on the connection thread;
// the windowed loop may start ThreadSmppSubmitAsyncHelper threads, which it
// stops again before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/links/connection_thread.h"
#include "gateway/links/smpp/smpp_link.h"
#include "gateway/message/queue_file.h"
#include "libs/lurvin/lurvin_api.h"
#include "platform/socket.h"

namespace gw {

// A bound link as the loops use it.
struct SmppLink {
  plat::Socket socket = plat::kInvalidSocket;
  FerloSession* ssl = nullptr;
  std::string connection;
  uint32_t version = LURVIN_VERSION_34;
  int lost = 0;                     // the engine may set it inside SMPPYield
  uint32_t last_activity_tick = 0;  // bind, accepted submit, answered enquire link
  uint32_t last_yield_tick = 0;
  uint32_t last_submit_tick = 0;
  bool submitted_before = false;
};

// [ORVIK] settings of every SMPP link, read when a link starts.
struct SmppGlobalSettings {
  uint32_t ThrottleErrorDelayMs = 5000;  // SMPPThrottleErrorDelay seconds; 5 when empty
  uint32_t AsyncCallbackThreads = 1;     // at least 1
  bool SMPPNoDelay = false;
};
SmppGlobalSettings LoadSmppGlobalSettings();

// The windowed loop runs when WindowSize is not 0, the engine offers
// SMPPSubmitMessageAsync and long WAP datagrams are not sent in one piece
// (WDPAdaptation without UseTLV).
bool UseWindowedLoop(const SmppLinkSettings& settings, bool engine_has_async);

// Runs the chosen loop over the queue, pass after pass, until the link is
// lost, the program stops or the connection must start again. Every submit
// it made is settled when it returns.
void RunSmppSendLoop(ConnectionThreadState& state, SmppLinkSettings& settings, SmppLink& link);

// The engine wait between two passes, in seconds: 0 when the pass
// submitted anything; otherwise 1, but 2 once the last submit is more than
// 60 s ago, or then, with more than 20000 skipped files, that count / 10000
// (at most 10). With a keep-alive, never past the next enquire link (0 when
// it is due).
uint32_t SmppPassYieldSeconds(bool submitted_this_pass, uint32_t ms_since_last_submit,
                              size_t skipped_files, uint32_t keep_alive_ms,
                              uint32_t ms_since_activity);

// The extra parameters of a submit: the message's SMPPOptions, then
// "LocalUser=", "ServiceType=" and "Validity=" items when the message has
// them, joined by "; ".
std::string SmppExtraParameters(const SmsMessage& message);

// The sender a submit carries: the message's own when it has one and
// SenderAddressOverride is on or it is in the SenderAddress list; else the
// connection's default sender.
std::string ChooseSmppSender(const SmsMessage& message, const SmppLinkSettings& settings);

// A segment file name "<base>-<ref hex>-<count>-<n>.<ext>" of a long
// message; the reference is read as hexadecimal whatever its case.
struct WdpSegmentName {
  std::string base;
  uint32_t reference = 0;
  uint32_t count = 0;
  uint32_t number = 0;
};
bool ParseWdpSegmentName(std::string_view name, WdpSegmentName& out);

}  // namespace gw
