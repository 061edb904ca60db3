// The text of binary MMS header fields whose numbers are Integer-values (a
// short integer, or a length and a long integer), as every relay encodes
// them: both programs' header files read them alike, and the check of a
// whole message ends each field where the reader does.
#include "common/mime/mms_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mime/mms_body.h"
#include "common/text_test_tools.h"

namespace common {
namespace {

std::vector<uint8_t> PduFromHex(const std::string& hex) {
  const std::string bytes = test::FromHex(hex);
  return {bytes.begin(), bytes.end()};
}

TEST(MmsHeadersTest, CountsAndNumbersAreIntegerValues) {
  // "+447700900001/TYPE=PLMN" and its NUL.
  const std::string address = "2B3434373730303930303030312F545950453D504C4D4E00";
  const struct {
    std::string field_hex;
    std::string line;
  } cases[] = {
      {"A019" "83" + address, "X-Mms-Previously-Sent-By: 3,+447700900001/TYPE=PLMN"},
      {"A01B" "02012C" + address, "X-Mms-Previously-Sent-By: 300,+447700900001/TYPE=PLMN"},
      {"A106" "83" "04499602D2", "X-Mms-Previously-Sent-Date: 3,Fri, 13 Feb 2009 23:31:30 GMT"},
      {"A108" "0201F4" "04499602D2", "X-Mms-Previously-Sent-Date: 500,Fri, 13 Feb 2009 23:31:30 GMT"},
      {"AA04" "80" "0203E8", "X-Mms-Mbox-Totals: Message-total-token,1000"},
      {"AA02" "81" "85", "X-Mms-Mbox-Totals: Size-total-token,5"},
      {"AC02" "80" "8A", "X-Mms-Mbox-Quotas: Message-quota-token,10"},
      {"AC05" "81" "03010000", "X-Mms-Mbox-Quotas: Size-quota-token,65536"},
      {"AD" "85", "X-Mms-Message-Count: 5"},
      {"AD" "01C8", "X-Mms-Message-Count: 200"},
      {"AF" "8A", "X-Mms-Start: 10"},
      {"AF" "020100", "X-Mms-Start: 256"},
      {"B3" "FF", "X-Mms-Limit: 127"},
      {"B3" "017F", "X-Mms-Limit: 127"},
  };
  // m-retrieve-conf, Transaction-id t, 1.2; the field; text/plain "hi".
  const std::string head = "8C8498" "7400" "8D92";
  const std::string tail = "8483" "6869";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<uint8_t> pdu = PduFromHex(head + c.field_hex + tail);
    for (const bool gateway : {false, true}) {
      MmsHeaderOptions options;
      options.lower_case_content_type = gateway;
      MmsHeaderText text;
      RenderMmsHeaders(pdu.data(), pdu.data() + pdu.size(), options, text);
      ASSERT_EQ(text.lines.size(), 5u);
      EXPECT_EQ(text.lines[3], c.line);
      EXPECT_EQ(text.lines[4], gateway ? "Content-type: text/plain" : "Content-Type: text/plain");
      EXPECT_EQ(text.content_type_end, pdu.size() - 2);
    }
    EXPECT_TRUE(IsWholeMmsPdu(pdu));
  }
}

}  // namespace
}  // namespace common
