// Where WAP pushes of both programs go: the relay's push proxy gateway and
// the handsets notified over IP (both in QUIB.INI).
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"

namespace pradlo {

const std::string& GetWapPpgUrl() {
  static const std::string url = [] {
    std::string value = QuibIniGetProfileString("WAPPPG", "URL");
    return value.size() > 149 ? std::string() : value;
  }();
  return url;
}

bool GetIpNotifyUrl(std::string_view recipient, std::string* address) {
  std::string_view key = recipient;
  const size_t after = common::FindNoCase(key, "/TYPE=");
  if (after != common::kNone) key = key.substr(0, after - 6);
  if (key.empty()) return false;
  std::string value = QuibIniGetProfileString("IPNotify", key);
  if (value.empty() || value.size() > 249) return false;
  if (address != nullptr) *address = std::move(value);
  return true;
}

}  // namespace pradlo
