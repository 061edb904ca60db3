// /PROVISION?: provisioning systems add, change and delete MMS user
// accounts with single requests and get plain text back: "OK", or "ERROR"
// and the reason. Guarded as the administration pages are.
#include <cstdlib>
#include <optional>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/web/admin_access.h"
#include "libs/quibdll/account_roads.h"
#include "relay/core/debug_log.h"
#include "relay/net/form_fields.h"
#include "relay/web/page_request.h"
#include "relay/web/web_pages.h"

namespace relay {
namespace {

constexpr char kTag[] = "ProcessProvisionRequest";
// Values are read one longer than the longest the store takes, so an
// over-long value is refused with a message instead of cut.
constexpr size_t kMaxValue = 101;

std::string ProvisionReply(const quibdll::ProvisionOutcome& outcome) {
  std::string reply =
      quibdll::ProvisionStatusLines(outcome.ok, outcome.line) + "Content-Type: text/plain\r\n"
      "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n\r\n";
  reply += outcome.ok ? "OK\r\n" : "ERROR\r\n" + outcome.line + "\r\n";
  return reply;
}

std::optional<std::string> Field(std::string_view request, const char* name, size_t max = kMaxValue) {
  std::string value;
  if (!ParseFormField(request, name, value, max)) return std::nullopt;
  return value;
}

}  // namespace

void ProcessProvisionRequest(PrefixRequest& in) {
  PageRequest request(in);
  const common::AdminSettings settings = ReadRelayAdminSettings();
  if (!CheckAdminRequest(request, settings)) return;
  DebugLogF(kTag, "Processing request %s",
            common::PrintableText(common::MaskPasswords(request.path)).c_str());
  const std::string action = Field(request.text, "AdminAction").value_or("");
  quibdll::ProvisionAction kind;
  if (common::EqualsNoCase(action, "Add")) {
    kind = quibdll::ProvisionAction::Add;
  } else if (common::EqualsNoCase(action, "Modify")) {
    kind = quibdll::ProvisionAction::Modify;
  } else if (common::EqualsNoCase(action, "Delete")) {
    kind = quibdll::ProvisionAction::Delete;
  } else {
    request.Reply(ProvisionReply({false, "Unsupported request"}));
    return;
  }
  quibdll::ProvisionFields fields;
  fields.number = Field(request.text, "PhoneNumber").value_or("");
  fields.alias = Field(request.text, "Name").value_or("");
  fields.password = Field(request.text, "Password");
  fields.full_name = Field(request.text, "FullName");
  const auto day = Field(request.text, "MaxMsgsPerDay", 20);
  const auto month = Field(request.text, "MaxMsgsPerMonth", 20);
  if (day || month) {
    fields.day_limit = static_cast<uint32_t>(std::strtoul(day.value_or("").c_str(), nullptr, 10));
    fields.month_limit = static_cast<uint32_t>(std::strtoul(month.value_or("").c_str(), nullptr, 10));
  }
  if (kind == quibdll::ProvisionAction::Add) {
    // A new account is built from zero: what the request leaves out is empty.
    if (!fields.password) fields.password = "";
    if (!fields.full_name) fields.full_name = "";
  }
  if (kind == quibdll::ProvisionAction::Modify && !fields.number.empty() &&
      !CheckExtraPassword(request, settings.password_modify, "QUIB Administration Modify User")) {
    return;
  }
  if (kind == quibdll::ProvisionAction::Delete &&
      !CheckExtraPassword(request, settings.password_delete, "QUIB Administration Delete User")) {
    return;
  }
  const quibdll::ProvisionOutcome outcome = quibdll::ProvisionMmsUser(kind, fields);
  if (!outcome.ok) DebugLogF(kTag, "ERROR: %s", common::PrintableText(outcome.line).c_str());
  request.Reply(ProvisionReply(outcome));
}

}  // namespace relay
