// The thread registry both programs use: every thread takes a small number (the
// slot index + 1 of a 4096-slot table) under a description, its own thread
// procedure's name. The number is printed in every debug-log line, the
// description in the exception log and in shutdown's list of threads it still
// waits for. The busy-thread counter counts running workers; shutdown waits
// until it is 0.
//
// Every thread procedure opens with a ThreadFrame:
//   void ThreadScanAlerts() { common::ThreadFrame frame("ThreadScanAlerts"); ... }
// A program may wrap it to log more (the relay logs each thread's start and
// end under its name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace common {

inline constexpr size_t kThreadSlots = 4096;
inline constexpr size_t kMaxThreadDescription = 99;  // longer ones are cut

// Takes the first free slot for the calling thread, storing the description
// cut to 99 characters. Returns the thread number, or 0 when all slots are
// taken (the thread then runs unregistered). With the trace on (the
// gateway's Debug2) logs the description under "AssignThreadNumber".
uint32_t AssignThreadNumber(const char* description);
// Turns the trace of AssignThreadNumber and ReleaseThreadNumber on or off.
void SetThreadRegistryTrace(bool on);
// The calling thread's number, or 0 when unregistered. Lock-free.
uint32_t GetThreadNumber();
// Frees the calling thread's slot; returns the number it had, or 0.
uint32_t ReleaseThreadNumber();

// The busy-thread counter (never below 0).
void IncrementBusyThreads();
void DecrementBusyThreads();
uint32_t BusyThreads();

// Descriptions of the slots taken now, in slot order.
std::vector<std::string> RegisteredThreadDescriptions();

// Increments the busy counter and registers the thread; the destructor
// releases both. Construct it first thing in a thread procedure.
class ThreadFrame {
 public:
  explicit ThreadFrame(const char* description);
  ~ThreadFrame();
  ThreadFrame(const ThreadFrame&) = delete;
  ThreadFrame& operator=(const ThreadFrame&) = delete;

  uint32_t number() const { return number_; }

 private:
  uint32_t number_ = 0;
};

// ---- Registry internals: for the fault handler and for tests -----------------

// Takes a slot for the given (non-zero) thread id; returns its number or 0.
uint32_t TakeThreadSlot(uint32_t thread_id, const char* description);
// Frees the slot of that thread id; returns its number or 0.
uint32_t FreeThreadSlot(uint32_t thread_id);

// The description stored for a thread id, read without any lock and without
// allocating, so that a fault reporter may call it in signal context. Empty
// ("") when the id holds no slot. The pointer stays valid for the process.
const char* ThreadDescriptionForFault(uint32_t thread_id, uint32_t* number);

}  // namespace common
