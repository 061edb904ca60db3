// The limits of the pages: SMS anyone can trigger (one per number, five
// per client address in ten minutes) and the test buttons' remembered
// numbers.
#include <gtest/gtest.h>

#include "relay/web/page_request.h"

namespace relay {
namespace {

TEST(PageLimits, PublicSmsPerNumberAndPerClient) {
  ResetPublicSmsLimits();
  EXPECT_TRUE(AllowPublicSms("sign-up", "+447700900001", "10.0.0.1", "test"));
  EXPECT_FALSE(AllowPublicSms("sign-up", "+447700900001", "10.0.0.2", "test"));  // the number again
  EXPECT_TRUE(AllowPublicSms("password", "+447700900001", "10.0.0.3", "test"));  // another kind
  for (int i = 2; i <= 5; ++i) {
    EXPECT_TRUE(AllowPublicSms("sign-up", "+44770090000" + std::to_string(i), "10.0.0.1", "test")) << i;
  }
  // The sixth number from the same client in the window is refused.
  EXPECT_FALSE(AllowPublicSms("sign-up", "+447700900006", "10.0.0.1", "test"));
  EXPECT_TRUE(AllowPublicSms("sign-up", "+447700900006", "10.0.0.9", "test"));
}

TEST(PageLimits, TestButtonsIgnoreTheSameNumberTwiceInARow) {
  ResetPublicSmsLimits();
  EXPECT_TRUE(RememberLastNumber("test SMS", "+447700900001"));
  EXPECT_FALSE(RememberLastNumber("test SMS", "+447700900001"));
  EXPECT_TRUE(RememberLastNumber("test MMS", "+447700900001"));  // each button its own
  EXPECT_TRUE(RememberLastNumber("test SMS", "+447700900002"));
  EXPECT_TRUE(RememberLastNumber("test SMS", "+447700900001"));
}

}  // namespace
}  // namespace relay
