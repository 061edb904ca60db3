// One SMPP link (client side: the gateway's bind to an SMSC; server side: a
// client bound to the gateway) over a socket the gateway owns: sequence
// numbers, the table of requests awaiting their response, the link status,
// the reader that dispatches every PDU that arrives, and the answers the
// engine gives by itself (enquire_link, unbind, generic_nack, the
// responses to received messages). No files.
//
// Locks, never taken in the reverse order:
// - reader lock: the one thread that reads the socket and dispatches (it may
//   call the gateway's receive callbacks while holding it);
// - writer lock: one PDU is written at a time; held only while writing;
// - state lock: the table of awaited responses and the login record; never
//   held while calling out of the engine or doing I/O.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/lurvin/lurvin_api.h"
#include "libs/lurvin/smpp_link_io.h"
#include "libs/lurvin/smpp_pdu.h"

namespace lurvin {

enum class Role { kClient, kServer };

// How received messages read by the current thread are handed over.
enum class Delivery {
  kQueue,   // into the connection's receive queue (the thread is sending)
  kInline,  // to the callback now, unless a queue drainer is active (yield)
};

// A bind that a client sent to the server side and that awaits the
// gateway's answer.
struct LoginRequest {
  uint32_t sequence = 0;
  uint32_t bind_kind = 0;  // command id of the bind
  uint8_t version = kSmppVersion34;
  std::string system_id{};
  std::string password{};
};

using Clock = std::chrono::steady_clock;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Role role, int fd, FerloSession* ssl, std::string connection);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Role role() const { return role_; }
  int fd() const { return io_.fd(); }
  const std::string& connection() const { return connection_; }
  uint8_t version() const { return version_.load(); }
  uint32_t bind_kind() const { return bind_kind_.load(); }
  bool bound() const { return bound_.load(); }
  bool lost() const { return lost_.load(); }
  const std::string& peer() const { return peer_; }
  std::string account() const;

  // Marks the link bound (kind = command id of the bind) with the version
  // whose encoding it uses from now on.
  void SetBound(uint32_t bind_kind, uint8_t version, const std::string& account);
  // The version used to encode before the bind (the bind itself).
  void SetVersion(uint8_t version) { version_.store(version); }

  // Sends a request and waits up to wait_ms for its response, reading the
  // socket itself while no other thread does. Returns the response's
  // command_status (*response gets the response when not null), a status
  // for a request that cannot be encoded, LURVIN_ERR_LINK or
  // LURVIN_ERR_TIMEOUT. A submit that times out is remembered under name
  // (the gateway's queue file), so that a late acceptance is told
  // (TellLateSubmit) rather than lost.
  uint32_t Call(Pdu request, uint32_t wait_ms, Pdu* response, std::string name = {});

  // Sends a submit and keeps *pending until its outcome is known (see
  // SMPPAsyncSubmit). 0 when sent; otherwise nothing was kept. A time-out
  // is remembered as for Call.
  uint32_t CallAsync(Pdu request, SMPPAsyncSubmit* pending, std::string name = {});

  // Sends a response or a request that expects none; false (and the link
  // is lost) when writing fails.
  bool Send(const Pdu& pdu);
  // A header-only response with the status, or generic_nack when the
  // request's response cannot be sent without a body we do not have.
  bool Answer(uint32_t request_id, uint32_t status, uint32_t sequence);

  // Reads and dispatches for up to wait_ms (0: what is there already). When
  // another thread is reading, waits for it at most wait_ms instead. A
  // wake_fd other than -1 ends the wait once it is readable (not read).
  void Pump(uint32_t wait_ms, Delivery delivery, int wake_fd = -1);
  // As Pump, but returns once one read has brought something (after its
  // dispatch): a caller waiting for one request looks at once.
  void PumpUntilInput(uint32_t wait_ms, Delivery delivery);

  // Completes pending submits whose time ran out or that the gateway
  // abandoned.
  void Housekeep();

  // The link is over: every awaited response completes with
  // LURVIN_ERR_LINK; with ask_close the server side asks the gateway to
  // close the socket (not when the number already serves a new link). An
  // end that is not notable (our own unbind) is only a debug line.
  void MarkLost(const char* why, bool ask_close = true, bool notable = true);

  // Server side: takes the bind that arrived, if any.
  bool TakeLogin(LoginRequest* out);

  // Number of requests awaiting their response (tests and debug lines).
  size_t PendingCount();

 private:
  struct SyncSlot {
    bool done = false;
    uint32_t status = 0;
    Pdu response{};
  };
  struct Awaited {
    uint32_t command_id = 0;
    Clock::time_point deadline{};
    SMPPAsyncSubmit* async = nullptr;
    std::shared_ptr<SyncSlot> sync{};
    std::string name{};  // of a submit: the gateway's queue file
  };
  // A submit whose time ran out: its answer may still come.
  struct TimedOut {
    Clock::time_point forget{};
    std::string name{};
  };

  uint32_t NextSequence();
  bool SendBytes(const std::vector<uint8_t>& bytes);
  // One read (up to timeout_ms) and the dispatch of every whole PDU;
  // reader lock held. True when bytes arrived and the link is still up.
  // *woken (may be null) is set when wake_fd ended the wait.
  bool ReadOnce(uint32_t timeout_ms, Delivery delivery, int wake_fd = -1,
                bool* woken = nullptr);
  // Every whole PDU read so far; the gateway hears of completed
  // asynchronous submits once, at the end.
  void DispatchBuffered(Delivery delivery);
  void HandleResponse(const Pdu& pdu, uint32_t decode_status);
  void HandleRequest(const Pdu& pdu, Delivery delivery);
  void HandleClientRequest(const Pdu& pdu, Delivery delivery);
  void HandleServerRequest(const Pdu& pdu);
  void HandleServerSubmit(const Pdu& pdu);
  void Fault(const char* what, uint32_t status);
  // Writes the outcome into an awaited entry; state lock held. True for a
  // pending submit of the gateway (which then wants a wake-up).
  static bool Complete(Awaited* awaited, uint32_t status, const Pdu* response);
  // Remembers a submit that timed out (bounded: LURVIN_LATE_ANSWER_SECONDS,
  // LURVIN_MAX_LATE_ANSWERS); state lock held.
  void RememberTimedOut(uint32_t sequence, Awaited& awaited, Clock::time_point now);
  // A response that matched no awaited request: the late answer of a
  // timed-out submit is told to the gateway when it accepted.
  void HandleLateResponse(const Pdu& pdu, uint32_t status, bool readable);

  const Role role_;
  const std::string connection_;
  std::string peer_;
  LinkIo io_;

  std::atomic<uint8_t> version_{kSmppVersion34};
  std::atomic<uint32_t> bind_kind_{0};
  std::atomic<bool> bound_{false};
  std::atomic<bool> lost_{false};
  std::atomic<uint32_t> next_sequence_{1};

  // The reader lock: a flag under its own mutex, so a thread can wait for
  // it with a time limit.
  bool AcquireReader(uint32_t wait_ms);
  void ReleaseReader();
  std::mutex reader_gate_;
  std::condition_variable reader_free_;
  bool reading_ = false;
  std::vector<uint8_t> input_;  // reader lock
  int faults_ = 0;              // reader lock
  bool submit_done_pending_ = false;  // reader lock: answers read, not yet told

  std::mutex writer_mutex_;

  mutable std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::map<uint32_t, Awaited> awaited_;  // by sequence number
  std::map<uint32_t, TimedOut> timed_out_;  // by sequence number
  bool have_login_ = false;
  LoginRequest login_{};
  std::string account_{};
};

}  // namespace lurvin
