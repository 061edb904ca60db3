// One UCP link: framing, the awaited answer, and the engine's own answers.
// See the header.
#include "libs/gaddro/ucp_session.h"

#include <utility>

#include "libs/gaddro/gaddro_api.h"
#include "libs/gaddro/ucp_engine.h"
#include "libs/gaddro/ucp_message.h"

namespace gaddro {
namespace {


}  // namespace

Session::Session(int fd, std::string connection)
    : LinkSession(fd, std::move(connection),
                  smsc::LinkTraits{&Log(), "UCP", GADDRO_MAX_FAULTS}) {}

unsigned Session::Call(Frame request, uint32_t wait_ms, Frame* answer) {
  if (lost_.load()) return GADDRO_ERR_LINK;
  request.trn = next_trn_;
  next_trn_ = (next_trn_ + 1) % kTrnModulo;
  awaited_ = Awaited{true, false, request.trn, request.ot, {}};
  if (!Send(request)) {
    awaited_.active = false;
    return lost_.load() ? GADDRO_ERR_LINK : GADDRO_ERR_ARGUMENT;
  }
  ReadUntil(wait_ms, awaited_.done);
  awaited_.active = false;
  if (awaited_.done) {
    *answer = std::move(awaited_.answer);
    return 0;
  }
  if (lost_.load()) return GADDRO_ERR_LINK;
  Notice("UCP", "%s: no answer to operation %02u (TRN %02u) within %u ms",
         connection_.c_str(), request.ot, request.trn, wait_ms);
  return GADDRO_ERR_TIMEOUT;
}

bool Session::Send(const Frame& frame) {
  const std::string bytes = EncodeFrame(frame);
  if (bytes.empty()) return false;
  if (DebugMode()) Debug("UCP", "%s: sent %s", connection_.c_str(), FrameForLog(frame).c_str());
  return SendBytes(bytes);
}

void Session::DispatchBuffered() {
  size_t offset = 0;
  // Once the awaited answer is in, what follows it stays buffered until the
  // caller has taken the answer: a receipt right behind a submit's answer
  // must not be handed on before the caller has recorded whom it is for.
  while (!lost_.load() && offset < input_.size() && !(awaited_.active && awaited_.done)) {
    Frame frame;
    const ScanResult scan = ScanFrame(input_.data() + offset, input_.data() + input_.size(), &frame);
    if (scan.noise > 0) Fault("bytes outside a frame");
    offset += scan.consumed;
    if (scan.status == ScanStatus::kNeedMore) {
      if (scan.consumed == 0) break;
      continue;
    }
    if (scan.status == ScanStatus::kTooLong) {
      MarkLost("no ETX within the largest frame");
      break;
    }
    if (scan.status == ScanStatus::kFrame) {
      HandleFrame(frame);
      continue;
    }
    // A whole frame that is bad: an operation gets its NACK, an answer is
    // dropped (the request it might answer then runs out of time).
    Fault(scan.status == ScanStatus::kBadChecksum ? "bad checksum" : "bad syntax");
    if (scan.header_valid && !frame.response && !lost_.load()) {
      Send(MakeNack(frame.trn, frame.ot,
                    scan.status == ScanStatus::kBadChecksum ? kEcChecksum : kEcSyntax));
    }
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(offset));
}

void Session::HandleFrame(const Frame& frame) {
  Debug("UCP", "%s: received %s %02u TRN %02u", connection_.c_str(),
        frame.response ? "answer" : "operation", frame.ot, frame.trn);
  if (!frame.response) {
    HandleOperation(frame);
    return;
  }
  if (awaited_.active && !awaited_.done && frame.trn == awaited_.trn && frame.ot == awaited_.ot) {
    awaited_.done = true;
    awaited_.answer = frame;
    return;
  }
  Notice("UCP", "%s: answer to operation %02u with TRN %02u matches no request, dropped",
         connection_.c_str(), frame.ot, frame.trn);
}

void Session::HandleOperation(const Frame& frame) {
  switch (frame.ot) {
    case kOtAlert:
      Send(MakeAck(frame.trn, frame.ot, ""));
      return;
    case kOtDeliver:
    case kOtNotification: {
      InboundMessage message;
      const unsigned ec = ReadInbound(frame, &message);
      if (ec != 0) {
        Fault("unreadable deliver or notification");
        Send(MakeNack(frame.trn, frame.ot, ec));
        return;
      }
      if (DeliverInbound(connection_, message)) {
        Send(MakeAck(frame.trn, frame.ot, ""));
      } else {
        Send(MakeNack(frame.trn, frame.ot, GADDRO_RECEIVE_RETRY_EC));
      }
      return;
    }
    default:
      Send(MakeNack(frame.trn, frame.ot, kEcNotSupported));
      return;
  }
}

}  // namespace gaddro
