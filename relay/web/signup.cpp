// /SIGNUP: people open an MMS account themselves: number, a code by SMS,
// password and alias, then the user pages. Pages from QUIBSIGNUP/. The
// code SMS is a queue file for the gateway in its queue directory.
//
// The code is four letters computed from the number with a secret made
// once at random and kept in the private data directory, so only the
// holder of the number's SMS knows it; nothing is stored per number on
// disk. Wrong codes are counted per number in memory, and lock the
// number's codes for a while (NumberCodeLock).
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "common/strings/placeholders.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/account_roads.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/web/page_request.h"
#include "relay/web/signup_code.h"
#include "relay/web/web_pages.h"

namespace relay {
namespace {

constexpr char kTag[] = "ProcessSignupRequest";
constexpr char kFolder[] = "QUIBSIGNUP";
// @@SystemTitle@@ is replaced when the page queues the SMS, and @@AUTHCODE@@ later, in
// SendSignUpAuthCode.
constexpr char kDefaultCodeText[] = "Your authorization code for @@SystemTitle@@ sign-up is @@AUTHCODE@@";
constexpr char kBadFormat[] =
    "Invalid format for phone number, please use international format (+CountryCodePhoneNumber).  "
    "Examples:  USA - +12125551210,  UK - +447778001210";
constexpr char kBadCode[] = "Invalid authorisation code.  Please re-enter";

// Carries the visitor's entries from step to step; each page writes them back into its form, since
// nothing is stored between requests.
struct SignupForm {
  std::string number, code, alias, password, full_name;
};

// Reads a POST value capped at kMaxPageField; a missing field gives an empty string.
std::string Field(PageRequest& request, const char* name) {
  std::string value;
  common::ParsePostValue(request.text, name, value, kMaxPageField);
  return value;
}

struct SignupPages {
  PageRequest& request;

  // Each call sends a complete page through request.Reply, so every handler ends right after
  // calling one page function.
  void Page(const char* name, const char* url, const SignupForm& form, std::string_view error,
            bool account_fields) {
    std::set<std::string> shown;
    // The template's "Error" section is shown only when there is a message.
    if (!error.empty()) shown.insert("Error");
    request.Reply(BuildPage(kFolder, name, shown, [&](std::string& line, std::vector<std::string>& out) {
      FillPortalCommon(line, url, error);
      common::FillHtml(line, "@@PhoneNumber@@", form.number);
      // Only the account and success pages receive the code, alias and full name back.
      if (account_fields) {
        common::FillHtml(line, "@@AuthCode@@", form.code);
        common::FillHtml(line, "@@EMailAlias@@", form.alias);
        common::FillHtml(line, "@@FullName@@", form.full_name);
      }
      out.push_back(line);
    }, kFileNotFound));
  }
  void Index(const SignupForm& form, std::string_view error) {
    Page("INDEX.HTM", "/SIGNUP", form, error, false);
  }
  void CodePage(const SignupForm& form, std::string_view error) {
    Page("AUTHCODE.HTM", "/SIGNUP/AUTHCODE", form, error, false);
  }
  void AccountPage(const SignupForm& form, std::string_view error) {
    Page("ACCOUNT.HTM", "/SIGNUP/ACCOUNT", form, error, true);
  }
  void SuccessPage(const SignupForm& form) { Page("SUCCESS.HTM", "/SIGNUP/SUCCESS", form, "", true); }

  // Cancel is an image button, which is why Button also accepts "SignUpCancel.x".
  bool Cancelled() const { return request.Button("SignUpCancel"); }

  // A wrong code counts as a failed login of the number, and five of them
  // lock the number's codes for a while, whatever addresses they come from:
  // guessing one of 65,536 codes takes far longer than a code is worth.
  // The number is the one the form format admits ("+" and digits), so every
  // way of sending it counts for one number.
  enum class CodeCheck { Right, Wrong, Locked };
  // The failure memory is keyed by the number and fed the current monotonic time; the lambda runs
  // only when the number is not locked.
  CodeCheck CheckCode(const SignupForm& form) {
    const std::string client(request.in.client_address);
    uint32_t delay = 0;
    const common::LoginCheck check = common::CheckLockedLogin(
        SignupCodeFailures(), client, form.number, plat::MonotonicSeconds(), NumberCodeLock(),
        [&] { return !form.code.empty() && common::EqualsNoCase(form.code, SignUpAuthCode(form.number)); },
        &delay, nullptr);
    if (check == common::LoginCheck::Granted) return CodeCheck::Right;
    if (check == common::LoginCheck::Refused) {
      DebugLogF(kTag, "Sign-up code for %s from %s not checked - too many wrong codes",
                common::PrintableText(form.number).c_str(), client.c_str());
      return CodeCheck::Locked;
    }
    DebugLogF(kTag, "Wrong sign-up code for %s from %s", common::PrintableText(form.number).c_str(),
              client.c_str());
    // The delay that CheckLockedLogin sets is applied here to this client.
    SignupCodeFailures().HoldWrongAnswer(client, delay, request.in.socket);
    return CodeCheck::Wrong;
  }
  // The code page again when the code is not right; true when it is.
  bool CodeAccepted(const SignupForm& form) {
    // A number in the wrong format is refused before the lock memory is consulted, so it never
    // takes up a place there.
    const CodeCheck check = IsSignupNumber(form.number) ? CheckCode(form) : CodeCheck::Wrong;
    if (check == CodeCheck::Right) return true;
    CodePage(form, check == CodeCheck::Locked ? kCodesLockedError : kBadCode);
    return false;
  }

  void PostNumber() {
    SignupForm form;
    form.number = Field(request, "PhoneNumber");
    if (Cancelled()) {
      const std::string cancel = Field(request, "CancelRedirect");
      // Only a value equal to the configured cancel URL is followed; any other value shows the
      // index page again.
      if (!cancel.empty() && cancel == GetCancelRedirectURL()) return request.Reply(RedirectReply(cancel));
      return Index(form, "");
    }
    if (form.number.empty()) return Index(form, "Please enter your phone number");
    if (!IsSignupNumber(form.number)) return Index(form, kBadFormat);
    quibdll::MmsUserRecord record;
    const quibdll::Lookup answer = quibdll::QuibLookUpUser(form.number, record);
    // When the store cannot be read, the code is not sent, which keeps a registered number from
    // receiving a sign-up code.
    if (answer == quibdll::Lookup::kFailed) return request.Reply(kStoreFailureReply);
    if (answer == quibdll::Lookup::kFound) {
      return Index(form, "Phone number is already registered to this system");
    }
    std::string text = pradlo::QuibIniGetProfileString("QUIB", "SMSAuthCodeTemplate");
    if (text.empty()) text = kDefaultCodeText;
    common::ReplacePlaceholder(text, "@@SystemTitle@@", GetSystemTitle());
    // The return value is not checked, so the code page looks the same whether the SMS was queued
    // or refused by the limits.
    SendSignUpAuthCode(std::string(request.in.client_address), form.number, text);
    CodePage(form, "");
  }

  void PostCode() {
    SignupForm form;
    form.number = Field(request, "PhoneNumber");
    form.code = Field(request, "AuthCode");
    if (Cancelled()) return Index(form, "");
    // An empty code shows this message without calling CodeAccepted, so it is not counted as a
    // wrong code.
    if (form.code.empty()) return CodePage(form, "Please enter your authorisation code");
    if (!CodeAccepted(form)) return;
    AccountPage(form, "");
  }

  // The code is checked again because each step is a separate request: posting straight to this
  // page without it gets no account.
  void PostAccount() {
    SignupForm form;
    form.number = Field(request, "PhoneNumber");
    form.code = Field(request, "AuthCode");
    form.alias = Field(request, "EMailAlias");
    form.full_name = Field(request, "FullName");
    form.password = Field(request, "Password1");
    const std::string confirm = Field(request, "Password2");
    if (Cancelled()) return CodePage(form, "");
    if (!CodeAccepted(form)) return;
    // The two passwords are compared without regard to case.
    if (!common::EqualsNoCase(form.password, confirm)) {
      return AccountPage(form, "Password fields do not match.");
    }
    if (form.password.empty()) return AccountPage(form, "Password is required");
    if (form.alias.empty()) return AccountPage(form, "MMS E-Mail Account name is required");
    if (!quibdll::IsValidMmsUserKey(form.alias)) return AccountPage(form, "Alias is not valid");
    if (form.password.size() > quibdll::MmsUserRecord::kMaxKey) {
      return AccountPage(form, "Password is longer than 50 characters");
    }
    if (form.full_name.size() > quibdll::MmsUserRecord::kMaxFullName) {
      return AccountPage(form, "Full name is longer than 100 characters");
    }
    std::string owner;
    // An alias held by this same number is accepted, so it can be taken again.
    if (quibdll::QuibFindAlias(form.alias, owner) && !common::EqualsNoCase(owner, form.number)) {
      return AccountPage(form, "E-Mail Account " + form.alias + " is already in use");
    }
    quibdll::MmsUserRecord record;
    // Checked again at this last step, in case the number was registered after the first step.
    if (quibdll::QuibFindUserRecord(form.number, record)) {
      return Index(form, "Phone number is already registered to this system");
    }
    quibdll::MmsUserForm user;
    user.new_number = form.number;
    user.alias = form.alias;
    user.password = user.confirm_password = form.password;
    user.full_name = form.full_name;
    user.day_limit = 0;
    user.month_limit = 0;
    bool refused = false;
    // An empty string from SaveMmsUser means the account was saved; any other text is shown on the
    // account page.
    const std::string error = quibdll::SaveMmsUser(user, {}, refused);
    if (!error.empty()) return AccountPage(form, error);
    LogQuibTransaction("MMSCreatedUserAccount", request.in.client_address, "", form.number, "", "", 0);
    SuccessPage(form);
  }

  void RedirectToUserPage() {
    // The location names the account, never its password.
    request.Reply(RedirectReply(kUserPageLocation));
  }
};

}  // namespace

bool IsSignupNumber(std::string_view number) {
  // Accepts "+" followed by digits only, with a first digit other than 0, and no longer than
  // kMaxKey: "+447700900001" passes, "+0447..." and "+" fail.
  if (number.size() < 2 || number.size() > quibdll::MmsUserRecord::kMaxKey || number[0] != '+' ||
      number[1] == '0') {
    return false;
  }
  for (char c : number.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The same number always gives the same code for as long as the secret file stays the same, which
// is why nothing per number needs to be stored.
std::string SignUpAuthCode(std::string_view number) {
  const std::string path = pradlo::GetPrivateDataDirectory() + "SIGNUPCODE.KEY";
  std::string secret;
  // A missing key file, or one shorter than 32 bytes, is replaced with new random bytes.
  if (!plat::ReadWholeFile(path, secret) || secret.size() < 32) {
    unsigned char random[32];
    // Returning an empty code here means no code can match, since CheckCode refuses an empty code.
    if (RAND_bytes(random, sizeof random) != 1) return std::string();
    secret.assign(reinterpret_cast<const char*>(random), sizeof random);
    plat::CreateDirectoryPath(pradlo::GetPrivateDataDirectory());
    // Two first requests at once: the one whose file stays gives the secret.
    if (plat::WritePrivateFileNew(path, secret) != plat::FileError::Ok &&
        (!plat::ReadWholeFile(path, secret) || secret.size() < 32)) {
      return std::string();
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string upper;
  // The number is upper-cased so the code is keyed by the same text AllowPublicSms counts.
  for (char c : number) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(upper.data()), upper.size(), digest, &length);
  // The form of the scrambled text's letters: "A"-"P" then "K"-"Z".
  std::string code;
  // Two digest bytes give four letters: byte 0x3C gives 'A'+3 = 'D' and 'K'+12 = 'W', so there are
  // 16^4 = 65,536 possible codes.
  for (int i = 0; i < 2; ++i) {
    code.push_back(static_cast<char>('A' + (digest[i] >> 4)));
    code.push_back(static_cast<char>('K' + (digest[i] & 15)));
  }
  return code;
}

bool SendSignUpAuthCode(const std::string& client, const std::string& number, const std::string& text) {
  // A template without @@AUTHCODE@@ is refused before the limits are counted, so it uses up no
  // allowance.
  if (common::FindNoCase(text, "@@AUTHCODE@@") == common::kNone) return false;
  if (!AllowPublicSms("sign-up", number, client, kTag)) return false;
  std::string sms = text;
  common::ReplacePlaceholder(sms, "@@AUTHCODE@@", SignUpAuthCode(number));
  std::string queue = pradlo::SMSIniGetProfileString("ORVIK", "QDir");
  if (queue.empty()) queue = pradlo::GetProgramDataDirectory() + "Q/";
  // Adds a trailing "/" to a QDir set without one, before the file is written there.
  if (queue.back() != '/') queue += '/';
  plat::CreateDirectoryPath(queue);
  // WithoutControlChars keeps CR or LF in the template from adding lines to the queue file.
  const std::string data = "[SMS]\r\nSubmittedBy=SYSTEM - MMS SignUpAuth\r\nPhoneNumber=" + number +
                           "\r\nData=" + common::WithoutControlChars(sms) + "\r\n";
  std::string path;
  if (!PublishUniqueFile(queue, "req", data, path)) {
    DebugLogF(kTag, "Unable to create SMS file in %s", queue.c_str());
    return false;
  }
  // Only the file name is logged; with no "/" in the path, npos + 1 wraps to 0 and the whole path
  // is logged.
  const size_t slash = path.rfind('/');
  LogQuibTransaction("MMSSignUpAuth", client, "", number, "", path.substr(slash + 1), 0);
  return true;
}

// PathIs matches whole paths, so the order of the checks does not matter; a GET to any step shows
// the first page, so a visitor always starts with the number.
void ProcessSignupRequest(PrefixRequest& in) {
  PageRequest request(in);
  SignupPages pages{request};
  SignupForm empty;
  if (request.PathIs("/SIGNUP/AUTHCODE")) {
    if (request.post) return pages.PostCode();
    return pages.Index(empty, "");
  }
  if (request.PathIs("/SIGNUP/ACCOUNT")) {
    if (request.post) return pages.PostAccount();
    return pages.Index(empty, "");
  }
  if (request.PathIs("/SIGNUP/SUCCESS")) {
    // A POST from the success page leaves sign-up for the user pages.
    if (request.post) return pages.RedirectToUserPage();
    return pages.Index(empty, "");
  }
  if (request.PathIs("/SIGNUP")) {
    if (request.post) return pages.PostNumber();
    return pages.Index(empty, "");
  }
  // Any other path below /SIGNUP is served as a file from QUIBSIGNUP.
  ServeFolderFile(request, kFolder, "/SIGNUP", kTag);
}

}  // namespace relay
