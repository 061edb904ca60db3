// The relay's numbering rules ([QUIB] LocalNumber*, CityCodeLength,
// MSISDNHeaderDefaultCountryCode, MSISDNHeaderLocalPrefix,
// MSISDNRecipientPrefixConvert, ShortCodeMaxLength) as the address
// routines of relay/mms take them, from the settings record.
#pragma once

#include "relay/mms/addresses.h"

namespace relay {

AddressSettings NumberingSettings();

}  // namespace relay
