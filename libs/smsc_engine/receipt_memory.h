// The memory that places an SMSC's receipts: the SMSC's key of an accepted
// submission -> the gateway's id, the oldest pairs forgotten beyond a
// limit. In memory only. Thread-safe; never blocks but on its own lock.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace smsc {

class ReceiptMemory {
 public:
  explicit ReceiptMemory(size_t limit) : limit_(limit) {}

  // Remembers that the SMSC accepted our_id as smsc_key; empty values are
  // ignored.
  void Remember(const std::string& smsc_key, const std::string& our_id);
  // The gateway's id for an SMSC key; empty when unknown.
  std::string LookUp(const std::string& smsc_key);

 private:
  const size_t limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> ids_;
  std::deque<std::string> order_;  // oldest first
};

// The id and extra text a receipt is handed to the gateway with: the
// remembered id and "ReceiptMsgIdOrig=<key>", or, for a key not
// remembered, the key itself and "; ResolveReceiptID=Yes" added.
struct ReceiptIds {
  std::string id;
  std::string extra;
};
ReceiptIds IdsForReceipt(ReceiptMemory& memory, const std::string& smsc_key);

}  // namespace smsc
