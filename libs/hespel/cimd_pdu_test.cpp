// The CIMD2 codec: framing against hand-made packets (checksum, packet
// number, noise, cut and oversized input), the default alphabet, and the
// operations the engine builds and reads.
#include "libs/hespel/cimd_pdu.h"

#include <gtest/gtest.h>

#include "libs/hespel/cimd_message.h"

namespace hespel {
namespace {

// Points ScanPacket at the string's own bytes, so consumed and noise count from the string's first
// byte.
ScanResult Scan(const std::string& bytes, Packet* packet) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return ScanPacket(p, p + bytes.size(), packet);
}

TEST(CimdPacket, EncodesWithChecksumAndReadsBack) {
  Packet login{kOpLogin, 1, {}};
  login.Add(kPUserIdentity, "user");
  login.Add(kPPassword, "pw");
  // Checksum worked out by hand over STX through the last TAB.
  const std::string bytes = EncodePacket(login);
  // Each parameter keeps its insertion order and ends with a TAB; the two hex digits of the
  // checksum come right before ETX.
  EXPECT_EQ(bytes, "\x02" "01:001\t010:user\t011:pw\t86\x03");
  Packet back;
  const ScanResult scan = Scan(bytes, &back);
  EXPECT_EQ(scan.status, ScanStatus::kPacket);
  EXPECT_EQ(scan.consumed, bytes.size());
  // The defaulted operator== compares op, number and the parameter list in order, so the round
  // trip must keep duplicates and order.
  EXPECT_EQ(back, login);
  EXPECT_EQ(*back.Find(kPPassword), "pw");
  EXPECT_EQ(back.Find(kPDestination), nullptr);
  // A value that would break the framing is never written.
  EXPECT_EQ(EncodePacket(Packet{kOpLogin, 1, {{kPPassword, "a\tb"}}}), "");
}

TEST(CimdPacket, ScanOutcomes) {
  struct Case {
    const char* name;
    std::string bytes;
    ScanStatus status;
    size_t consumed;
    bool header_valid;
  };
  const std::string good = "\x02" "01:001\t010:user\t011:pw\t86\x03";
  // Consumed counts STX through ETX: "no checksum" is 1+6+1+1 = 9 bytes with an empty tail, so no
  // sum is checked. "bad header" fails because head[2] is '0', not ':'. "parameter without code"
  // is 13 bytes and fails on "abc" being shorter than four characters. "STX restarts" skips the 5
  // bytes before the second STX as noise and still waits for more.
  const Case cases[] = {
      {"whole", good, ScanStatus::kPacket, good.size(), true},
      {"no checksum", "\x02" "40:003\t\x03", ScanStatus::kPacket, 9, true},
      {"cut", good.substr(0, 10), ScanStatus::kNeedMore, 0, false},
      {"noise first", "zz" + good, ScanStatus::kPacket, good.size() + 2, true},
      {"bad checksum", "\x02" "01:001\t010:user\t011:pw\t87\x03", ScanStatus::kBadChecksum,
       good.size(), true},
      {"no TAB after header", "\x02" "40:003\x03", ScanStatus::kBadSyntax, 8, true},
      {"bad header", "\x02" "4:0003\t\x03", ScanStatus::kBadSyntax, 9, false},
      {"parameter without code", "\x02" "03:001\tabc\t\x03", ScanStatus::kBadSyntax, 13, true},
      {"checksum not hex", "\x02" "40:003\tZZ\x03", ScanStatus::kBadSyntax, 11, true},
      {"STX restarts", "\x02" "01:0" + good, ScanStatus::kNeedMore, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet packet;
    const ScanResult scan = Scan(c.bytes, &packet);
    EXPECT_EQ(scan.status, c.status);
    EXPECT_EQ(scan.consumed, c.consumed);
    EXPECT_EQ(scan.header_valid, c.header_valid);
  }
}

TEST(CimdPacket, InputWithoutEtxBeyondTheLargestPacketCannotBeFramed) {
  // With exactly kMaxPacketLength bytes after STX the scan stops at the limit, but available is
  // not above the maximum, so it waits for more.
  std::string bytes = "\x02" + std::string(kMaxPacketLength, 'a');
  Packet packet;
  EXPECT_EQ(Scan(bytes, &packet).status, ScanStatus::kNeedMore);
  // One byte more makes available exceed kMaxPacketLength, and the stream is declared unframeable.
  bytes += 'a';
  EXPECT_EQ(Scan(bytes, &packet).status, ScanStatus::kTooLong);
}

TEST(CimdAlphabet, EscapesBothWays) {
  struct Case {
    const char* utf8;
    const char* cimd;
  };
  const Case cases[] = {
      {"Hello", "Hello"},
      {"a@b", "a_Oab"},
      {"\xC2\xA3" "5", "_L-5"},                   // pound sign
      {"\xC3\xA4\xC3\xB6\xC3\xBC", "_a\"_o\"_u\""},  // a, o, u with diaeresis
      {"{x}", "_XX(x_XX)"},                       // extension characters
      {"^|", "_XX_gl_XX_!!"},                    // at the codes of lambda and inverted !
      {"\xE2\x82\xAC", "_XXe"},                    // euro
      {"$_", "$_--"},
      {"\xC2\xBF?", "_??" "?"},
  };
  // Every case must survive both directions. "$_" shows '$' written plainly for GSM 0x02 and '_'
  // written as "_--".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToCimdText(c.utf8), c.cimd);
    EXPECT_EQ(CimdTextToUtf8(c.cimd), c.utf8);
  }
  // Lenient reading: plain "@", an unknown escape, an escape cut short.
  EXPECT_EQ(CimdTextToUtf8("a@b"), "a@b");
  // An unknown two-character form reads as GSM 0x3F, "?".
  EXPECT_EQ(CimdTextToUtf8("_zz"), "?");
  // ReadUnit reports the cut form and leaves i at the end, so the trailing "_O" adds nothing.
  EXPECT_EQ(CimdTextToUtf8("ab_O"), "ab");
  // The reader accepts "_qq" for '"', although the writer always sends '"' as itself.
  EXPECT_EQ(CimdTextToUtf8("_qq"), "\"");
}

TEST(CimdSubmit, ParametersForTextHeaderUcs2AndReceipts) {
  OutboundMessage m;
  m.sender = "12345";
  m.recipient = "447700900123";
  m.data = "Hello";
  m.msg_flags = 0x02;
  Packet p;
  ASSERT_EQ(BuildSubmit(m, &p), 0u);
  // rfind at position 0 checks that the encoded packet starts with this prefix. Number 000 and the
  // order destination, originator, user data, receipt request are fixed here.
  EXPECT_EQ(EncodePacket(p).rfind("\x02" "03:000\t021:447700900123\t023:12345\t033:Hello\t056:14\t",
                                  0),
            0u);
  // A dcs of 0 adds no data coding parameter.
  EXPECT_EQ(p.Find(kPDataCoding), nullptr);

  m.sender = "Zint";
  m.msg_flags = 0x40;
  m.udh = "050003A70201";
  ASSERT_EQ(BuildSubmit(m, &p), 0u);
  EXPECT_EQ(*p.Find(kPAlphaOriginator), "Zint");
  EXPECT_EQ(p.Find(kPOriginator), nullptr);
  EXPECT_EQ(*p.Find(kPUserDataHeader), "050003A70201");
  EXPECT_EQ(*p.Find(kPUserData), "Hello");
  EXPECT_EQ(*p.Find(kPStatusReportRequest), "6");

  // GSM data given packed behind the header goes back to characters.
  m.binary = true;
  // Binary data with a header is given as packed GSM octets and must come back as text in 033.
  m.data = "906536FB0D";
  ASSERT_EQ(BuildSubmit(m, &p), 0u);
  EXPECT_EQ(*p.Find(kPUserData), "Hello");

  m.binary = false;
  m.udh.clear();
  // Coding 8 turns the UTF-8 "été" into UCS-2 hexadecimal in 034, and no 033 is written.
  m.dcs = 8;
  m.data = "\xC3\xA9t\xC3\xA9";
  ASSERT_EQ(BuildSubmit(m, &p), 0u);
  EXPECT_EQ(*p.Find(kPDataCoding), "8");
  EXPECT_EQ(*p.Find(kPUserDataBinary), "00E9007400E9");
  EXPECT_EQ(p.Find(kPUserData), nullptr);

  // Rejected: empty, a lone "+", a letter, and 21 digits, one over the limit of 20.
  for (const char* bad : {"", "+", "12a", "123456789012345678901"}) {
    m.recipient = bad;
    EXPECT_EQ(BuildSubmit(m, &p), kErrDestination) << bad;
  }
  // The recipient is made valid again, so only the hexadecimal check on the data can fail.
  m.recipient = "+447700900123";
  m.binary = true;
  m.data = "0g";
  EXPECT_EQ(BuildSubmit(m, &p), kErrSyntax);
}

TEST(CimdInbound, DeliverStatusReportAndHostileParameters) {
  Packet deliver{kOpDeliver, 2, {}};
  deliver.Add(kPDestination, "12345");
  deliver.Add(kPOriginator, "447700900123");
  // The CIMD2 form "_Oa" must come out as "@" in UTF-8.
  deliver.Add(kPUserData, "Hi _Oa home");
  InboundMessage m;
  ASSERT_EQ(ReadInbound(deliver, &m), 0u);
  EXPECT_EQ(m.sender, "447700900123");
  EXPECT_EQ(m.recipient, "12345");
  EXPECT_EQ(m.data, "Hi @ home");
  EXPECT_FALSE(m.binary);

  Packet report{kOpStatusReport, 4, {}};
  report.Add(kPDestination, "447700900123");
  report.Add(kPTimeStamp, "241212154000");
  report.Add(kPStatusCode, "4");
  report.Add(kPDischargeTime, "241212154105");
  ASSERT_EQ(ReadInbound(report, &m), 0u);
  EXPECT_TRUE(m.receipt);
  EXPECT_EQ(m.smsc_key, "447700900123:241212154000");
  EXPECT_EQ(m.msg_flags, 0x0Cu);
  // Both time stamps are cut to ten characters, YYMMDDhhmm, and status code 4 reads as DELIVRD.
  EXPECT_EQ(ReceiptText(m, "Q1"),
            "id:Q1 sub:001 dlvrd:001 submit date:2412121540 done date:2412121541 "
            "stat:DELIVRD err:000 text:");

  struct Case {
    const char* name;
    unsigned code;
    const char* value;
  };
  const Case cases[] = {
      {"binary not hex", kPUserDataBinary, "0"},
      {"header not hex", kPUserDataHeader, "zz"},
      {"coding not a number", kPDataCoding, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each packet carries a destination, so only the hostile parameter can cause kErrSyntax.
    Packet p{kOpDeliver, 2, {{kPDestination, "1"}, {c.code, c.value}}};
    EXPECT_EQ(ReadInbound(p, &m), kErrSyntax);
  }
  // A deliver that carries both text (033) and binary (034) user data is refused.
  Packet both{kOpDeliver, 2, {{kPDestination, "1"}, {kPUserData, "a"}, {kPUserDataBinary, "00"}}};
  EXPECT_EQ(ReadInbound(both, &m), kErrSyntax);
  Packet no_destination{kOpDeliver, 2, {{kPUserData, "a"}}};
  EXPECT_EQ(ReadInbound(no_destination, &m), kErrSyntax);
  Packet no_status{kOpStatusReport, 2, {{kPDestination, "1"}}};
  EXPECT_EQ(ReadInbound(no_status, &m), kErrSyntax);
}

TEST(CimdAnswer, ErrorCodes) {
  const Packet request{kOpSubmit, 7, {}};
  EXPECT_EQ(AnswerError(MakeAnswer(request)), 0u);
  const Packet refused = MakeAnswer(request, 300, "Incorrect destination address");
  // The answer's code is the request's code plus 50 (3 → 53), and it keeps packet number 7.
  EXPECT_EQ(refused.op, 53u);
  EXPECT_EQ(refused.number, 7u);
  EXPECT_EQ(AnswerError(refused), 300u);
  // A nack, and an error code that is not a number, both read as kErrRequestFailed.
  EXPECT_EQ(AnswerError(Packet{kOpNack, 7, {}}), kErrRequestFailed);
  EXPECT_EQ(AnswerError(Packet{53, 7, {{kPErrorCode, "x"}}}), kErrRequestFailed);
}

}  // namespace
}  // namespace hespel
