// The account side of web submissions.
//
// The quota files, credit counters and accounting callbacks belong to the
// queue subsystem; until they are linked here every account is unlimited:
// submissions are allowed, nothing is counted, no notification is sent and
// the menu shows no credit.
#include "gateway/web/submission_accounting.h"

namespace gw {

namespace {
constexpr int64_t kDefaultCharge = 1000;
}  // namespace

AccountDecision CheckSubmissionAccount(const AccountingMessage& message,
                                       const std::vector<std::string>& recipients,
                                       size_t segments) {
  (void)message;
  (void)recipients;
  (void)segments;
  return AccountDecision();
}

int64_t RecipientCharge(const AccountDecision& decision, size_t index) {
  (void)decision;
  (void)index;
  return kDefaultCharge;
}

std::string NotifySubmission(const AccountingMessage& message, const std::string& recipient,
                             const std::string& message_id) {
  (void)message;
  (void)recipient;
  (void)message_id;
  return std::string();
}

void RecordSubmission(const std::string& account, int64_t charge, uint32_t messages) {
  (void)account;
  (void)charge;
  (void)messages;
}

bool AvailableCredit(const std::string& account, std::string& text) {
  (void)account;
  text.clear();
  return false;
}

}  // namespace gw
