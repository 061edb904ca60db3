// The caller's phone number as a trusted WAP gateway puts it into a request
// header (MSISDNHeader): the plain, Nokia ("ip, number") and Ericsson
// ("ip hex-pairs") forms, the prefix conversions, and the international
// form of a national number. Only the header block is read: a header line
// inside a body never names anyone.
#pragma once

#include <string>
#include <string_view>

namespace relay {

struct MsisdnRules {
  std::string header_names;    // MSISDNHeader: comma list
  bool nokia = false;          // MSISDNHeaderNokiaFormat
  bool ericsson = false;       // MSISDNHeaderEricssonFormat
  std::string prefix_convert;  // MSISDNHeaderPrefixConvert "pre:rep,pre:rep"
};

// The number of the first configured header that holds one; empty when none.
// header_block: the request's header block only.
std::string ParseMsisdnHeader(std::string_view header_block, const MsisdnRules& rules);

// A national number in international form: a number with "+" or without a
// country code stays; otherwise the whole trunk prefix is removed as often
// as it begins the number, then "+" (and the code unless the number
// already begins with it) goes in front.
std::string ApplyMsisdnLocalPrefix(std::string_view number, std::string_view country_code,
                                   std::string_view trunk_prefix);

// The caller's number in international form from the configured MSISDN
// header ([QUIB] MSISDNHeader and its format, prefix and country settings),
// when the client is one of MSISDNHeaderGateways; empty otherwise.
std::string TrustedMsisdn(std::string_view request, std::string_view client);

// Not empty and only the digits 0 to 9.
bool IsAllDigits(std::string_view text);

}  // namespace relay
