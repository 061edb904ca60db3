// The roads that change MMS user accounts, shared by every page that does:
// the administration pages and the provisioning interface of both programs
// and the relay's sign-up and user portals. Each checks names first
// (IsValidMmsUserKey, lengths refused, never cut), then follows one order
// on the store: find the user, find the alias, store the new record and
// alias, and only then remove the old alias and the old account, so a
// failed write never leaves the account without its record. Bytes of the
// record no form shows (IMSI, handset version) are kept. A user's
// directory is removed only for an existing, valid user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/web/admin_account_pages.h"
#include "libs/quibdll/quibdll.h"

namespace quibdll {

// The fields of an account form (administration, user portal).
struct MmsUserForm {
  std::string old_number;  // empty: a new account
  std::string new_number;
  std::string alias;
  std::string password;          // with confirm_password empty both: keep the stored one
  std::string confirm_password;
  std::string full_name;
  std::optional<uint32_t> day_limit;    // absent: keep the stored limit
  std::optional<uint32_t> month_limit;
  // Not empty: the form's limits were refused (common::FormLimits::error);
  // the save answers it and the page shows the stored limits again.
  std::string limit_error;
};

// The form of a stored account (old and new number both its number).
MmsUserForm FormOfRecord(const MmsUserRecord& record);
// The edit page's values of a form: its fields, the usage of the old
// number's directory (when the number is valid) up to this year; the
// default limits are the caller's.
common::MmsUserPage EditPageOf(const MmsUserForm& form, int this_year);

// Every user of the store in its order, as (number, full name), for the
// user list pages of both programs; empty when the store cannot be opened.
// The reading is enclosed by the debug lines "Begin processing
// @@UserGroupText@@" and "Done processing @@UserGroupText@@" (tag
// "ProcessAdminRequestUsers"), so a slow store shows in the log.
std::vector<std::pair<std::string, std::string>> ListMmsUsers();

struct SaveUserOptions {
  // Called once every check passed, before anything is written, when an
  // existing account changes; false stops the save (the caller answered).
  std::function<bool()> modify_allowed;
  // The old account's directory goes with a changed number (the
  // administration pages); the user portal keeps it.
  bool remove_old_directory = true;
};

// One person, one number: a number or alias no account may take is one that
// reads as the same phone number as another account's number or alias.
// A name reads as itself; one that is a phone number written without "+"
// (digits only) also as "+" and its digits, and as the number the program's
// own numbering rules make of it (SetNationalNumberReading). Names compare
// without regard to case.
//
// The reading of a number written without "+" by the program's numbering
// rules (the relay: as a number of its home country); it returns an empty
// text for none. Set once at start, before any thread uses the store; until
// then (and in a program that sets none) only the readings above count.
void SetNationalNumberReading(std::function<std::string(std::string_view)> reading);
// "+" optional, then only decimal digits (at least one).
bool ReadsAsPhoneNumber(std::string_view name);
// Whether a and b read as one name by the rule above.
bool SameNumber(std::string_view a, std::string_view b);
// The number of an account other than self (a number; empty for none)
// whose number or alias reads as name does, into holder: kFound, kNotFound,
// or kFailed when the store could not be read. Reads every user.
Lookup FindNameHolder(std::string_view name, std::string_view self, std::string& holder);

// The error text of a change refused because the store could not be read.
inline constexpr char kStoreFailureText[] = "User store failure; please try again later";

// Checks and stores the form. The error text the page shows, empty when
// saved (or when modify_allowed stopped it: refused is then true); nothing
// is written when a look-up of the store failed (kStoreFailureText). On
// "Password fields do not match" the form's password fields are emptied;
// on a limit_error the form's limits become the stored account's. A number
// or alias another account holds (FindNameHolder) is refused ("Phone number
// already defined", "Alias %s already in use by %s"), and so is a
// phone-number alias other than the account's number. A changed number
// takes this year's day counts of the old one along (CarryDayCounters).
std::string SaveMmsUser(MmsUserForm& form, const SaveUserOptions& options, bool& refused);

// The account an administration page opens for editing: the user whose
// number name is, or with or_alias whose alias it is. Empty when found
// (record filled); else the page's text: "User <name> not found", or
// kStoreFailureText when the store could not be read (never "not found").
std::string FindMmsUserToEdit(std::string_view name, bool or_alias, MmsUserRecord& record);

enum class DeleteOutcome { Deleted, NotFound, Failed };
// Deletes a valid, existing user, then its alias and its directory tree;
// Failed too when the store could not tell whether the user exists.
DeleteOutcome DeleteMmsUser(std::string_view number);

// One provisioning request's account fields; an absent field is left as
// stored (Modify) or empty (Add).
struct ProvisionFields {
  std::string number;
  std::string alias;  // empty: none given
  std::optional<std::string> password;
  std::optional<std::string> full_name;
  std::optional<uint32_t> day_limit;    // both or none are applied
  std::optional<uint32_t> month_limit;
  bool limits_default = false;          // Modify: both limits back to 0
};
enum class ProvisionAction { Add, Modify, Delete };
struct ProvisionOutcome {
  bool ok = true;
  std::string line;  // the error line when not ok
};
// Adds, changes or deletes an account; Modify of an absent account creates
// it. Texts: "No PhoneNumber specified", "PhoneNumber %s is not valid",
// "Name %s is not valid", "User %s not found", "PhoneNumber %s already
// defined", "Name %s already defined", "FullName is longer than 100
// characters", "Password is longer than 50 characters", "Error adding
// user", "Error modifying user", "Error deleting user", and
// kStoreFailureText when a look-up of the store failed (nothing written).
ProvisionOutcome ProvisionMmsUser(ProvisionAction action, const ProvisionFields& fields);
// The status line (and its header) of a provisioning reply: "503 Service
// Unavailable" with a Retry-After for a store failure, which the system may
// send again, else "200 OK" (the body says OK or ERROR).
std::string ProvisionStatusLines(bool ok, std::string_view line);

}  // namespace quibdll
