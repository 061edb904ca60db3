// Delivery receipt text parser.
#include "libs/lurvin/smpp_receipt.h"

#include <gtest/gtest.h>

namespace lurvin {
namespace {

TEST(SmppReceipt, ParsesTheUsualForms) {
  struct Case {
    const char* text;
    bool ok;
    DeliveryReceipt expected;
  };
  const Case cases[] = {
      {"id:0A1B2C3D sub:001 dlvrd:001 submit date:2401011200 done date:2401011201 stat:DELIVRD "
       "err:000 text:Hello id:XX stat:BAD",
       true,
       {"0A1B2C3D", "001", "001", "2401011200", "2401011201", "DELIVRD", "000", "Hello id:XX stat:BAD"}},
      // Capitalised keys, as in the protocol's own example, and another order.
      {"ID:77 Stat:UNDELIV Err:3E7 Text:", true, {"77", "", "", "", "", "UNDELIV", "3E7", ""}},
      // The gateway's own rejected-receipt text.
      {"id:ABC sub:001 dlvrd:000 submit date:2401011200 done date:2401011200 stat:REJECTD err:058 text:",
       true,
       {"ABC", "001", "000", "2401011200", "2401011200", "REJECTD", "058", ""}},
      // "id:" inside another word does not count.
      {"msgid:5 stat:DELIVRD", false, {"", "", "", "", "", "DELIVRD", "", ""}},
      {"Hello there", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DeliveryReceipt r;
    EXPECT_EQ(ParseDeliveryReceipt(c.text, &r), c.ok);
    EXPECT_TRUE(r == c.expected);
  }
}

}  // namespace
}  // namespace lurvin
