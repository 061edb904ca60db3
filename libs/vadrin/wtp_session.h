// WTP transactions of an initiator over any datagram link: class 2 (invoke,
// acknowledgement, result, acknowledgement) with retransmission, TID
// verification, and segmentation and reassembly of messages larger than one
// datagram; class 0 (one unacknowledged invoke). No sockets here: the link
// is an interface, so tests drive it with a scripted or lossy peer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadrin {

class DatagramLink {
 public:
  virtual ~DatagramLink() = default;
  // Sends one datagram; false when the link failed.
  virtual bool Send(const std::vector<uint8_t>& datagram) = 0;
  // Waits up to timeout_ms for one datagram from the peer: 1 got one, 0 none
  // came in time, -1 the link failed.
  virtual int Receive(std::vector<uint8_t>& datagram, int timeout_ms) = 0;
};

struct WtpTimers {
  int retry_ms = 2000;       // wait for an acknowledgement before sending again
  int max_retries = 6;       // retransmissions before giving up
  size_t segment_size = 1400;  // user data a packet
  size_t group_size = 8;     // packets a group (acknowledged together)
};

// The largest message taken in by reassembly.
inline constexpr size_t kMaxReassembledBytes = 8 * 1024 * 1024;

enum class WtpOutcome {
  Result,    // the result came whole and was acknowledged
  NoAnswer,  // the invoke was never acknowledged, or no result came in time
  Aborted,   // the responder aborted the transaction
  Failed,    // the link failed, the message is too large, or a result broke the limits
};

// One class 2 transaction with the TID tid (direction bit clear): sends data,
// segmented when larger than a segment, and waits for the result, at most
// result_timeout_ms from the moment the invoke was acknowledged.
WtpOutcome WtpTransact(DatagramLink& link, uint16_t tid, const std::vector<uint8_t>& data,
                       const WtpTimers& timers, int result_timeout_ms, std::vector<uint8_t>& result);

// One class 0 invoke (no acknowledgement, no result).
bool WtpSendClass0(DatagramLink& link, uint16_t tid, const std::vector<uint8_t>& data);

}  // namespace vadrin
