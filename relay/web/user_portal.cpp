// /USER: the pages of a signed-in MMS user (main page, account edit,
// operator settings with over-the-air sending, manual settings, test SMS
// and test MMS) from QUIBUSER/, and /PASSWORD: the password sent to the
// account's own phone (QUIBSIGNUP/PASSWORD.HTM, PASSWORDSENT.HTM). SMS and
// settings go through the gateway program's web port.
#include "common/strings/placeholders.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/web/login_door.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/account_roads.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/transaction_log.h"
#include "relay/notify/gateway_sms.h"
#include "relay/web/page_request.h"
#include "relay/web/web_pages.h"

namespace relay {
namespace {

// Log tag that every gateway request, sign-in check and log line of these pages passes along.
constexpr char kTag[] = "ProcessSignupRequest";  // the user pages log as the sign-up pages do
constexpr char kFolder[] = "QUIBUSER";
// Error shown on the main page or the password page whenever SendTextSMS reports failure.
constexpr char kNoGateway[] = "Internal Error - Unable to connect to SMS Gateway to send message";
// SendOta cuts the query string to this many bytes before splitting it into pairs. A pair cut
// short at the limit is still forwarded if it passes the pair checks.
constexpr size_t kMaxOtaQuery = 4096;

// A request to the gateway that counts as done only with a 2xx answer.
bool SendGatewayRequest(std::string_view query) {
  // The query gets a leading "/", so "?PhoneNumber=..." is requested as "/?PhoneNumber=...". No
  // answer, or any status outside 200-299 (a 302 or a 500, say), counts as failure.
  const GatewayAnswer answer = RequestGateway("/" + std::string(query), kTag);
  return answer.answered && answer.status >= 200 && answer.status < 300;
}

// One Operators.ini section. Keys stay in file order, so EmitBlock lists OTA rows in that order.
// Get matches key names in any case, returns the first match, and returns def when no key matches.
struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
  std::string Get(std::string_view key, std::string_view def = "") const {
    for (const auto& [k, v] : keys) {
      if (common::EqualsNoCase(k, key)) return v;
    }
    return std::string(def);
  }
};

// The sections of Operators.ini that apply to number, in file order.
std::vector<Section> OperatorSections(std::string_view number) {
  const std::string path = pradlo::GetRealProgramDirectory() + "QUIBUSER/Operators.ini";
  std::vector<Section> out;
  for (const std::string& name : pradlo::IniGetSectionNames(path)) {
    // The prefix is the section name up to its first '-', with trailing blanks and control bytes
    // cut. "+4473 - Operator" gives "+4473", which is then matched in any case against the start
    // of the number. A name without '-' is used whole.
    std::string prefix = name.substr(0, name.find('-'));
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) <= 32) prefix.pop_back();
    if (!common::StartsWithNoCase(number, prefix)) continue;
    out.push_back(Section{name, pradlo::IniGetSection(path, name)});
  }
  return out;
}

std::string Url(std::string_view value) { return common::UrlEscapeValue(value); }

// Built per request with an empty record. SignIn fills record and user_name before any page method
// runs, and every page reads them.
struct UserPages {
  PageRequest& request;
  quibdll::MmsUserRecord record;
  std::string user_name;  // the alias, or the name typed when it was the alias

  void Send(std::string reply) { request.Reply(reply); }

  // Each value goes in twice: HTML-escaped for text and URL-escaped for links.
  void FillUser(std::string& line) {
    common::FillHtml(line, "@@UserName@@", user_name);
    common::FillHtml(line, "@@PhoneNumber@@", record.PhoneNumber());
    common::ReplacePlaceholderUrl(line, "@@UserNameURL@@", user_name);
    common::ReplacePlaceholderUrl(line, "@@PhoneNumberURL@@", record.PhoneNumber());
  }

  // The template's "Error" block is shown only when error is not empty. The full name falls back
  // to the sign-in name when the record has none.
  void MainPage(std::string_view error) {
    std::set<std::string> shown;
    if (!error.empty()) shown.insert("Error");
    const std::string full = record.FullName().empty() ? user_name : record.FullName();
    Send(BuildPage(kFolder, "INDEX.HTM", shown, [&](std::string& line, std::vector<std::string>& out) {
      FillPortalCommon(line, "/USER", error);
      FillUser(line);
      common::FillHtml(line, "@@FullName@@", full);
      common::FillHtml(line, "@@TestMMSURL@@", GetTestMMSURL());
      out.push_back(line);
    }, kFileNotFound));
  }

  // Fills from the form, not the record, so a refused save shows again what was typed. A missing
  // template answers kNotFound, where the other pages answer kFileNotFound.
  void EditPage(const quibdll::MmsUserForm& form, std::string_view error) {
    std::set<std::string> shown;
    if (!error.empty()) shown.insert("Error");
    Send(BuildPage(kFolder, "EDITACCOUNT.HTM", shown, [&](std::string& line, std::vector<std::string>& out) {
      FillPortalCommon(line, "/USER/EDIT", error);
      common::FillHtml(line, "@@OldPhoneNumber@@", form.old_number);
      common::FillHtml(line, "@@NewPhoneNumber@@", form.new_number);
      common::FillHtml(line, "@@Alias@@", form.alias);
      common::FillHtml(line, "@@FullName@@", form.full_name);
      out.push_back(line);
    }, kNotFound));
  }

  // PHONESETTINGS.HTM (manual false) or PHONESETTINGSMANUAL.HTM.
  void SettingsPage(bool manual, std::string_view error) {
    std::vector<Section> sections = OperatorSections(record.PhoneNumber());
    if (manual) {
      // The manual page keeps only sections whose OTA_BEARER is GPRS in any case. A section with
      // no OTA_BEARER key counts as GPRS.
      std::erase_if(sections, [](const Section& s) { return !common::EqualsNoCase(s.Get("OTA_BEARER", "GPRS"), "GPRS"); });
    }
    std::set<std::string> shown;
    if (!error.empty()) shown.insert("Error");
    // State kept across calls of the line callback. Lines between @@BeginOperatorList@@ and
    // @@EndOperatorList@@ are collected instead of output. At the end line they are put out once
    // per matching section. Neither marker line is output, and if the end marker never comes, the
    // collected lines are dropped.
    bool in_block = false;
    std::vector<std::string> block;
    Send(BuildPage(kFolder, manual ? "PHONESETTINGSMANUAL.HTM" : "PHONESETTINGS.HTM", shown,
                   [&](std::string& line, std::vector<std::string>& out) {
      if (common::FindNoCase(line, "@@BeginOperatorList@@") != common::kNone) {
        in_block = true;
        block.clear();
        return;
      }
      if (in_block && common::FindNoCase(line, "@@EndOperatorList@@") == common::kNone) {
        block.push_back(line);
        return;
      }
      if (in_block) {
        in_block = false;
        for (const Section& section : sections) EmitBlock(section, block, manual, out);
        return;
      }
      FillPortalCommon(line, "/USER/PHONE", error);
      FillUser(line);
      out.push_back(line);
    }, kFileNotFound));
  }

  void EmitBlock(const Section& section, const std::vector<std::string>& block, bool manual,
                 std::vector<std::string>& out) {
    // The line is copied for each section, so every section starts from the unfilled template
    // line.
    for (std::string line : block) {
      if (manual) {
        common::FillHtml(line, "@@OperatorCountry@@", section.Get("Country"));
        common::FillHtml(line, "@@OperatorName@@", section.Get("Operator"));
        // In manual mode, missing APN, user name and password show as "(blank)"; a missing proxy
        // shows as empty.
        common::FillHtml(line, "@@OperatorAPN@@", section.Get("OTA_GPRS_ACCESSPOINTNAME", "(blank)"));
        common::FillHtml(line, "@@OperatorUserName@@", section.Get("OTA_PPP_AUTHNAME", "(blank)"));
        common::FillHtml(line, "@@OperatorPassword@@", section.Get("OTA_PPP_AUTHSECRET", "(blank)"));
        common::FillHtml(line, "@@OperatorWAPGW@@", section.Get("OTA_PROXY"));
        out.push_back(line);
        continue;
      }
      FillPortalCommon(line, "/USER/PHONE", "");
      FillUser(line);
      common::FillHtml(line, "@@OperatorCountry@@", section.Get("Country"));
      common::FillHtml(line, "@@OperatorName@@", section.Get("Operator"));
      // A line holding either include marker is repeated once per key of the section. Visible
      // lines take the keys whose value starts with "@@", hidden lines the others. A line holding
      // both markers is treated as visible.
      const bool hidden = common::FindNoCase(line, "@@IncludeOTAHidden@@") != common::kNone;
      const bool visible = common::FindNoCase(line, "@@IncludeOTAVisible@@") != common::kNone;
      if (!hidden && !visible) {
        out.push_back(line);
        continue;
      }
      for (const auto& [key, value] : section.keys) {
        const bool marked = value.rfind("@@", 0) == 0;
        if (marked != visible) continue;
        std::string copy = line;
        common::ReplacePlaceholder(copy, visible ? "@@IncludeOTAVisible@@" : "@@IncludeOTAHidden@@", "");
        std::string shown_value = value;
        if (marked) {
          // The shown value is the text between the leading "@@" and the next "@@":
          // "@@internet@@x" shows "internet". With no closing "@@", all of the value after the
          // first two bytes is shown.
          shown_value = value.substr(2);
          shown_value = shown_value.substr(0, shown_value.find("@@"));
        }
        common::FillHtml(copy, "@@OTANAME@@", key);
        common::FillHtml(copy, "@@OTAVALUE@@", shown_value);
        out.push_back(std::move(copy));
      }
    }
  }

  // The settings form's query goes to the gateway with only its "OTA..."
  // parameters and the user's own number.
  void SendOta() {
    const size_t mark = request.path.find('?');
    // With no query string, the plain settings page is shown and nothing is sent.
    if (mark == std::string::npos) return SettingsPage(false, "");
    std::string_view query = std::string_view(request.path).substr(mark + 1);
    if (query.size() > kMaxOtaQuery) query = query.substr(0, kMaxOtaQuery);
    // The record's own number always leads. Any PhoneNumber in the form is dropped, because only
    // names starting with "OTA" are kept.
    std::string forwarded = "?PhoneNumber=" + Url(record.PhoneNumber());
    while (!query.empty()) {
      const size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      const std::string_view name = pair.substr(0, pair.find('='));
      // The name check ignores case, so "ota_x=1" is kept. Empty pairs, as from "&&", have an
      // empty name and are skipped.
      if (!common::StartsWithNoCase(name, "OTA")) continue;
      bool plain = true;
      for (char c : pair) plain = plain && static_cast<unsigned char>(c) > 32 && c != '?' && c != '#';
      if (plain) forwarded += "&" + std::string(pair);
    }
    if (!SendGatewayRequest(forwarded)) {
      return SettingsPage(false, "Internal Error - Unable to connect to SMS Gateway to send settings");
    }
    Send(BuildPage(kFolder, "PHONESETTINGSOTA.HTM", {}, [&](std::string& line, std::vector<std::string>& out) {
      FillPortalCommon(line, "/USER/PHONE", "");
      out.push_back(line);
    }, kFileNotFound));
  }

  void TestSms() {
    // The main page shows "Duplicate request ignored" when RememberLastNumber refuses. After a
    // failed send, the remembered number is reset to an empty one.
    if (!RememberLastNumber("test SMS", record.PhoneNumber())) return MainPage("Duplicate request ignored");
    // Read with a limit of 160. An empty value gives the default greeting with the sign-in name.
    std::string text = request.Value("TestSMS", 160);
    if (text.empty()) text = "Hello " + user_name + ", this is a test message.";
    if (!SendTextSMS("", record.PhoneNumber(), text)) {
      RememberLastNumber("test SMS", "");
      return MainPage(kNoGateway);
    }
    // Logged only after the gateway accepted the SMS.
    LogQuibTransaction("MMSTestSMS", request.in.client_address, "", record.PhoneNumber(), "", "", 0);
    MainPage("SMS Message Submitted");
  }

  void TestMms() {
    if (!RememberLastNumber("test MMS", record.PhoneNumber())) return MainPage("Duplicate request ignored");
    // The address comes from the setting, never from the form.
    const std::string url = GetTestMMSURL();
    if (url.empty()) return MainPage("Internal Error - MMSURL not configured");
    // Both values are URL-escaped. Failure resets the remembered number, as for the test SMS.
    if (!SendGatewayRequest("?PhoneNumber=" + Url(record.PhoneNumber()) + "&MMSURL=" + Url(url))) {
      RememberLastNumber("test MMS", "");
      return MainPage("Internal Error - Unable to connect to SMS Gateway to send MMS message");
    }
    LogQuibTransaction("MMSTestMMS", request.in.client_address, "", record.PhoneNumber(), "", "", 0);
    MainPage("MMS Message Submitted");
  }

  void PostIndex() {
    // The user leaves for the cancel address only when it equals the configured cancel URL
    // exactly. Any other value, or none, shows the main page again.
    if (request.Button("UserExit")) {
      const std::string cancel = request.Value("CancelRedirect");
      if (!cancel.empty() && cancel == GetCancelRedirectURL()) return Send(RedirectReply(cancel));
      return MainPage("");
    }
    const std::string option = request.Value("UserOption");
    // Options are matched in any case. An unknown or missing option shows the main page.
    if (common::EqualsNoCase(option, "UserEdit")) {
      quibdll::MmsUserForm form;
      // The edit form starts from the stored record, with the old and new number both set to the
      // current one.
      form.old_number = form.new_number = record.PhoneNumber();
      form.alias = record.Alias();
      form.full_name = record.FullName();
      return EditPage(form, "");
    }
    if (common::EqualsNoCase(option, "UserPhone")) return SettingsPage(false, "");
    if (common::EqualsNoCase(option, "UserTestSMS")) return TestSms();
    if (common::EqualsNoCase(option, "UserTestMMS")) return TestMms();
    MainPage("");
  }

  void PostEdit() {
    // Nothing is saved unless SaveUser was pressed and EditUserCancel was not. A bare POST shows
    // the main page.
    if (request.Button("EditUserCancel") || !request.Button("SaveUser")) return MainPage("");
    quibdll::MmsUserForm form;
    // Only the signed-in account changes, whatever the form names.
    form.old_number = record.PhoneNumber();
    form.new_number = request.Value("NewPhoneNumber");
    form.alias = request.Value("Alias");
    form.password = request.Value("Password");
    form.confirm_password = request.Value("ConfirmPassword");
    form.full_name = request.Value("FullName");
    quibdll::SaveUserOptions options;
    // Saves with remove_old_directory off, whatever number the form now carries.
    options.remove_old_directory = false;
    bool refused = false;
    const std::string error = quibdll::SaveMmsUser(form, options, refused);
    // Any error from SaveMmsUser shows the edit form again with the typed values. Success
    // redirects to the user page, so a reload does not post again.
    if (!error.empty()) return EditPage(form, error);
    Send(RedirectReply(kUserPageLocation));
  }
};

// The signed-in user: the Basic name as a number, else as an alias; the
// password must equal the stored one (not empty, not the marker of phone
// accounts), through the failed-login memory.
bool SignIn(PageRequest& request, UserPages& pages) {
  const std::string client(request.in.client_address);
  quibdll::MmsUserRecord record;
  // An empty name, or one IsValidMmsUserKey rejects, is treated as not found without any lookup.
  // It still goes through the login door below.
  const quibdll::Lookup answer = !request.user.empty() && quibdll::IsValidMmsUserKey(request.user)
                                     ? quibdll::QuibLookUpUserOrAlias(request.user, record)
                                     : quibdll::Lookup::kNotFound;
  if (answer == quibdll::Lookup::kFailed) {
    // Neither a wrong password nor a right one: nothing is counted.
    DebugLogF(kTag, "MMS user store failure looking up %s for a login from %s",
              common::PrintableText(request.user).c_str(), client.c_str());
    request.Reply(kStoreFailureReply);
    return false;
  }
  const bool found = answer == quibdll::Lookup::kFound;
  // A user's number and alias are one name to the brake: guesses cannot
  // take turns of their own by naming the account both ways.
  const std::string account = found ? record.PhoneNumber() : request.user;
  common::LoginDoor door{UserLoginFailures(), kTag, "user ", false, client, request.in.socket};
  const common::LoginCheck check =
      common::CheckDoorLogin(door, account, request.user.empty() && request.password.empty(), [&] {
        // The stored password is compared ignoring case. An empty stored password, or the
        // "**PhoneAccounts**" marker, never matches anything typed.
        const std::string stored = record.Password();
        return found && !stored.empty() && stored != "**PhoneAccounts**" &&
               common::EqualsNoCase(stored, request.password);
      });
  if (check == common::LoginCheck::Granted) {
    pages.record = record;
    // Signed in by number, the page shows the alias. Signed in by alias, it shows the name as
    // typed.
    pages.user_name = common::EqualsNoCase(request.user, record.PhoneNumber()) ? record.Alias() : request.user;
    return true;
  }
  // Busy gets the same reply as a store failure, not a 401.
  if (check == common::LoginCheck::Busy) {
    request.Reply(kStoreFailureReply);
    return false;
  }
  // Every other result asks for Basic credentials again and links to the password page.
  request.Reply(
      "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"QUIB User Settings\"\r\n"
      "Content-Type: text/html\r\n\r\n<HTML><BODY>\r\n"
      "Forgot your password?  Click <a href=\"/password\">here</a>.\r\n</BODY></HTML>\r\n");
  return false;
}

}  // namespace

void ProcessUserRequest(PrefixRequest& in) {
  PageRequest request(in);
  // Cross-site requests are refused before any sign-in, so they are never counted at the login
  // door.
  if (common::IsCrossSiteRequest(request.text)) {
    DebugLogF(kTag, "Cross-site request refused from %s", std::string(in.client_address).c_str());
    request.Reply("HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n"
                  "<HTML><BODY>ERROR:  Cross-site request refused.</BODY></HTML>\r\n");
    return;
  }
  UserPages pages{request, {}, {}};
  if (!SignIn(request, pages)) return;
  // Tested as a prefix and before the exact paths, because the settings form submits to
  // /USER/PHONE/OTA with a query string appended.
  if (common::StartsWithNoCase(request.path, "/USER/PHONE/OTA")) return pages.SendOta();
  // A GET of /USER/EDIT shows the main page. The edit form itself is reached through the UserEdit
  // option of PostIndex.
  if (request.PathIs("/USER/EDIT")) return request.post ? pages.PostEdit() : pages.MainPage("");
  if (request.PathIs("/USER/PHONE/MANUAL")) return pages.SettingsPage(true, "");
  if (request.PathIs("/USER/PHONE")) {
    if (request.post && request.Button("UserPhoneExit")) return pages.MainPage("");
    return pages.SettingsPage(false, "");
  }
  if (request.PathIs("/USER")) return request.post ? pages.PostIndex() : pages.MainPage("");
  // Any other path is served as a file from QUIBUSER, but only after sign-in.
  ServeFolderFile(request, kFolder, "/USER", kTag);
}

void ProcessPasswordRequest(PrefixRequest& in) {
  PageRequest request(in);
  // Needs no sign-in. The password only ever goes by SMS to the number stored for the account,
  // never onto the page.
  const std::string number = request.Value("PhoneNumber");
  auto page = [&](const char* name, std::string_view error) {
    std::set<std::string> shown;
    if (!error.empty()) shown.insert("Error");
    request.Reply(BuildPage("QUIBSIGNUP", name, shown, [&](std::string& line, std::vector<std::string>& out) {
      FillPortalCommon(line, "/PASSWORD", error);
      common::FillHtml(line, "@@PhoneNumber@@", number);
      out.push_back(line);
    }, kFileNotFound));
  };
  if (request.post && request.Button("RecoverPassword") && !number.empty()) {
    quibdll::MmsUserRecord record;
    const quibdll::Lookup answer =
        quibdll::IsValidMmsUserKey(number) ? quibdll::QuibLookUpUser(number, record) : quibdll::Lookup::kNotFound;
    if (answer == quibdll::Lookup::kFailed) return request.Reply(kStoreFailureReply);
    if (answer == quibdll::Lookup::kNotFound) return page("PASSWORD.HTM", "Phone number not defined to system");
    // The public SMS limit is checked before any message is built. A refusal shows "Duplicate
    // request ignored".
    if (!AllowPublicSms("password", record.PhoneNumber(), in.client_address, "ProcessPasswordRequest")) {
      return page("PASSWORD.HTM", "Duplicate request ignored");
    }
    // The configured SMSPasswordTemplate wins. When it is empty, the built-in text is used, and
    // the alias goes in as the user name.
    std::string text = pradlo::QuibIniGetProfileString("QUIB", "SMSPasswordTemplate");
    if (text.empty()) text = "@@SystemTitle@@ Login -- Username: @@UserName@@  Password: @@Password@@";
    common::ReplacePlaceholder(text, "@@SystemTitle@@", GetSystemTitle());
    common::ReplacePlaceholder(text, "@@UserName@@", record.Alias());
    common::ReplacePlaceholder(text, "@@Password@@", record.Password());
    if (!SendTextSMS("", record.PhoneNumber(), text)) {
      return page("PASSWORD.HTM", kNoGateway);
    }
    return page("PASSWORDSENT.HTM", "");
  }
  // Cancel leaves only for the configured cancel URL. Otherwise the empty password form is shown.
  if (request.post && request.Button("RecoverPasswordCancel")) {
    const std::string cancel = request.Value("CancelRedirect");
    if (!cancel.empty() && cancel == GetCancelRedirectURL()) return request.Reply(RedirectReply(cancel));
  }
  page("PASSWORD.HTM", "");
}

}  // namespace relay
