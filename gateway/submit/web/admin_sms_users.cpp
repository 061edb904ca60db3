// The SMS account pages under /ADMIN/SMSUSERS: the list (SMSUSERS.HTM), the
// edit form (NEWSMSUSER.HTM), the delete confirmation (DELSMSUSER.HTM) and
// the form handler. Accounts are pradlo's (USERS.DAT); with an account go
// its routing entry, credit counter and directory (admin_sms_accounts.h).
// Passwords are never written into a page.
#include <optional>

#include "common/strings/strings.h"
#include "gateway/accounts/quotas.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/receive_flags.h"
#include "gateway/submit/web/admin_pages.h"
#include "gateway/submit/web/admin_sms_accounts.h"
#include "gateway/submit/web/admin_template.h"
#include "gateway/submit/web/web_context.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {
namespace {

// Names the debug log entries written by the form handler and the list deletion, and the
// receive-flag update passes it too.
constexpr char kTag[] = "ProcessAdminRequestPostSMSUsers";
constexpr uint32_t kGroupSize = 1000;
constexpr uint32_t kGroupsFrom = 1100;

using R = pradlo::SmsAccountRecord;

// Ties the shared account list and delete pages to this area's templates, post URL, placeholders
// and list field names, so those helpers serve SMS accounts here.
const AccountPageNames kNames{"SMSUSERS.HTM", "DELSMSUSER.HTM", "/ADMIN/SMSUSERS",
                              "@@SMSUserGroupText@@", "@@SMSUserGroupTop@@", "@@DefinedSMSUsers@@",
                              "@@SMSUsersToDelete@@", "DefinedSMSUsers"};

// What the edit form shows and saves.
struct SmsUserForm {
  // old_name is empty for a new account; it then means "create" in SaveSMSUser and hides the
  // statistics and balance in SendEditSMSUserPage.
  std::string old_name, new_name, password, full_name, forced_sender, restrict_ip, recipients, throttle;
  bool web_login = true, smpp_login = false, smtp_login = false, credit = false;
  uint8_t rights = 0;
  std::optional<uint32_t> day_limit, month_limit;  // absent: keep the stored limits
  std::string limit_error;  // not empty: the limits typed were refused
};

// Loads an existing account into the form, adding the inbound routing and the credit switch, which
// are kept outside the record. The password stays empty, so saving the form unchanged keeps the
// stored one.
SmsUserForm FormFromRecord(const R& record) {
  SmsUserForm form;
  form.old_name = form.new_name = record.UserName();
  form.full_name = record.FullName();
  form.forced_sender = record.ForcedSenders();
  form.restrict_ip = record.AllowedAddresses();
  form.throttle = record.ThrottleSpeed();
  form.web_login = !record.WebLoginDisabled();
  form.smpp_login = record.SmppLogin();
  form.smtp_login = record.SmtpLogin();
  form.rights = record.WebMenuRights();
  form.day_limit = record.DailyLimit();
  form.month_limit = record.MonthlyLimit();
  form.recipients = GetInboundRouting(form.old_name);
  form.credit = HasCreditCounter(form.old_name);
  return form;
}

void SendEditSMSUserPage(AdminRequest& request, const SmsUserForm& form, std::string_view error) {
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  // The default limits come from the ini file's ORVIK section. The limit fields are shown only
  // when both defaults are non-zero, so a zero in either hides them.
  const uint32_t default_day = FormNumber(ini.GetString("ORVIK", "DefaultMsgLimitPerDay"));
  const uint32_t default_month = FormNumber(ini.GetString("ORVIK", "DefaultMsgLimitPerMonth"));
  std::set<std::string> shown;
  if (!error.empty()) shown.insert("Error");
  if (default_day != 0 && default_month != 0) shown.insert("MessageLimitEnabled");
  std::vector<std::string> stats;
  if (!form.old_name.empty()) {
    const plat::LocalTime now = plat::GetLocalTime();
    // The callback maps a year to that year's quota file in the account's directory. The stats
    // block is shown only when it yields entries.
    stats = UserStatsEntries([&](int year) { return GetUsersDirectory(form.old_name) + common::QuotaFileName(year); },
                             now.year);
    if (!stats.empty()) shown.insert("UserStats");
  }
  // New accounts and accounts without a credit counter show "unlimited" rather than a number.
  std::string balance = "unlimited";
  if (!form.old_name.empty() && HasCreditCounter(form.old_name)) {
    balance = FormatCreditValue(CreditBalance(form.old_name, "AdjustUserCreditBalance #1"));
  }
  // Only 176 to 180 select a web option; any other stored value, including 0 from a new form,
  // shows as the first option (176). For example, 200 shows as 176.
  const uint8_t rights = form.rights >= 176 && form.rights <= 180 ? form.rights : 176;
  std::string reply;
  const bool built = BuildAdminPage("NEWSMSUSER.HTM", kAdminHtmlHeader, shown,
      [&](std::string& line, std::vector<std::string>& out) {
        FillAccountPageCommon(line, kNames.post_url, kNames.post_url, error);
        FillHtml(line, "@@OldUserName@@", form.old_name);
        FillHtml(line, "@@NewUserName@@", form.new_name);
        // Always blank: a blank Password on save means "keep the stored password" for an existing
        // account (SaveSMSUser).
        FillHtml(line, "@@Password@@", "");
        FillHtml(line, "@@FullName@@", form.full_name);
        FillHtml(line, "@@ForcedSenderAddress@@", form.forced_sender);
        FillHtml(line, "@@RestrictIPAddress@@", form.restrict_ip);
        FillHtml(line, "@@RecipientAddresses@@", form.recipients);
        FillHtml(line, "@@ThrottleSpeed@@", form.throttle);
        FillMessageLimits(line, default_day, default_month, form.day_limit.value_or(0),
                          form.month_limit.value_or(0));
        FillHtml(line, "@@CheckedIfEnableWebLogin@@", form.web_login ? "CHECKED" : "");
        FillHtml(line, "@@CheckedIfEnableSmppLogin@@", form.smpp_login ? "CHECKED" : "");
        FillHtml(line, "@@CheckedIfEnableSmtpLogin@@", form.smtp_login ? "CHECKED" : "");
        FillHtml(line, "@@CheckedIfEnableCreditBalance@@", form.credit ? "CHECKED" : "");
        FillHtml(line, "@@SelectedIfSMSWebOptionsAdvanced@@", rights == 176 ? "SELECTED" : "");
        FillHtml(line, "@@SelectedIfSMSWebOptionsTextOnly@@", rights == 177 ? "SELECTED" : "");
        FillHtml(line, "@@SelectedIfSMSWebOptionsSMSMMS@@", rights == 178 ? "SELECTED" : "");
        FillHtml(line, "@@SelectedIfSMSWebOptionsSMSWAPMM@@", rights == 179 ? "SELECTED" : "");
        FillHtml(line, "@@SelectedIfSMSWebOptionsSMSMMSWAPMM@@", rights == 180 ? "SELECTED" : "");
        FillHtml(line, "@@CreditBalance@@", balance);
        // A line holding @@UserStatsEntry@@ is output once per stats entry; every other line is
        // kept as filled.
        if (!RepeatLine(line, "@@UserStatsEntry@@", stats, out)) out.push_back(line);
      }, reply);
  // If the template cannot be built, the fixed missing-template text is sent instead of a page.
  Reply(request.context, built ? reply : std::string(kAdminTemplateMissing));
}

// Values of the edit form; false with the error when they cannot be saved.
SmsUserForm FormFromRequest(const AdminRequest& request) {
  SmsUserForm form;
  form.old_name = request.Value("OldUserName", kMaxFormField);
  form.new_name = request.Value("NewUserName", kMaxFormField);
  form.password = request.Value("Password", kMaxFormField);
  form.full_name = request.Value("FullName", kMaxFormField);
  form.forced_sender = request.Value("ForcedSenderAddress", kMaxFormField);
  form.restrict_ip = request.Value("RestrictIPAddress", kMaxFormField);
  form.recipients = request.Value("RecipientAddresses", kMaxRoutingEntry);
  form.throttle = request.Value("ThrottleSpeed", kMaxFormField);
  form.web_login = common::IsTrueValue(request.Value("EnableWebLogin", 20));
  form.smpp_login = common::IsTrueValue(request.Value("EnableSmppLogin", 20));
  form.smtp_login = common::IsTrueValue(request.Value("EnableSmtpLogin", 20));
  form.credit = common::IsTrueValue(request.Value("EnableCreditBalance", 20));
  // Only the low byte is kept, so 432 (256 + 176) becomes 176.
  form.rights = static_cast<uint8_t>(FormNumber(request.Value("WebOptions", 20)) & 0xFF);
  const common::FormLimits limits = MessageLimitsOfRequest(request);
  form.day_limit = limits.day;
  form.month_limit = limits.month;
  form.limit_error = limits.error;
  return form;
}

// Stores the form. Returns the error text; empty when saved.
std::string SaveSMSUser(AdminRequest& request, SmsUserForm& form, bool& replied) {
  // These checks run before the user file is opened, so a refused form touches nothing.
  if (form.new_name.empty()) return "User name is required";
  if (!pradlo::IsValidAccountName(form.new_name)) return "User name is not a valid account name";
  if (!common::EqualsNoCase(form.password, request.Value("ConfirmPassword", kMaxFormField))) {
    form.password.clear();
    return "Password fields do not match";
  }
  if (!IsValidRoutingEntry(form.recipients)) return "Inbound routing holds control characters";
  pradlo::SmsUserFile* store = pradlo::SMSOpenUserFile(true);
  if (store == nullptr) return "Unable to access user database";
  std::string error;
  const bool existing = !form.old_name.empty();
  // The test is case-sensitive, while the duplicate check and old-name clean-up below ignore case.
  // Renaming "anna" to "Anna" therefore skips the duplicate check and moves the directory, but it
  // neither deletes the old record nor clears the old routing.
  const bool renamed = existing && form.old_name != form.new_name;
  R record;
  R other;
  if (!form.limit_error.empty()) {
    // The page comes back with the limits the account has, not the refused ones.
    if (existing && pradlo::SMSFindUserRecord(store, form.old_name, record)) {
      form.day_limit = record.DailyLimit();
      form.month_limit = record.MonthlyLimit();
    }
    error = form.limit_error;
  } else if ((!existing || !common::EqualsNoCase(form.old_name, form.new_name)) &&
      pradlo::SMSFindUserRecord(store, form.new_name, other)) {
    error = "User Name already defined";
  } else if (existing && !CheckModifyPassword(request.context, request.settings)) {
    replied = true;
  } else {
    // If the old record has vanished, saving starts from an empty record, so a blank password then
    // stays blank.
    if (existing && !pradlo::SMSFindUserRecord(store, form.old_name, record)) record = R();
    // A new account stores the typed password, even when blank.
    const std::string password = form.password.empty() && existing ? record.Password() : form.password;
    const SmsAccountTexts texts{password, form.full_name, form.forced_sender, form.restrict_ip, form.throttle};
    error = CheckAccountTexts(texts);
    if (error.empty()) {
      record.SetText(R::kUserName, R::kPassword, form.new_name);
      SetAccountTexts(record, texts);
      // A limit that is absent keeps whatever the record already holds.
      if (form.day_limit) record.SetU32(R::kDailyLimit, *form.day_limit);
      if (form.month_limit) record.SetU32(R::kMonthlyLimit, *form.month_limit);
      // The record stores a "disabled" flag, so the checkbox value is inverted.
      record.bytes[R::kWebLoginDisabled] = form.web_login ? 0 : 1;
      record.bytes[R::kSmppLogin] = form.smpp_login ? 1 : 0;
      record.bytes[R::kSmtpLogin] = form.smtp_login ? 1 : 0;
      record.bytes[R::kWebMenuRights] = form.rights;
      const char* failed = existing ? "Error modifying user" : "Error adding user";
      // The new name is stored, and the directory moved, before the old
      // name goes: a failed step leaves the account as it was.
      if (!pradlo::SMSAddUser(store, record)) {
        error = failed;
      } else if (renamed && !MoveAccountDirectory(form.old_name, form.new_name)) {
        // Undoes the add, leaving only the old record and its directory.
        pradlo::SMSDeleteUser(store, form.new_name);
        error = failed;
      } else if (renamed && !common::EqualsNoCase(form.old_name, form.new_name) &&
                 !pradlo::SMSDeleteUser(store, form.old_name)) {
        error = failed;
      } else if (!SetInboundRouting(form.new_name, form.recipients) ||
                 (renamed && !common::EqualsNoCase(form.old_name, form.new_name) &&
                  !SetInboundRouting(form.old_name, "")) ||
                 !SetCreditCounter(form.new_name, form.credit) || !ApplyReceiveFlag(record, kTag)) {
        error = failed;
      }
    }
  }
  // Closed on every path after a successful open, including the refusal and limit-error paths.
  pradlo::SMSCloseUserFile(store);
  return error;
}

void DeleteSelectedSMSUsers(AdminRequest& request, uint32_t group_start) {
  pradlo::SmsUserFile* store = pradlo::SMSOpenUserFile(true);
  std::string error = store == nullptr ? "Unable to access user database" : "";
  std::string name;
  // Selected names are read from index 1 until ListValue fails. An unopened store skips the loop
  // and reports the access error.
  for (unsigned k = 1; store != nullptr && request.ListValue("SMSUsersToDelete", k, name); ++k) {
    // Names that are not valid account names are skipped without an error.
    if (!pradlo::IsValidAccountName(name)) continue;
    // A failed delete keeps that account's directory and goes on with the other names. The error
    // text is the same for each failure.
    if (!pradlo::SMSDeleteUser(store, name)) {
      error = "Error deleting user";
      continue;
    }
    DeleteAccountDirectory(name);
  }
  if (store != nullptr) pradlo::SMSCloseUserFile(store);
  DebugLog(kTag, "Deleted users");
  // The list is shown again at the same group, with nothing selected.
  SendSMSUsersPage(request, group_start, "", error);
}

}  // namespace

void SendSMSUsersPage(AdminRequest& request, uint32_t group_start, std::string_view select,
                      std::string_view error) {
  std::vector<std::pair<std::string, std::string>> accounts;
  // If the file cannot be opened, the list is sent empty with the given error.
  pradlo::SmsUserFile* store = pradlo::SMSOpenUserFile(false);
  if (store != nullptr) {
    const uint32_t count = pradlo::SMSGetRecordCount(store);
    R record;
    // Reading stops at the first record that cannot be read, even before count.
    for (uint32_t i = 0; i < count && pradlo::SMSGetUserRecord(store, i, record); ++i) {
      accounts.emplace_back(record.UserName(), record.FullName());
    }
    pradlo::SMSCloseUserFile(store);
  }
  SendAccountListPage(request, kNames,
                      BuildAccountList(accounts, kGroupSize, kGroupsFrom, group_start, select), error);
}

void ProcessAdminRequestPostSMSUsers(AdminRequest& request) {
  DebugLog(kTag, "Debug");
  const uint32_t group_start = FormNumber(request.Value("SMSUserGroup", 20));
  // Buttons are tested in this order and only the first match is handled. Both delete steps need
  // the delete password; a refusal leaves the reply to CheckDeletePassword.
  if (request.Button("ConfirmDeleteSMSUser")) {
    if (CheckDeletePassword(request.context, request.settings)) DeleteSelectedSMSUsers(request, group_start);
  } else if (request.Button("DeleteSMSUser")) {
    if (CheckDeletePassword(request.context, request.settings)) SendAccountDeletePage(request, kNames, group_start, "");
  } else if (request.Button("EditSMSUserCancel")) {
    // Cancel returns to the first group, with the edited account selected.
    SendSMSUsersPage(request, 0, request.Value("OldUserName", kMaxFormField), "");
  } else if (request.Button("SaveSMSUser")) {
    SmsUserForm form = FormFromRequest(request);
    bool replied = false;
    const std::string error = SaveSMSUser(request, form, replied);
    if (replied) return;
    if (!error.empty()) {
      // Cleared so that neither the redisplayed form nor a later save carries the typed password.
      form.password.clear();
      return SendEditSMSUserPage(request, form, error);
    }
    const std::string credits = request.Value("CreditsToAdd", 20);
    // Credits are added only after a successful save with the credit counter enabled. An empty or
    // zero amount goes straight back to the list.
    const int64_t amount = credits.empty() ? 0 : ParseCreditValue(credits);
    if (form.credit && amount != 0) {
      int64_t balance = 0;
      const bool added = AddCredits(form.new_name, amount, "AdjustUserCreditBalance #2", balance);
      // The edit page then shows the saved name and its balance, as an existing account.
      form.old_name = form.new_name;
      form.password.clear();
      return SendEditSMSUserPage(request, form, added ? "Credits Updated" : "Error updating credit balance");
    }
    SendSMSUsersPage(request, 0, form.new_name, "");
  } else if (request.Button("EditSMSUser")) {
    if (!CheckModifyPassword(request.context, request.settings)) return;
    std::string name;
    // Only the first selected account is edited. With none selected, name stays empty and the "not
    // found" message is shown.
    request.ListValue("DefinedSMSUsers", 1, name);
    pradlo::SmsUserFile* store = pradlo::SMSOpenUserFile(false);
    R record;
    const bool found = store != nullptr && pradlo::SMSFindUserRecord(store, name, record);
    if (store != nullptr) pradlo::SMSCloseUserFile(store);
    if (!found) return SendSMSUsersPage(request, group_start, "", "User " + name + " not found");
    SendEditSMSUserPage(request, FormFromRecord(record), "");
  } else if (request.Button("CreateSMSUser")) {
    // A new form enables web login only and has rights 0, shown as the first web option.
    SendEditSMSUserPage(request, SmsUserForm(), "");
  } else {
    SendSMSUsersPage(request, group_start, "", "");
  }
}

}  // namespace gw
