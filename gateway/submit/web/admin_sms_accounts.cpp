// Steps on SMS accounts shared by the account pages and provisioning.
#include "gateway/submit/web/admin_sms_accounts.h"

#include <algorithm>

#include "common/files/directory_tree.h"
#include "gateway/accounts/quotas.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "platform/file.h"

namespace gw {
namespace {

// ORVIK.INI section that holds one key per account.
constexpr char kRoutingSection[] = "Inbound SMS Routing";

// Counts bytes below 0x20 and DEL, so tabs and line breaks count too.
bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// The directory of an account without its trailing "/".
std::string AccountDirectory(std::string_view account) {
  // A trailing / is dropped so that both paths given to the rename have the same form.
  std::string dir = GetUsersDirectory(account);
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

std::string GetInboundRouting(std::string_view account) {
  return pradlo::IniGetString(pradlo::SMSIniFilename(), kRoutingSection, account);
}

bool IsValidRoutingEntry(std::string_view value) {
  return !HasControlCharacter(value) && value.size() <= kMaxRoutingEntry;
}

bool SetInboundRouting(std::string_view account, std::string_view value) {
  if (!IsValidRoutingEntry(value)) return false;
  // An empty value removes the key instead of writing an empty entry.
  if (value.empty()) return pradlo::IniDeleteKey(pradlo::SMSIniFilename(), kRoutingSection, account);
  return pradlo::IniWriteString(pradlo::SMSIniFilename(), kRoutingSection, account, value);
}

bool SetCreditCounter(std::string_view account, bool enabled) {
  return enabled ? CreateCreditCounter(account) : DeleteCreditCounter(account);
}

bool AddCredits(std::string_view account, int64_t thousandths, const char* tag, int64_t& balance) {
  // A missing counter is created first; the credit then goes to AdjustCredit as a negative charge.
  if (!HasCreditCounter(account) && !CreateCreditCounter(account)) return false;
  const int64_t result = AdjustCredit(account, nullptr, -thousandths, false);
  // Only a counter that could not be read or written is a failure; a debit
  // past the balance is made as every charge is, leaving the counter at 0.
  if (result == kUnlimitedCredit) return false;
  // A debit past the balance reports 0, never a negative number.
  balance = std::max<int64_t>(result, 0);
  DebugLogF(tag, "%s credit balance = %s", std::string(account).c_str(),
            FormatCreditValue(balance).c_str());
  return true;
}

int64_t CreditBalance(std::string_view account, const char* tag) {
  // The balance is read through a zero adjustment and logged.
  const int64_t balance = AdjustCredit(account, nullptr, 0, true);
  DebugLogF(tag, "%s credit balance = %s", std::string(account).c_str(),
            FormatCreditValue(balance).c_str());
  return balance;
}

bool MoveAccountDirectory(std::string_view from, std::string_view to) {
  const std::string old_dir = AccountDirectory(from);
  // A missing source directory counts as moved.
  if (!plat::DirectoryExists(old_dir)) return true;
  // Fails rather than replace USERS/<to>/ when it already exists.
  return plat::RenameNoReplace(old_dir, AccountDirectory(to)) == plat::FileError::Ok;
}

void DeleteAccountDirectory(std::string_view account) {
  common::DeleteDirectoryTree(GetUsersDirectory(account));
}

std::string CheckAccountTexts(const SmsAccountTexts& texts) {
  using R = pradlo::SmsAccountRecord;
  struct Field {
    std::string_view text;
    size_t room;
    const char* name;
  };
  // Each room is the distance to the next field's offset less one byte, which shows the field
  // order in the record: allowed addresses lie just before forced senders, and forced senders just
  // before throttle speed.
  const Field fields[] = {
      {texts.password, R::kFullName - R::kPassword - 1, "Password"},
      {texts.full_name, R::kWebLoginDisabled - R::kFullName - 1, "Full name"},
      {texts.forced_sender, R::kThrottleSpeed - R::kForcedSenders - 1, "Forced sender address"},
      {texts.allowed_addresses, R::kForcedSenders - R::kAllowedAddresses - 1, "IP address list"},
      {texts.throttle, R::kWebMenuRights - R::kThrottleSpeed - 1, "Throttle speed"},
  };
  // Fields are checked in this order, and the first that fails gives the only message.
  for (const Field& f : fields) {
    if (f.text.size() > f.room) {
      return std::string(f.name) + " is longer than " + std::to_string(f.room) + " characters";
    }
    if (HasControlCharacter(f.text)) return std::string(f.name) + " holds control characters";
  }
  return std::string();
}

// Writes each text between its offset and the next field's, the same bounds the checks used.
void SetAccountTexts(pradlo::SmsAccountRecord& record, const SmsAccountTexts& texts) {
  using R = pradlo::SmsAccountRecord;
  record.SetText(R::kPassword, R::kFullName, texts.password);
  record.SetText(R::kFullName, R::kWebLoginDisabled, texts.full_name);
  record.SetText(R::kForcedSenders, R::kThrottleSpeed, texts.forced_sender);
  record.SetText(R::kAllowedAddresses, R::kForcedSenders, texts.allowed_addresses);
  record.SetText(R::kThrottleSpeed, R::kWebMenuRights, texts.throttle);
}

// Any non-digit, or a value above 4294967295, gives 0, and so does empty text; example: "250"
// gives 250, while "25a" and "4294967296" give 0.
uint32_t FormNumber(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace gw
