// The scripted SMPP engine of the link's unit tests. See the header.
#include "gateway/links/smpp/smpp_test_engine.h"

#include <cstdio>
#include <cstring>

#include "platform/wake_event.h"

namespace gw::test {

namespace {

// Allocated once on the heap and reached only through Fake(); every entry point below works on
// this one engine, so a test sets it up with Reset and its fields before the link runs.
FakeEngine* g_fake = new FakeEngine();

// Maps a null argument to an empty string, so a recorded FakeSubmit never holds a null.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Gives the result of the next synchronous submit or asynchronous answer. It is LURVIN_ERR_LINK
// while the link is down, and then the queue is left as it is; otherwise it is the front of
// results, or 0 when none is scripted. With results {5, 0}, the first call returns 5 and the
// second returns 0.
unsigned NextResult(FakeEngine& f) {
  if (!f.link_up) return LURVIN_ERR_LINK;
  if (f.results.empty()) return 0;
  unsigned r = f.results.front();
  f.results.pop_front();
  return r;
}

// Appends one FakeSubmit. outstanding is read before SubmitAsync adds its own entry, so it counts
// only earlier unanswered asynchronous submits.
void Record(FakeEngine& f, const char* sender, const char* recipient, unsigned pid, unsigned dcs,
            const char* udh, const char* data, unsigned flags, int binary, const char* file,
            const char* extra) {
  FakeSubmit s{Text(sender), Text(recipient), Text(udh), Text(data), Text(extra), Text(file),
               pid,          dcs,             flags,     binary,     f.pending.size()};
  f.submits.push_back(s);
}

unsigned Submit(int, FerloSession*, const char*, unsigned, const char* sender,
                const char* recipient, unsigned pid, unsigned dcs, const char* udh,
                const char* data, unsigned flags, int binary, char* id, size_t id_size,
                const char* file, const char* extra) {
  FakeEngine& f = Fake();
  std::lock_guard<std::recursive_mutex> guard(f.lock);
  // Recording comes first, so a test still sees a submit made while the link is down.
  Record(f, sender, recipient, pid, dcs, udh, data, flags, binary, file, extra);
  unsigned r = NextResult(f);
  // Only accepted submits get an id and use up a number: with next_id 1 the id is "MSG1" and
  // next_id becomes 2; snprintf cuts the text to id_size.
  if (r == 0) std::snprintf(id, id_size, "MSG%u", f.next_id++);
  return r;
}

unsigned SubmitAsync(int, FerloSession*, const char*, unsigned, const char* sender,
                     const char* recipient, unsigned pid, unsigned dcs, const char* udh,
                     const char* data, unsigned flags, int binary, char*, size_t, const char* file,
                     const char* extra, SMPPAsyncSubmit* pending) {
  FakeEngine& f = Fake();
  std::lock_guard<std::recursive_mutex> guard(f.lock);
  Record(f, sender, recipient, pid, dcs, udh, data, flags, binary, file, extra);
  // No result is taken from results here; the pending submit gets its result later from Answer, at
  // a yield or when the test calls it.
  if (!f.link_up) return LURVIN_ERR_LINK;
  f.pending.push_back(pending);
  return 0;
}

unsigned Yield(int, FerloSession*, const char*, unsigned, unsigned, int* lost) {
  FakeEngine& f = Fake();
  std::function<void()> hook;
  {
    std::lock_guard<std::recursive_mutex> guard(f.lock);
    ++f.yields;
    // Abandoned submits are completed at once, as the engine promises.
    for (size_t i = 0; i < f.pending.size();) {
      if (__atomic_load_n(&f.pending[i]->abandoned, __ATOMIC_ACQUIRE) != 0) {
        f.pending[i]->command_status = LURVIN_ERR_ABANDONED;
        // This is a release store after command_status, so a reader that loads done with acquire
        // also sees the status.
        __atomic_store_n(&f.pending[i]->done, 1, __ATOMIC_RELEASE);
        f.pending.erase(f.pending.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    if (f.answer_on_yield && f.link_up) f.AnswerAll();
    // The hook is copied under the lock and run after the lock is released, so a hook that waits
    // on another thread calling into the engine does not hold the lock meanwhile.
    hook = f.on_yield;
    // lost is only ever set, never cleared, and only when the caller passed a pointer.
    if (!f.link_up && lost != nullptr) *lost = 1;
  }
  if (hook) hook();
  return f.link_up ? 0 : LURVIN_ERR_LINK;
}

unsigned YieldWake(int socket, FerloSession* ssl, const char* connection, unsigned version,
                   unsigned wait, int wake_fd, int* lost) {
  unsigned status = Yield(socket, ssl, connection, version, wait, lost);
  FakeEngine& f = Fake();
  // With no wait this is a plain yield: on_wait does not run and the wake descriptor is not
  // checked.
  if (wait == 0) return status;
  std::function<void()> hook;
  {
    std::lock_guard<std::recursive_mutex> guard(f.lock);
    hook = f.on_wait;
  }
  if (hook) hook();
  // on_wait runs first, so a test can signal the descriptor there and see woken_yields grow.
  if (plat::WaitForWake(wake_fd, 0)) {
    std::lock_guard<std::recursive_mutex> guard(f.lock);
    ++f.woken_yields;
  }
  return status;
}

int CheckLink(int, FerloSession*, const char*) { return Fake().link_up ? 1 : 0; }

unsigned Enquire(int, FerloSession*, const char*, unsigned) {
  FakeEngine& f = Fake();
  std::lock_guard<std::recursive_mutex> guard(f.lock);
  ++f.enquires;
  return f.link_up ? 0 : LURVIN_ERR_LINK;
}

const char* ErrorText(unsigned code) {
  // Because the buffer is thread_local, the returned text stays valid until the same thread calls
  // ErrorText again.
  static thread_local char text[32];
  std::snprintf(text, sizeof text, "SMPP error 0x%X", code);
  return text;
}

// These entry points are not scripted: they do nothing, and ReceiveFromQueue and Unbind report 0.
void SetCallback(SMPPReceiveMessageCallback) {}
int ReceiveFromQueue(const char*) { return 0; }
void SetDebug(int) {}
unsigned Unbind(int, FerloSession*, const char*, unsigned) { return 0; }

}  // namespace

void FakeEngine::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  submits.clear();
  results.clear();
  pending.clear();
  link_up = true;
  enquires = 0;
  yields = 0;
  next_id = 1;
  answer_on_yield = true;
  on_yield = nullptr;
  on_wait = nullptr;
  woken_yields = 0;
}

void FakeEngine::Answer(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // at() throws std::out_of_range for an index past the pending submits.
  SMPPAsyncSubmit* p = pending.at(index);
  unsigned r = NextResult(*this);
  p->command_status = r;
  if (r == 0) {
    std::snprintf(p->message_id, sizeof p->message_id, "MSG%u", next_id++);
    p->has_message_id = 1;
  }
  // done is published last, after the status and the id, with release ordering.
  __atomic_store_n(&p->done, 1, __ATOMIC_RELEASE);
  pending.erase(pending.begin() + static_cast<long>(index));
}

void FakeEngine::AnswerAll() {
  // The recursive mutex lets Answer take the lock again; answering index 0 each time completes the
  // submits oldest first.
  std::lock_guard<std::recursive_mutex> guard(lock);
  while (!pending.empty()) Answer(0);
}

FakeEngine& Fake() { return *g_fake; }

const LurvinApi* FakeLurvinApi(bool async) {
  // Built once, on the first call; members that are not set stay null from the value
  // initialisation.
  static LurvinApi with_async = [] {
    LurvinApi a{};
    a.SMPPSetDebugMode = SetDebug;
    a.SMPPSubmitMessage = Submit;
    a.SMPPSubmitMessageAsync = SubmitAsync;
    a.SMPPUnbind = Unbind;
    a.SMPPErrorText = ErrorText;
    a.SMPPEnquireLink = Enquire;
    a.SMPPSetReceiveMessageCallback = SetCallback;
    a.SMPPYield = Yield;
    a.SMPPYieldWake = YieldWake;
    a.SMPPCheckLinkStatus = CheckLink;
    a.SMPPReceiveFromAsyncQ = ReceiveFromQueue;
    return a;
  }();
  // Initialised after with_async in the same call, so it copies a filled table and differs only in
  // lacking the asynchronous submit.
  static LurvinApi without_async = [] {
    LurvinApi a = with_async;
    a.SMPPSubmitMessageAsync = nullptr;
    return a;
  }();
  // Both tables are function statics, so the returned pointer stays valid for the rest of the
  // program.
  return async ? &with_async : &without_async;
}

}  // namespace gw::test
