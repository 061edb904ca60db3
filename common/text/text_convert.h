// Choosing how a message text travels: whether the GSM default alphabet
// carries it or it needs UCS-2, folding of Greek capitals that look like
// Latin letters, and how a data coding scheme octet says received user data
// is coded. Pure functions; the only side effect is a debug-log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// True when the UTF-8 text does not come back byte for byte from conversion
// to the GSM alphabet and back (Utf8ToGsm, GsmToUtf8): any character the
// tables transliterate or turn into "-" makes the message UCS-2. Logs the
// loss under "UTF8StringRequiresUnicodeEncoding" when true.
bool UTF8StringRequiresUnicodeEncoding(std::string_view text);

// Replaces the Greek capitals that look like Latin letters (Alpha, Beta,
// Epsilon, Zeta, Eta, Iota, Kappa, Mu, Nu, Omicron, Rho, Tau, Upsilon, Chi)
// by those letters. The text is rewritten only when at least one was
// replaced; the result says whether it was.
bool FoldGreekToLatin(std::string& text);

// The fold above, made only when the folded text fits the GSM alphabet: a
// text that goes as UCS-2 either way keeps its Greek letters as given
// ("Καλημέρα" stays Greek, "ΚΑΛΗΜΕΡΑ" becomes "KAΛHMEPA"). True when the
// text was folded.
bool FoldGreekWhereItFits(std::string& text);

// Data coding scheme octets (3GPP TS 23.038 coding groups).
// Default alphabet: 0x00-0x3F with bits 3-2 = 00 or 11 (reserved),
// 0xC0-0xDF, and 0xF0-0xFF with bit 2 clear.
bool IsGSMDefaultAlphabetDCS(uint8_t dcs);
// UCS-2: 0x00-0x3F with bits 3-2 = 10, 0x48, and 0xE0-0xEF.
bool IsUCS2DCS(uint8_t dcs);

}  // namespace common
