// The provisioning interface /PROVISION: plain-text requests that add,
// change and remove SMS accounts (USERS.DAT through pradlo, their routing
// entries, credit counters and directories), MMS users (quibdll) and SDK
// link entries ([SDKLink] of ORVIK.INI). Every answer is "OK" with an
// optional information line, or "ERROR" with the reason; only the access
// checks answer 403 or 401.
//
// The request's "Password" is the account's password only when the
// administrator logged in with Basic authorisation; with credentials given
// as parameters it is the administrator's own and is never stored.
#include <optional>

#include "common/files/directory_tree.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "gateway/accounts/quotas.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/receive_flags.h"
#include "gateway/submit/web/admin_pages.h"
#include "gateway/submit/web/admin_sms_accounts.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/account_roads.h"
#include "libs/quibdll/quibdll.h"
#include "platform/socket.h"

namespace gw {
namespace {

// Log tag for the provisioning interface and its access checks.
constexpr char kTag[] = "ProcessAdminActionRequest";
// Longest value taken for most parameters; Params::Get reads at most this many bytes unless a
// caller gives its own limit.
constexpr size_t kMaxParameter = 100;
// Longest value read for flags, limits and credit amounts.
constexpr size_t kMaxFlag = 20;

// Result of one provisioning request: ok selects the OK or ERROR body, and line becomes its second
// line.
struct Outcome {
  bool ok = true;
  std::string line;  // information or error line; may be empty
};

Outcome Ok(std::string line = {}) { return {true, std::move(line)}; }
Outcome Error(std::string line) { return {false, std::move(line)}; }

// Builds the whole text answer: the status lines quibdll gives for the outcome, plain-text and
// no-cache headers, then "OK" or "ERROR" and the line when there is one. Example: Error("Missing
// PhoneNumber in request") gives a body of ERROR followed by that line.
std::string ProvisionReply(const Outcome& outcome) {
  std::string reply = quibdll::ProvisionStatusLines(outcome.ok, outcome.line) + "Content-Type: text/plain\r\n";
  reply.append(kNoCacheLines);
  reply.append("\r\n\r\n");
  reply.append(outcome.ok ? "OK\r\n" : "ERROR\r\n");
  if (!outcome.line.empty()) reply.append(outcome.line + "\r\n");
  return reply;
}

// The parameters of one provisioning request.
class Params {
 public:
  // password_is_accounts is true only when the administrator used Basic authorisation, and only
  // then does Password() return the request's value.
  Params(const RequestParameters& parameters, bool password_is_accounts)
      : parameters_(parameters), password_is_accounts_(password_is_accounts) {}

  // nullopt tells an absent parameter from an empty one; FillSmsRecord and the MMS path use this
  // to leave fields the request does not give.
  std::optional<std::string> Get(std::string_view name, size_t max = kMaxParameter) const {
    std::string value;
    if (!parameters_.Get(name, value, max)) return std::nullopt;
    return value;
  }
  std::string Text(std::string_view name, size_t max = kMaxParameter) const {
    return Get(name, max).value_or(std::string());
  }
  // nullopt when absent, else whether common::IsTrueValue accepts the text, so a value that is
  // present but not recognised counts as false.
  std::optional<bool> Flag(std::string_view name) const {
    const auto value = Get(name, kMaxFlag);
    if (!value) return std::nullopt;
    return common::IsTrueValue(*value);
  }
  // The account's password, when this request may give one.
  std::optional<std::string> Password() const {
    // With credentials given as parameters, the Password parameter is the administrator's, so it
    // is never taken as the account's.
    if (!password_is_accounts_) return std::nullopt;
    return Get("Password");
  }
  // Name wins; UserName is used only when Name is absent or empty.
  std::string Name() const {
    std::string name = Text("Name");
    return name.empty() ? Text("UserName") : name;
  }

 private:
  const RequestParameters& parameters_;
  bool password_is_accounts_;
};

// Maps a WebOptions name, in any case, to the rights byte stored in the record; any other text,
// empty included, gives 0.
uint8_t WebOptionsCode(std::string_view text) {
  if (common::EqualsNoCase(text, "Advanced") || common::EqualsNoCase(text, "All")) return 176;
  if (common::EqualsNoCase(text, "TextOnly") || common::EqualsNoCase(text, "Text")) return 177;
  if (common::EqualsNoCase(text, "SMSMMS")) return 178;
  if (common::EqualsNoCase(text, "SMSWAPMM")) return 179;
  if (common::EqualsNoCase(text, "SMSMMSWAPMM")) return 180;
  return 0;
}

// ---- SDK link -------------------------------------------------------------

bool IsSdkPhoneNumber(std::string_view number) {
  // One leading + is allowed; the rest must be 1 to 50 decimal digits, so "+" alone or "+12-34" is
  // refused.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.size() > 50) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "a.b.c.d:port" with a valid address and a port of 1 to 65535.
bool IsSdkAddress(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  uint32_t address = 0;
  if (!common::ParseDottedQuad(text.substr(0, colon), &address)) return false;
  const std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Add and Modify both write the [SDKLink] key for PhoneNumber in ORVIK.INI and Delete removes it;
// everything is refused unless SDKLinkEnabled under [ORVIK] is true.
Outcome ProvisionSdkLink(WebContext& context, const Params& params) {
  if (!common::IsTrueValue(pradlo::SMSIniGetProfileString("ORVIK", "SDKLinkEnabled"))) {
    return Error("SDKLink not enabled.  Add SDKLinkEnabled=Yes under [ORVIK] header of ORVIK.INI");
  }
  const std::string action = params.Text("Action");
  const std::string number = params.Text("PhoneNumber");
  const bool add = common::EqualsNoCase(action, "Add") || common::EqualsNoCase(action, "Modify");
  if (!add && !common::EqualsNoCase(action, "Delete")) {
    return Error("Unsupported request (invalid or missing Action)");
  }
  if (number.empty()) return Error("Missing PhoneNumber in request");
  if (!IsSdkPhoneNumber(number)) return Error("Invalid PhoneNumber " + number);
  // Delete only removes the key; a failed INI write is its only error.
  if (!add) {
    if (!pradlo::IniDeleteKey(pradlo::SMSIniFilename(), "SDKLink", number)) {
      return Error("Error writing ORVIK.INI");
    }
    return Ok();
  }
  std::string address = params.Text("IPAddress", 99);
  std::string port = params.Text("IPPort", 49);
  // Without IPAddress the caller's own address is used, and when IPPort is also missing, the port
  // it connects from, read from the socket.
  if (address.empty()) {
    address = context.peer;
    uint32_t peer = 0;
    uint16_t peer_port = 0;
    if (port.empty() && plat::PeerAddress(context.socket, &peer, &peer_port)) {
      port = std::to_string(peer_port);
    }
  }
  if (!port.empty() && address.find(':') == std::string::npos) address += ":" + port;
  // An address with no port and no IPPort is refused here, before its format is checked.
  if (address.find(':') == std::string::npos) return Error("Missing IP Port number (IPPort) in request");
  if (!IsSdkAddress(address)) return Error("Invalid IP address " + address);
  if (!pradlo::IniWriteString(pradlo::SMSIniFilename(), "SDKLink", number, address)) {
    return Error("Error writing ORVIK.INI");
  }
  return Ok();
}

// ---- SMS accounts -----------------------------------------------------------

// Applies the record's fields that the request gives (all of them on Add).
Outcome FillSmsRecord(const Params& params, bool add, pradlo::SmsAccountRecord& record) {
  using R = pradlo::SmsAccountRecord;
  // Texts longer than their fields are taken whole, so that they are
  // refused instead of cut.
  const std::string password = params.Password().value_or(record.Password());
  // Each text falls back to the record's current value, so on Modify absent parameters keep what
  // is stored, and on Add they take the fresh record's values.
  const std::string full_name = params.Get("FullName", kMaxFormField).value_or(record.FullName());
  const std::string forced = params.Get("ForcedSenderAddress", kMaxFormField).value_or(record.ForcedSenders());
  const std::string allowed = params.Get("RestrictIPAddress", kMaxFormField).value_or(record.AllowedAddresses());
  const std::string throttle = params.Get("ThrottleSpeed", kMaxFormField).value_or(record.ThrottleSpeed());
  const SmsAccountTexts texts{password, full_name, forced, allowed, throttle};
  // All five texts are checked before any is stored, so a refused request leaves the record's
  // texts unchanged.
  if (std::string error = CheckAccountTexts(texts); !error.empty()) return Error(error);
  SetAccountTexts(record, texts);

  const auto per_day = params.Get("MessageLimitPerDay", kMaxFlag);
  const auto per_month = params.Get("MessageLimitPerMonth", kMaxFlag);
  // On Modify, a true MessageLimitDefault zeroes both limits; otherwise both limits must be given
  // to change either. Add always sets them, with a missing or non-numeric limit stored as 0.
  if (!add && params.Flag("MessageLimitDefault").value_or(false)) {
    record.SetU32(R::kDailyLimit, 0);
    record.SetU32(R::kMonthlyLimit, 0);
  } else if (add || (per_day && per_month)) {
    record.SetU32(R::kDailyLimit, FormNumber(per_day.value_or("")));
    record.SetU32(R::kMonthlyLimit, FormNumber(per_month.value_or("")));
  }
  // Each flag changes only when given, except on Add, where an absent flag means off; web login is
  // stored as a disabled byte, so its sense is inverted and an absent flag on Add stores 1.
  if (const auto web = params.Flag("EnableWebLogin"); web || add) {
    record.bytes[R::kWebLoginDisabled] = web.value_or(false) ? 0 : 1;
  }
  if (const auto smpp = params.Flag("EnableSmppLogin"); smpp || add) {
    record.bytes[R::kSmppLogin] = smpp.value_or(false) ? 1 : 0;
  }
  if (const auto smtp = params.Flag("EnableSmtpLogin"); smtp || add) {
    record.bytes[R::kSmtpLogin] = smtp.value_or(false) ? 1 : 0;
  }
  // On Add, an absent WebOptions stores the 0 that WebOptionsCode gives for empty text.
  if (const auto options = params.Get("WebOptions", 1023); options || add) {
    record.bytes[R::kWebMenuRights] = WebOptionsCode(options.value_or(""));
  }
  return Ok();
}

// Receive marker, routing entry, credit counter and credits after a
// stored record.
Outcome FinishSmsAccount(const Params& params, const pradlo::SmsAccountRecord& record, bool add,
                         const char* credit_tag) {
  // The name is read back from the stored record, and routing and credits are keyed on it.
  const std::string name = record.UserName();
  // Received messages and receipts find the account by its marker at once,
  // not only after the next start.
  if (!ApplyReceiveFlag(record, kTag)) return Error("Error writing RECV.FLG");
  // The routing entry is replaced only when given (removed when given empty), or on Add, where an
  // absent entry removes any old one; the read limit exceeds kMaxRoutingEntry, so a too-long entry
  // is refused by SetInboundRouting rather than cut.
  if (const auto routing = params.Get("RecipientAddresses", kMaxRoutingEntry + 16); routing || add) {
    if (!SetInboundRouting(name, routing.value_or(""))) return Error("Error writing RecipientAddresses");
  }
  // The credit counter follows the same rule: created or removed when the flag is given, and
  // removed on Add when the flag is absent.
  if (const auto credit = params.Flag("EnableCreditBalance"); credit || add) {
    if (!SetCreditCounter(name, credit.value_or(false))) return Error("Error updating credit balance");
  }
  // CreditsToAdd is turned into thousandths by ParseCreditValue and added, with the counter
  // created when missing.
  const std::string credits = params.Text("CreditsToAdd", kMaxFlag);
  if (!credits.empty()) {
    int64_t balance = 0;
    if (!AddCredits(name, ParseCreditValue(credits), credit_tag, balance)) {
      return Error("Error updating credit balance");
    }
  }
  return Ok();
}

// Handles Type SMS, with the actions Add, Modify, Delete and CreditCheck on USERS.DAT; replied is
// set when a password check has already answered the request.
Outcome ProvisionSms(WebContext& context, const AdminSettings& settings, const Params& params,
                     bool& replied) {
  // Changing or deleting an account asks for the same extra passwords as
  // the account pages and MMS users do.
  const std::string requested = params.Text("AdminAction");
  // These checks run before the store is opened, so a refused request never holds it open.
  if ((common::EqualsNoCase(requested, "Modify") && !CheckModifyPassword(context, settings)) ||
      (common::EqualsNoCase(requested, "Delete") && !CheckDeletePassword(context, settings))) {
    replied = true;
    return Ok();
  }
  // From here every branch falls through to SMSCloseUserFile, so no branch returns early.
  pradlo::SmsUserFile* store = pradlo::SMSOpenUserFile(true);
  if (store == nullptr) return Error("Unable to access user database");
  const std::string name = params.Name();
  const std::string action = params.Text("AdminAction");
  Outcome outcome;
  pradlo::SmsAccountRecord record;
  // When found, the stored account is also read into record.
  const bool exists = !name.empty() && pradlo::SMSFindUserRecord(store, name, record);
  if (name.empty()) {
    outcome = Error("No UserName specified");
  } else if (!pradlo::IsValidAccountName(name)) {
    outcome = Error("UserName " + name + " is not a valid account name");
  } else if (!IsValidRoutingEntry(params.Text("RecipientAddresses", kMaxRoutingEntry + 16))) {
    outcome = Error("RecipientAddresses holds control characters");
  } else if (common::EqualsNoCase(action, "Add")) {
    if (exists) {
      outcome = Error("UserName " + name + " already defined");
    } else {
      // A new record holds only the name, in the bytes before the password field, before the
      // request's fields are applied.
      record = pradlo::SmsAccountRecord();
      record.SetText(0, pradlo::SmsAccountRecord::kPassword, name);
      outcome = FillSmsRecord(params, true, record);
      if (outcome.ok && !pradlo::SMSAddUser(store, record)) outcome = Error("Error adding user");
      if (outcome.ok) outcome = FinishSmsAccount(params, record, true, "AdjustUserCreditBalance #3");
    }
  } else if (common::EqualsNoCase(action, "Modify")) {
    // Modify of an unknown name creates the account, with absent fields left at a fresh record's
    // values.
    if (!exists) {
      record = pradlo::SmsAccountRecord();
      record.SetText(0, pradlo::SmsAccountRecord::kPassword, name);
    }
    outcome = FillSmsRecord(params, false, record);
    // SMSAddUser also stores a modified record; a failed FillSmsRecord skips the write.
    if (outcome.ok && !pradlo::SMSAddUser(store, record)) outcome = Error("Error modifying user");
    const std::string stored = record.UserName();
    if (outcome.ok) outcome = FinishSmsAccount(params, record, false, "AdjustUserCreditBalance #4");
    // A successful Modify reports the balance when the account has a credit counter.
    if (outcome.ok && HasCreditCounter(stored)) {
      outcome.line = "Credits=" + FormatCreditValue(CreditBalance(stored, "AdjustUserCreditBalance #5"));
    }
  } else if (common::EqualsNoCase(action, "Delete")) {
    // Deleting an unknown name answers OK with nothing changed; a deleted account also loses its
    // routing entry and its directory.
    if (exists) {
      const std::string stored = record.UserName();
      if (!pradlo::SMSDeleteUser(store, stored)) {
        outcome = Error("Error deleting user");
      } else {
        if (!SetInboundRouting(stored, "")) outcome = Error("Error writing RecipientAddresses");
        DeleteAccountDirectory(stored);
      }
    }
  } else if (common::EqualsNoCase(action, "CreditCheck")) {
    // Uses the stored spelling of the name when the account exists, else the name as given.
    const std::string stored = exists ? record.UserName() : name;
    outcome = HasCreditCounter(stored)
                  ? Ok("Credits=" + FormatCreditValue(CreditBalance(stored, "AdjustUserCreditBalance #6")))
                  : Ok("Credit Balance not Enabled");
  } else {
    outcome = Error("Unsupported request (invalid or missing AdminAction)");
  }
  pradlo::SMSCloseUserFile(store);
  return outcome;
}

// ---- MMS users --------------------------------------------------------------

Outcome ProvisionMms(WebContext& context, const AdminSettings& settings, const Params& params,
                     bool& replied) {
  // Handles Type MMS: the action is checked first, then the modify or delete password, and
  // quibdll::ProvisionMmsUser does the rest.
  const std::string action = params.Text("AdminAction");
  const bool add = common::EqualsNoCase(action, "Add");
  const bool modify = common::EqualsNoCase(action, "Modify");
  const bool remove = common::EqualsNoCase(action, "Delete");
  if (!add && !modify && !remove) return Error("Unsupported request (invalid or missing AdminAction)");
  if ((modify && !CheckModifyPassword(context, settings)) ||
      (remove && !CheckDeletePassword(context, settings))) {
    replied = true;
    return Ok();
  }
  quibdll::ProvisionFields fields;
  fields.number = params.Text("PhoneNumber");
  fields.alias = params.Text("Name");
  // FullName and Password are left unset when absent, and each limit is set only when given.
  fields.full_name = params.Get("FullName", kMaxFormField);
  fields.password = params.Password();
  if (const auto day = params.Get("MessageLimitPerDay", kMaxFlag)) fields.day_limit = FormNumber(*day);
  if (const auto month = params.Get("MessageLimitPerMonth", kMaxFlag)) fields.month_limit = FormNumber(*month);
  fields.limits_default = params.Flag("MessageLimitDefault").value_or(false);
  const quibdll::ProvisionOutcome outcome = quibdll::ProvisionMmsUser(
      add ? quibdll::ProvisionAction::Add
          : modify ? quibdll::ProvisionAction::Modify : quibdll::ProvisionAction::Delete,
      fields);
  // quibdll's line is passed on only for errors; success answers a plain OK.
  return outcome.ok ? Ok() : Error(outcome.line);
}

}  // namespace

// Entry for /PROVISION: access checks and administrator authentication come first, then Type picks
// the handler, and one text answer is sent unless a check has already replied.
void ProcessAdminActionRequest(WebContext& context) {
  const AdminSettings settings = ReadAdminSettings(pradlo::SMSIniGetSnapshot());
  if (!CheckAdminAccess(context, settings, kTag)) return;
  RequestParameters parameters(context.request);
  std::string type;
  parameters.Get("Type", type, kMaxParameter);
  // SDKLink requests pass the access checks but skip AuthenticateAdmin.
  const bool sdk_link = common::StartsWithNoCase(type, "SDKLink");
  std::string basic_user, basic_password;
  GetBasicAuthorization(context.request, basic_user, basic_password);
  // Any Basic credentials, even a user name alone, make Password the account's.
  const bool basic = !basic_user.empty() || !basic_password.empty();
  if (!sdk_link && !AuthenticateAdmin(context, parameters, settings)) return;
  // The path is logged with its passwords masked.
  DebugLogF(kTag, "Processing request %s", MaskPasswords(GetRequestPath(context.request)).c_str());

  const Params params(parameters, basic);
  bool replied = false;
  Outcome outcome;
  if (sdk_link) {
    outcome = ProvisionSdkLink(context, params);
  } else if (common::StartsWithNoCase(type, "MMS")) {
    outcome = ProvisionMms(context, settings, params, replied);
  } else if (common::StartsWithNoCase(type, "SMS")) {
    outcome = ProvisionSms(context, settings, params, replied);
  } else {
    outcome = Error("Unsupported request (no Type parameter)");
  }
  // A handler whose password check answered has already sent its own reply.
  if (replied) return;
  if (!outcome.ok) DebugLogF(kTag, "ERROR: %s", outcome.line.c_str());
  Reply(context, ProvisionReply(outcome));
}

}  // namespace gw
