// The receipt worker (ThreadProcessInboundReceipts, declared in inbound.h):
// delivery receipts whose SMSC message id must first be turned back into
// the gateway's own (SMS-IN/*.rct, written by ProcessInboundSMS when a link
// asks for it). The id is looked up in pradlo's SMSC message-id store, which
// the connection threads fill when an SMSC accepts a message; a receipt
// that overtook that entry waits in its file ([ErrorDetail] RetryCount and
// LastRetryTime, rewritten in place under the claim) and is looked up again
// after about 1, 3 and 6 minutes, then processed unresolved. A look-up the
// SQL store could not answer (pradlo::MessageIdLookup::StoreFailed) counts
// for none of them: the file is left as it is and looked up again at the
// next pass, until the store answers. A processed
// receipt is logged, delivered to the submitting account or run through its
// 2-way command, handed on as an SMS-IN file where needed, and deleted.
#pragma once

#include <string>

#include "gateway/inbound/two_way_run.h"

namespace gw {

// Look-ups after the first before a receipt is processed unresolved.
inline constexpr int32_t kMaxReceiptRetries = 3;

// One pass over SMS-IN/ for *.RCT files; the number of receipts finished.
int RunReceiptPass(TwoWayRunner& runner);
// Processes one receipt file (path relative to the inbound directory);
// true when it was finished (and deleted).
bool ProcessReceiptFile(const std::string& root, const std::string& relative,
                        TwoWayRunner& runner);

// Replaces the id that follows "id:" at the start of a receipt text (up to
// the first character of code 32 or less) by id; other texts unchanged.
std::string ReplaceReceiptTextId(std::string_view text, std::string_view id);

}  // namespace gw
