// Wildcard matching: the backtracking rule judged by Python's
// fnmatch.fnmatchcase, the routing rule by its own cases.
#include "common/strings/wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/python_oracle_test.h"

namespace common {
namespace {

TEST(WildcardTest, BacktrackingEqualsFnmatchcase) {
  // Each pair is a pattern then a text, checked against Python's fnmatch.fnmatchcase, including
  // empty patterns and empty texts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+44*", "+44"},       {"+44*", "+447700"},   {"a*", "a"},          {"*", ""},
      {"*", "anything"},     {"a?c", "abc"},        {"a?c", "ac"},        {"*.com", "x.com.com"},
      {"*ab", "abab"},       {"*a*b", "xaxxb"},     {"*?", ""},           {"*?", "x"},
      {"a*b*c", "abbbcbc"},  {"a*b*c", "abcx"},     {"?*?", "ab"},        {"?*?", "a"},
      {"A*", "abc"},         {"**x", "yyx"},        {"+4477??*", "+447712"}, {"+4477??*", "+44771"},
      {"*@example.com", "u@example.com"}, {"*@example.com", "u@example.co"}, {"", ""}, {"", "a"},
  };
  // The pairs are flattened as pattern, text, pattern, text, which the script reads two at a time.
  std::vector<std::string> args;
  for (const auto& [p, t] : cases) {
    args.push_back(p);
    args.push_back(t);
  }
  // fnmatchcase takes the name first, so a[i+1] (the text) comes before a[i] (the pattern). The
  // script prints 1 or 0 for each pair.
  const auto lines = test::SplitLines(test::RunPython(
      "import sys, fnmatch\na = sys.argv[1:]\n"
      "for i in range(0, len(a), 2):\n    print(int(fnmatch.fnmatchcase(a[i+1], a[i])))\n",
      args));
  // A count mismatch would shift every later comparison, so it stops the test.
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(WildcardMatch(cases[i].first, cases[i].second) ? "1" : "0", lines[i])
        << cases[i].first << " ~ " << cases[i].second;
  }
}

TEST(WildcardTest, RoutingRule) {
  // The routing cases check three things: case is folded on both sides, there is no backtracking,
  // and each "?" needs exactly one character. That is why "+44771" has too few characters after
  // "+4477".
  EXPECT_TRUE(WildcardMatch("44*", "44123", kRoutingWildcard));
  EXPECT_TRUE(WildcardMatch("SERVICE_TYPE=wap", "service_type=WAP", kRoutingWildcard));
  EXPECT_FALSE(WildcardMatch("*ab", "abab", kRoutingWildcard));  // no backtracking
  EXPECT_TRUE(WildcardMatch("*ab", "xxAB", kRoutingWildcard));
  EXPECT_TRUE(WildcardMatch("+4477??*", "+447712345", kRoutingWildcard));
  EXPECT_FALSE(WildcardMatch("+4477??*", "+44771", kRoutingWildcard));
}

}  // namespace
}  // namespace common
