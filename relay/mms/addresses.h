// Addresses the relay handles: phone numbers and mailboxes, E.164 country
// codes, normalising a recipient's number to international form relative to
// its sender, prefix rules, short codes, wildcard patterns and the
// preferred-sender route table. Pure functions over strings; the [QUIB]
// number settings and [ShortCode] come in an AddressSettings the caller
// fills from the relay's settings.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr size_t kMaxMailboxText = 250;
inline constexpr size_t kMaxShortCodeValue = 249;

struct AddressSettings {
  int short_code_max_length = 5;            // ShortCodeMaxLength; 0: no short codes
  int local_number_max_length = 0;          // LocalNumberMaxLength
  std::string local_number_prefix;          // LocalNumberPrefix
  int city_code_length = 0;                 // CityCodeLength
  std::string default_country_code;         // MSISDNHeaderDefaultCountryCode ("44" or "+44")
  std::string local_prefix;                 // MSISDNHeaderLocalPrefix (the trunk prefix, "0")
  std::map<std::string, std::string> local_prefix_by_country;  // MSISDNHeaderLocalPrefix<code>
  std::string dn_code;                      // MSISDNHeaderDNCode
  int dn_offset_min = 0;                    // MSISDNHeaderDNOffsetMin
  int dn_offset_max = 0;                    // MSISDNHeaderDNOffsetMax
  std::string recipient_prefix_convert;     // MSISDNRecipientPrefixConvert "pre:rep,pre:rep"
  std::map<std::string, std::string> short_codes;  // [ShortCode]; keys compared without regard to case
};

// "+" optional, then at least one digit and only digits up to the end or
// "/TYPE=" (without regard to case).
bool IsPhoneNumberAddress(std::string_view address);

// The bare address of a mailbox text ("Name <a@b>", "a@b (Name)", ...), at
// most kMaxMailboxText bytes.
std::string ExtractAddressSpec(std::string_view text);

// The display name of a mailbox text; empty when it has none.
std::string ExtractDisplayName(std::string_view text);

// The E.164 calling code ("+" included) that begins an international
// number; empty when the number does not begin with "+" or no code fits.
std::string FindCountryCode(std::string_view number);

// The calling codes, in ascending text order, none a prefix of another.
const std::vector<std::string>& CountryCodeTable();

// 1 for a leading "+", plus the digits that follow without a break.
size_t CountDigits(std::string_view text);

// The trunk prefix for a country code (a leading "+" skipped): the
// per-country setting, else the global one.
std::string GetMsisdnLocalPrefix(std::string_view country_code, const AddressSettings& settings);

// The recipient number in international form relative to the sender (see
// the relay's numbering rules); log, when given, gets "Normalized X to Y".
void NormalizePhoneNumber(std::string_view sender, std::string& number, const AddressSettings& settings,
                          const std::function<void(const std::string&)>& log = {});

// The first MSISDNRecipientPrefixConvert pair whose prefix begins the
// number (without regard to case) replaces that prefix.
void ApplyLocalPrefixRules(std::string& number, const AddressSettings& settings);

// [ShortCode]: the address without "/TYPE=..." as a key; its value replaces
// the whole address. True when replaced.
bool ApplyShortCode(std::string& address, const AddressSettings& settings);

// An application provider's sender: a sender without "@" that is no phone
// number is dropped; the account's default sender replaces an empty one,
// and any one when force is set. Control characters are removed.
std::string ApplyVaspSenderRule(std::string_view sender, std::string_view default_sender, bool force);

// The number begins with "+" and the default country code.
bool IsLocalPrefixNumber(std::string_view number, const AddressSettings& settings);
// "+<default code>rest" in national form: the trunk prefix and rest.
std::string ReplaceLocalPrefix(std::string_view number, const AddressSettings& settings);

// Case-sensitive wildcard match ("?" one character, "*" any run, the empty
// one included, backtracking). trace, when given, gets the result line.
bool CheckPatternMatch(std::string_view pattern, std::string_view text,
                       const std::function<void(const std::string&)>& trace = {});

// PreferredSenderTable entries are "sender,route". True for the first entry
// whose sender equals the given one (without regard to case) and, when a
// route is given, whose route equals it; route_out gets its route.
bool FindPreferredSenderRoute(const std::vector<std::string>& table, std::string_view sender,
                              std::string_view route, std::string* route_out);

}  // namespace relay
