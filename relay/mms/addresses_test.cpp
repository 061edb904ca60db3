// Addresses: country codes judged by python3-phonenumbers, mailboxes by
// email.utils.parseaddr, numbering rules by their cases.
#include "relay/mms/addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/python_oracle_test.h"

namespace relay {
namespace {

using common::test::RunPython;
using common::test::SplitLines;

// Each calling code phonenumbers knows is followed by a subscriber-like tail, and the code must
// come back whole. For example, "+420123456789" must give "+420", not a shorter code that also
// begins it.
TEST(AddressesTest, EveryKnownCallingCodeIsFoundWhole) {
  const auto codes = SplitLines(RunPython(
      "import phonenumbers\n"
      "from phonenumbers.data import _COUNTRY_CODE_TO_REGION_CODE as m\n"
      "for c in sorted(m): print(c)\n",
      {}));
  // The size check keeps an empty or failed Python run from passing with no codes checked.
  ASSERT_GT(codes.size(), 200u);
  for (const std::string& code : codes) {
    EXPECT_EQ(FindCountryCode("+" + code + "5551234"), "+" + code);
  }
  EXPECT_EQ(FindCountryCode("+420123456789"), "+420");
  EXPECT_EQ(FindCountryCode("+4477001234"), "+44");
  // Without a leading "+" no code is looked for, even though "44" begins the text.
  EXPECT_EQ(FindCountryCode("4477001234"), "");
  const auto& table = CountryCodeTable();
  // The table must be strictly ascending and prefix-free. rfind(prev, 0) returning 0 would mean
  // the previous entry begins this one.
  for (size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1], table[i]);
    EXPECT_NE(table[i].rfind(table[i - 1], 0), 0u) << table[i - 1] << " begins " << table[i];
  }
}

TEST(AddressesTest, MailboxesAsParseaddr) {
  const std::vector<std::string> forms = {
      "John Doe <john@example.com>",
      "\"Doe, John\" <john@example.com>",
      "john@example.com (John Doe)",
      "john@example.com",
      "<john@example.com>",
      "  Jane   <jane@example.org>  ",
      "\"Quoted (not a comment)\" <q@example.net>",
      "Ann (work) <ann@example.com>",
  };
  // The oracle prints one "address<TAB>name" line per form, in the order of forms.
  const auto lines = SplitLines(RunPython(
      "import sys\nfrom email.utils import parseaddr\n"
      "for f in sys.argv[1:]:\n    n, a = parseaddr(f)\n    print(a + '\\t' + n)\n",
      forms));
  ASSERT_EQ(lines.size(), forms.size());
  for (size_t i = 0; i < forms.size(); ++i) {
    // The tab splits each oracle line, with the address before it and the display name after it.
    const size_t tab = lines[i].find('\t');
    EXPECT_EQ(ExtractAddressSpec(forms[i]), lines[i].substr(0, tab)) << forms[i];
    EXPECT_EQ(ExtractDisplayName(forms[i]), lines[i].substr(tab + 1)) << forms[i];
  }
  // The address ends at the line break; the header text after CR LF is not part of it.
  EXPECT_EQ(ExtractAddressSpec("a@b\r\nBcc: x@y"), "a@b");
}

// Only the global trunk prefix "0" is set. Tracing the first case: "07700900123" loses its "0" and
// takes the sender's "+44", giving "+447700900123". A sender not in international form leaves the
// number as it was.
TEST(AddressesTest, NumberingRules) {
  AddressSettings s;
  s.local_prefix = "0";
  struct Case {
    std::string sender, number, expected;
  } const cases[] = {
      {"+447700900001", "07700900123", "+447700900123"},
      {"+447700900001", "00447700900123", "+447700900123"},
      {"+447700900001", "447700900123", "+447700900123"},
      {"+12025550100", "011447700900123", "+447700900123"},
      {"+12025550100", "2025550199", "+12025550199"},
      {"+447700900001", "12345", "12345"},           // a short code
      {"+447700900001", "+33123456789", "+33123456789"},
      {"447700900001", "07700900123", "07700900123"},  // sender not international
      {"+420601123456", "0601123456", "+420601123456"},
  };
  for (const Case& c : cases) {
    // The copy is needed because NormalizePhoneNumber rewrites its argument in place.
    std::string number = c.number;
    NormalizePhoneNumber(c.sender, number, s);
    EXPECT_EQ(number, c.expected) << c.sender << " " << c.number;
  }
  // A per-country trunk prefix is set for code "1" only. GetMsisdnLocalPrefix skips a leading "+",
  // and other codes such as "44" fall back to the global "0".
  s.local_prefix_by_country["1"] = "1";
  EXPECT_EQ(GetMsisdnLocalPrefix("+1", s), "1");
  EXPECT_EQ(GetMsisdnLocalPrefix("44", s), "0");
  std::string n = "12025550199";
  NormalizePhoneNumber("+12025550100", n, s);
  EXPECT_EQ(n, "+12025550199");

  // The "bad" entry has no ":" and converts nothing. The "08:" entry has an empty replacement, so
  // "0800" just loses "08" and becomes "00". "0900" matches no prefix and stays.
  s.recipient_prefix_convert = "bad,07:+447,08:";
  std::string a = "07700", b = "0800", c = "0900";
  ApplyLocalPrefixRules(a, s);
  ApplyLocalPrefixRules(b, s);
  ApplyLocalPrefixRules(c, s);
  EXPECT_EQ(a, "+447700");
  EXPECT_EQ(b, "00");
  EXPECT_EQ(c, "0900");

  // The lookup key is the address with "/TYPE=PLMN" removed. The value, with its own type suffix,
  // replaces the whole address.
  s.short_codes["2222"] = "+447700900999/TYPE=PLMN";
  std::string sc = "2222/TYPE=PLMN";
  EXPECT_TRUE(ApplyShortCode(sc, s));
  EXPECT_EQ(sc, "+447700900999/TYPE=PLMN");
  std::string other = "3333";
  EXPECT_FALSE(ApplyShortCode(other, s));

  s.default_country_code = "44";
  EXPECT_TRUE(IsLocalPrefixNumber("+447700", s));
  // Only numbers under the default code "44" become national. "+337700" is returned unchanged.
  EXPECT_EQ(ReplaceLocalPrefix("+447700", s), "07700");
  EXPECT_EQ(ReplaceLocalPrefix("+337700", s), "+337700");

  EXPECT_FALSE(IsPhoneNumberAddress("+"));
  EXPECT_TRUE(IsPhoneNumberAddress("+4477/TYPE=PLMN"));
  EXPECT_FALSE(IsPhoneNumberAddress("a@b"));
  // The "+" counts 1 and "4477" counts 4, giving 5. The "9" after the "x" break is not counted.
  EXPECT_EQ(CountDigits("+4477x9"), 5u);

  // These checks show that "*" may match nothing, that "*.com" must backtrack past the first
  // ".com", and that case matters.
  EXPECT_TRUE(CheckPatternMatch("+44*", "+44"));
  EXPECT_TRUE(CheckPatternMatch("*.com", "x.com.com"));
  EXPECT_FALSE(CheckPatternMatch("A*", "abc"));
  std::string traced;
  CheckPatternMatch("a?c", "abc", [&](const std::string& l) { traced = l; });
  EXPECT_EQ(traced.rfind("CheckPatternMatch:  Found Match", 0), 0u);

  // The sender "+4477" appears twice. With no route the first entry wins; with a route, compared
  // without regard to case, the later entry is chosen.
  const std::vector<std::string> table = {"+4477,RouteA", "info@example.com,RouteB", "+4477,RouteC"};
  std::string route;
  EXPECT_TRUE(FindPreferredSenderRoute(table, "+4477", "", &route));
  EXPECT_EQ(route, "RouteA");
  EXPECT_TRUE(FindPreferredSenderRoute(table, "+4477", "routec", &route));
  EXPECT_EQ(route, "RouteC");
  EXPECT_TRUE(FindPreferredSenderRoute(table, "INFO@example.com", "", &route));
  // An empty sender or an empty table finds nothing.
  EXPECT_FALSE(FindPreferredSenderRoute(table, "", "", &route));
  EXPECT_FALSE(FindPreferredSenderRoute({}, "+4477", "", &route));
}

}  // namespace
}  // namespace relay
