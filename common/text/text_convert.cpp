// The UCS-2 decision, Greek folding and data coding scheme tests.
#include "common/text/text_convert.h"

#include "common/strings/log.h"
#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/gsm7.h"

namespace common {
namespace {

// A message text as one log line: CR and LF written as \r and \n.
std::string OneLine(std::string_view text) {
  std::string out(text);
  EscapeCrLf(out);
  return out;
}

// The text ends at a NUL as everywhere else in the conversions.
std::string_view UpToNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

// A text that survives the round trip needs no UCS-2; for example "ç" comes back as "Ç", so it
// gives true. An empty text gives false.
bool UTF8StringRequiresUnicodeEncoding(std::string_view text) {
  text = UpToNul(text);
  const std::string back = GsmToUtf8(Utf8ToGsm(text));
  if (back == text) return false;
  static constexpr const char* kTag = "UTF8StringRequiresUnicodeEncoding";
  Log(kTag, "Translate to/from GSM string results in loss of data");
  Log(kTag, OneLine(text).c_str());
  Log(kTag, OneLine(back).c_str());
  return true;
}

// Works on UTF-16 code values, so the surrogates of a character beyond U+FFFF match no fold and
// pass through whole.
bool FoldGreekToLatin(std::string& text) {
  struct Fold {
    char16_t greek;
    char16_t latin;
  };
  static constexpr Fold kFolds[] = {
      {0x0391, u'A'}, {0x0392, u'B'}, {0x0395, u'E'}, {0x0396, u'Z'}, {0x0397, u'H'},
      {0x0399, u'I'}, {0x039A, u'K'}, {0x039C, u'M'}, {0x039D, u'N'}, {0x039F, u'O'},
      {0x03A1, u'P'}, {0x03A4, u'T'}, {0x03A5, u'Y'}, {0x03A7, u'X'},
  };
  std::u16string values = Utf8ToCodeValues(text, kNoLimit);
  bool replaced = false;
  for (char16_t& v : values) {
    for (const Fold& f : kFolds) {
      if (v == f.greek) {
        v = f.latin;
        replaced = true;
        break;
      }
    }
  }
  // Re-encoding only after a replacement leaves a text with nothing to fold, malformed bytes
  // included, as it was.
  if (replaced) text = CodeValuesToUtf8(values);
  return replaced;
}

// Folds a copy and keeps it only when the folded text round-trips through GSM; for example
// "ΚΑΛΗΜΕΡΑ" keeps "Λ", which the alphabet has, giving "KAΛHMEPA".
bool FoldGreekWhereItFits(std::string& text) {
  std::string folded = text;
  if (!FoldGreekToLatin(folded)) return false;
  const std::string_view kept = UpToNul(folded);
  if (GsmToUtf8(Utf8ToGsm(kept)) != kept) return false;
  text = std::move(folded);
  return true;
}

bool IsGSMDefaultAlphabetDCS(uint8_t dcs) {
  if (dcs <= 0x3F) {
    // For example 0x0C has bits 3-2 = 11 and counts as the default alphabet; 0x04 (bits 01) does
    // not.
    const uint8_t alphabet = (dcs >> 2) & 0x03;
    return alphabet == 0 || alphabet == 3;
  }
  if (dcs <= 0xBF) return false;
  if (dcs <= 0xDF) return true;
  if (dcs <= 0xEF) return false;
  // In 0xF0-0xFF bit 2 picks the coding: 0xF1 is the default alphabet, 0xF4 is not.
  return (dcs & 0x04) == 0;
}

bool IsUCS2DCS(uint8_t dcs) {
  if (dcs <= 0x3F) return ((dcs >> 2) & 0x03) == 2;
  if (dcs == 0x48) return true;
  return dcs >= 0xE0 && dcs <= 0xEF;
}

}  // namespace common
