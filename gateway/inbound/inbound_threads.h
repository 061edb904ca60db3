// The inbound workers (ThreadProcessInboundSMS, declared in inbound.h):
// each pass walks SMS-IN/ and its batch directories for received messages
// (*.in) or receipts (*.rec), claims each file, and routes it to a local
// account, stores it as a long-message part, queues an MMS notification,
// or runs its 2-way command; then deletes it, or keeps a copy as .SMS (no
// command took it up) or .BAD (the command's server answered an error) in
// SMS-IN/ for other applications and the operator. A file that could not
// be finished stays for the next pass.
#pragma once

#include <string>

#include "gateway/inbound/two_way_run.h"

namespace gw {

// The date and time placeholders of a file's last change (local time):
// "%04d%02d%02d" and "%02d%02d%02d".
void FileDateTime(int64_t mtime_seconds, std::string& date, std::string& time);

class InboundWorker {
 public:
  // kind 1 or 0: *.in files; 2: *.rec files; any other value acts as 0.
  explicit InboundWorker(int kind);

  // One pass over the inbound directory; the number of files completed.
  // Stops early when the program stops.
  int RunPass();
  // Processes one file (path relative to the inbound directory); true when
  // it was completed (and deleted).
  bool ProcessFile(const std::string& root, const std::string& relative);

  TwoWayRunner& runner() { return runner_; }
  int kind() const { return kind_; }

 private:
  int kind_;
  TwoWayRunner runner_;
};

}  // namespace gw
