// One CIMD2 link: framing, the awaited answer, and the engine's own
// answers. See the header.
#include "libs/hespel/cimd_session.h"

#include <utility>

#include "libs/hespel/cimd_engine.h"
#include "libs/hespel/cimd_message.h"
#include "libs/hespel/hespel_api.h"

namespace hespel {
namespace {

// Our packet numbers are the odd ones up to this.
constexpr unsigned kLastPacketNumber = 255;

}  // namespace

Session::Session(int fd, std::string connection)
    : LinkSession(fd, std::move(connection),
                  smsc::LinkTraits{&Log(), "CIMD", HESPEL_MAX_FAULTS}) {}

unsigned Session::Call(Packet request, uint32_t wait_ms, Packet* answer) {
  if (lost_.load()) return HESPEL_ERR_LINK;
  request.number = next_number_;
  next_number_ = next_number_ + 2 > kLastPacketNumber ? 1 : next_number_ + 2;
  awaited_ = Awaited{true, false, request.number, request.op, {}};
  if (!Send(request)) {
    awaited_.active = false;
    return lost_.load() ? HESPEL_ERR_LINK : HESPEL_ERR_ARGUMENT;
  }
  ReadUntil(wait_ms, awaited_.done);
  awaited_.active = false;
  if (awaited_.done) {
    *answer = std::move(awaited_.answer);
    return 0;
  }
  if (lost_.load()) return HESPEL_ERR_LINK;
  Notice("CIMD", "%s: no answer to operation %02u (packet %03u) within %u ms",
         connection_.c_str(), request.op, request.number, wait_ms);
  return HESPEL_ERR_TIMEOUT;
}

bool Session::Send(const Packet& packet) {
  const std::string bytes = EncodePacket(packet);
  if (bytes.empty()) return false;
  Debug("CIMD", "%s: sent operation %02u packet %03u", connection_.c_str(), packet.op,
        packet.number);
  return SendBytes(bytes);
}

void Session::DispatchBuffered() {
  size_t offset = 0;
  // Once the awaited answer is in, what follows it stays buffered until the
  // caller has taken the answer: a receipt right behind a submit's answer
  // must not be handed on before the caller has recorded whom it is for.
  while (!lost_.load() && offset < input_.size() && !(awaited_.active && awaited_.done)) {
    Packet packet;
    const ScanResult scan =
        ScanPacket(input_.data() + offset, input_.data() + input_.size(), &packet);
    if (scan.noise > 0) Fault("bytes outside a packet");
    offset += scan.consumed;
    if (scan.status == ScanStatus::kNeedMore) {
      if (scan.consumed == 0) break;
      continue;
    }
    if (scan.status == ScanStatus::kTooLong) {
      MarkLost("no ETX within the largest packet");
      break;
    }
    if (scan.status == ScanStatus::kPacket) {
      HandlePacket(packet);
      continue;
    }
    // A whole packet that is bad: a request gets a nack (bad checksum) or
    // its error answer (bad syntax); an answer is dropped.
    const bool checksum = scan.status == ScanStatus::kBadChecksum;
    Fault(checksum ? "bad checksum" : "bad syntax");
    if (!scan.header_valid || packet.op >= kAnswerOffset || lost_.load()) continue;
    if (checksum) {
      Send(Packet{kOpNack, packet.number, {}});
    } else {
      Send(MakeAnswer(packet, kErrSyntax));
    }
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(offset));
}

void Session::HandlePacket(const Packet& packet) {
  Debug("CIMD", "%s: received operation %02u packet %03u", connection_.c_str(), packet.op,
        packet.number);
  if (packet.op < kAnswerOffset) {
    HandleOperation(packet);
    return;
  }
  const bool answers_ours = packet.op == awaited_.op + kAnswerOffset ||
                            packet.op == kOpNack || packet.op == kOpGeneralError;
  if (awaited_.active && !awaited_.done && packet.number == awaited_.number && answers_ours) {
    awaited_.done = true;
    awaited_.answer = packet;
    return;
  }
  Notice("CIMD", "%s: answer %02u with packet number %03u matches no request, dropped",
         connection_.c_str(), packet.op, packet.number);
}

void Session::HandleOperation(const Packet& packet) {
  switch (packet.op) {
    case kOpAlive:
      Send(MakeAnswer(packet));
      return;
    case kOpDeliver:
    case kOpStatusReport: {
      InboundMessage message;
      const unsigned error = ReadInbound(packet, &message);
      if (error != 0) {
        Fault("unreadable deliver or status report");
        Send(MakeAnswer(packet, error));
        return;
      }
      Send(DeliverInbound(connection_, message)
               ? MakeAnswer(packet)
               : MakeAnswer(packet, HESPEL_RECEIVE_RETRY_ERROR, "Temporary error, try again"));
      return;
    }
    default:
      Send(Packet{kOpGeneralError, packet.number, {{kPErrorCode, std::to_string(kErrUnexpectedOperation)}}});
      return;
  }
}

}  // namespace hespel
