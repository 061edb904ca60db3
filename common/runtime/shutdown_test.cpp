/*
 * Runs RestartTriggerRaised over a table of start and current trigger texts, tagging any failure
 * with its pair; the cases pin text order over numeric order, the empty-text edges and case
 * folding.
 */
#include "common/runtime/shutdown.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(SupervisorTest, RestartTriggerComparesAsCaseInsensitiveText) {
  struct Case {
    const char* at_start;
    const char* now;
    bool restart;
  };
  const Case cases[] = {
      {"5", "10", false},  // text order, not numbers
      {"10", "11", true},  {"", "1", true},      {"1", "", false},
      {"abc", "ABC", false}, {"abc", "ABD", true}, {"7", "7", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RestartTriggerRaised(c.at_start, c.now), c.restart) << c.at_start << " -> " << c.now;
  }
}

}  // namespace
}  // namespace common
