// The roads that change MMS user accounts. See the header.
#include "libs/quibdll/account_roads.h"

#include "common/files/directory_tree.h"
#include "common/quota/account_quota.h"
#include "common/strings/log.h"
#include "common/strings/strings.h"

namespace quibdll {
namespace {

using R = MmsUserRecord;

// Checks and writes MMS user accounts for the form save, provisioning add, modify and delete, user
// deletion, the user list and the edit look-up. Names are compared through their readings: the
// name itself, then "+" and its digits, then an optional national reading. FindNameHolder scans
// every user record and then the alias file for another account holding any reading. SaveMmsUser
// and ProvisionMmsUser run all checks and look-ups first and return kStoreFailureText when a
// look-up fails. They store the new record and alias before deleting the old alias and, for a
// changed number, the old user.
ProvisionOutcome Error(std::string line) { return {false, std::move(line)}; }

// One slot shared by every caller and read without locking, so it is set before threads use the
// store; an empty function means no national reading.
std::function<std::string(std::string_view)>& NationalReading() {
  static std::function<std::string(std::string_view)> reading;
  return reading;
}

// The names name reads as (see SameNumber), itself first.
std::vector<std::string> Readings(std::string_view name) {
  // Example: "447700" gives {"447700", "+447700"} plus the national reading when one is set and
  // not empty; "+447700" and "alice" give only themselves.
  std::vector<std::string> out{std::string(name)};
  if (name.empty() || name[0] == '+' || !ReadsAsPhoneNumber(name)) return out;
  out.push_back("+" + std::string(name));
  if (const auto& reading = NationalReading()) {
    std::string national = reading(name);
    if (!national.empty()) out.push_back(std::move(national));
  }
  return out;
}

// Any pair equal without regard to case is a match; each list holds at most three names.
bool ReadingsMeet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& x : a) {
    for (const std::string& y : b) {
      if (common::EqualsNoCase(x, y)) return true;
    }
  }
  return false;
}

// The error of a phone-number alias that is not the account's own number:
// mail to that number would reach this account while the number is free,
// and keep doing so once another user takes it.
bool ForeignNumberAlias(std::string_view alias, std::string_view number) {
  // Alias "447700" on number "+447700" reads the same and passes; alias "447711" on number
  // "447700" is refused.
  return ReadsAsPhoneNumber(alias) && !SameNumber(alias, number);
}

// The quota file of a user's counts this year.
std::string ThisYearsCounts(std::string_view number) {
  // The year comes from the local quota date, so the counts read are the current year's.
  return QuibUserQuotaFile(number, common::LocalQuotaDate().year);
}

}  // namespace

void SetNationalNumberReading(std::function<std::string(std::string_view)> reading) {
  NationalReading() = std::move(reading);
}

// "+" alone is empty after the strip and returns false; "+12" is true; "-1" and "1a" are false.
bool ReadsAsPhoneNumber(std::string_view name) {
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Both sides are expanded, so the answer is the same with a and b swapped.
bool SameNumber(std::string_view a, std::string_view b) { return ReadingsMeet(Readings(a), Readings(b)); }

Lookup FindNameHolder(std::string_view name, std::string_view self, std::string& holder) {
  const std::vector<std::string> readings = Readings(name);
  // An empty self makes every account count; otherwise the record whose number equals self without
  // regard to case is skipped.
  const auto other = [&](std::string_view number) { return self.empty() || !common::EqualsNoCase(number, self); };
  QuibUserFile* file = QuibOpenUserFile();
  if (file == nullptr) return Lookup::kFailed;
  MmsUserRecord record;
  bool found = false;
  // Stops at the first match or when QuibGetUserRecord returns false, which ends the list or
  // reports a read error.
  for (uint32_t i = 0; !found && QuibGetUserRecord(file, i, record); ++i) {
    const std::string number = record.PhoneNumber();
    if (!other(number)) continue;
    const std::string alias = record.Alias();
    if (ReadingsMeet(readings, Readings(number)) || (!alias.empty() && ReadingsMeet(readings, Readings(alias)))) {
      holder = number;
      found = true;
    }
  }
  // The file's failure state is asked only when nothing matched; a match already found stands.
  const bool failed = !found && QuibUserFileFailed(file);
  QuibCloseUserFile(file);
  if (failed) return Lookup::kFailed;
  if (found) return Lookup::kFound;
  // An alias the alias file maps to an account whose record names another.
  for (const std::string& reading : readings) {
    std::string owner;
    const Lookup answer = QuibLookUpAlias(reading, owner);
    // A failed alias look-up fails the whole search, even if a later reading could have matched.
    if (answer == Lookup::kFailed) return answer;
    // An alias owned by self is not a conflict, so the loop moves on to the next reading.
    if (answer == Lookup::kFound && other(owner)) {
      holder = owner;
      return Lookup::kFound;
    }
  }
  return Lookup::kNotFound;
}

// The password fields stay empty, so saving an existing account unchanged keeps its stored
// password.
MmsUserForm FormOfRecord(const MmsUserRecord& record) {
  MmsUserForm form;
  form.old_number = form.new_number = record.PhoneNumber();
  form.alias = record.Alias();
  form.full_name = record.FullName();
  form.day_limit = record.DailyLimit();
  form.month_limit = record.MonthlyLimit();
  return form;
}

common::MmsUserPage EditPageOf(const MmsUserForm& form, int this_year) {
  common::MmsUserPage page;
  page.old_number = form.old_number;
  page.new_number = form.new_number;
  page.alias = form.alias;
  page.full_name = form.full_name;
  // Absent limits are shown as 0.
  page.day_limit = form.day_limit.value_or(0);
  page.month_limit = form.month_limit.value_or(0);
  if (IsValidMmsUserKey(form.old_number)) page.user_dir = GetQuibUserDirectory(form.old_number);
  page.this_year = this_year;
  return page;
}

// When the store cannot be opened, both log lines are still written and the list is empty.
std::vector<std::pair<std::string, std::string>> ListMmsUsers() {
  static constexpr char kListTag[] = "ProcessAdminRequestUsers";
  common::Log(kListTag, "Begin processing @@UserGroupText@@");
  std::vector<std::pair<std::string, std::string>> users;
  if (QuibUserFile* file = QuibOpenUserFile()) {
    MmsUserRecord record;
    for (uint32_t i = 0; QuibGetUserRecord(file, i, record); ++i) {
      users.emplace_back(record.PhoneNumber(), record.FullName());
    }
    QuibCloseUserFile(file);
  }
  common::Log(kListTag, "Done processing @@UserGroupText@@");
  return users;
}

std::string SaveMmsUser(MmsUserForm& form, const SaveUserOptions& options, bool& refused) {
  refused = false;
  // The checks run from cheapest to costliest, and the store is not read until the texts pass.
  if (form.new_number.empty() || form.alias.empty()) return "Phone number and alias names are required";
  if (!IsValidMmsUserKey(form.new_number)) return "Phone number is not valid";
  if (!IsValidMmsUserKey(form.alias)) return "Alias is not valid";
  if (!common::EqualsNoCase(form.password, form.confirm_password)) {
    // Both fields are cleared so the page does not show the mismatched passwords again.
    form.password.clear();
    form.confirm_password.clear();
    return "Password fields do not match";
  }
  // Over-long values are refused, never cut.
  if (form.password.size() > R::kMaxKey) return "Password is longer than 50 characters";
  if (form.full_name.size() > R::kMaxFullName) return "Full name is longer than 100 characters";
  const bool existing = !form.old_number.empty();
  if (existing && !IsValidMmsUserKey(form.old_number)) return "Phone number is not valid";
  R record;
  // A limit error returns before any holder check; if the look-up fails or finds nothing, the form
  // keeps its limits.
  if (!form.limit_error.empty()) {
    // The page comes back with the limits the account has, not the refused ones.
    if (existing && QuibLookUpUser(form.old_number, record) == Lookup::kFound) {
      form.day_limit = record.DailyLimit();
      form.month_limit = record.MonthlyLimit();
    }
    return form.limit_error;
  }
  // A change in letter case alone is not a new number, so the holder check and the move of
  // counters are skipped.
  const bool renumbered = existing && !common::EqualsNoCase(form.old_number, form.new_number);
  const std::string self = existing ? form.old_number : std::string();
  std::string holder;
  if (!existing || renumbered) {
    const Lookup taken = FindNameHolder(form.new_number, self, holder);
    if (taken == Lookup::kFailed) return kStoreFailureText;
    if (taken == Lookup::kFound) return "Phone number already defined";
  }
  std::string owner;
  const Lookup alias_owner = QuibLookUpAlias(form.alias, owner);
  if (alias_owner == Lookup::kFailed) return kStoreFailureText;
  if (alias_owner == Lookup::kFound &&
      !common::EqualsNoCase(owner, existing ? form.old_number : form.new_number)) {
    return "Alias " + form.alias + " already in use by " + owner;
  }
  // This also catches other spellings of the alias and aliases held in other records but missing
  // from the alias file.
  const Lookup alias_holder = FindNameHolder(form.alias, self, holder);
  if (alias_holder == Lookup::kFailed) return kStoreFailureText;
  if (alias_holder == Lookup::kFound) return "Alias " + form.alias + " already in use by " + holder;
  if (ForeignNumberAlias(form.alias, form.new_number)) {
    return "Alias " + form.alias + " is a phone number other than the number of the account";
  }
  // A new account starts from a blank record; an existing one is filled by the look-up below.
  record = R();
  // The stored account: the bytes the form does not show are kept from it.
  const Lookup stored = existing ? QuibLookUpUser(form.old_number, record) : Lookup::kNotFound;
  if (stored == Lookup::kFailed) return kStoreFailureText;
  // Called only for an existing account, after every look-up and before any write.
  if (existing && options.modify_allowed && !options.modify_allowed()) {
    refused = true;
    return std::string();
  }
  std::string old_alias;
  if (stored == Lookup::kFound) old_alias = record.Alias();
  const char* failed = existing ? "Error modifying user" : "Error adding user";
  const std::string old_password = record.Password();
  record.SetPhoneNumber(form.new_number);
  record.SetAlias(form.alias);
  // For a new account old_password is the blank record's, so an empty password is stored as given.
  record.SetPassword(form.password.empty() && existing ? old_password : form.password);
  record.SetFullName(form.full_name);
  if (form.day_limit) record.SetU32(R::kDailyLimit, *form.day_limit);
  if (form.month_limit) record.SetU32(R::kMonthlyLimit, *form.month_limit);
  // A new number keeps what the account has sent today and this month.
  if (renumbered && stored == Lookup::kFound &&
      !common::CarryDayCounters(ThisYearsCounts(form.old_number), ThisYearsCounts(form.new_number))) {
    // Nothing has been written yet when carrying the counters fails.
    return failed;
  }
  // The new number and alias are stored before the old ones go.
  if (!QuibAddUser(record) || !QuibAddAlias(form.alias, form.new_number)) return failed;
  // The old alias goes only when it differs without regard to case; the result of the delete is
  // not checked.
  if (!old_alias.empty() && !common::EqualsNoCase(old_alias, form.alias)) QuibDeleteAlias(old_alias);
  if (renumbered) {
    // The new record is already stored, so a failure here leaves both the old and the new account.
    if (!QuibDeleteUser(form.old_number)) return failed;
    if (options.remove_old_directory) {
      common::DeleteDirectoryTree(GetQuibUserDirectory(form.old_number), common::TreeFiles::kPublished);
    }
  }
  return std::string();
}

std::string FindMmsUserToEdit(std::string_view name, bool or_alias, MmsUserRecord& record) {
  const Lookup answer = or_alias ? QuibLookUpUserOrAlias(name, record) : QuibLookUpUser(name, record);
  if (answer == Lookup::kFound) return {};
  if (answer == Lookup::kFailed) return kStoreFailureText;
  return "User " + std::string(name) + " not found";
}

DeleteOutcome DeleteMmsUser(std::string_view number) {
  R record;
  // An invalid key counts as not found, and the store is never read.
  if (!IsValidMmsUserKey(number)) return DeleteOutcome::NotFound;
  const Lookup found = QuibLookUpUser(number, record);
  if (found == Lookup::kFailed) return DeleteOutcome::Failed;
  if (found == Lookup::kNotFound) return DeleteOutcome::NotFound;
  if (!QuibDeleteUser(number)) return DeleteOutcome::Failed;
  if (!record.Alias().empty()) QuibDeleteAlias(record.Alias());
  // The directory is removed only after the user record is gone, and it is taken from the stored
  // number.
  common::DeleteDirectoryTree(GetQuibUserDirectory(record.PhoneNumber()), common::TreeFiles::kPublished);
  return DeleteOutcome::Deleted;
}

ProvisionOutcome ProvisionMmsUser(ProvisionAction action, const ProvisionFields& fields) {
  const std::string& number = fields.number;
  const std::string& alias = fields.alias;
  if (number.empty()) return Error("No PhoneNumber specified");
  if (!IsValidMmsUserKey(number)) return Error("PhoneNumber " + number + " is not valid");
  if (!alias.empty() && !IsValidMmsUserKey(alias)) return Error("Name " + alias + " is not valid");
  R record;
  const Lookup found = QuibLookUpUser(number, record);
  // A Modify must not take an account it cannot read for an absent one.
  if (found == Lookup::kFailed) return Error(kStoreFailureText);
  const bool exists = found == Lookup::kFound;
  // Delete is handled after the look-up so that a store failure gives kStoreFailureText;
  // DeleteMmsUser looks the user up again.
  if (action == ProvisionAction::Delete) {
    switch (DeleteMmsUser(number)) {
      case DeleteOutcome::Deleted: return {};
      case DeleteOutcome::NotFound: return Error("User " + number + " not found");
      case DeleteOutcome::Failed: return Error("Error deleting user");
    }
  }
  const bool add = action == ProvisionAction::Add;
  if (add && exists) return Error("PhoneNumber " + number + " already defined");
  // For an existing account, self is its stored number, so its own number and alias are not
  // conflicts.
  const std::string self = exists ? record.PhoneNumber() : std::string();
  std::string holder;
  if (!exists) {
    // A new account: no other spelling of another account's number either.
    const Lookup taken = FindNameHolder(number, self, holder);
    if (taken == Lookup::kFailed) return Error(kStoreFailureText);
    if (taken == Lookup::kFound) return Error("PhoneNumber " + number + " already defined");
  }
  std::string owner;
  const Lookup alias_owner = alias.empty() ? Lookup::kNotFound : QuibLookUpAlias(alias, owner);
  if (alias_owner == Lookup::kFailed) return Error(kStoreFailureText);
  if (alias_owner == Lookup::kFound &&
      (add || !exists || !common::EqualsNoCase(owner, record.PhoneNumber()))) {
    return Error("Name " + alias + " already defined");
  }
  if (!alias.empty()) {
    const Lookup alias_holder = FindNameHolder(alias, self, holder);
    if (alias_holder == Lookup::kFailed) return Error(kStoreFailureText);
    if (alias_holder == Lookup::kFound) return Error("Name " + alias + " already defined");
    if (ForeignNumberAlias(alias, number)) return Error("Name " + alias + " is not valid");
  }
  // An Add, or a Modify of an absent account, builds a blank record holding only the number.
  if (!exists) {
    record = R();
    record.SetPhoneNumber(number);
  }
  // Lengths are checked after the look-ups; an absent field keeps the stored value.
  if (fields.full_name) {
    if (fields.full_name->size() > R::kMaxFullName) return Error("FullName is longer than 100 characters");
    record.SetFullName(*fields.full_name);
  }
  if (fields.password) {
    if (fields.password->size() > R::kMaxKey) return Error("Password is longer than 50 characters");
    record.SetPassword(*fields.password);
  }
  // limits_default applies only to a Modify; otherwise both limits must be given or neither is
  // set.
  if (!add && fields.limits_default) {
    record.SetU32(R::kDailyLimit, 0);
    record.SetU32(R::kMonthlyLimit, 0);
  } else if (fields.day_limit && fields.month_limit) {
    record.SetU32(R::kDailyLimit, *fields.day_limit);
    record.SetU32(R::kMonthlyLimit, *fields.month_limit);
  }
  // Read before SetAlias so the replaced alias can be deleted once the new one is stored.
  const std::string old_alias = record.Alias();
  if (!alias.empty()) record.SetAlias(alias);
  const char* failed = add ? "Error adding user" : "Error modifying user";
  if (!QuibAddUser(record)) return Error(failed);
  if (!alias.empty() && !QuibAddAlias(alias, record.PhoneNumber())) return Error(failed);
  if (!alias.empty() && !old_alias.empty() && !common::EqualsNoCase(old_alias, alias)) {
    QuibDeleteAlias(old_alias);
  }
  return {};
}

std::string ProvisionStatusLines(bool ok, std::string_view line) {
  // A 503 is sent only for a failed reply whose line is exactly kStoreFailureText; every other
  // error gets 200 and its text in the body.
  if (!ok && line == kStoreFailureText) return "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 60\r\n";
  return "HTTP/1.0 200 OK\r\n";
}

}  // namespace quibdll
