// The WSP session over WTP; see wsp_gateway.h.
#include "libs/vadrin/wsp_gateway.h"

#include <algorithm>
#include <cstring>

#include "libs/vadrin/wsp_pdu.h"
#include "platform/random.h"

namespace vadrin {
namespace {

// Returns the session's current TID, kept to 15 bits, and advances it, wrapping from 0x7FFF back
// to 0. For example, a stored next_tid of 0x7FFF yields 0x7FFF and leaves 0.
uint16_t TakeTid(VadrinSession& session) {
  const uint16_t tid = session.next_tid & 0x7FFF;
  session.next_tid = static_cast<uint16_t>((tid + 1) & 0x7FFF);
  return tid;
}

}  // namespace

bool WspSessionConnect(DatagramLink& link, std::string_view header_lines, const WtpTimers& timers,
                       VadrinSession& session) {
  // Zeroed first so a failed connect leaves magic at 0, which every later request and disconnect
  // checks before using the session.
  std::memset(&session, 0, sizeof session);
  uint16_t first_tid = 0;
  plat::RandomBytes(&first_tid, sizeof first_tid);
  session.next_tid = static_cast<uint16_t>(first_tid & 0x7FFF);
  session.response_timeout_seconds = kDefaultResponseSeconds;
  std::vector<uint8_t> result;
  // The Connect takes the random first TID, so the first request uses the next one. Its limit
  // covers one send and every retry: 20 × (4 + 1) = 100 ms with the test timers.
  const WtpOutcome outcome = WtpTransact(link, TakeTid(session), EncodeConnect(header_lines), timers,
                                         timers.retry_ms * (timers.max_retries + 1), result);
  uint32_t id = 0;
  if (outcome != WtpOutcome::Result ||
      DecodeConnectReply(result.data(), result.data() + result.size(), id) != WspDecode::Ok) {
    return false;
  }
  session.server_session_id = id;
  session.magic = kSessionMagic;
  return true;
}

void WspSessionRequest(DatagramLink& link, std::string_view request, const WtpTimers& timers,
                       VadrinSession& session, std::string& answer) {
  answer.clear();
  if (session.magic != kSessionMagic) return;
  HttpRequestText parsed;
  std::vector<uint8_t> pdu;
  if (!ParseRequestText(request, parsed) || !EncodeMethod(parsed, pdu)) return;
  std::vector<uint8_t> result;
  // Capped at a day so the millisecond count fits an int (86400 × 1000 = 86,400,000). An uncapped
  // uint32 of seconds times 1000 could overflow.
  const int limit_ms = static_cast<int>(std::min<uint32_t>(session.response_timeout_seconds, 24 * 3600) * 1000);
  if (WtpTransact(link, TakeTid(session), pdu, timers, limit_ms, result) != WtpOutcome::Result) return;
  WspReply reply;
  if (DecodeReply(result.data(), result.data() + result.size(), reply) != WspDecode::Ok) return;
  answer = ReplyToHttpText(reply);
}

void WspSessionDisconnect(DatagramLink& link, VadrinSession& session) {
  if (session.magic != kSessionMagic) return;
  // Sent as class 0 with nothing awaited, so magic is cleared whether or not the gateway got it.
  WtpSendClass0(link, TakeTid(session), EncodeDisconnect(session.server_session_id));
  session.magic = 0;
}

}  // namespace vadrin
