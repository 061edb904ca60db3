// The account side of web submissions, over the quotas, credit counters and
// accounting callbacks of gateway/accounts.
#include "gateway/submit/web/submission_accounting.h"

#include <optional>

#include "common/queue/quota_files.h"
#include "common/strings/string_list.h"
#include "gateway/accounts/accounting.h"
#include "gateway/accounts/quotas.h"

namespace gw {
namespace {

// Event name used both for the pre-authorisation and for each file's notification.
constexpr char kSendEvent[] = "SMSSend";
// A recipient without a charge of its own costs one unit (GetRecipientCharge).
constexpr int64_t kDefaultCharge = 1000;
// Replaces the refusal text when the accounting application gave no answer, since its reject text
// is then not a decision.
constexpr char kUnansweredText[] = "The accounting server did not answer, try again later.";

AccountingFields FieldsOf(const AccountingMessage& message) {
  AccountingFields fields;
  fields.user = message.account;
  fields.submit_address = message.submitted_by;
  fields.sender = message.sender;
  fields.binary = message.binary;
  fields.pid = message.pid;
  fields.dcs = message.dcs;
  fields.udh = message.udh;
  fields.data = message.data;
  fields.receipt_requested = message.receipt_requested;
  return fields;
}

// A missing entry becomes an empty string, so position i of the result still belongs to recipient
// i.
std::vector<std::string> ToVector(common::StringList& list) {
  std::vector<std::string> out;
  const size_t count = common::StringListCount(list);
  for (size_t i = 0; i < count; ++i) {
    std::optional<std::string_view> entry = common::StringListGet(list, i);
    out.emplace_back(entry ? *entry : std::string_view());
  }
  return out;
}

// Returns a reference, so fallback must outlive the caller's use of it (NotifySubmission passes a
// static).
const std::string& EntryOr(const std::vector<std::string>& list, size_t index,
                           const std::string& fallback) {
  return index < list.size() ? list[index] : fallback;
}

}  // namespace

AccountDecision CheckSubmissionAccount(const AccountingMessage& message,
                                       const std::vector<std::string>& recipients,
                                       size_t segments, bool quota_per_recipient) {
  AccountDecision decision;
  // Anonymous requests get the default decision: allowed, with no reason and empty per-recipient
  // lists.
  if (message.account.empty()) return decision;
  // Messages are counted as recipients × segments; for example, 4 recipients of a 3-segment
  // message make 12. With quota_per_recipient, the quota is asked for 4 instead.
  const uint32_t count = static_cast<uint32_t>(recipients.size() * segments);
  const uint32_t quota_count =
      quota_per_recipient ? static_cast<uint32_t>(recipients.size()) : count;

  if (!CheckMessageQuota(message.account, &decision.reason, quota_count, true)) {
    decision.allowed = false;
    return decision;
  }

  common::StringList recipient_list;
  for (const std::string& recipient : recipients) common::StringListAdd(recipient_list, recipient);
  common::StringList routes;
  common::StringList charges;
  common::StringList user_data;
  std::string reject;
  bool answered = true;
  // A non-zero result refuses the submission. answered separates an explicit rejection from no
  // answer, which sets unanswered and the fixed text.
  if (AccountingPreAuthPerRecip(kSendEvent, FieldsOf(message), recipient_list, count,
                                message.route, &routes, &charges, &user_data, &reject,
                                &answered) != 0) {
    decision.allowed = false;
    decision.unanswered = !answered;
    decision.reason = answered ? reject : std::string(kUnansweredText);
    return decision;
  }
  decision.routes = ToVector(routes);
  decision.charges = ToVector(charges);
  decision.user_data = ToVector(user_data);

  // The total is built from the per-recipient charges the pre-authorisation returned, with
  // recipients that have no charge handled by SumRecipientCharges.
  const int64_t total =
      SumRecipientCharges(recipient_list, charges, static_cast<uint32_t>(segments));
  // A negative result from the credit check refuses the submission, with the reason filled in by
  // AdjustCredit.
  if (AdjustCredit(message.account, &decision.reason, total, true) < 0) {
    decision.allowed = false;
    return decision;
  }
  // Cleared so that an allowed decision carries no text left over by the checks above.
  decision.reason.clear();
  return decision;
}

int64_t RecipientCharge(const AccountDecision& decision, size_t index) {
  // A missing or empty charge costs the default of 1000 thousandths. For example, with charges
  // {"2500"}, index 0 costs 2500 as ParseCreditValue reads it and index 1 costs 1000.
  if (index >= decision.charges.size() || decision.charges[index].empty()) return kDefaultCharge;
  return ParseCreditValue(decision.charges[index]);
}

std::string NotifySubmission(const AccountingMessage& message, const AccountDecision& decision,
                             size_t index, const std::string& recipient,
                             const std::string& message_id, const std::string& route) {
  if (message.account.empty()) return {};
  // Static so that the reference EntryOr returns stays valid after this call.
  static const std::string kNone;
  AccountingFields fields = FieldsOf(message);
  fields.recipient = recipient;
  AccountingEvent event;
  event.message_id = message_id;
  event.route = route;
  event.route_charge = EntryOr(decision.charges, index, kNone);
  event.user_data = EntryOr(decision.user_data, index, kNone);
  std::string chosen;
  // The route the callback writes into chosen is returned as it is, empty when it chose none.
  SMSAccountingCallback(kSendEvent, fields, event, &chosen);
  return chosen;
}

bool TakeSubmission(const std::string& account, int64_t charge, uint32_t messages,
                    std::string& reason) {
  // Anonymous submissions are neither counted nor charged, and always succeed.
  if (account.empty()) return true;
  common::ChargeFlushes flushes;
  return TakeMessageCharge(account, &reason, messages, charge);
}

void RecordSubmission(const std::string& account, int64_t charge, uint32_t messages) {
  // Anonymous submissions record nothing.
  if (account.empty()) return;
  // The credit and the quota count are flushed together, once, before the
  // request is answered: at the end of this scope, or of the caller's, whose
  // queue files' commit may flush them.
  common::ChargeFlushes flushes;
  AdjustCredit(account, nullptr, charge, false);
  CheckMessageQuota(account, nullptr, messages, false);
}

bool AvailableCredit(const std::string& account, std::string& text) {
  text.clear();
  if (account.empty() || !HasCreditCounter(account)) return false;
  // A zero adjustment in checking mode reads the current credit without changing it.
  text = FormatCreditValue(AdjustCredit(account, nullptr, 0, true));
  return true;
}

}  // namespace gw
