// UTF-8 decoding into code values and encoding back.
#include "common/strings/utf8.h"

#include <cstdint>

namespace common {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool IsLowSurrogate(char32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Length of the form a lead byte announces, longest mask first.
int SequenceLength(uint8_t lead) {
  // 0xFE and 0xFF also match the 6-byte mask, while 0x80 to 0xBF fall through to 1, so a stray
  // continuation byte becomes its own value.
  if ((lead & 0xFC) == 0xFC) return 6;
  if ((lead & 0xF8) == 0xF8) return 5;
  if ((lead & 0xF0) == 0xF0) return 4;
  if ((lead & 0xE0) == 0xE0) return 3;
  if ((lead & 0xC0) == 0xC0) return 2;
  return 1;
}

}  // namespace

std::u16string Utf8ToCodeValues(std::string_view text, size_t max_count) {
  std::u16string out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] != '\0' && out.size() < max_count) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    const int length = SequenceLength(lead);
    uint32_t value = lead;
    if (length > 1) {
      // Indexed by length, it gives the lead byte's payload bits. For C3 A9, value starts at 0x03
      // and becomes (0x03 << 6) | 0x29 = 0xE9.
      static constexpr uint8_t kPayload[] = {0, 0, 0x1F, 0x0F, 0x07, 0x03, 0x01};
      value = lead & kPayload[length];
      size_t next = i + 1;
      bool complete = true;
      for (int k = 1; k < length; ++k, ++next) {
        if (next >= n) {
          complete = false;
          break;
        }
        const uint8_t c = static_cast<uint8_t>(text[next]);
        if ((c & 0xC0) != 0x80) {  // NUL or any non-continuation byte
          complete = false;
          break;
        }
        value = (value << 6) | (c & 0x3F);
      }
      // On a cut-short sequence the break comes before ++next, so next still points at the byte
      // that cut it and decoding resumes there.
      i = next;
      if (!complete) value = 0;
    } else {
      ++i;
    }

    // A complete sequence that decodes to 0, such as the overlong C0 80, also lands here and is
    // stored as '-'.
    if (value == 0) {
      out.push_back(u'-');
    } else if (value <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(value));
    } else if (value <= 0x10FFFF) {
      // A pair needs two free units; with only one left, decoding stops instead of storing half.
      // U+1F600 gives 0xF600 after the subtraction, so D83D then DE00.
      if (out.size() + 2 > max_count) break;
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(kReplacement);
    }
  }
  return out;
}

char32_t NextCodePoint(std::u16string_view values, size_t& i) {
  // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i advances by 2.
  char32_t v = values[i++];
  if (IsHighSurrogate(v) && i < values.size() && IsLowSurrogate(values[i])) {
    v = 0x10000 + ((v - 0xD800) << 10) + (values[i] - 0xDC00);
    ++i;
  }
  return v;
}

void AppendUtf8(std::string& out, char32_t v) {
  // Surrogates are replaced here, so a lone surrogate passed on by NextCodePoint leaves
  // CodeValuesToUtf8 as U+FFFD.
  if (IsHighSurrogate(v) || IsLowSurrogate(v) || v > 0x10FFFF) v = kReplacement;
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    // Two-byte form: 0xE9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (v >> 18)));
    out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

std::string CodeValuesToUtf8(std::u16string_view values) {
  std::string out;
  // Each unit before the ending 0 yields at least one byte, so the unit count is a lower bound on
  // the output size.
  out.reserve(values.size());
  size_t i = 0;
  while (i < values.size() && values[i] != 0) {
    AppendUtf8(out, NextCodePoint(values, i));
  }
  return out;
}

bool HasHighBitChars(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  }
  return false;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so that position must lie inside the text.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // This rejects overlong 3- and 4-byte forms, surrogates, and 4-byte values beyond U+10FFFF (F4
    // 90 and up). E0 80 80 decodes to 0 and fails here.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace common
