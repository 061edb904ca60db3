// One SMPP link: requests and their responses, the reader and dispatcher,
// and the engine's own answers. Public members first, the dispatch after.
#include "libs/lurvin/smpp_session.h"

#include <algorithm>

#include "libs/lurvin/smpp_callbacks.h"
#include "libs/lurvin/smpp_engine_log.h"
#include "libs/lurvin/smpp_message.h"
#include "libs/lurvin/smpp_receive_queue.h"
#include "platform/socket.h"

namespace lurvin {
namespace {

// One read takes at most this much; a PDU longer than that is gathered over
// several reads.
constexpr size_t kReadChunk = 65536;
// A peer that sends this many undecodable PDUs in a row loses the link.
constexpr int kMaxFaults = 5;
// Slices in which a waiting thread reads or waits for the reader, so it
// notices its response, its deadline and a lost link promptly.
constexpr uint32_t kReadSliceMs = 50;
// A thread in Call that finds another thread holding the reader lock waits on state_changed_ at
// most this long before trying again. ReleaseReader signals only reader_free_, so this slice is
// also what lets such a thread notice that the reader lock has become free and take over reading.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
// A read with wait 0 drains what is there, but never more reads than this.
constexpr int kMaxReadsWithoutWait = 16;
// CallAsync uses this when the pending record's command_timeout is 0. Housekeep then completes
// such a submit with LURVIN_ERR_TIMEOUT 120 seconds after it was registered.
constexpr uint32_t kDefaultCommandTimeoutSeconds = 120;

// Returns the milliseconds left before deadline, or 0 once it has passed. duration_cast truncates,
// so one is added so that a wait of the result does not end short of the deadline: 19.6 ms left
// gives a count of 19 and a result of 20.
uint32_t RemainingMs(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  // The count is clamped in int64 before the narrowing cast, so a far deadline gives 0x7FFFFFFF
  // instead of a wrapped value.
  return static_cast<uint32_t>(std::min<int64_t>(ms + 1, 0x7FFFFFFF));
}

const char* RoleTag(Role role) { return role == Role::kClient ? "SMPPClient" : "SMPPServer"; }

// Responses whose body is a message id (an accepted submit's reference).
bool CarriesMessageId(uint32_t id) { return id == kSubmitSmResp || id == kDataSmResp; }

// The server side sends every bind through here, whether it is recorded as a login or answered
// with kEsmeRAlyBnd.
bool IsBindId(uint32_t id) {
  return id == kBindReceiver || id == kBindTransmitter || id == kBindTransceiver;
}

// Copies a message id into the gateway's record, cut to fit.
void CopyMessageId(const std::string& id, SMPPAsyncSubmit* p) {
  // One byte is kept for the terminator. With a 65-byte message_id, a 100-character id keeps its
  // first 64 characters.
  const size_t n = std::min(id.size(), sizeof p->message_id - 1);
  id.copy(p->message_id, n);
  p->message_id[n] = '\0';
  // An empty id, which Complete passes when there is no response or no MessageIdRespBody, leaves
  // has_message_id at 0.
  p->has_message_id = n > 0 ? 1 : 0;
}

}  // namespace

// peer_ stays empty when the peer address cannot be read. It appears only in server-side log lines
// and in the receive callback.
Session::Session(Role role, int fd, FerloSession* ssl, std::string connection)
    : role_(role), connection_(std::move(connection)), io_(fd, ssl) {
  uint32_t address = 0;
  if (plat::PeerAddress(fd, &address, nullptr)) peer_ = plat::AddressText(address);
}

// The copy is made under the state lock because TakeLogin and SetBound write account_ from other
// threads.
std::string Session::account() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return account_;
}

void Session::SetBound(uint32_t bind_kind, uint8_t version, const std::string& account) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    account_ = account;
  }
  // All three are sequentially consistent stores made in this order. A thread that reads bound()
  // as true therefore also sees the new version and bind kind.
  version_.store(version);
  bind_kind_.store(bind_kind);
  bound_.store(true);
}

uint32_t Session::NextSequence() {
  // 1 to 0x7FFFFFFF, then round again.
  const uint32_t n = next_sequence_.fetch_add(1);
  // The result stays in 1..0x7FFFFFFF and is never 0. n = 1 gives 1, n = 0x7FFFFFFF gives
  // 0x7FFFFFFF, and n = 0x80000000 starts again at 1.
  return (n - 1) % 0x7FFFFFFFu + 1;
}

// The sequence is set before encoding because the encoded header carries it. The entry is
// registered before the bytes leave, so a response that another reader dispatches right after the
// write finds its slot. The slot is shared so that HandleResponse or MarkLost can fill it after
// they erase the entry.
uint32_t Session::Call(Pdu request, uint32_t wait_ms, Pdu* response, std::string name) {
  const uint32_t sequence = NextSequence();
  request.header.sequence_number = sequence;
  std::vector<uint8_t> bytes;
  if (uint32_t s = EncodePdu(request, version(), &bytes); s != kEsmeROk) return s;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  auto slot = std::make_shared<SyncSlot>();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // lost() is checked under the same lock that MarkLost takes to empty the table after it sets
    // lost_. Either this returns here, or the entry is added in time for MarkLost to complete it.
    if (lost()) return LURVIN_ERR_LINK;
    awaited_[sequence] = Awaited{request.header.command_id, deadline, nullptr, slot, std::move(name)};
  }
  if (!SendBytes(bytes)) return LURVIN_ERR_LINK;  // MarkLost completed the slot
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(state_mutex_);
      // done is checked before the deadline, so a response already dispatched wins over a time-out
      // that falls in the same round.
      if (slot->done) {
        if (response) *response = std::move(slot->response);
        return slot->status;
      }
      if (const Clock::time_point now = Clock::now(); now >= deadline) {
        // The entry is removed so that a response arriving later matches no request and goes to
        // HandleLateResponse. RememberTimedOut keeps only submits.
        if (auto it = awaited_.find(sequence); it != awaited_.end()) {
          RememberTimedOut(sequence, it->second, now);
          awaited_.erase(it);
        }
        EngineDebug(RoleTag(role_), "No response to command 0x%08X sequence %u within %u ms",
                    request.header.command_id, sequence, wait_ms);
        return LURVIN_ERR_TIMEOUT;
      }
    }
    // AcquireReader(0) never blocks. Reading happens in slices of at most 50 ms with kQueue, so
    // received messages go to the queue while this thread sends. Otherwise the thread waits for
    // HandleResponse or MarkLost to notify state_changed_.
    if (AcquireReader(0)) {
      ReadOnce(std::min(RemainingMs(deadline), kReadSliceMs), Delivery::kQueue);
      ReleaseReader();
    } else {
      std::unique_lock<std::mutex> lock(state_mutex_);
      state_changed_.wait_for(lock, kWaitSlice, [&] { return slot->done; });
    }
  }
}

// *pending is kept in awaited_ after this returns. Complete later writes its status and message id
// and sets done. Housekeep completes it on time-out or abandonment, and MarkLost completes it when
// the link ends. Until then the record must stay valid.
uint32_t Session::CallAsync(Pdu request, SMPPAsyncSubmit* pending, std::string name) {
  const uint32_t sequence = NextSequence();
  request.header.sequence_number = sequence;
  std::vector<uint8_t> bytes;
  if (uint32_t s = EncodePdu(request, version(), &bytes); s != kEsmeROk) return s;
  const uint32_t seconds =
      pending->command_timeout != 0 ? pending->command_timeout : kDefaultCommandTimeoutSeconds;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (lost()) return LURVIN_ERR_LINK;
    awaited_[sequence] = Awaited{request.header.command_id,
                                 Clock::now() + std::chrono::seconds(seconds), pending, nullptr,
                                 std::move(name)};
  }
  if (!SendBytes(bytes)) {
    // Not sent: take the record back before the link's end completes it,
    // unless that already happened (then it stays completed and kept).
    std::lock_guard<std::mutex> lock(state_mutex_);
    // erase returning 0 means MarkLost already completed the record with LURVIN_ERR_LINK.
    // Returning 0 then tells the caller to read that outcome from *pending, as for any sent
    // submit.
    if (awaited_.erase(sequence) == 1) return LURVIN_ERR_LINK;
    return 0;
  }
  return 0;
}

bool Session::Send(const Pdu& pdu) {
  std::vector<uint8_t> bytes;
  // An encoding failure only fails this PDU. The link is not marked lost.
  if (uint32_t s = EncodePdu(pdu, version(), &bytes); s != kEsmeROk) {
    EngineDebug(RoleTag(role_), "Cannot encode command 0x%08X: status 0x%08X",
                pdu.header.command_id, s);
    return false;
  }
  return SendBytes(bytes);
}

bool Session::Answer(uint32_t request_id, uint32_t status, uint32_t sequence) {
  Pdu pdu;
  pdu.header = PduHeader{0, ResponseIdFor(request_id), status, sequence};
  std::vector<uint8_t> probe;
  // The probe encodes a header-only form of the response only to test it. When that response type
  // needs a body, generic_nack goes out with the same status and sequence instead. Send encodes
  // again.
  if (EncodePdu(pdu, version(), &probe) != kEsmeROk) pdu.header.command_id = kGenericNack;
  return Send(pdu);
}

bool Session::SendBytes(const std::vector<uint8_t>& bytes) {
  // This returns false without MarkLost once the link is already over.
  if (lost()) return false;
  bool ok;
  {
    // The writer lock keeps the bytes of two PDUs from interleaving. MarkLost is called after it
    // is released, since MarkLost takes the state lock and calls out of the engine.
    std::lock_guard<std::mutex> lock(writer_mutex_);
    ok = io_.Send(bytes);
  }
  if (!ok) MarkLost("send failed");
  return ok;
}

// The deadline is computed before the reader lock is taken, so time spent waiting for another
// reader counts against wait_ms. With wait_ms 500 and 300 ms of waiting, about 200 ms of reading
// remain. With wait_ms 0 the loop stops at the first read that brings nothing or ends the link, or
// after 16 reads.
void Session::Pump(uint32_t wait_ms, Delivery delivery, int wake_fd) {
  Housekeep();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  if (!AcquireReader(wait_ms)) return;  // another thread reads and dispatches meanwhile
  if (wait_ms == 0) {
    for (int i = 0; i < kMaxReadsWithoutWait && ReadOnce(0, delivery); ++i) {
    }
  } else {
    while (!lost()) {
      const uint32_t left = RemainingMs(deadline);
      if (left == 0) break;
      bool woken = false;
      // Reads are cut to 200 ms so that Housekeep runs between them and submits whose time ran out
      // are completed during a long pump.
      ReadOnce(std::min<uint32_t>(left, 200), delivery, wake_fd, &woken);
      Housekeep();
      if (woken) break;
    }
  }
  ReleaseReader();
  Housekeep();
}

void Session::PumpUntilInput(uint32_t wait_ms, Delivery delivery) {
  Housekeep();
  if (!AcquireReader(wait_ms)) return;
  // Unlike Pump, the single read gets the whole wait_ms once the reader lock is held, and it
  // returns after the first read that brings data.
  ReadOnce(wait_ms, delivery);
  ReleaseReader();
  Housekeep();
}

// wait_ms 0 only tests the flag. Otherwise wait_for waits at most wait_ms for a release, and the
// flag is checked again after the wait, so a time-out leaves it unchanged and returns false.
bool Session::AcquireReader(uint32_t wait_ms) {
  std::unique_lock<std::mutex> lock(reader_gate_);
  if (reading_ && wait_ms > 0) {
    reader_free_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return !reading_; });
  }
  if (reading_) return false;
  reading_ = true;
  return true;
}

void Session::ReleaseReader() {
  {
    std::lock_guard<std::mutex> lock(reader_gate_);
    // The flag is cleared under reader_gate_ before the notification, so a woken waiter's
    // predicate sees it false.
    reading_ = false;
  }
  reader_free_.notify_all();
}

// Only asynchronous entries (async not null) are handled here, because Call times out its own
// entries. An abandoned record is completed with LURVIN_ERR_ABANDONED and is not remembered for a
// late answer, even when its deadline has also passed. The gateway is told once, after the state
// lock is released.
void Session::Housekeep() {
  bool woke = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    const Clock::time_point now = Clock::now();
    for (auto it = awaited_.begin(); it != awaited_.end();) {
      SMPPAsyncSubmit* p = it->second.async;
      // abandoned is set by another thread, so it is read atomically with acquire ordering.
      if (p != nullptr && __atomic_load_n(&p->abandoned, __ATOMIC_ACQUIRE) != 0) {
        Complete(&it->second, LURVIN_ERR_ABANDONED, nullptr);
        woke = true;
        it = awaited_.erase(it);
      } else if (p != nullptr && now >= it->second.deadline) {
        EngineDebug(RoleTag(role_), "Submit sequence %u timed out", it->first);
        Complete(&it->second, LURVIN_ERR_TIMEOUT, nullptr);
        RememberTimedOut(it->first, it->second, now);
        woke = true;
        it = awaited_.erase(it);
      } else {
        ++it;
      }
    }
    // Remembered submits are forgotten here once their forget time has passed. HandleLateResponse
    // also checks the time itself between these sweeps.
    std::erase_if(timed_out_, [now](const auto& entry) { return now >= entry.second.forget; });
  }
  if (woke) NotifyGateway(connection_, LURVIN_NOTIFY_SUBMIT_DONE);
}

// Only submit_sm and data_sm are kept, because only their acceptance carries a message id worth
// telling. The name is moved out of awaited, which callers erase right afterwards.
void Session::RememberTimedOut(uint32_t sequence, Awaited& awaited, Clock::time_point now) {
  if (awaited.command_id != kSubmitSm && awaited.command_id != kDataSm) return;
  if (timed_out_.size() >= LURVIN_MAX_LATE_ANSWERS) {
    // The oldest goes first: the one that will be forgotten soonest.
    auto oldest = std::min_element(timed_out_.begin(), timed_out_.end(), [](const auto& a, const auto& b) {
      return a.second.forget < b.second.forget;
    });
    // When the table holds LURVIN_MAX_LATE_ANSWERS entries, one is dropped before inserting, so
    // the size never exceeds the bound. A reused sequence number overwrites its older entry
    // instead.
    timed_out_.erase(oldest);
  }
  timed_out_[sequence] =
      TimedOut{now + std::chrono::seconds(LURVIN_LATE_ANSWER_SECONDS), std::move(awaited.name)};
}

// status has already been adjusted by HandleResponse: a generic_nack with status 0 arrives as
// kEsmeRSysErr, and an undecodable acceptance arrives as LURVIN_ERR_BAD_RESPONSE. Only a response
// that is OK, readable and has an id reaches TellLateSubmit.
void Session::HandleLateResponse(const Pdu& pdu, uint32_t status, bool readable) {
  const uint32_t sequence = pdu.header.sequence_number;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto it = timed_out_.find(sequence);
    if (it == timed_out_.end() || Clock::now() >= it->second.forget ||
        (pdu.header.command_id != kGenericNack && !CarriesMessageId(pdu.header.command_id))) {
      EngineDebug(RoleTag(role_), "Response 0x%08X sequence %u matches no request",
                  pdu.header.command_id, sequence);
      return;
    }
    name = std::move(it->second.name);
    // The entry is erased before the gateway is told, so a duplicate answer finds nothing and is
    // logged as matching no request.
    timed_out_.erase(it);
  }
  std::string id;
  if (const auto* body = std::get_if<MessageIdRespBody>(&pdu.body); body != nullptr && readable) {
    id = body->message_id;
  }
  if (status != kEsmeROk || pdu.header.command_id == kGenericNack || id.empty()) {
    EngineNotice(RoleTag(role_), "Late answer 0x%08X to submit sequence %u of %s on socket %d: status 0x%08X; ignored",
                 pdu.header.command_id, sequence, name.c_str(), fd(), status);
    return;
  }
  EngineNotice(RoleTag(role_), "Late answer to submit sequence %u of %s on socket %d: accepted as %s",
               sequence, name.c_str(), fd(), id.c_str());
  TellLateSubmit(connection_, name, id);
}

void Session::MarkLost(const char* why, bool ask_close, bool notable) {
  // exchange lets only the first caller run the rest. Setting lost_ before emptying the table
  // stops Call and CallAsync from adding entries after the table is cleared.
  if (lost_.exchange(true)) return;
  if (notable) {
    EngineNotice(RoleTag(role_), "Link on socket %d (%s) lost: %s", fd(), connection_.c_str(), why);
  } else {
    EngineDebug(RoleTag(role_), "Link on socket %d (%s) ended: %s", fd(), connection_.c_str(), why);
  }
  bool woke = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (auto& [sequence, awaited] : awaited_) {
      // Each entry is completed. woke is true if any entry was an asynchronous submit, and those
      // are told through NotifyGateway. Waiting Call threads are woken through state_changed_.
      woke = Complete(&awaited, LURVIN_ERR_LINK, nullptr) || woke;
    }
    awaited_.clear();
  }
  state_changed_.notify_all();
  if (woke) NotifyGateway(connection_, LURVIN_NOTIFY_SUBMIT_DONE);
  DropReceived(this);
  if (role_ == Role::kServer && ask_close) {
    // The server side reports 1 here, where each dispatched PDU reports 0.
    if (SMPPServerActivityCallback callback = ActivityCallback()) callback(fd(), 1);
  }
}

// Each bind is handed over once. account_ is filled from the bind's system_id when it is taken,
// before any SetBound.
bool Session::TakeLogin(LoginRequest* out) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!have_login_) return false;
  *out = login_;
  account_ = login_.system_id;
  have_login_ = false;
  return true;
}

size_t Session::PendingCount() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return awaited_.size();
}

// A synchronous slot returns false because its waiter is woken through state_changed_, which the
// caller notifies. For a submit, done is stored last with release ordering, so a thread that reads
// done with acquire also sees the status and id. An id is taken only from a MessageIdRespBody.
bool Session::Complete(Awaited* awaited, uint32_t status, const Pdu* response) {
  if (awaited->sync) {
    awaited->sync->status = status;
    if (response) awaited->sync->response = *response;
    awaited->sync->done = true;
    return false;
  }
  SMPPAsyncSubmit* p = awaited->async;
  std::string id;
  if (response) {
    if (const auto* body = std::get_if<MessageIdRespBody>(&response->body)) id = body->message_id;
  }
  p->command_status = status;
  CopyMessageId(id, p);
  __atomic_store_n(&p->done, 1, __ATOMIC_RELEASE);
  return true;
}

// ---- reading and dispatch (reader lock held) ----

bool Session::ReadOnce(uint32_t timeout_ms, Delivery delivery, int wake_fd, bool* woken) {
  if (lost()) return false;
  // Bytes are appended to input_, which may still hold the start of a PDU from an earlier read.
  switch (io_.Read(timeout_ms, kReadChunk, &input_, wake_fd)) {
    case ReadResult::kData:
      DispatchBuffered(delivery);
      // True only when data arrived and the link survived its dispatch. This is what ends Pump's
      // zero-wait loop.
      return !lost();
    case ReadResult::kTimeout:
      return false;
    case ReadResult::kWoken:
      if (woken != nullptr) *woken = true;
      return false;
    case ReadResult::kClosed:
      MarkLost("closed by the peer");
      return false;
    case ReadResult::kError:
      MarkLost("read error");
      return false;
  }
  return false;
}

void Session::DispatchBuffered(Delivery delivery) {
  // The destructor runs on every return, including the invalid-length path, so answers read before
  // that are still told to the gateway once.
  struct NotifyAtEnd {
    Session* session;
    ~NotifyAtEnd() {
      if (!session->submit_done_pending_) return;
      session->submit_done_pending_ = false;
      NotifyGateway(session->connection_, LURVIN_NOTIFY_SUBMIT_DONE);
    }
  } notify_at_end{this};
  size_t used = 0;
  while (!lost()) {
    const uint8_t* p = input_.data() + used;
    const uint8_t* end = input_.data() + input_.size();
    uint32_t length = 0;
    // kNeedMore leaves a partial PDU in input_ from offset used. The erase at the end moves it to
    // the front for the next read.
    const FrameResult frame = FramePdu(p, end, &length);
    if (frame == FrameResult::kNeedMore) break;
    if (frame == FrameResult::kInvalid) {
      // No way to find the next PDU: refuse and drop the link.
      PduHeader header;
      // The nack echoes the sequence when the header can be read at all, and 0 otherwise.
      const uint32_t sequence = DecodeHeader(p, end, &header) ? header.sequence_number : 0;
      Pdu nack;
      nack.header = PduHeader{0, kGenericNack, kEsmeRInvCmdLen, sequence};
      Send(nack);
      EngineNotice(RoleTag(role_), "Invalid command_length from the peer on socket %d", fd());
      input_.clear();
      MarkLost("invalid command_length");
      return;
    }
    Pdu pdu;
    const uint32_t status = DecodePdu(p, p + length, &pdu);
    // used advances by the framed length whether or not the body decoded, so a bad PDU is skipped
    // instead of stalling the stream.
    used += length;
    if (role_ == Role::kServer) {
      if (SMPPServerActivityCallback callback = ActivityCallback()) callback(fd(), 0);
    }
    if (IsResponseId(pdu.header.command_id)) {
      HandleResponse(pdu, status);
    } else if (status != kEsmeROk) {
      // A command we do not handle (cancel_sm, submit_multi, ...) is only
      // refused; a body that cannot be read counts against the peer.
      if (status != kEsmeRInvCmdId) Fault("undecodable request", status);
      Pdu nack;
      nack.header = PduHeader{0, kGenericNack, status, pdu.header.sequence_number};
      Send(nack);
      if (faults_ >= kMaxFaults) MarkLost("repeated faults");
    } else {
      faults_ = 0;
      HandleRequest(pdu, delivery);
    }
  }
  // The consumed PDUs are erased once here instead of after each PDU. min keeps the erase within
  // the buffer.
  input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(std::min(used, input_.size())));
}

void Session::Fault(const char* what, uint32_t status) {
  ++faults_;
  EngineNotice(RoleTag(role_), "Fault of the peer on socket %d: %s (status 0x%08X)", fd(), what,
               status);
}

void Session::HandleResponse(const Pdu& pdu, uint32_t decode_status) {
  const uint32_t sequence = pdu.header.sequence_number;
  uint32_t status = pdu.header.command_status;
  if (decode_status != kEsmeROk) {
    // The status in the header still stands, except that an acceptance
    // without a readable message id is not taken as one (below).
    Fault("undecodable response", decode_status);
    if (faults_ >= kMaxFaults) {
      MarkLost("repeated faults");
      return;
    }
  }
  // A generic_nack claiming success is still a refusal. It becomes kEsmeRSysErr so no request
  // counts as accepted.
  if (pdu.header.command_id == kGenericNack && status == kEsmeROk) status = kEsmeRSysErr;
  // An acceptance whose message id cannot be read is not an acceptance we can
  // count on: the link's own error, so it is retried.
  if (decode_status != kEsmeROk && status == kEsmeROk && CarriesMessageId(pdu.header.command_id)) {
    status = LURVIN_ERR_BAD_RESPONSE;
  }
  bool woke = false;
  bool found = false;
  bool settles = false;
  uint32_t awaited_id = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto it = awaited_.find(sequence);
    if (it != awaited_.end()) {
      found = true;
      awaited_id = it->second.command_id;
      // Only the request's own response or a generic_nack settles it; any
      // other kind with its sequence number is the peer's mistake, and the
      // request keeps waiting (and times out) instead of counting as done.
      settles = pdu.header.command_id == kGenericNack ||
                pdu.header.command_id == ResponseIdFor(awaited_id);
      if (settles) {
        // The response is passed on only when it decoded, so an asynchronous submit never takes a
        // message id from an unreadable body.
        woke = Complete(&it->second, status, decode_status == kEsmeROk ? &pdu : nullptr);
        awaited_.erase(it);
      }
    }
  }
  if (!found) {
    HandleLateResponse(pdu, status, decode_status == kEsmeROk);
    return;
  }
  if (!settles) {
    EngineNotice(RoleTag(role_),
                 "Response 0x%08X sequence %u on socket %d does not answer command 0x%08X; ignored",
                 pdu.header.command_id, sequence, fd(), awaited_id);
    return;
  }
  state_changed_.notify_all();
  // Told once for all the answers of one read (DispatchBuffered): the
  // gateway's helper then wakes once and settles them together.
  if (woke) submit_done_pending_ = true;
}

void Session::HandleRequest(const Pdu& pdu, Delivery delivery) {
  const PduHeader& h = pdu.header;
  switch (h.command_id) {
    case kEnquireLink:
      Answer(kEnquireLink, kEsmeROk, h.sequence_number);
      return;
    case kUnbind:
      // The answer goes out before MarkLost, because SendBytes refuses to write once the link is
      // lost.
      Answer(kUnbind, kEsmeROk, h.sequence_number);
      MarkLost("unbound by the peer");
      return;
    default:
      break;
  }
  if (role_ == Role::kClient) {
    HandleClientRequest(pdu, delivery);
  } else {
    HandleServerRequest(pdu);
  }
}

void Session::HandleClientRequest(const Pdu& pdu, Delivery delivery) {
  const PduHeader& h = pdu.header;
  // The body is taken with std::get, relying on a successful decode of deliver_sm or data_sm to
  // have produced that body type. The response is not sent here: OfferReceived receives the
  // response id and the sequence to answer with.
  if (h.command_id == kDeliverSm || h.command_id == kDataSm) {
    GatewayMessage message = h.command_id == kDeliverSm
                                 ? ReadShortMessage(std::get<ShortMessageBody>(pdu.body))
                                 : ReadDataSm(std::get<DataSmBody>(pdu.body));
    EngineDebug("SMPPClient", "Received %s sequence %u from %s to %s flags 0x%02X",
                h.command_id == kDeliverSm ? "deliver_sm" : "data_sm", h.sequence_number,
                message.sender.c_str(), message.recipient.c_str(), message.flags);
    OfferReceived(shared_from_this(), h.sequence_number, ResponseIdFor(h.command_id),
                  std::move(message), delivery);
    return;
  }
  if (h.command_id == kAlertNotification || h.command_id == kOutbind) return;  // no response
  // Every other request a client receives is refused with kEsmeRInvCmdId.
  Answer(h.command_id, kEsmeRInvCmdId, h.sequence_number);
}

void Session::HandleServerRequest(const Pdu& pdu) {
  const PduHeader& h = pdu.header;
  if (IsBindId(h.command_id)) {
    const auto& bind = std::get<BindBody>(pdu.body);
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A repeated bind, or a bind that arrives while one still awaits TakeLogin, is answered with
    // kEsmeRAlyBnd after the lock is released, because the state lock is never held during I/O.
    if (bound() || have_login_) {
      // Answered after the lock: a second bind on a session.
    } else {
      have_login_ = true;
      // Any interface_version above kSmppVersion33 is recorded as kSmppVersion34. Lower values, 0
      // included, become kSmppVersion33.
      login_ = LoginRequest{h.sequence_number, h.command_id,
                            bind.interface_version <= kSmppVersion33 ? kSmppVersion33
                                                                     : kSmppVersion34,
                            bind.system_id, bind.password};
      return;
    }
  }
  if (IsBindId(h.command_id)) {
    Answer(h.command_id, kEsmeRAlyBnd, h.sequence_number);
    return;
  }
  // Any non-bind request before the bind completes is refused with kEsmeRInvBndSts.
  if (!bound()) {
    Answer(h.command_id, kEsmeRInvBndSts, h.sequence_number);
    return;
  }
  switch (h.command_id) {
    case kSubmitSm:
    case kDataSm:
      HandleServerSubmit(pdu);
      return;
    case kQuerySm:
      // query_sm is always answered with kEsmeRQueryFail.
      Answer(kQuerySm, kEsmeRQueryFail, h.sequence_number);
      return;
    default:
      Answer(h.command_id, kEsmeRInvCmdId, h.sequence_number);
      return;
  }
}

void Session::HandleServerSubmit(const Pdu& pdu) {
  const PduHeader& h = pdu.header;
  const Pdu* request = &pdu;
  // A receiver bind may not submit. Transmitter and transceiver binds pass.
  if (bind_kind() == kBindReceiver) {
    Answer(h.command_id, kEsmeRInvBndSts, h.sequence_number);
    return;
  }
  // A header that the data cannot hold would leave as plain data with its
  // indicator cleared: refused, as a malformed header is.
  const bool header_runs_past =
      h.command_id == kSubmitSm ? HeaderRunsPastData(std::get<ShortMessageBody>(request->body))
                                : HeaderRunsPastData(std::get<DataSmBody>(request->body));
  if (header_runs_past) {
    EngineDebug("SMPPServer", "Submit sequence %u from %s refused: its header runs past its data",
                h.sequence_number, peer_.c_str());
    Answer(h.command_id, kEsmeRInvMsgLen, h.sequence_number);
    return;
  }
  // Segmentation parameters that number no part are refused as a header
  // that numbers none is: the part could never be joined.
  const TlvList& tlvs = h.command_id == kSubmitSm
                            ? std::get<ShortMessageBody>(request->body).tlvs
                            : std::get<DataSmBody>(request->body).tlvs;
  if (SegmentationNamesNoPart(tlvs)) {
    EngineDebug("SMPPServer",
                "Submit sequence %u from %s refused: its segmentation names no part",
                h.sequence_number, peer_.c_str());
    Answer(h.command_id, kEsmeRInvMsgLen, h.sequence_number);
    return;
  }
  GatewayMessage m = h.command_id == kSubmitSm
                         ? ReadShortMessage(std::get<ShortMessageBody>(request->body))
                         : ReadDataSm(std::get<DataSmBody>(request->body));
  if (h.command_id == kSubmitSm) {
    // The gateway takes a validity period as an SMPP time as it stands.
    const std::string& validity = std::get<ShortMessageBody>(request->body).validity_period;
    if (!validity.empty() && IsValidSmppTime(validity)) {
      // Validity is appended to any existing extra with "; ". An extra of "A=1" becomes "A=1;
      // Validity=" followed by the period.
      if (!m.extra.empty()) m.extra += "; ";
      m.extra += "Validity=" + validity;
    }
  }
  // Without a receive callback, every submit is answered with kEsmeRSysErr.
  uint32_t status = kEsmeRSysErr;
  char id[LURVIN_MAX_MESSAGE_ID + 2] = {};
  if (SMPPServerReceiveMessageCallback callback = ServerReceiveCallback()) {
    const std::string account_name = account();
    status = callback(peer_.c_str(), account_name.c_str(), m.sender.c_str(), m.recipient.c_str(),
                      m.pid, m.dcs, m.udh_hex.c_str(), m.data.c_str(), m.flags, m.binary ? 1 : 0,
                      m.message_id.c_str(), id, sizeof id, m.extra.c_str());
  }
  // The last byte is forced to the terminator, whatever the callback wrote. The id is then cut to
  // LURVIN_MAX_MESSAGE_ID characters.
  id[sizeof id - 1] = '\0';
  Pdu resp;
  resp.header = PduHeader{0, ResponseIdFor(h.command_id), status, h.sequence_number};
  // A refusal goes out header-only. Only an acceptance carries the message id body.
  if (status == kEsmeROk) {
    MessageIdRespBody body;
    body.message_id.assign(id, std::min(std::char_traits<char>::length(id),
                                        static_cast<size_t>(LURVIN_MAX_MESSAGE_ID)));
    resp.body = std::move(body);
  }
  EngineDebug("SMPPServer", "Submit sequence %u from %s answered 0x%08X", h.sequence_number,
              peer_.c_str(), status);
  Send(resp);
}

}  // namespace lurvin
