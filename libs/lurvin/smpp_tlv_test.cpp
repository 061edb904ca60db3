// Optional parameter list: typed access, replacement, unknown tags kept raw.
#include "libs/lurvin/smpp_tlv.h"

#include <gtest/gtest.h>

#include "libs/lurvin/smpp_constants.h"
#include "libs/lurvin/smpp_test_pdus.h"

namespace lurvin {
namespace {

using test::Hex;
using test::ToHex;

// Also checks that a failed read leaves its output as it was: u16 keeps 7.
TEST(SmppTlv, TypedReadsCheckTheLength) {
  TlvList list;
  list.Set(kTagSarMsgRefNum, {0x01});            // one octet where two belong
  list.Set(kTagSarTotalSegments, {0x03});
  // A raw Set stores no NUL, and GetCString then reads the whole value.
  list.Set(kTagReceiptedMessageId, {'a', 'b'});  // peer left out the NUL
  list.SetNetworkErrorCode(3, 0x0101);

  uint16_t u16 = 7;
  EXPECT_FALSE(list.GetU16(kTagSarMsgRefNum, &u16));
  EXPECT_EQ(u16, 7);
  uint8_t u8 = 0;
  EXPECT_TRUE(list.GetU8(kTagSarTotalSegments, &u8));
  EXPECT_EQ(u8, 3);
  EXPECT_FALSE(list.GetU8(kTagSarSegmentSeqnum, &u8));  // absent
  std::string id;
  EXPECT_TRUE(list.GetCString(kTagReceiptedMessageId, &id));
  EXPECT_EQ(id, "ab");
  uint8_t type = 0;
  uint16_t code = 0;
  EXPECT_TRUE(list.GetNetworkErrorCode(&type, &code));
  EXPECT_EQ(type, 3);
  EXPECT_EQ(code, 0x0101);
}

// The second SetU16 replaces the first in place, so source_port stays first and only 2 items
// remain. 9200 encodes as 23F0, and "X" as a 2-octet value with its NUL.
TEST(SmppTlv, SetReplacesTheFirstAndRemoveTakesAll) {
  TlvList list;
  list.SetU16(kTagSourcePort, 1);
  list.SetCString(kTagReceiptedMessageId, "X");
  list.SetU16(kTagSourcePort, 9200);
  ASSERT_EQ(list.items.size(), 2u);
  std::vector<uint8_t> out;
  ASSERT_EQ(EncodeTlvs(list, &out), kEsmeROk);
  EXPECT_EQ(ToHex(out), "020A000223F0" "001E00025800");

  // Pushing a duplicate directly bypasses Set's replacement; Remove must then take both copies.
  list.items.push_back(Tlv{kTagSourcePort, {0, 1}});
  list.Remove(kTagSourcePort);
  EXPECT_FALSE(list.Has(kTagSourcePort));
  EXPECT_TRUE(list.Has(kTagReceiptedMessageId));
}

// Checks that decoding and then encoding gives back the input octet for octet. The empty value
// passes because its tag has no length rule, and GetU16 reads the first of the repeated tag.
TEST(SmppTlv, UnknownAndRepeatedTagsPassThroughUnchanged) {
  // A vendor tag, an empty value, and a tag given twice: all kept in order.
  const std::vector<uint8_t> wire = Hex("1401 0003 010203  130C 0000  0204 0002 0001  0204 0002 0002");
  TlvList list;
  ASSERT_EQ(DecodeTlvs(wire.data(), wire.data() + wire.size(), &list), kEsmeROk);
  ASSERT_EQ(list.items.size(), 4u);
  EXPECT_EQ(list.items[0].tag, 0x1401);
  EXPECT_TRUE(list.items[1].value.empty());
  uint16_t ref = 0;
  EXPECT_TRUE(list.GetU16(kTagUserMessageReference, &ref));
  EXPECT_EQ(ref, 1);
  std::vector<uint8_t> out;
  ASSERT_EQ(EncodeTlvs(list, &out), kEsmeROk);
  EXPECT_EQ(out, wire);
}

// A 1-octet port breaks the fixed 2-octet rule, and 65536 octets exceed the 16-bit length. Neither
// call writes to out, because validation runs before writing.
TEST(SmppTlv, EncoderRefusesValuesTheDecoderWouldRefuse) {
  TlvList list;
  list.SetU8(kTagSourcePort, 1);
  std::vector<uint8_t> out;
  EXPECT_EQ(EncodeTlvs(list, &out), kEsmeRInvParLen);
  list.items.clear();
  list.Set(0x1500, std::vector<uint8_t>(65536, 0));
  EXPECT_EQ(EncodeTlvs(list, &out), kEsmeRInvParLen);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace lurvin
