// One UCP link over a socket the gateway owns: the transaction numbers, the
// one request awaiting its answer, the reader that frames what arrives and
// dispatches it, and the answers the engine gives by itself. No files.
//
// Every member but usable() and the identity is called with lock() held
// (the entry points hold it for their whole call, the receive callback
// included), so one thread at a time reads, writes and dispatches.
#pragma once

#include <cstdint>
#include <string>

#include "libs/gaddro/ucp_pdu.h"
#include "libs/smsc_engine/link_session.h"

namespace gaddro {

// The socket side (lock, identity, reads, Pump, MarkLost, faults) is
// smsc::LinkSession's.
class Session : public smsc::LinkSession {
 public:
  Session(int fd, std::string connection);

  // Sends the request with the next transaction number and waits up to
  // wait_ms for the answer of that number and operation, dispatching
  // whatever else arrives. 0 with *answer filled, GADDRO_ERR_LINK or
  // GADDRO_ERR_TIMEOUT.
  unsigned Call(Frame request, uint32_t wait_ms, Frame* answer);

 private:
  struct Awaited {
    bool active = false;
    bool done = false;
    unsigned trn = 0;
    unsigned ot = 0;
    Frame answer{};
  };

  bool Send(const Frame& frame);
  void DispatchBuffered() override;
  void HandleFrame(const Frame& frame);
  void HandleOperation(const Frame& frame);

  unsigned next_trn_ = 0;
  Awaited awaited_{};
};

}  // namespace gaddro
