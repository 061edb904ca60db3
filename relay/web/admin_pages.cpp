// /ADMIN: the MMS user administration of the relay: the main page
// (INDEX.HTM), the user list in groups of 1000 from 1100 users (USERS.HTM),
// the edit form (NEWUSER.HTM) and the delete confirmation (DELUSER.HTM)
// from QUIBADMIN/, over the one user store (libs/quibdll/account_roads.h).
// Other paths below /ADMIN/ are files of QUIBADMIN/.
#include <cstdlib>
#include <optional>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/web/admin_account_pages.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/account_roads.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/web/page_request.h"
#include "relay/web/web_pages.h"

namespace relay {
namespace {

constexpr char kTag[] = "ProcessAdminRequest";
constexpr char kFolder[] = "QUIBADMIN";
constexpr uint32_t kGroupSize = 1000;
constexpr uint32_t kGroupedFrom = 1100;

const common::AccountPageNames kNames{"USERS.HTM",         "DELUSER.HTM",      "/ADMIN/USERS",
                                      "@@UserGroupText@@", "@@UserGroupTop@@", "@@DefinedUsers@@",
                                      "@@UsersToDelete@@", "DefinedUsers",     "/ADMIN"};

// strtoul stops at the first non-digit, so empty or non-numeric text gives 0, which is the first
// group.
uint32_t Number(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

struct AdminPage {
  PageRequest& request;
  common::AdminSettings settings;

  void Send(const std::string& reply) {
    // An empty page, for instance one whose template could not be built, is answered with
    // kNotFound rather than with an empty reply.
    request.Reply(reply.empty() ? std::string(kNotFound) : reply);
  }

  void IndexPage() {
    Send(BuildPage(kFolder, "INDEX.HTM", {}, [](std::string& line, std::vector<std::string>& out) {
      common::FillHtml(line, "@@PostURL@@", "/ADMIN");
      common::FillHtml(line, "@@QuitURL@@", "/ADMIN");
      out.push_back(line);
    }, kFileNotFound));
  }

  void UsersPage(uint32_t group_start, std::string_view select, std::string_view error) {
    Send(common::BuildAccountListPage(
        PageFolder(kFolder), kNames,
        common::BuildAccountList(quibdll::ListMmsUsers(), kGroupSize, kGroupedFrom, group_start, select),
        error));
  }

  void EditPage(const quibdll::MmsUserForm& form, std::string_view error) {
    common::MmsUserPage page = quibdll::EditPageOf(form, plat::GetLocalTime().year);
    // The default limits are read from the settings each time the form is drawn. A missing setting
    // shows as 0.
    page.default_day = Number(pradlo::QuibIniGetProfileString("QUIB", "DefaultMsgLimitPerDay"));
    page.default_month = Number(pradlo::QuibIniGetProfileString("QUIB", "DefaultMsgLimitPerMonth"));
    Send(common::BuildMmsUserEditPage(PageFolder(kFolder), kNames.post_url, page, error));
  }

  void DeletePage(uint32_t group_start) {
    std::vector<std::string> selected;
    std::string value;
    // List values are numbered from 1, and reading stops at the first index that has no value.
    // Empty entries are skipped.
    for (unsigned k = 1; request.ListValue("DefinedUsers", k, value); ++k) {
      if (!value.empty()) selected.push_back(value);
    }
    Send(common::BuildAccountDeletePage(PageFolder(kFolder), kNames, selected, group_start, ""));
  }

  bool DeleteAllowed() {
    // Deleting and modifying each have their own extra password. When a check fails, the callers
    // stop without sending a page of their own.
    return CheckExtraPassword(request, settings.password_delete, "QUIB Administration Delete User");
  }
  bool ModifyAllowed() {
    return CheckExtraPassword(request, settings.password_modify, "QUIB Administration Modify User");
  }


  void PostIndex() {
    DebugLog("ProcessAdminRequestPostIndex", "Debug");
    if (request.Button("AdminSelectOption")) {
      DebugLogF(kTag, "AdminSelectOption=%s",
                common::PrintableText(request.Value("AdminSelectOption")).c_str());
    }
    const std::string option = request.Value("AdminOption");
    if (request.Has("AdminOption")) DebugLogF(kTag, "AdminOption=%s", common::PrintableText(option).c_str());
    // Only "Users", in any case, leads to the user list. Every other option, or no option at all,
    // shows the main page again.
    if (common::EqualsNoCase(option, "Users")) return UsersPage(0, "", "");
    IndexPage();  // "ChgPass" and the rest
  }

  void PostUsers() {
    DebugLog("ProcessAdminRequestPostUsers", "Debug");
    // The group start is read with a width of 20 and parsed as a number. A missing value gives
    // group 0.
    const uint32_t group_start = Number(request.Value("UserGroup", 20));
    // The buttons are tested in this fixed order, so if a form sends several of them the earliest
    // one in the order decides what happens.
    if (request.Button("ConfirmDeleteUser")) {
      if (!DeleteAllowed()) return;
      std::string error, number;
      for (unsigned k = 1; request.ListValue("UsersToDelete", k, number); ++k) {
        if (number.empty()) continue;
        // Deletion goes on past a failure. The error message is the same however many numbers
        // failed, and the list is still shown afterward.
        if (quibdll::DeleteMmsUser(number) == quibdll::DeleteOutcome::Failed) error = "Error deleting user";
      }
      DebugLog(kTag, "Deleted users");
      return UsersPage(group_start, "", error);
    }
    if (request.Button("DeleteUser")) {
      if (DeleteAllowed()) DeletePage(group_start);
      return;
    }
    // Cancelling returns to the first group with the number that was being edited selected.
    if (request.Button("EditUserCancel")) return UsersPage(0, request.Value("OldPhoneNumber"), "");
    if (request.Button("SaveUser")) {
      quibdll::MmsUserForm form;
      form.old_number = request.Value("OldPhoneNumber");
      form.new_number = request.Value("NewPhoneNumber");
      form.alias = request.Value("Alias");
      form.password = request.Value("Password");
      form.confirm_password = request.Value("ConfirmPassword");
      form.full_name = request.Value("FullName");
      // The default box counts as checked whenever it is sent.
      const auto text = [&](const char* name) {
        // A field that is absent becomes nullopt, which keeps it distinct from a field sent empty.
        return request.Has(name) ? std::optional(request.Value(name, 20)) : std::nullopt;
      };
      const std::optional<std::string> day = text("MessageLimitPerDay"), month = text("MessageLimitPerMonth");
      const common::FormLimits limits = common::MessageLimitsOfForm(
          request.Has("MessageLimitDefault") ? std::optional(true) : std::nullopt, day, month);
      form.day_limit = limits.day;
      form.month_limit = limits.month;
      form.limit_error = limits.error;
      quibdll::SaveUserOptions options;
      // The modify password is checked only if SaveMmsUser asks for it, through this callback, and
      // not before the save starts.
      options.modify_allowed = [&] { return ModifyAllowed(); };
      bool refused = false;
      const std::string error = quibdll::SaveMmsUser(form, options, refused);
      // A refused save returns at once and sends no page here.
      if (refused) return;
      // A failed save shows the form again with the values the user entered and the error message.
      if (!error.empty()) return EditPage(form, error);
      return UsersPage(0, form.new_number, "");
    }
    if (request.Button("EditUser") && request.Has("DefinedUsers")) {
      if (!ModifyAllowed()) return;
      std::string number;
      // Only the first selected user is opened for editing.
      request.ListValue("DefinedUsers", 1, number);
      quibdll::MmsUserRecord record;
      const std::string error = quibdll::FindMmsUserToEdit(number, false, record);
      if (!error.empty()) return UsersPage(group_start, "", error);
      return EditPage(quibdll::FormOfRecord(record), "");
    }
    if (request.Button("FindUser") && request.Has("FindUserText")) {
      const std::string text = request.Value("FindUserText");
      quibdll::MmsUserRecord record;
      const std::string error = quibdll::FindMmsUserToEdit(text, true, record);
      if (!error.empty()) return UsersPage(group_start, "", error);
      return EditPage(quibdll::FormOfRecord(record), "");
    }
    if (request.Button("CreateUser")) return EditPage(quibdll::MmsUserForm(), "");
    // Any other POST, or one that matches no button, shows the list at the group the form named.
    UsersPage(group_start, "", "");
  }
};

}  // namespace

void ProcessAdminRequest(PrefixRequest& in) {
  PageRequest request(in);
  AdminPage page{request, ReadRelayAdminSettings()};
  // When the admin check fails, nothing more is done here.
  if (!CheckAdminRequest(request, page.settings)) return;
  // The users path is tested before "/ADMIN", and any other path is served as a file from
  // QUIBADMIN.
  if (request.PathIs("/ADMIN/USERS")) {
    if (request.post) page.PostUsers();
    else page.UsersPage(0, "", "");
  } else if (request.PathIs("/ADMIN")) {
    if (request.post) page.PostIndex();
    else page.IndexPage();
  } else {
    ServeFolderFile(request, kFolder, "/ADMIN", kTag);
  }
}

}  // namespace relay
