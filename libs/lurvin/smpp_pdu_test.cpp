// Codec tests: golden PDUs both ways, hostile input, encoder limits, the
// 3.3 rules, the framer and the status texts.
#include "libs/lurvin/smpp_pdu.h"

#include <gtest/gtest.h>

#include "libs/lurvin/smpp_status.h"
#include "libs/lurvin/smpp_test_pdus.h"

namespace lurvin {
namespace {

using test::Hex;
using test::ToHex;

// Passes the whole vector as [p, end), so whatever follows the first PDU in the vector is still
// offered to DecodePdu and must be ignored by it.
uint32_t Decode(const std::vector<uint8_t>& bytes, Pdu* pdu) {
  return DecodePdu(bytes.data(), bytes.data() + bytes.size(), pdu);
}

// A PDU with its command_length filled in: header fields after the length,
// then the body, all in hexadecimal.
std::vector<uint8_t> Frame(const std::string& after_length) {
  // Hex is given everything after the length; four zero octets go in front and are overwritten
  // below, so callers never count bytes by hand.
  std::vector<uint8_t> rest = Hex(after_length);
  std::vector<uint8_t> out = Hex("00000000");
  out.insert(out.end(), rest.begin(), rest.end());
  // n counts the four length octets as well. For example, Frame("00000015 00000000 00000001")
  // gives 12 octets of rest, n = 16, and the prefix becomes 00 00 00 10.
  const size_t n = out.size();
  // Big-endian, most significant octet first, as the header's command_length is on the wire.
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
  return out;
}

// Each golden PDU carries its command_length already filled in, so the encoder's computed length
// is checked against it as well as the bytes.
TEST(SmppPdu, GoldenPdusEncodeToTheirWireForm) {
  for (const test::GoldenPdu& g : test::GoldenPdus()) {
    SCOPED_TRACE(g.name);
    std::vector<uint8_t> out;
    ASSERT_EQ(EncodePdu(g.pdu, kSmppVersion34, &out), kEsmeROk);
    EXPECT_EQ(ToHex(out), ToHex(Hex(g.hex)));
    // The encoder appended to an empty vector, so the whole vector is this PDU and its size must
    // equal the length written in the header.
    EXPECT_EQ(out.size(), g.pdu.header.command_length);
  }
}

// Decoding the golden hex must give back the golden Pdu exactly, header included; operator==
// compares every body field and the TLV lists.
TEST(SmppPdu, GoldenPdusDecodeFromTheirWireForm) {
  for (const test::GoldenPdu& g : test::GoldenPdus()) {
    SCOPED_TRACE(g.name);
    const std::vector<uint8_t> bytes = Hex(g.hex);
    Pdu pdu;
    ASSERT_EQ(Decode(bytes, &pdu), kEsmeROk);
    EXPECT_TRUE(pdu == g.pdu);
  }
}

TEST(SmppPdu, EncoderAppendsAfterWhatIsInTheBuffer) {
  // A send buffer may hold PDUs already; the length is that of the new one.
  std::vector<uint8_t> out = Hex("AABB");
  const test::GoldenPdu& g = test::GoldenPdus()[0];
  ASSERT_EQ(EncodePdu(g.pdu, kSmppVersion34, &out), kEsmeROk);
  // The two prefix octets stay in front untouched, and the PDU's own bytes equal its golden form,
  // so its command_length does not count what was already in the buffer.
  EXPECT_EQ(ToHex(out), "AABB" + ToHex(Hex(g.hex)));
}

TEST(SmppPdu, DecoderReadsOnlyCommandLengthOctets) {
  // Twenty-four octets: a PDU whose command_length is 16, then eight octets that begin another.
  // Decoding succeeds only if the decoder stops at 16 and does not treat the rest as a body.
  std::vector<uint8_t> two = Hex("00000010 00000015 00000000 00000001 00000010 80000015");
  Pdu pdu;
  ASSERT_EQ(Decode(two, &pdu), kEsmeROk);
  EXPECT_EQ(pdu.header.command_id, kEnquireLink);
}

struct HostileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t status;
  // The header is only known when at least 16 octets arrived; every case below uses sequence
  // number 1, so header_read picks between 1 and the zeroed 0.
  bool header_read;  // the sequence number (1) is known despite the failure
};

TEST(SmppPdu, HostileInputIsRefusedWithAStatus) {
  // The submit_sm fields up to priority_flag, with the header after the length. Cases append
  // whatever follows, so each one breaks a single later field.
  const std::string submit_head = "00000004 00000000 00000001 00 0101 31323300 0101 34353600 000000";
  // Two empty time strings (one NUL each), then registered_delivery, replace_if_present_flag,
  // data_coding and sm_default_msg_id; sm_length comes next in each case that uses it.
  const std::string submit_fixed = "00 00 00 00 00 00";  // times empty, four flags
  const HostileCase cases[] = {
      {"truncated header", Hex("00000010 00000015 0000"), kEsmeRInvCmdLen, false},
      {"command_length under 16", Hex("0000000F 00000015 00000000 00000001 00"), kEsmeRInvCmdLen, true},
      {"command_length over the cap", Hex("00010001 00000015 00000000 00000001"), kEsmeRInvCmdLen, true},
      {"command_length past the data", Hex("00000020 00000015 00000000 00000001"), kEsmeRInvCmdLen, true},
      {"unknown command", Frame("00000099 00000000 00000001"), kEsmeRInvCmdId, true},
      {"unhandled command (cancel_sm)", Frame("00000008 00000000 00000001 00"), kEsmeRInvCmdId, true},
      {"enquire_link with a body", Frame("00000015 00000000 00000001 00"), kEsmeRInvCmdLen, true},
      {"system_id of 16 characters",
       Frame("00000002 00000000 00000001 41414141414141414141414141414141 00 00 00 34 00 00 00"),
       kEsmeRInvSysId, true},
      {"password without NUL at the end of the body",
       Frame("00000002 00000000 00000001 4100 4242"), kEsmeRInvPaswd, true},
      {"bind cut after system_type", Frame("00000002 00000000 00000001 4100 4200 00"),
       kEsmeRInvCmdLen, true},
      {"bind with octets left over",
       Frame("00000002 00000000 00000001 4100 4200 00 34 00 00 00 FF"), kEsmeRInvCmdLen, true},
      {"service_type of 6 characters",
       Frame("00000004 00000000 00000001 414141414141 00"), kEsmeRInvSerTyp, true},
      {"source_addr of 21 digits",
       Frame("00000004 00000000 00000001 00 0101 313131313131313131313131313131313131313131 00"),
       kEsmeRInvSrcAdr, true},
      {"destination_addr without NUL", Frame("00000004 00000000 00000001 00 0101 3100 0101 3232"),
       kEsmeRInvDstAdr, true},
      {"submit_sm cut in its flags", Frame(submit_head + "00 00 00"), kEsmeRInvCmdLen, true},
      {"validity of 6 characters",
       Frame(submit_head + "00 31323334355200 00000000 00"), kEsmeRInvExpiry, true},
      {"schedule time with a letter",
       Frame(submit_head + "3030303030313030303030303030305800 00 00000000 00"), kEsmeRInvSched,
       true},
      {"sm_length past the body", Frame(submit_head + submit_fixed + "0A 4142434445"),
       kEsmeRInvMsgLen, true},
      {"sm_length of 255", Frame(submit_head + submit_fixed + "FF" + std::string(510, 'A')),
       kEsmeRInvMsgLen, true},
      {"TLV longer than the body", Frame(submit_head + submit_fixed + "00 0424 000A 4142"),
       kEsmeRInvOptParStream, true},
      {"TLV header cut short", Frame(submit_head + submit_fixed + "00 0424 00"),
       kEsmeRInvOptParStream, true},
      {"sar_msg_ref_num of one octet", Frame(submit_head + submit_fixed + "00 020C 0001 01"),
       kEsmeRInvParLen, true},
      {"receipted_message_id over 65 octets",
       Frame(submit_head + submit_fixed + "00 001E 0042" + std::string(132, '1')),
       kEsmeRInvParLen, true},
      {"message_id of 65 characters",
       Frame("80000004 00000000 00000001" + std::string(130, '3') + "00"), kEsmeRInvMsgId, true},
      {"query_sm with octets left over",
       Frame("00000003 00000000 00000001 3100 01 01 3200 00"), kEsmeRInvCmdLen, true},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pdu pdu;
    EXPECT_EQ(Decode(c.bytes, &pdu), c.status);
    // Checks that the header is filled even when the body is refused, so an answer can echo the
    // sequence number. The truncated header is the only case expected to leave it zeroed.
    EXPECT_EQ(pdu.header.sequence_number, c.header_read ? 1u : 0u);
  }
}

TEST(SmppPdu, ResponsesMayComeWithoutBody) {
  for (uint32_t id : {kBindTransmitterResp, kSubmitSmResp, kDeliverSmResp, kDataSmResp, kQuerySmResp}) {
    std::vector<uint8_t> bytes = Hex("00000010 00000000 00000000 00000003");
    // Writes id big-endian into octets 4 to 7: i = 0 takes id >> 24, and i = 3 takes the low
    // octet.
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    Pdu pdu;
    EXPECT_EQ(Decode(bytes, &pdu), kEsmeROk) << std::hex << id;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(pdu.body));
  }
  // A request without its body is still refused.
  Pdu pdu;
  // A submit_sm header with no body: service_type is the first field and finds no NUL in an empty
  // body, so its status comes out rather than a length error.
  EXPECT_EQ(Decode(Hex("00000010 00000004 00000000 00000003"), &pdu), kEsmeRInvSerTyp);
}

struct EncodeErrorCase {
  const char* name;
  Pdu pdu;
  uint32_t status;
};

TEST(SmppPdu, EncoderRefusesWhatDoesNotFitAndLeavesTheBuffer) {
  // Builds a submit_sm that encodes on its own, then lets the lambda break one field, so each case
  // fails for that field alone.
  auto submit = [](auto change) {
    ShortMessageBody b{.source_addr = "123", .destination_addr = "456"};
    change(b);
    // command_length is 0 here; the encoder computes it, so the value given is not used as the
    // length.
    return Pdu{{0, kSubmitSm, 0, 1}, b};
  };
  const EncodeErrorCase cases[] = {
      {"system_id of 16", Pdu{{0, kBindTransmitter, 0, 1}, BindBody{.system_id = std::string(16, 'a')}},
       kEsmeRInvSysId},
      {"password of 9", Pdu{{0, kBindTransmitter, 0, 1}, BindBody{.password = "123456789"}},
       kEsmeRInvPaswd},
      {"system_type of 13", Pdu{{0, kBindTransceiver, 0, 1}, BindBody{.system_type = std::string(13, 't')}},
       kEsmeRInvSysTyp},
      {"service_type of 6", submit([](auto& b) { b.service_type = "ABCDEF"; }), kEsmeRInvSerTyp},
      {"source_addr of 21", submit([](auto& b) { b.source_addr = std::string(21, '1'); }),
       kEsmeRInvSrcAdr},
      {"NUL inside an address", submit([](auto& b) { b.destination_addr = std::string("12\0" "3", 4); }),
       kEsmeRInvDstAdr},
      {"validity not in SMPP time form", submit([](auto& b) { b.validity_period = "2d"; }),
       kEsmeRInvExpiry},
      {"schedule of 17", submit([](auto& b) { b.schedule_delivery_time = "0000010000000000R"; }),
       kEsmeRInvSched},
      {"short_message of 255", submit([](auto& b) { b.short_message.assign(255, 'x'); }),
       kEsmeRInvMsgLen},
      {"sar_msg_ref_num of 3 octets", submit([](auto& b) { b.tlvs.Set(kTagSarMsgRefNum, {1, 2, 3}); }),
       kEsmeRInvParLen},
      {"PDU over 64 KiB",
       submit([](auto& b) { b.tlvs.Set(kTagMessagePayload, std::vector<uint8_t>(65530, 'x')); }),
       kEsmeRInvMsgLen},
      {"message_id of 65", Pdu{{0, kSubmitSmResp, 0, 1}, MessageIdRespBody{std::string(65, '1'), {}}},
       kEsmeRInvMsgId},
      {"body of another command", Pdu{{0, kEnquireLink, 0, 1}, BindBody{}}, kEsmeRInvCmdId},
      {"request without its body", Pdu{{0, kSubmitSm, 0, 1}, {}}, kEsmeRInvCmdId},
      {"command the codec does not know", Pdu{{0, kCancelSm, 0, 1}, {}}, kEsmeRInvCmdId},
  };
  for (const EncodeErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer starts with one octet so a failed encode can be seen to leave earlier contents in
    // place, not just to write nothing.
    std::vector<uint8_t> out = Hex("01");
    EXPECT_EQ(EncodePdu(c.pdu, kSmppVersion34, &out), c.status);
    EXPECT_EQ(ToHex(out), "01");
  }
}

TEST(SmppPdu, FieldsAtTheirFullWidthRoundTrip) {
  // Sequence 0x7FFFFFFF and every field at its upper width limit: 5, 20, 20 and 254, plus a full
  // 16-character time.
  Pdu pdu{{0, kSubmitSm, 0, 0x7FFFFFFF},
          ShortMessageBody{.service_type = "ABCDE",
                           .source_addr = std::string(20, '1'),
                           .destination_addr = std::string(20, '2'),
                           .schedule_delivery_time = "240229235959148-",
                           .short_message = std::vector<uint8_t>(254, 0xFF)}};
  std::vector<uint8_t> out;
  ASSERT_EQ(EncodePdu(pdu, kSmppVersion34, &out), kEsmeROk);
  Pdu back;
  ASSERT_EQ(Decode(out, &back), kEsmeROk);
  // The encoder fills command_length only in its output, so the expected Pdu gets it from the
  // bytes before the whole-struct comparison.
  pdu.header.command_length = static_cast<uint32_t>(out.size());
  EXPECT_TRUE(back == pdu);
}

TEST(SmppPdu, LongDataTravelsInMessagePayloadOn34Only) {
  const std::vector<uint8_t> fits(254, 'a');
  const std::vector<uint8_t> longer(300, 'b');

  ShortMessageBody body{.source_addr = "1", .destination_addr = "2"};
  // 254 octets is the largest that still fits short_message, so even a 3.3 link accepts it.
  ASSERT_EQ(SetMessageData(&body, fits, kSmppVersion33), kEsmeROk);
  EXPECT_EQ(body.short_message, fits);

  // Over 254 on a 3.4 link: the data moves to message_payload and short_message is left empty, and
  // sm_length goes out as 0.
  ASSERT_EQ(SetMessageData(&body, longer, kSmppVersion34), kEsmeROk);
  EXPECT_TRUE(body.short_message.empty());
  std::vector<uint8_t> out;
  ASSERT_EQ(EncodePdu(Pdu{{0, kSubmitSm, 0, 1}, body}, kSmppVersion34, &out), kEsmeROk);
  Pdu back;
  ASSERT_EQ(Decode(out, &back), kEsmeROk);
  // MessageData prefers the payload, so the 300 octets come back whole after the round trip
  // through the wire form.
  EXPECT_EQ(MessageData(std::get<ShortMessageBody>(back.body)), longer);

  // Short data replaces the payload again instead of sending both.
  ASSERT_EQ(SetMessageData(&body, fits, kSmppVersion34), kEsmeROk);
  // body still held the 300-octet payload from before; setting short data must remove it, else
  // MessageData would return the stale payload.
  EXPECT_FALSE(body.tlvs.Has(kTagMessagePayload));

  ShortMessageBody old{.source_addr = "1", .destination_addr = "2"};
  // More than 254 octets on 3.3 has nowhere to go, and the body is left as it was: short_message
  // is still empty.
  EXPECT_EQ(SetMessageData(&old, longer, kSmppVersion33), kEsmeRInvMsgLen);
  EXPECT_TRUE(old.short_message.empty());
}

TEST(SmppPdu, Version33LeavesOptionalParametersOut) {
  const test::GoldenPdu* submit = nullptr;
  for (const auto& g : test::GoldenPdus()) {
    if (std::string_view(g.name) == "submit_sm") submit = &g;
  }
  ASSERT_NE(submit, nullptr);
  std::vector<uint8_t> out;
  ASSERT_EQ(EncodePdu(submit->pdu, kSmppVersion33, &out), kEsmeROk);
  std::vector<uint8_t> expected = Hex(submit->hex);
  // The golden submit_sm ends with a single TLV: tag 2, length 2 and value 2 make 6 octets, which
  // 3.3 leaves out.
  expected.resize(expected.size() - 6);  // without user_message_reference
  // Rewrites only the low octet of command_length, which is correct as long as the PDU is shorter
  // than 256 octets.
  expected[3] = static_cast<uint8_t>(expected.size());
  EXPECT_EQ(ToHex(out), ToHex(expected));

  // A payload cannot be dropped: that would lose the message.
  Pdu with_payload = submit->pdu;
  std::get<ShortMessageBody>(with_payload.body).tlvs.Set(kTagMessagePayload, {1, 2, 3});
  out.clear();
  // On failure the vector cleared above stays empty, which matches the rule that *out is left as
  // it was.
  EXPECT_EQ(EncodePdu(with_payload, kSmppVersion33, &out), kEsmeRInvMsgLen);
  EXPECT_TRUE(out.empty());
}

TEST(SmppPdu, FramerWaitsForWholePdusAndRefusesInsaneLengths) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    FrameResult result;
    uint32_t length;
  };
  const Case cases[] = {
      {"nothing yet", {}, FrameResult::kNeedMore, 0},
      {"three octets", Hex("000000"), FrameResult::kNeedMore, 0},
      {"length only", Hex("00000010"), FrameResult::kNeedMore, 0},
      {"header less one", Hex("00000010 00000015 00000000 000000"), FrameResult::kNeedMore, 0},
      {"one PDU and the start of the next",
       Hex("00000010 00000015 00000000 00000001 0000"), FrameResult::kComplete, 16},
      {"length under 16", Hex("0000000F"), FrameResult::kInvalid, 0},
      {"length zero", Hex("00000000 00000015"), FrameResult::kInvalid, 0},
      {"length at the cap is awaited", Hex("00010000"), FrameResult::kNeedMore, 0},
      {"length over the cap, refused at once", Hex("00010001"), FrameResult::kInvalid, 0},
      {"length of 4 GiB", Hex("FFFFFFFF"), FrameResult::kInvalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t length = 0;
    // length starts at 0 and must stay 0 unless the result is kComplete, so a caller cannot read a
    // stale length after kNeedMore or kInvalid.
    EXPECT_EQ(FramePdu(c.bytes.data(), c.bytes.data() + c.bytes.size(), &length), c.result);
    EXPECT_EQ(length, c.length);
  }
}

TEST(SmppPdu, SmppTimeForms) {
  // Empty is accepted. The others are 15 digits, then 'R', '-' or '+'.
  for (const char* ok : {"", "000001000000000R", "240229235959148-", "991231235959900+"}) {
    EXPECT_TRUE(IsValidSmppTime(ok)) << ok;
  }
  // In order, these fail on length 1, length 2, length 15, length 17, a bad final sign, and a
  // letter where a digit must be.
  for (const char* bad : {"R", "2d", "00000100000000R", "0000010000000000R", "000001000000000X",
                          "00000100000000AR"}) {
    EXPECT_FALSE(IsValidSmppTime(bad)) << bad;
  }
}

TEST(SmppStatus, NamesAndTexts) {
  EXPECT_STREQ(CommandStatusName(kEsmeRThrottled), "ESME_RTHROTTLED");
  EXPECT_STREQ(CommandStatusName(kEsmeRMsgQFul), "ESME_RMSGQFUL");
  EXPECT_STREQ(CommandStatusName(kEsmeRXRAppn), "ESME_RX_R_APPN");
  // Codes with no name give nullptr, not an empty string.
  EXPECT_EQ(CommandStatusName(0x0400), nullptr);
  EXPECT_EQ(CommandStatusText(kEsmeRInvDstAdr), "ESME_RINVDSTADR: Invalid Dest Addr");
  // Unknown codes still get text, with the code in eight upper-case hex digits.
  EXPECT_EQ(CommandStatusText(0xFFFF0001), "Unknown SMPP error 0xFFFF0001");
}

}  // namespace
}  // namespace lurvin
