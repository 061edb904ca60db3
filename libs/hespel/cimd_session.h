// One CIMD2 link over a socket the gateway owns: the packet numbers, the
// one request awaiting its answer, the reader that frames what arrives and
// dispatches it, and the answers the engine gives by itself. No files.
//
// Every member but usable() and the identity is called with lock() held
// (the entry points hold it for their whole call, the receive callback
// included), so one thread at a time reads, writes and dispatches.
#pragma once

#include <cstdint>
#include <string>

#include "libs/hespel/cimd_pdu.h"
#include "libs/smsc_engine/link_session.h"

namespace hespel {

// The socket side (lock, identity, reads, Pump, MarkLost, faults) is
// smsc::LinkSession's.
class Session : public smsc::LinkSession {
 public:
  Session(int fd, std::string connection);

  // Sends the request with the next packet number and waits up to wait_ms
  // for its answer (code + 50, or 98/99, with that number), dispatching
  // whatever else arrives. 0 with *answer filled, HESPEL_ERR_LINK or
  // HESPEL_ERR_TIMEOUT.
  unsigned Call(Packet request, uint32_t wait_ms, Packet* answer);

 private:
  struct Awaited {
    bool active = false;
    bool done = false;
    unsigned number = 0;
    unsigned op = 0;
    Packet answer{};
  };

  bool Send(const Packet& packet);
  void DispatchBuffered() override;
  void HandlePacket(const Packet& packet);
  void HandleOperation(const Packet& packet);

  unsigned next_number_ = 1;  // odd, 1..255
  Awaited awaited_{};
};

}  // namespace hespel
