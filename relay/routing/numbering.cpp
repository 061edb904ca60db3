// The numbering rules from the settings. See the header.
#include "relay/routing/numbering.h"

#include "relay/core/settings.h"

namespace relay {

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
  return a;
}

}  // namespace relay
