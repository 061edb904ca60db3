// Pieces every inbound file writer and worker shares.
#include "gateway/inbound/inbound_files.h"

#include <cstdio>

#include "common/queue/queue_file_claim.h"
#include "common/strings/strings.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/inbound/inbound.h"

namespace gw {

plat::CriticalSection& InboundFileLock() {
  // A function-local static is built on first use; C++ makes that first construction thread-safe.
  static plat::CriticalSection lock;
  return lock;
}

bool ClaimInboundFile(const std::string& path, plat::File& file) {
  plat::Lock guard(InboundFileLock());
  // Every result other than Claimed, such as a file held elsewhere or already gone, is reported as
  // false.
  return common::ClaimQueueFile(path, file) == common::ClaimResult::Claimed;
}

bool DeleteInboundFile(plat::File& file) {
  plat::Lock guard(InboundFileLock());
  return common::DeleteClaimedFile(file);
}

void AddRequestKeys(common::QueueFileText& text, uint32_t flags) {
  text.AddFlag("ReceiptRequested", (flags & kFlagReceiptRequested) != 0);
  text.AddFlag("NonDelReceiptRequested", (flags & kFlagNonDelReceiptRequested) != 0);
}

void AddReceiptKeys(common::QueueFileText& text, uint32_t flags,
                    std::string_view receipt_message_id) {
  if ((flags & kFlagIsReceipt) == 0) return;
  // 0x10 is tested first, so a receipt with both 0x10 and 0x20 set is written as in transit.
  if ((flags & 0x10) != 0) {
    text.Add("ReceiptIntransit", "Yes");
  } else if ((flags & 0x20) != 0) {
    text.Add("ReceiptFailed", "Yes");
  } else {
    text.Add("ReceiptDelivered", "Yes");
  }
  text.AddIfSet("ReceiptMessageId", receipt_message_id);
}

std::string CutToDataField(std::string_view data) {
  std::string out(data);
  // The data is cut to kMaxData bytes, stepping back to a UTF-8 character boundary when needed.
  common::CutAtUtf8Boundary(out, kMaxData);
  return out;
}

std::string HexNoPad(uint32_t value) {
  char buffer[16];
  // A uint32_t needs at most 8 hex digits, so 16 bytes always suffice; there is no padding, so 5
  // gives "5" and 0xF5 gives "F5".
  std::snprintf(buffer, sizeof buffer, "%X", value);
  return buffer;
}

}  // namespace gw
