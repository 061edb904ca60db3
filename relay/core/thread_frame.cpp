#include "relay/core/thread_frame.h"

#include "relay/core/debug_log.h"

namespace relay {

ThreadFrame::ThreadFrame(const char* name) : frame_(name), name_(name) {
  DebugLog(name_.c_str(), "Thread started");
}

// The end is logged while the thread still holds its number and busy count.
ThreadFrame::~ThreadFrame() { DebugLog(name_.c_str(), "Thread ended"); }

}  // namespace relay
