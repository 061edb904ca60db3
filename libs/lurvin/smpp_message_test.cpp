// The gateway's message form <-> short message bodies: codings, septet
// packing, addresses, flags, receipts and extra parameters.
#include "libs/lurvin/smpp_message.h"

#include <gtest/gtest.h>

#include "common/text/gsm7.h"

namespace lurvin {
namespace {

// Parses hexadecimal test input; a bad string is reported as a non-fatal failure and the test goes
// on with whatever HexToBytes left in out.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(HexToBytes(hex, &out)) << hex;
  return out;
}

// Wire octets as hexadecimal, so a failed comparison prints readable text.
std::string HexOf(const std::vector<uint8_t>& bytes) { return BytesToHex(bytes.data(), bytes.size()); }

// The sender carries a leading '+' and the recipient does not, so the address tests see one
// international and one plain number. pid, flags and extra stay zero or empty unless a test sets
// them.
GatewayMessage Message(const std::string& data, uint8_t dcs = 0, bool binary = false,
                       const std::string& udh = "") {
  GatewayMessage m;
  m.sender = "+447700900001";
  m.recipient = "447700900002";
  m.data = data;
  m.dcs = dcs;
  m.binary = binary;
  m.udh_hex = udh;
  return m;
}

// SMPP's own values 0x00 to 0x0F map one to one; above them the cases expect the GSM coding groups
// to pick the alphabet. For example, 0x11, 0x18 and 0x24 give GSM, UCS-2 and octets, and 0xF1 and
// 0xF5 give GSM and octets.
TEST(SmppMessageTest, AlphabetOfDataCoding) {
  const struct {
    uint8_t dcs;
    Alphabet alphabet;
  } cases[] = {
      {0x00, Alphabet::kGsm7},   {0x01, Alphabet::kAscii},  {0x03, Alphabet::kLatin1},
      {0x04, Alphabet::kOctets}, {0x08, Alphabet::kUcs2},   {0x11, Alphabet::kGsm7},
      {0x18, Alphabet::kUcs2},   {0x24, Alphabet::kOctets}, {0xC0, Alphabet::kGsm7},
      {0xE0, Alphabet::kUcs2},   {0xF1, Alphabet::kGsm7},   {0xF5, Alphabet::kOctets},
  };
  // The dcs is streamed as an int so a failure names the case by number instead of printing a
  // uint8_t as a character.
  for (const auto& c : cases) EXPECT_EQ(AlphabetOf(c.dcs), c.alphabet) << int{c.dcs};
}

TEST(SmppMessageTest, SubmitDataForEachCoding) {
  // The 6 matches the six octets of the header used below. With it, the packed form lines up as
  // septets that follow that header.
  const std::string packed_hi = common::PackSeptetsHex(common::Utf8ToGsm("hi"), 6);
  const struct {
    const char* name;
    GatewayMessage in;
    std::string short_message;  // hex of header and data on the wire
    uint8_t esm_class;
  } cases[] = {
      {"gsm text with extension", Message("Hi @\xE2\x82\xAC"), "48692000" "1B65", 0x00},
      {"ucs2 text", Message("\xD0\x96", 0x08), "0416", 0x00},
      {"latin-1 text", Message("\xC3\xA9!", 0x03), "E921", 0x00},
      {"ascii text", Message("\xC3\xA9!", 0x01), "3F21", 0x00},
      {"8-bit binary", Message("DEADBEEF", 0xF5, true), "DEADBEEF", 0x00},
      {"packed septets behind a header", Message(packed_hi, 0x00, true, "050003A70201"),
       "050003A70201" "6869", 0x40},
      {"ucs2 binary with a header", Message("0416", 0x08, true, "050003A70201"),
       "050003A70201" "0416", 0x40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortMessageBody body;
    // data_coding must always equal the message's dcs; the builder does not recode it.
    ASSERT_EQ(BuildShortMessage(c.in, kSmppVersion34, false, &body), kEsmeROk);
    EXPECT_EQ(HexOf(body.short_message), c.short_message);
    EXPECT_EQ(body.esm_class, c.esm_class);
    EXPECT_EQ(body.data_coding, c.in.dcs);
  }
}

// The sender's '+' is dropped and becomes TON international; the recipient without '+' gets TON
// unknown, both with ISDN numbering. kFlagReceiptRequested turns into registered_delivery and
// kFlagReplyPath into esm_class. Validity=2d becomes the relative time 00 years, 00 months, 02
// days. Spaces around items are trimmed. LocalUser does not appear in the body. Only the
// well-formed SMPPOption_0204 survives.
TEST(SmppMessageTest, SubmitAddressesFlagsAndExtraParameters) {
  GatewayMessage m = Message("x");
  m.pid = 0x7F;
  m.flags = kFlagReceiptRequested | kFlagReplyPath;
  m.extra = "ServiceType=CMT; LocalUser=bob;Validity=2d; SMPPOption_0204=0007; SMPPOption_zz=00;"
            " SMPPOption_020C=01";
  ShortMessageBody body;
  ASSERT_EQ(BuildShortMessage(m, kSmppVersion34, false, &body), kEsmeROk);
  EXPECT_EQ(body.source_addr, "447700900001");
  EXPECT_EQ(body.source_addr_ton, kTonInternational);
  EXPECT_EQ(body.source_addr_npi, kNpiIsdn);
  EXPECT_EQ(body.destination_addr, "447700900002");
  EXPECT_EQ(body.dest_addr_ton, kTonUnknown);
  EXPECT_EQ(body.dest_addr_npi, kNpiIsdn);
  EXPECT_EQ(body.protocol_id, 0x7F);
  EXPECT_EQ(body.registered_delivery, kRegisteredDeliveryReceipt);
  EXPECT_EQ(body.esm_class, kEsmClassReplyPath);
  EXPECT_EQ(body.service_type, "CMT");
  EXPECT_EQ(body.validity_period, "000002000000000R");
  // The bad tag and the sar_msg_ref_num of the wrong size are left out.
  ASSERT_EQ(body.tlvs.items.size(), 1u);
  EXPECT_EQ(body.tlvs.items[0], (Tlv{0x0204, {0x00, 0x07}}));

  // An alphabetic sender is expected to become TON alphanumeric with NPI unknown.
  // kFlagNonDeliveryReceipt asks for a receipt on failure only. Validity=90m becomes 01 hours 30
  // minutes. Version 3.3 still accepts a body that needs no optional parameters.
  m.sender = "Zint";
  m.flags = kFlagNonDeliveryReceipt;
  m.extra = "Validity=90m";
  ASSERT_EQ(BuildShortMessage(m, kSmppVersion33, false, &body), kEsmeROk);
  EXPECT_EQ(body.source_addr_ton, kTonAlphanumeric);
  EXPECT_EQ(body.source_addr_npi, kNpiUnknown);
  EXPECT_EQ(body.registered_delivery, kRegisteredDeliveryReceiptOnFailure);
  EXPECT_EQ(body.validity_period, "000000013000000R");
}

// 600 hex digits are 300 octets, more than short_message can hold. On 3.4 they move whole into
// message_payload and short_message is left empty. On 3.3 there is no optional part to carry them,
// so the build is refused.
TEST(SmppMessageTest, LongDataUsesPayloadOnlyOnVersion34) {
  GatewayMessage m = Message(std::string(600, 'A'), 0x04, true);
  ShortMessageBody body;
  ASSERT_EQ(BuildShortMessage(m, kSmppVersion34, false, &body), kEsmeROk);
  EXPECT_TRUE(body.short_message.empty());
  ASSERT_NE(body.tlvs.Find(kTagMessagePayload), nullptr);
  EXPECT_EQ(body.tlvs.Find(kTagMessagePayload)->value.size(), 300u);
  EXPECT_EQ(BuildShortMessage(m, kSmppVersion33, false, &body), kEsmeRInvMsgLen);
}

// Each case must be refused with its own status. The 21-digit sender is past the address width and
// ServiceType "ABCDEF" is past the service type width. Header "0500" claims five octets but
// carries none after its length octet. Bad hex in the header or the data yields kResultBadArgument
// rather than an SMPP status.
TEST(SmppMessageTest, SubmitRefusals) {
  const struct {
    const char* name;
    GatewayMessage in;
    uint32_t status;
  } cases[] = {
      {"no recipient", [] { auto m = Message("x"); m.recipient = ""; return m; }(), kEsmeRInvDstAdr},
      {"sender too long", [] { auto m = Message("x"); m.sender = std::string(21, '1'); return m; }(),
       kEsmeRInvSrcAdr},
      {"service type too long", [] { auto m = Message("x"); m.extra = "ServiceType=ABCDEF"; return m; }(),
       kEsmeRInvSerTyp},
      {"header not hex", Message("00", 4, true, "05ZZ"), kResultBadArgument},
      {"header length octet disagrees", Message("00", 4, true, "0500"), kResultBadArgument},
      {"data not hex", Message("0G", 4, true), kResultBadArgument},
  };
  for (const auto& c : cases) {
    ShortMessageBody body;
    EXPECT_EQ(BuildShortMessage(c.in, kSmppVersion34, false, &body), c.status) << c.name;
  }
}

// A deliver_sm with kFlagReceipt is marked as a delivery receipt in esm_class. message_id goes out
// as receipted_message_id, and kFlagFailed becomes message_state undeliverable. No receipt is
// requested for a receipt.
TEST(SmppMessageTest, DeliverReceiptCarriesIdAndState) {
  GatewayMessage m = Message("id:ABC stat:UNDELIV");
  m.flags = kFlagReceipt | kFlagFailed;
  m.message_id = "ABC";
  ShortMessageBody body;
  ASSERT_EQ(BuildShortMessage(m, kSmppVersion34, true, &body), kEsmeROk);
  EXPECT_EQ(body.esm_class, kEsmClassDeliveryReceipt);
  std::string id;
  uint8_t state = 0;
  EXPECT_TRUE(body.tlvs.GetCString(kTagReceiptedMessageId, &id));
  EXPECT_EQ(id, "ABC");
  EXPECT_TRUE(body.tlvs.GetU8(kTagMessageState, &state));
  EXPECT_EQ(state, kMessageStateUndeliverable);
  EXPECT_EQ(body.registered_delivery, 0);
}

// A body as a peer would send it, with fixed addresses; only esm_class, data_coding and the octets
// vary.
ShortMessageBody Received(uint8_t esm_class, uint8_t dcs, const std::string& octets_hex) {
  ShortMessageBody b;
  b.source_addr = "447700900002";
  b.destination_addr = "5555";
  b.esm_class = esm_class;
  b.data_coding = dcs;
  b.short_message = Hex(octets_hex);
  return b;
}

// GSM and Latin-1 data are decoded to UTF-8. UCS-2 and 8-bit data stay as hexadecimal with binary
// set. GSM data behind a header is handed on packed, the reverse of the submit case. A header
// length octet of 0x0A over three octets hands the data on whole, as binary with no header.
TEST(SmppMessageTest, ReceivedDataForEachCoding) {
  const std::string packed_hi = common::PackSeptetsHex(common::Utf8ToGsm("hi"), 6);
  const struct {
    const char* name;
    ShortMessageBody body;
    bool binary;
    std::string udh;
    std::string data;
  } cases[] = {
      {"gsm text", Received(0, 0, "48692000" "1B65"), false, "", "Hi @\xE2\x82\xAC"},
      {"latin-1 text", Received(0, 3, "E921"), false, "", "\xC3\xA9!"},
      {"ucs2 stays hex", Received(0, 8, "0416"), true, "", "0416"},
      {"8-bit stays hex", Received(0, 0xF5, "00FF"), true, "", "00FF"},
      {"gsm behind a header is packed", Received(0x40, 0, "050003A70201" "6869"), true,
       "050003A70201", packed_hi},
      {"header length past the data", Received(0x40, 4, "0A0102"), true, "", "0A0102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayMessage m = ReadShortMessage(c.body);
    EXPECT_EQ(m.binary, c.binary);
    EXPECT_EQ(m.udh_hex, c.udh);
    EXPECT_EQ(m.data, c.data);
    // Ordinary messages with esm_class 0 or 0x40 must carry no flag bits.
    EXPECT_EQ(m.flags, 0u);
  }
}

// esm_class 0x04 marks a receipt. The id and stat fields are read out of the text, and UNDELIV
// sets kFlagFailed. The text id is also copied into extra as ReceiptMsgIdOrig, and the whole text
// stays in data.
TEST(SmppMessageTest, ReceivedReceipts) {
  const std::string text =
      "id:77 sub:001 dlvrd:000 submit date:2401011200 done date:2401011201 stat:UNDELIV "
      "err:001 text:hello";
  ShortMessageBody from_text = Received(0x04, 0, HexOf({text.begin(), text.end()}));
  GatewayMessage m = ReadShortMessage(from_text);
  EXPECT_EQ(m.flags, kFlagReceipt | kFlagFailed);
  EXPECT_EQ(m.message_id, "77");
  EXPECT_EQ(m.extra, "ResolveReceiptID=Yes; ReceiptMsgIdOrig=77");
  EXPECT_EQ(m.data, text);

  // The parameters win over the text; the state of an intermediate
  // notification without any state is "in transit".
  ShortMessageBody from_tlvs = from_text;
  from_tlvs.tlvs.SetCString(kTagReceiptedMessageId, "X1");
  from_tlvs.tlvs.SetU8(kTagMessageState, kMessageStateDelivered);
  m = ReadShortMessage(from_tlvs);
  EXPECT_EQ(m.flags, kFlagReceipt | kFlagDelivered);
  EXPECT_EQ(m.message_id, "X1");
  // ReceiptMsgIdOrig keeps the id from the text even though message_id now comes from the
  // parameter.
  EXPECT_EQ(m.extra, "ResolveReceiptID=Yes; ReceiptMsgIdOrig=77");

  // esm_class 0x20 with no data and no parameters still counts as a receipt, with empty id and
  // extra.
  ShortMessageBody intermediate = Received(0x20, 0, "");
  m = ReadShortMessage(intermediate);
  EXPECT_EQ(m.flags, kFlagReceipt | kFlagInTransit);
  EXPECT_EQ(m.message_id, "");
  EXPECT_EQ(m.extra, "");
}

// esm_class 0x80 is expected to set kFlagReplyPath, and registered_delivery 0x02 to set
// kFlagNonDeliveryReceipt. CR and LF from the peer are removed from the sender. An unknown tag
// comes back as SMPPOption_ followed by four hex digits, with its value in hex.
TEST(SmppMessageTest, ReceivedFlagsOptionsAndPeerText) {
  ShortMessageBody b = Received(0x80, 0, "41");
  b.registered_delivery = 0x02;
  b.service_type = "a;b=c";
  b.source_addr = "12\r\n34";
  b.tlvs.items.push_back(Tlv{0x1403, {0x41, 0x00}});
  GatewayMessage m = ReadShortMessage(b);
  EXPECT_EQ(m.flags, kFlagReplyPath | kFlagNonDeliveryReceipt);
  EXPECT_EQ(m.sender, "1234");
  // A ';' from the peer cannot start an item of its own.
  EXPECT_EQ(m.extra, "ServiceType=a_b=c; SMPPOption_1403=4100");

  // registered_delivery 0x01 asks for any receipt and maps to kFlagReceiptRequested instead.
  b.registered_delivery = 0x01;
  EXPECT_EQ(ReadShortMessage(b).flags, kFlagReplyPath | kFlagReceiptRequested);
}

// A data_sm's text is taken from message_payload and decoded by data_coding just as short_message
// is.
TEST(SmppMessageTest, DataSmPayload) {
  DataSmBody d;
  d.source_addr = "1";
  d.destination_addr = "2";
  d.data_coding = 0;
  d.tlvs.Set(kTagMessagePayload, {0x48, 0x69});
  GatewayMessage m = ReadDataSm(d);
  EXPECT_EQ(m.data, "Hi");
  EXPECT_FALSE(m.binary);
  EXPECT_EQ(m.extra, "");
}

// A part is named only when all three parameters are present and the number lies between 1 and the
// count. Part 1 of 255 is the widest that still counts.
TEST(SmppMessageTest, SegmentationThatNamesNoPart) {
  struct Case {
    const char* name;
    bool reference;
    int count;   // -1: absent
    int number;  // -1: absent
    bool no_part;
  };
  const Case cases[] = {
      {"none", false, -1, -1, false},
      {"1 of 2", true, 2, 1, false},
      {"2 of 2", true, 2, 2, false},
      {"1 of 255", true, 255, 1, false},
      {"5 of 0", true, 0, 5, true},
      {"0 of 0", true, 0, 0, true},
      {"0 of 3", true, 3, 0, true},
      {"5 of 2", true, 2, 5, true},
      {"no reference", false, 2, 1, true},
      {"no count", true, -1, 1, true},
      {"no number", true, 2, -1, true},
  };
  for (const Case& c : cases) {
    TlvList tlvs;
    if (c.reference) tlvs.SetU16(kTagSarMsgRefNum, 0x0102);
    if (c.count >= 0) tlvs.SetU8(kTagSarTotalSegments, static_cast<uint8_t>(c.count));
    if (c.number >= 0) tlvs.SetU8(kTagSarSegmentSeqnum, static_cast<uint8_t>(c.number));
    // The reference value itself never matters; only whether it is present.
    EXPECT_EQ(SegmentationNamesNoPart(tlvs), c.no_part) << c.name;
  }
}

// The name matches regardless of case and the value is trimmed to "X". "MyServiceType" does not
// match because the name must begin its item.
TEST(SmppMessageTest, FindExtraParameter) {
  std::string value;
  EXPECT_TRUE(FindExtraParameter("a=1; servicetype= X ;b=2", "ServiceType", &value));
  EXPECT_EQ(value, "X");
  EXPECT_FALSE(FindExtraParameter("MyServiceType=1", "ServiceType", &value));
}

}  // namespace
}  // namespace lurvin
