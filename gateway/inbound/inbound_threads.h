// The inbound workers (ThreadProcessInboundSMS, declared in inbound.h):
// each pass walks SMS-IN/ and its batch directories for received messages
// (*.in) or receipts (*.rec), claims each file, and routes it to a local
// account, stores it as a long-message part, queues an MMS notification,
// or runs its 2-way command; then deletes it, or keeps a copy as .SMS (no
// command took it up) or .BAD (the command's server answered an error) in
// SMS-IN/ for other applications and the operator. A file that could not
// be finished stays for the next pass.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "gateway/inbound/two_way.h"
#include "gateway/inbound/two_way_run.h"
#include "gateway/message/queue_file.h"
#include "platform/file.h"

namespace gw {

// The date and time placeholders of an open file's last change (local
// time; now when the file cannot be asked): "%04d%02d%02d" and
// "%02d%02d%02d".
void FileDateTime(const plat::File& file, std::string& date, std::string& time);

// Fills the fields of a 2-way command from a loaded received message (all
// but date and time). Binary data in the GSM default alphabet or UCS-2 is
// first turned into UTF-8 text in the message itself (Binary cleared), so
// what the caller hands on afterwards carries the text too; udh_octets is
// the length of the message's user data header, which the septets follow.
// relative is the file's path; its file name becomes "@@MESSAGEID@@".
void FillTwoWayMessage(SmsMessage& message, size_t udh_octets, std::string_view relative,
                       TwoWayMessage& two_way);

// One pass over the inbound directory (SMS-IN/ and its batch directories):
// process gets each file that matches pattern, as the directory and the
// path relative to it, until the program is asked to stop. The number of
// files for which process returned true (finished).
int WalkInboundDirectory(
    std::string_view pattern,
    const std::function<bool(const std::string& root, const std::string& relative)>& process);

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
