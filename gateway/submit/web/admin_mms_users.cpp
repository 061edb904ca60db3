// The MMS user pages under /ADMIN/USERS: the list (USERS.HTM), the edit
// form (NEWUSER.HTM), the delete confirmation (DELUSER.HTM) and the form
// handler, over quibdll's user and alias store. A user's directory
// (quibdll::GetQuibUserDirectory) goes with the user. Saving changes only
// the page's fields of a stored record; passwords are never shown.
#include "common/queue/quota_files.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/submit/web/admin_pages.h"
#include "gateway/submit/web/admin_sms_accounts.h"
#include "gateway/submit/web/admin_template.h"
#include "gateway/submit/web/web_context.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/account_roads.h"
#include "libs/quibdll/quibdll.h"
#include "platform/thread.h"

namespace gw {
namespace {

// Log tag under which each step of the form handler is written.
constexpr char kTag[] = "ProcessAdminRequestPostUsers";
// Group size and first group are passed, with the requested group start, to BuildAccountList to
// split the user list into pages.
constexpr uint32_t kGroupSize = 10000;
constexpr uint32_t kGroupsFrom = 11000;

using quibdll::MmsUserRecord;

// The page names, markers and list field that the shared list and delete pages fill for MMS users;
// the last entry is the list field that EditUser reads below.
const AccountPageNames kNames{"USERS.HTM", "DELUSER.HTM", "/ADMIN/USERS", "@@UserGroupText@@",
                              "@@UserGroupTop@@", "@@DefinedUsers@@", "@@UsersToDelete@@", "DefinedUsers"};

using quibdll::MmsUserForm;

// Shows the edit form for form with error above it; the day and month defaults are read from
// [QUIB] of the INI on each call, and a non-number there shows as 0 through FormNumber.
void SendEditUserPage(AdminRequest& request, const MmsUserForm& form, std::string_view error) {
  common::MmsUserPage page = quibdll::EditPageOf(form, plat::GetLocalTime().year);
  page.default_day = FormNumber(pradlo::QuibIniGetProfileString("QUIB", "DefaultMsgLimitPerDay"));
  page.default_month = FormNumber(pradlo::QuibIniGetProfileString("QUIB", "DefaultMsgLimitPerMonth"));
  const std::string reply = common::BuildMmsUserEditPage(AdminDirectory(), kNames.post_url, page, error);
  // An empty build means the template could not be used, so the fixed missing-template text is
  // sent instead.
  Reply(request.context, reply.empty() ? std::string(kAdminTemplateMissing) : reply);
}


void DeleteUser(const std::string& number, std::string& error) {
  // Only a Failed outcome records an error; several failures leave the same single message, and
  // the caller's loop keeps deleting the rest.
  if (quibdll::DeleteMmsUser(number) == quibdll::DeleteOutcome::Failed) error = "Error deleting user";
}

}  // namespace

// Sends the user list at group_start with select chosen, built from the store on every call.
void ProcessAdminRequestUsers(AdminRequest& request, uint32_t group_start, std::string_view select,
                              std::string_view error) {
  SendAccountListPage(request, kNames,
                      BuildAccountList(quibdll::ListMmsUsers(), kGroupSize, kGroupsFrom, group_start, select),
                      error);
}

void ProcessAdminRequestPostUsers(AdminRequest& request) {
  DebugLog(kTag, "Debug");
  // The group shown before the post (at most 20 characters), so lists redrawn after a delete or an
  // error stay on it; any text that is not plain decimal gives 0.
  const uint32_t group_start = FormNumber(request.Value("UserGroup", 20));
  if (request.Button("ConfirmDeleteUser")) {
    if (!CheckDeletePassword(request.context, request.settings)) return;
    std::string error, number;
    // Deletes every chosen entry, from the first until ListValue runs out; each entry is cut at "
    // - " to its number.
    for (unsigned k = 1; request.ListValue("UsersToDelete", k, number); ++k) DeleteUser(number, error);
    DebugLog(kTag, "Deleted users");
    ProcessAdminRequestUsers(request, group_start, "", error);
  } else if (request.Button("DeleteUser")) {
    if (CheckDeletePassword(request.context, request.settings)) SendAccountDeletePage(request, kNames, group_start, "");
  } else if (request.Button("EditUserCancel")) {
    // Cancel redraws the list from the first group with the number the form was opened with
    // selected.
    ProcessAdminRequestUsers(request, 0, request.Value("OldPhoneNumber", kMaxFormField), "");
  } else if (request.Button("SaveUser")) {
    MmsUserForm form;
    form.old_number = request.Value("OldPhoneNumber", kMaxFormField);
    form.new_number = request.Value("NewPhoneNumber", kMaxFormField);
    form.alias = request.Value("Alias", kMaxFormField);
    form.password = request.Value("Password", kMaxFormField);
    form.confirm_password = request.Value("ConfirmPassword", kMaxFormField);
    form.full_name = request.Value("FullName", kMaxFormField);
    const common::FormLimits limits = MessageLimitsOfRequest(request);
    form.day_limit = limits.day;
    form.month_limit = limits.month;
    form.limit_error = limits.error;
    bool replied = false;
    quibdll::SaveUserOptions options;
    // The modify check runs only if SaveMmsUser calls it; when that check has answered the request
    // itself, replied comes back true and nothing more is sent.
    options.modify_allowed = [&] { return CheckModifyPassword(request.context, request.settings); };
    const std::string error = quibdll::SaveMmsUser(form, options, replied);
    if (replied) return;
    // A refused save shows the form again with what was typed and the reason.
    if (!error.empty()) return SendEditUserPage(request, form, error);
    // A stored user is shown in the list under its new number.
    ProcessAdminRequestUsers(request, 0, form.new_number, "");
  } else if (request.Button("EditUser")) {
    if (!CheckModifyPassword(request.context, request.settings)) return;
    std::string number;
    // Only the first chosen entry is edited; with none, number stays empty for the lookup.
    request.ListValue("DefinedUsers", 1, number);
    MmsUserRecord record;
    const std::string error = quibdll::FindMmsUserToEdit(number, false, record);
    if (!error.empty()) return ProcessAdminRequestUsers(request, group_start, "", error);
    SendEditUserPage(request, quibdll::FormOfRecord(record), "");
  } else if (request.Button("FindUser")) {
    const std::string text = request.Value("FindUserText", kMaxFormField);
    MmsUserRecord record;
    // The typed text is looked up with true, the list choice above with false; an error from
    // either goes back to the list.
    const std::string error = quibdll::FindMmsUserToEdit(text, true, record);
    if (!error.empty()) return ProcessAdminRequestUsers(request, group_start, "", error);
    SendEditUserPage(request, quibdll::FormOfRecord(record), "");
  } else if (request.Button("CreateUser")) {
    // A new user starts from an empty form.
    SendEditUserPage(request, MmsUserForm(), "");
  } else {
    ProcessAdminRequestUsers(request, group_start, "", "");
  }
}

}  // namespace gw
