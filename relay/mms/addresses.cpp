// Addresses and phone numbers; see addresses.h.
#include "relay/mms/addresses.h"

#include <algorithm>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/strings/wildcard.h"

namespace relay {
namespace {

// The address before its first "/TYPE=" token, or the whole address, e.g.
// "+15550001/TYPE=PLMN:route1" gives "+15550001".
std::string_view WithoutType(std::string_view address) {
  const size_t at = common::FindToken(address, "/TYPE=");
  return at == common::kNone ? address : address.substr(0, at);
}

// Only spaces and tabs are trimmed, never other whitespace.
std::string Trimmed(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  return std::string(text.substr(a, b - a));
}

// Strips enclosing "" '' <> () [] pairs, trimming after each.
std::string StripPairs(std::string text) {
  // Trimming first lets a pair wrapped in spaces, such as " <x> ", be found.
  text = Trimmed(text);
  // Peels nested pairs one layer at a time, e.g. "<\"x\">" becomes "x". A mismatched pair such as
  // "(x]" stops the loop.
  while (text.size() >= 2) {
    const char a = text.front(), b = text.back();
    if ((a == '"' && b == '"') || (a == '\'' && b == '\'') || (a == '<' && b == '>') || (a == '(' && b == ')') ||
        (a == '[' && b == ']')) {
      text = Trimmed(std::string_view(text).substr(1, text.size() - 2));
    } else {
      break;
    }
  }
  return text;
}

// Cuts the text to kMaxMailboxText bytes, never splitting a UTF-8 sequence.
std::string Bounded(std::string text) {
  common::CutAtUtf8Boundary(text, kMaxMailboxText);
  return text;
}

// The text up to its first control byte.
std::string_view ToControl(std::string_view text) {
  // Tab is the one control byte that does not end the text.
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 && b != '\t') return text.substr(0, i);
  }
  return text;
}

// The first "<" outside quotes and comments, and the position after its
// matching ">" (or the end); npos when none.
size_t FindAngle(std::string_view text, size_t& close) {
  // A backslash skips the next byte even inside comments. Quotes open only outside comments, and a
  // "<" inside quotes or a comment is ignored.
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      ++i;
    } else if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '"' && comment == 0) {
      quoted = true;
    } else if (c == '(') {
      ++comment;
    } else if (c == ')' && comment > 0) {
      --comment;
    } else if (c == '<' && comment == 0) {
      // Counts nested "<" so that "<a<b>>" closes after the final ">".
      int depth = 0;
      for (size_t j = i; j < text.size(); ++j) {
        if (text[j] == '<') ++depth;
        if (text[j] == '>' && --depth == 0) {
          close = j + 1;
          return i;
        }
      }
      // With no matching ">", close is the end of the text; the caller then keeps everything after
      // "<".
      close = text.size();
      return i;
    }
  }
  return std::string_view::npos;
}

// Removes every comment at depth 0 outside quotes; the first comment's
// inner text goes to first_comment.
std::string WithoutComments(std::string_view text, std::string* first_comment) {
  std::string out;
  bool quoted = false;
  int depth = 0;
  size_t start = 0;
  bool have_first = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      // An escaped pair is copied only outside comments, and always consumes two bytes.
      if (depth == 0) out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    if (!quoted && c == '(') {
      // Nested comments are skipped as a whole; start marks the inner text of the outermost one.
      if (depth++ == 0) start = i + 1;
      continue;
    }
    // A ")" with no open comment falls through and is copied like any other byte.
    if (!quoted && c == ')' && depth > 0) {
      if (--depth == 0 && !have_first && first_comment != nullptr) {
        *first_comment = std::string(text.substr(start, i - start));
        have_first = true;
      }
      continue;
    }
    // Quotes toggle only outside comments, so "(a\"b)" does not open a quote. E.g. "a (b) c" gives
    // "a  c", with "b" as the first comment.
    if (depth == 0) {
      if (c == '"') quoted = !quoted;
      out.push_back(c);
    }
  }
  return out;
}

// Each entry becomes a "+"-prefixed code in CountryCodeTable.
const char* const kCodes[] = {"1", "7", "20", "27", "28", "30", "31", "32", "33", "34", "36", "39", "40", "41",
                              "43", "44", "45", "46", "47", "48", "49", "51", "52", "53", "54", "55", "56",
                              "57", "58", "60", "61", "62", "63", "64", "65", "66", "81", "82", "83", "84",
                              "86", "89", "90", "91", "92", "93", "94", "95", "98"};
// Decades of three-digit codes. 42 was split into 420 to 429.
const char* const kDecades[] = {"21", "22", "23", "24", "25", "26", "29", "35", "37", "38", "42", "50",
                                "59", "67", "68", "69", "80", "85", "87", "88", "96", "97", "99"};

}  // namespace

// Ignores a "/TYPE=" suffix and one leading plus; the rest must be non-empty and all digits, so
// "+" alone and "" are false.
bool IsPhoneNumberAddress(std::string_view address) {
  std::string_view number = WithoutType(address);
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  if (number.empty()) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Cuts at the first control byte, then takes the text inside the first unquoted angle pair.
// Without one, the whole text minus comments is used.
std::string ExtractAddressSpec(std::string_view text) {
  text = ToControl(text);
  size_t close = 0;
  const size_t open = FindAngle(text, close);
  std::string spec;
  if (open != std::string_view::npos) {
    // An unclosed "<" has close at the end and no ">" to drop, so "<a@b" yields "a@b".
    const size_t inner_end = close > open + 1 && text[close - 1] == '>' ? close - 1 : close;
    spec = std::string(text.substr(open + 1, inner_end - open - 1));
  } else {
    spec = WithoutComments(text, nullptr);
  }
  // The spec is trimmed, cut to the mailbox limit, and then stripped of enclosing pairs, in that
  // order.
  spec = StripPairs(Bounded(Trimmed(spec)));
  // A spec wrapped in escaped quotes loses the opening and the first closing mark.
  if (spec.rfind("\"\\\"", 0) == 0) {
    spec.erase(0, 3);
    if (const size_t at = spec.find("\\\"\""); at != std::string::npos) spec.erase(at, 3);
  }
  if (spec.rfind("\\\"", 0) == 0) {
    spec.erase(0, 2);
    if (const size_t at = spec.find("\\\""); at != std::string::npos) spec.erase(at, 2);
  }
  return spec;
}

std::string ExtractDisplayName(std::string_view text) {
  // Cut at the first control byte and bounded before parsing, like the spec.
  const std::string line = Bounded(std::string(ToControl(text)));
  size_t close = 0;
  const size_t open = FindAngle(line, close);
  std::string name;
  if (open != std::string_view::npos) {
    // The name is the text around the angle part, e.g. "Ann <a@b>" gives "Ann ".
    name = line.substr(0, open) + line.substr(close);
  } else {
    // Without an angle part, the name is the first comment's inner text, e.g. "a@b (Ann)" gives
    // "Ann".
    WithoutComments(line, &name);
  }
  name = StripPairs(name);
  // A quoted name loses its escapes.
  std::string out;
  // Each backslash is dropped and the byte after it kept; a trailing lone backslash stays.
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size()) ++i;
    out.push_back(name[i]);
  }
  return out;
}

const std::vector<std::string>& CountryCodeTable() {
  // Built once on first use (a function-local static) and sorted as strings. Each decade expands
  // to ten codes, e.g. "42" gives "+420" to "+429".
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t;
    for (const char* c : kCodes) t.push_back(std::string("+") + c);
    for (const char* d : kDecades) {
      for (char digit = '0'; digit <= '9'; ++digit) t.push_back(std::string("+") + d + digit);
    }
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

// Returns the first table entry, in sorted order, that begins the number, e.g. "+447700900001"
// gives "+44". A number without a leading plus gives "".
std::string FindCountryCode(std::string_view number) {
  if (number.empty() || number[0] != '+') return "";
  for (const std::string& code : CountryCodeTable()) {
    if (number.substr(0, code.size()) == code) return code;
  }
  return "";
}

// Counts a leading plus as one and stops at the first non-digit, e.g. "+44 77" gives 3.
size_t CountDigits(std::string_view text) {
  size_t n = 0, i = 0;
  if (!text.empty() && text[0] == '+') {
    n = 1;
    i = 1;
  }
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++n;
    ++i;
  }
  return n;
}

// The country code is looked up without its plus, and an empty or unlisted code falls back to the
// general local prefix.
std::string GetMsisdnLocalPrefix(std::string_view country_code, const AddressSettings& settings) {
  if (!country_code.empty() && country_code[0] == '+') country_code.remove_prefix(1);
  if (!country_code.empty()) {
    const auto it = settings.local_prefix_by_country.find(std::string(country_code));
    if (it != settings.local_prefix_by_country.end()) return it->second;
  }
  return settings.local_prefix;
}

void NormalizePhoneNumber(std::string_view sender, std::string& number, const AddressSettings& settings,
                          const std::function<void(const std::string&)>& log) {
  // Empty or already international numbers are left unchanged.
  if (number.empty() || number[0] == '+') return;
  const size_t digits = CountDigits(number);
  // Numbers no longer than the short-code limit are left as they are; a limit of 0 disables this.
  if (settings.short_code_max_length > 0 && digits <= static_cast<size_t>(settings.short_code_max_length)) return;
  if (settings.local_number_max_length > 0) {
    const size_t local_max = static_cast<size_t>(settings.local_number_max_length);
    // A configured local-number prefix is prepended to any number no longer than the local
    // maximum.
    if (!settings.local_number_prefix.empty() && digits <= local_max) {
      number = settings.local_number_prefix + number;
    } else if (settings.city_code_length > 0 && digits == local_max) {
      const std::string code = FindCountryCode(sender);
      const size_t city = static_cast<size_t>(settings.city_code_length);
      if (!code.empty() && CountDigits(sender) - code.size() == local_max + city) {
        number = std::string(sender.substr(code.size(), city)) + number;
      }
    }
  }
  // The remaining rewrites need an international sender with a known country code.
  if (sender.empty() || sender[0] != '+') return;
  const std::string code = FindCountryCode(sender);
  if (code.empty()) return;
  const std::string before = number;
  const std::string_view code_digits = std::string_view(code).substr(1);
  // A number starting with the sender's country digits only gains a plus: "447700900001" becomes
  // "+447700900001".
  if (number.rfind(code_digits, 0) == 0) {
    number = "+" + number;
  } else if (number.rfind("00", 0) == 0) {
    number = "+" + number.substr(2);
  } else if (number.rfind("011", 0) == 0 && code == "+1") {
    number = "+" + number.substr(3);
  } else {
    // Otherwise the trunk prefix is stripped and the sender's code prepended, e.g. "07700900001"
    // with trunk "0" becomes "+447700900001". Without a matching trunk, the code is prepended to
    // the whole number.
    const std::string trunk = GetMsisdnLocalPrefix(code, settings);
    std::string rest = number;
    if (!trunk.empty() && number.rfind(trunk, 0) == 0) {
      rest = number.substr(trunk.size());
      if (!settings.dn_code.empty()) {
        // Offsets count on the number before the trunk prefix went.
        for (int off = std::max<int>(settings.dn_offset_min, static_cast<int>(trunk.size()));
             off <= settings.dn_offset_max; ++off) {
          const size_t at = static_cast<size_t>(off);
          if (at + settings.dn_code.size() <= number.size() &&
              number.compare(at, settings.dn_code.size(), settings.dn_code) == 0) {
            rest.erase(at - trunk.size(), settings.dn_code.size());
            break;
          }
        }
      }
    }
    number = code + rest;
  }
  // Logs whenever this point is reached, even if the number is unchanged.
  if (log) log("Normalized " + before + " to " + number);
}

void ApplyLocalPrefixRules(std::string& number, const AddressSettings& settings) {
  if (number.empty()) return;
  // A comma-separated list of "prefix:replacement" entries. The first entry whose prefix begins
  // the number (in any case) replaces that prefix, e.g. "0:+44" turns "07700" into "+447700".
  std::string_view list = settings.recipient_prefix_convert;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const size_t colon = entry.find(':');
    // Entries without a colon, and those with an empty prefix, are skipped.
    if (colon == std::string_view::npos) continue;
    const std::string prefix = Trimmed(entry.substr(0, colon));
    if (prefix.empty() || !common::StartsWithNoCase(number, prefix)) continue;
    number = Trimmed(entry.substr(colon + 1)) + number.substr(prefix.size());
    return;
  }
}

bool ApplyShortCode(std::string& address, const AddressSettings& settings) {
  // Names are compared, in any case, with the address minus its type suffix. The first match
  // replaces the whole address, suffix included, by its value cut to kMaxShortCodeValue.
  const std::string_view key = WithoutType(address);
  for (const auto& [name, value] : settings.short_codes) {
    if (common::EqualsNoCase(name, key)) {
      std::string replaced = value;
      common::CutAtUtf8Boundary(replaced, kMaxShortCodeValue);
      address = replaced;
      return true;
    }
  }
  return false;
}

bool IsLocalPrefixNumber(std::string_view number, const AddressSettings& settings) {
  std::string_view code = settings.default_country_code;
  if (!code.empty() && code[0] == '+') code.remove_prefix(1);
  // True only for "+" followed by the default country digits and at least one more byte; an empty
  // default code always gives false.
  return !code.empty() && number.size() > code.size() && number[0] == '+' && number.substr(1, code.size()) == code;
}

std::string ReplaceLocalPrefix(std::string_view number, const AddressSettings& settings) {
  // Numbers outside the default country are returned unchanged.
  if (!IsLocalPrefixNumber(number, settings)) return std::string(number);
  std::string_view code = settings.default_country_code;
  // code is non-empty here because IsLocalPrefixNumber required it. E.g. "+447700" with default
  // "+44" and local prefix "0" gives "07700".
  if (code[0] == '+') code.remove_prefix(1);
  return settings.local_prefix + std::string(number.substr(1 + code.size()));
}

bool CheckPatternMatch(std::string_view pattern, std::string_view text,
                       const std::function<void(const std::string&)>& trace) {
  const bool match = common::WildcardMatch(pattern, text);
  // The trace line reports the result, the pattern and the text, ending in CRLF.
  if (trace) {
    trace(std::string("CheckPatternMatch:  ") + (match ? "Found Match" : "No Match") + " - patternString=" +
          std::string(pattern) + " - inString=" + std::string(text) + "\r\n");
  }
  return match;
}

bool FindPreferredSenderRoute(const std::vector<std::string>& table, std::string_view sender,
                              std::string_view route, std::string* route_out) {
  // An empty sender never matches.
  if (sender.empty()) return false;
  for (const std::string& entry : table) {
    // Entries split at their last comma, so the sender part may itself contain commas; entries
    // without a comma are skipped.
    const size_t comma = entry.rfind(',');
    if (comma == std::string::npos) continue;
    const std::string_view entry_sender = std::string_view(entry).substr(0, comma);
    const std::string_view entry_route = std::string_view(entry).substr(comma + 1);
    if (!common::EqualsNoCase(entry_sender, sender)) continue;
    // An empty route matches any entry's route. The first entry that fits wins, and its route is
    // returned.
    if (!route.empty() && !common::EqualsNoCase(entry_route, route)) continue;
    if (route_out != nullptr) *route_out = std::string(entry_route);
    return true;
  }
  return false;
}

std::string ApplyVaspSenderRule(std::string_view sender, std::string_view default_sender, bool force) {
  // Control characters are removed first. A sender with no "@" that is not a phone number is then
  // discarded.
  std::string kept = common::WithoutControlChars(sender);
  if (!kept.empty() && kept.find('@') == std::string::npos && !IsPhoneNumberAddress(kept)) kept.clear();
  const std::string fallback = common::WithoutControlChars(default_sender);
  // The default replaces an empty sender, or any sender when force is set and the default is
  // non-empty; with force and an empty default, the sender is kept.
  if (kept.empty() || (force && !fallback.empty())) kept = fallback;
  return kept;
}

}  // namespace relay
