// The memory that places receipts. See the header.
#include "libs/smsc_engine/receipt_memory.h"

namespace smsc {

// Maps an SMSC key to the gateway's id under a mutex. A deque keeps keys in first-insertion order
// so that the oldest are forgotten once more than limit_ are held. Remembering a key again changes
// its id but not its place. IdsForReceipt builds a receipt's id and extra text from LookUp,
// falling back to the key itself.
void ReceiptMemory::Remember(const std::string& smsc_key, const std::string& our_id) {
  if (smsc_key.empty() || our_id.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The second member is true only for a new key, so order_ holds each key once.
  if (ids_.insert_or_assign(smsc_key, our_id).second) order_.push_back(smsc_key);
  while (order_.size() > limit_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

std::string ReceiptMemory::LookUp(const std::string& smsc_key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ids_.find(smsc_key);
  return it == ids_.end() ? std::string() : it->second;
}

ReceiptIds IdsForReceipt(ReceiptMemory& memory, const std::string& smsc_key) {
  ReceiptIds ids{memory.LookUp(smsc_key), "ReceiptMsgIdOrig=" + smsc_key};
  if (ids.id.empty()) {
    ids.id = smsc_key;
    ids.extra += "; ResolveReceiptID=Yes";
  }
  return ids;
}

}  // namespace smsc
