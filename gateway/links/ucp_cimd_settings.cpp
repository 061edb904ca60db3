// Settings of the UCP and CIMD2 links. See the header.
#include "gateway/links/ucp_cimd_settings.h"

#include <algorithm>
#include <utility>

#include "common/strings/strings.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "libs/pradlo/ini_snapshot.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

namespace {

// Byte limits that Capped applies to the strings read from the section.
constexpr size_t kMaxName = 149;
constexpr size_t kMaxSenderList = 499;
constexpr size_t kMaxBindIP = 49;
constexpr size_t kMaxRouteName = 99;
constexpr size_t kMaxExtraParameters = 749;

// Skips leading blanks and reads digits up to the first non-digit. For example, "30s" gives 30,
// and an empty or non-numeric value gives 0. A value past 32 bits, such as "4294967296", gives 0
// instead of wrapping.
uint32_t ParseNumber(std::string_view text) {
  size_t pos = common::SkipBlanks(text);
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(value);
}

// A port above 65535, such as "70000", becomes 0, which the settings treat as no port.
uint16_t ParsePort(std::string_view text) {
  uint32_t port = ParseNumber(text);
  return port > 65535 ? 0 : static_cast<uint16_t>(port);
}

std::string Capped(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Resets s first, so a key missing from the section takes its default instead of keeping a value
// from an earlier read.
void ReadSettings(const pradlo::IniSnapshot& ini, std::string_view connection,
                  UcpCimdLinkSettings& s) {
  std::string section = FormatLinkName(connection);
  auto get = [&ini, &section](const char* key) { return ini.GetString(section, key); };
  s = UcpCimdLinkSettings();
  s.UserName = Capped(get("UserName"), kMaxName);
  s.Password = Capped(get("Password"), kMaxName);
  s.LocalPort = ParsePort(get("LocalPort"));
  s.Receive = common::IsTrueValue(get("Receive"));
  s.SenderAddress = Capped(get("SenderAddress"), kMaxSenderList);
  // The default sender is the list's text before the first comma, so "GW,Other" gives "GW". A list
  // with no comma is taken whole.
  s.DefaultSender = Capped(s.SenderAddress.substr(0, s.SenderAddress.find(',')), kMaxName);
  s.BindIP = Capped(get("BindIP"), kMaxBindIP);
  std::string override_sender = get("SenderAddressOverride");
  s.SenderAddressOverride = override_sender.empty() || common::IsTrueValue(override_sender);
  // Clamps KeepAlive to 4294967 seconds so the milliseconds value on the next line still fits in
  // 32 bits.
  s.KeepAliveSeconds = std::min<uint32_t>(ParseNumber(get("KeepAlive")), 0xFFFFFFFFu / 1000);
  s.KeepAliveMs = s.KeepAliveSeconds * 1000;
  s.RouteName = Capped(get("RouteName"), kMaxRouteName);
  s.DisableDeliveryReceipt = common::IsTrueValue(get("DisableDeliveryReceipt"));
  s.ReceivePort = ParsePort(get("ReceivePort"));
}

}  // namespace

void LoadUcpCimdSettings(std::string_view connection, UcpCimdLinkSettings& settings) {
  ReadSettings(pradlo::SMSIniGetSnapshot(), connection, settings);
}

// One snapshot serves both the Modem<index> check and the section read, so both see the same file
// state. If Modem<index> no longer names this connection, the function returns true at once and
// leaves settings untouched.
bool CheckReloadUcpCimdSet(const char* tag, int index, std::string_view connection,
                           UcpCimdLinkSettings& settings) {
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  if (index > 0) {
    std::string now = ini.GetString("ORVIK", "Modem" + std::to_string(index));
    if (!common::EqualsNoCase(now, connection)) {
      std::string name(connection);
      DebugLogF(tag, "Connection settings have changed for %s, init required for %s.",
                name.c_str(), now.c_str());
      return true;
    }
  }
  UcpCimdLinkSettings fresh;
  ReadSettings(ini, connection, fresh);
  const UcpCimdLinkSettings& old = settings;
  bool changed = !common::EqualsNoCase(fresh.UserName, old.UserName) ||
                 !common::EqualsNoCase(fresh.Password, old.Password) ||
                 fresh.Receive != old.Receive || !common::EqualsNoCase(fresh.BindIP, old.BindIP) ||
                 fresh.LocalPort != old.LocalPort || fresh.ReceivePort != old.ReceivePort;
  // The fresh values replace the old ones even when nothing needs a reconnection. Keys like
  // KeepAlive or RouteName take effect at once, and the next check compares against these values.
  settings = std::move(fresh);
  if (changed) DebugLog(tag, "Connection settings have changed, requiring a reconnection");
  return changed;
}

std::string ChooseUcpCimdSender(const SmsMessage& message,
                                const UcpCimdLinkSettings& settings) {
  if (!message.Sender.empty() &&
      (settings.SenderAddressOverride ||
       common::IsNameInList(message.Sender, settings.SenderAddress))) {
    return message.Sender;
  }
  return settings.DefaultSender;
}

std::string UcpCimdExtraParameters(const SmsMessage& message, std::string_view queue_name) {
  // The id is the queue name cut at its last dot; a name without a dot is used whole.
  std::string id = "OurMsgId=" + std::string(queue_name.substr(0, queue_name.rfind('.')));
  std::string extra;
  auto add = [&extra](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    if (!extra.empty()) extra += "; ";
    extra += name;
    extra += value;
  };
  add("BillingInfo=", message.BillingInfo);
  add("LocalUser=", message.SubmitUser);
  // The id is what brings receipts home: it must survive the cap whole.
  if (extra.size() + 2 + id.size() > kMaxExtraParameters) extra.clear();
  if (!extra.empty()) extra += "; ";
  extra += id;
  // This cut can only shorten the id, and only when the id by itself is longer than 749
  // characters.
  if (extra.size() > kMaxExtraParameters) extra.resize(kMaxExtraParameters);
  return extra;
}

}  // namespace gw
