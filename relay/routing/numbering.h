// The relay's numbering rules ([QUIB] LocalNumber*, CityCodeLength,
// MSISDNHeaderDefaultCountryCode, MSISDNHeaderLocalPrefix,
// MSISDNRecipientPrefixConvert, ShortCodeMaxLength) as the address
// routines of relay/mms take them, from the settings record.
#pragma once

#include "relay/mms/addresses.h"

namespace relay {

AddressSettings NumberingSettings();

// A name as a number of the home country ([QUIB]
// MSISDNHeaderDefaultCountryCode): NormalizePhoneNumber relative to that
// country; empty without a home country or for an empty name. The last
// reading a recipient's name gets before it is taken for no user's.
std::string NumberInHomeCountry(std::string_view name);

}  // namespace relay
