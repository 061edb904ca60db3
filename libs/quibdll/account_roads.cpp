// The roads that change MMS user accounts. See the header.
#include "libs/quibdll/account_roads.h"

#include "common/files/directory_tree.h"
#include "common/strings/log.h"
#include "common/strings/strings.h"

namespace quibdll {
namespace {

using R = MmsUserRecord;

ProvisionOutcome Error(std::string line) { return {false, std::move(line)}; }

}  // namespace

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
  page.day_limit = form.day_limit.value_or(0);
  page.month_limit = form.month_limit.value_or(0);
  if (IsValidMmsUserKey(form.old_number)) page.user_dir = GetQuibUserDirectory(form.old_number);
  page.this_year = this_year;
  return page;
}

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
  if (form.new_number.empty() || form.alias.empty()) return "Phone number and alias names are required";
  if (!IsValidMmsUserKey(form.new_number)) return "Phone number is not valid";
  if (!IsValidMmsUserKey(form.alias)) return "Alias is not valid";
  if (!common::EqualsNoCase(form.password, form.confirm_password)) {
    form.password.clear();
    form.confirm_password.clear();
    return "Password fields do not match";
  }
  if (form.password.size() > R::kMaxKey) return "Password is longer than 50 characters";
  if (form.full_name.size() > R::kMaxFullName) return "Full name is longer than 100 characters";
  const bool existing = !form.old_number.empty();
  if (existing && !IsValidMmsUserKey(form.old_number)) return "Phone number is not valid";
  const bool renumbered = existing && !common::EqualsNoCase(form.old_number, form.new_number);
  R record;
  if (!existing || renumbered) {
    const Lookup taken = QuibLookUpUser(form.new_number, record);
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
  record = R();
  // The stored account: the bytes the form does not show are kept from it.
  const Lookup stored = existing ? QuibLookUpUser(form.old_number, record) : Lookup::kNotFound;
  if (stored == Lookup::kFailed) return kStoreFailureText;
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
  record.SetPassword(form.password.empty() && existing ? old_password : form.password);
  record.SetFullName(form.full_name);
  if (form.day_limit) record.SetU32(R::kDailyLimit, *form.day_limit);
  if (form.month_limit) record.SetU32(R::kMonthlyLimit, *form.month_limit);
  // The new number and alias are stored before the old ones go.
  if (!QuibAddUser(record) || !QuibAddAlias(form.alias, form.new_number)) return failed;
  if (!old_alias.empty() && !common::EqualsNoCase(old_alias, form.alias)) QuibDeleteAlias(old_alias);
  if (renumbered) {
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
  if (!IsValidMmsUserKey(number)) return DeleteOutcome::NotFound;
  const Lookup found = QuibLookUpUser(number, record);
  if (found == Lookup::kFailed) return DeleteOutcome::Failed;
  if (found == Lookup::kNotFound) return DeleteOutcome::NotFound;
  if (!QuibDeleteUser(number)) return DeleteOutcome::Failed;
  if (!record.Alias().empty()) QuibDeleteAlias(record.Alias());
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
  if (action == ProvisionAction::Delete) {
    switch (DeleteMmsUser(number)) {
      case DeleteOutcome::Deleted: return {};
      case DeleteOutcome::NotFound: return Error("User " + number + " not found");
      case DeleteOutcome::Failed: return Error("Error deleting user");
    }
  }
  const bool add = action == ProvisionAction::Add;
  if (add && exists) return Error("PhoneNumber " + number + " already defined");
  std::string owner;
  const Lookup alias_owner = alias.empty() ? Lookup::kNotFound : QuibLookUpAlias(alias, owner);
  if (alias_owner == Lookup::kFailed) return Error(kStoreFailureText);
  if (alias_owner == Lookup::kFound &&
      (add || !exists || !common::EqualsNoCase(owner, record.PhoneNumber()))) {
    return Error("Name " + alias + " already defined");
  }
  if (!exists) {
    record = R();
    record.SetPhoneNumber(number);
  }
  if (fields.full_name) {
    if (fields.full_name->size() > R::kMaxFullName) return Error("FullName is longer than 100 characters");
    record.SetFullName(*fields.full_name);
  }
  if (fields.password) {
    if (fields.password->size() > R::kMaxKey) return Error("Password is longer than 50 characters");
    record.SetPassword(*fields.password);
  }
  if (!add && fields.limits_default) {
    record.SetU32(R::kDailyLimit, 0);
    record.SetU32(R::kMonthlyLimit, 0);
  } else if (fields.day_limit && fields.month_limit) {
    record.SetU32(R::kDailyLimit, *fields.day_limit);
    record.SetU32(R::kMonthlyLimit, *fields.month_limit);
  }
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
  if (!ok && line == kStoreFailureText) return "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 60\r\n";
  return "HTTP/1.0 200 OK\r\n";
}

}  // namespace quibdll
