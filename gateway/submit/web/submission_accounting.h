// The account side of a web submission: the quota, pre-authorisation and
// credit checks before anything is built, the count and debit that take
// the submission on, the "SMSSend" accounting notification of each file,
// and the credit shown in the web menu. This file is the web interface's
// one meeting point with the account quotas, credit counters and accounting
// callbacks of the accounts room (gateway/accounts/quotas.h, accounting.h).
// Calls may block on the account's files and on the billing application's
// answers (accounting.h gives the limits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gw {

// What the accounting side is told about a submission.
struct AccountingMessage {
  std::string account;       // the web account; empty for anonymous requests
  std::string submitted_by;  // client address
  std::string sender;
  bool binary = false;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string udh;
  std::string data;          // text, or hexadecimal data when binary
  bool receipt_requested = false;
  std::string route;         // the route the request asked for
};

struct AccountDecision {
  bool allowed = true;
  // Not allowed only because the accounting application gave no answer:
  // nothing was decided, and the same request may pass later.
  bool unanswered = false;
  std::string reason;                // the refusing check's text
  std::vector<std::string> routes;   // per recipient (pre-authorisation), may be short
  std::vector<std::string> charges;  // per recipient, thousandths as text
  std::vector<std::string> user_data;  // per recipient
};

// Quota for recipients x segments messages, the pre-authorisation callback
// ("SMSSend") and the credit for the recipients' charges; nothing is
// counted or debited (TakeSubmission does, as the files are written): this
// refuses early, before the accounting application is asked and files are
// built. Anonymous requests are always allowed.
// quota_per_recipient: the quota counts recipients, not messages (PAP).
AccountDecision CheckSubmissionAccount(const AccountingMessage& message,
                                       const std::vector<std::string>& recipients,
                                       size_t segments, bool quota_per_recipient = false);

// The charge of recipient index in thousandths (1000 when none was given).
int64_t RecipientCharge(const AccountDecision& decision, size_t index);

// The "SMSSend" notification of one written file (message_id is its name,
// route the route it goes by) for recipient index. Returns the route the
// accounting application chose for the rest of the submission, or "" when
// it chose none.
std::string NotifySubmission(const AccountingMessage& message, const AccountDecision& decision,
                             size_t index, const std::string& recipient,
                             const std::string& message_id, const std::string& route);

// Takes the submission on: counts messages on the account's quota and
// debits charge (thousandths) in one committing step (TakeMessageCharge),
// so concurrent submissions cannot together pass the limit or the credit.
// False, nothing charged and the refusal's text in reason, when either
// refuses. Within the caller's common::ChargeFlushes scope, flushed with its
// queue files and given back by its Undo.
bool TakeSubmission(const std::string& account, int64_t charge, uint32_t messages,
                    std::string& reason);

// Debits charge (thousandths) and counts messages on the account's quota,
// without a limit (what was already taken on and written);
// durable on return, or, within a caller's common::ChargeFlushes scope, at
// its end or with the queue files published in it.
void RecordSubmission(const std::string& account, int64_t charge, uint32_t messages);

// The account's credit formatted for the menu; false when the account has
// no credit counter.
bool AvailableCredit(const std::string& account, std::string& text);

}  // namespace gw
