// The numbering rules from the settings. See the header.
#include "relay/routing/numbering.h"

#include <memory>
#include <mutex>

#include "libs/pradlo/pradlo.h"
#include "relay/core/settings.h"

namespace relay {
namespace {

// [ShortCode] of QUIB.INI, read again when the file changed.
std::map<std::string, std::string> ShortCodes() {
  static std::mutex lock;
  // The file-version token of the last load; the section is read again only when IniFileVersion
  // returns a different token.
  static std::shared_ptr<const void> seen;
  static std::map<std::string, std::string> codes;
  const std::string& path = pradlo::QuibIniFilename();
  // Within a request's ConfigReadScope this looks at no file.
  std::shared_ptr<const void> now = pradlo::IniFileVersion(path);
  // The version is fetched before locking, so only the reload and the copy run under the lock.
  std::lock_guard<std::mutex> hold(lock);
  if (now != seen) {
    codes.clear();
    for (auto& [key, value] : pradlo::IniGetSection(path, "ShortCode")) codes.emplace(key, value);
    seen = std::move(now);
  }
  // Returns a copy, so callers never share the cached map.
  return codes;
}

}  // namespace

std::string NumberInHomeCountry(std::string_view name) {
  AddressSettings numbering = NumberingSettings();
  // No home country or no name gives an empty result, which means no reading.
  if (numbering.default_country_code.empty() || name.empty()) return "";
  const std::string& country = numbering.default_country_code;
  // A code written without a plus sign gains one: 44 becomes +44.
  const std::string code = country[0] == '+' ? country : "+" + country;
  std::string number(name);
  NormalizePhoneNumber(code, number, numbering);
  return number;
}

AddressSettings NumberingSettings() {
  const RelaySettings& s = Settings();
  AddressSettings a;
  a.short_code_max_length = static_cast<int>(s.ShortCodeMaxLength);
  a.local_number_max_length = static_cast<int>(s.LocalNumberMaxLength);
  a.local_number_prefix = s.LocalNumberPrefix;
  a.city_code_length = static_cast<int>(s.CityCodeLength);
  a.default_country_code = s.MSISDNHeaderDefaultCountryCode;
  a.local_prefix = s.MSISDNHeaderLocalPrefix;
  a.recipient_prefix_convert = s.MSISDNRecipientPrefixConvert;
  // Short codes are taken on every call, but the file is read again only when it has changed.
  a.short_codes = ShortCodes();
  return a;
}

}  // namespace relay
