// Pieces every inbound file writer and worker shares: the process-wide lock
// around claiming and deleting files of SMS-IN/, the receipt keys of a
// queue file, the message details for accounting, and file-name
// helpers. SMS-IN/ is written by the links (through ProcessInboundSMS), the
// web interface and other applications, and claimed only by the inbound
// workers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/queue/queue_file_writer.h"
#include "gateway/accounts/accounting.h"
#include "gateway/core/message_logs.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/queue_outcome.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {

// Claims (and deletes) of inbound files happen under this lock, so a file
// being deleted by one worker is never opened by another.
plat::CriticalSection& InboundFileLock();

// Claims an inbound file under the lock; true with file holding the claim.
// A file another worker holds, or one already gone, gives false silently.
bool ClaimInboundFile(const std::string& path, plat::File& file);
// Cuts, unlinks and closes a claimed file under the lock.
bool DeleteInboundFile(plat::File& file);

// "ReceiptRequested=Yes" (0x02), "NonDelReceiptRequested=Yes" (0x40) and,
// for a receipt (0x04), its state ("ReceiptIntransit=Yes" for 0x10, else
// "ReceiptFailed=Yes" for 0x20, else "ReceiptDelivered=Yes") and
// "ReceiptMessageId=" when an id is given.
void AddRequestKeys(common::QueueFileText& text, uint32_t flags);
void AddReceiptKeys(common::QueueFileText& text, uint32_t flags,
                    std::string_view receipt_message_id);

// The data cut to the Data field of a queue file (kMaxData), never inside a
// UTF-8 character.
std::string CutToDataField(std::string_view data);

// "%X" of a byte (queue files write pid= and dcs= this way on entry).
std::string HexNoPad(uint32_t value);

}  // namespace gw
