// Message type and header recipients of queued binary MMS.
#include "relay/mms/message_types.h"

#include <gtest/gtest.h>

#include "relay/mms/mms_fixtures_test.h"

namespace relay {
namespace {

using test::Append;
using test::Bytes;
using test::EncodedString;

// Builds one PDU by joining byte pieces in order.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A header field octet followed by its text as Append writes it.
Bytes Text(uint8_t field, std::string_view text) {
  Bytes out{field};
  Append(out, text);
  return out;
}

// The cases cover a type present, a type as the only field, a header without 0x8C, a lone 0x8C
// whose value is missing (so not two octets), and an empty PDU. The last three give 0x80.
TEST(GetMMSMessageType, TypeOctetOr0x80) {
  struct Case {
    Bytes pdu;
    uint8_t type;
  } cases[] = {
      {{0x8C, 0x86, 0x8D, 0x92}, 0x86},
      {{0x8C, 0x88}, 0x88},
      {{0x98, 'T', 0, 0x8D, 0x92, 0x84, 0xA3}, 0x80},  // no type field
      {{0x8C}, 0x80},                                  // cut short
      {{}, 0x80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetMMSMessageType(c.pdu.data(), c.pdu.size()), c.type);
  }
  Bytes ind{0x8C, 0x86};
  EXPECT_TRUE(IsMMSDeliveryReport(ind.data(), ind.size()));
  // A null PDU reads as type 0x80, so it is not a delivery report.
  EXPECT_FALSE(IsMMSDeliveryReport(nullptr, 0));
}

// The 0x98 and From fields are stepped over, and "/type=plmn" is cut regardless of case. The
// Content-Type field (0x84) ends the walk, so the To after it never appears.
TEST(GetRecipientsFromMMSHeader, TextAndEncodedAddressesUpToContentType) {
  Bytes pdu = Cat({{0x8C, 0x80}, Text(0x98, "T1"), Text(0x97, "+447700900001/TYPE=PLMN"),
                   {0x82}, EncodedString(106, "b@example.com"), Text(0x81, "+4412/type=plmn"),
                   {0x89, 0x01, 0x81},  // From: insert-address, not a recipient
                   Text(0x97, "second"), {0x84, 0xA3}, Text(0x97, "after-content-type")});
  std::vector<std::string> list;
  GetRecipientsFromMMSHeader(pdu.data(), pdu.data() + pdu.size(), list);
  EXPECT_EQ(list, (std::vector<std::string>{"TO:+447700900001", "CC:b@example.com", "BCC:+4412",
                                            "TO:second"}));
  // Every cut of it stays within its end.
  for (size_t cut = 0; cut < pdu.size(); ++cut) {
    // Each truncated header is walked separately. The check only requires that a cut never yields
    // more recipients than the whole header.
    std::vector<std::string> part;
    GetRecipientsFromMMSHeader(pdu.data(), pdu.data() + cut, part);
    EXPECT_LE(part.size(), list.size());
  }
  // A line is at most 499 characters.
  Bytes longer = Cat({Text(0x97, std::string(600, '1')), {0x84, 0xA3}});
  // "TO:" plus 600 digits is 603 characters, so the line is cut to 499.
  list.clear();
  GetRecipientsFromMMSHeader(longer.data(), longer.data() + longer.size(), list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].size(), 499u);
}

}  // namespace
}  // namespace relay
