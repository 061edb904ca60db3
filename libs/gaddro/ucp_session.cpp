// One UCP link: framing, the awaited answer, and the engine's own answers.
// See the header.
#include "libs/gaddro/ucp_session.h"

#include <chrono>
#include <cstring>

#include "libs/gaddro/gaddro_api.h"
#include "libs/gaddro/ucp_engine.h"
#include "libs/gaddro/ucp_message.h"
#include "platform/socket.h"

namespace gaddro {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 65536;
constexpr uint32_t kSendWaitMs = 30000;

uint32_t MsLeft(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return 0;
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
}

}  // namespace

Session::Session(int fd, std::string connection) : fd_(fd), connection_(std::move(connection)) {
  plat::PeerAddress(fd_, &peer_address_, &peer_port_);
}

unsigned Session::Call(Frame request, uint32_t wait_ms, Frame* answer) {
  if (lost_.load()) return GADDRO_ERR_LINK;
  request.trn = next_trn_;
  next_trn_ = (next_trn_ + 1) % kTrnModulo;
  awaited_ = Awaited{true, false, request.trn, request.ot, {}};
  if (!Send(request)) {
    awaited_.active = false;
    return lost_.load() ? GADDRO_ERR_LINK : GADDRO_ERR_ARGUMENT;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  // Frames that came with an earlier read may already hold the answer.
  DispatchBuffered();
  while (!awaited_.done && !lost_.load()) {
    const uint32_t left = MsLeft(deadline);
    if (left == 0) break;
    ReadOnce(left);
  }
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

void Session::Pump(uint32_t wait_ms) {
  if (lost_.load()) return;
  DispatchBuffered();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  // First read: whatever is there now, then wait for more until the time
  // is up.
  do {
    if (!ReadOnce(MsLeft(deadline))) return;
  } while (MsLeft(deadline) > 0 && !lost_.load());
}

void Session::MarkLost(const char* why) {
  if (!lost_.exchange(true)) {
    Notice("UCP", "%s: link lost (%s)", connection_.c_str(), why);
  }
}

bool Session::Send(const Frame& frame) {
  const std::string bytes = EncodeFrame(frame);
  if (bytes.empty()) return false;
  Debug("UCP", "%s: sent %s", connection_.c_str(), bytes.c_str());
  if (!plat::SendAll(fd_, bytes.data(), bytes.size(), kSendWaitMs)) {
    MarkLost("send failed");
    return false;
  }
  return true;
}

bool Session::ReadOnce(uint32_t timeout_ms) {
  const int ready = plat::WaitReadable(fd_, timeout_ms);
  if (ready < 0) {
    MarkLost("wait failed");
    return false;
  }
  if (ready == 0) return true;
  const size_t old_size = input_.size();
  input_.resize(old_size + kReadChunk);
  const long got = plat::Receive(fd_, input_.data() + old_size, kReadChunk);
  input_.resize(old_size + (got > 0 ? static_cast<size_t>(got) : 0));
  if (got <= 0) {
    MarkLost(got == 0 ? "closed by the SMSC" : "receive failed");
    return false;
  }
  DispatchBuffered();
  return !lost_.load();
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

void Session::Fault(const char* what) {
  ++faults_;
  Notice("UCP", "%s: %s from the SMSC (fault %d)", connection_.c_str(), what, faults_);
  if (faults_ >= GADDRO_MAX_FAULTS) MarkLost("too many faults");
}

}  // namespace gaddro
