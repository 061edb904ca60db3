// The UCP codec: framing against hand-made frames (LEN, checksum, noise,
// cut and oversized input), the field forms, and the operations the engine
// builds and reads.
#include "libs/gaddro/ucp_pdu.h"

#include <gtest/gtest.h>

#include "libs/gaddro/ucp_message.h"

namespace gaddro {
namespace {

// Only STX and ETX are added, so each test writes LEN and the checksum itself.
std::string Framed(const std::string& text) { return "\x02" + text + "\x03"; }

// end is exactly one past the last byte of the string, so ScanFrame sees all of it and nothing
// beyond.
ScanResult Scan(const std::string& bytes, Frame* frame) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return ScanFrame(p, p + bytes.size(), frame);
}

TEST(UcpFrame, EncodesHeaderLengthAndChecksum) {
  // An alert, checksum worked out by hand: 01/00035/O/31/0234765439845/0139/9F
  const Frame alert{1, false, 31, {"0234765439845", "0139"}};
  EXPECT_EQ(EncodeFrame(alert), Framed("01/00035/O/31/0234765439845/0139/9F"));
  Frame back;
  // Scanning the encoder's output checks the round trip: the same Frame comes back, fields
  // included, and every byte is consumed.
  const std::string bytes = EncodeFrame(alert);
  const ScanResult scan = Scan(bytes, &back);
  EXPECT_EQ(scan.status, ScanStatus::kFrame);
  EXPECT_EQ(scan.consumed, bytes.size());
  EXPECT_EQ(back, alert);
  // A field that would break the framing is never written.
  EXPECT_EQ(EncodeFrame(Frame{1, false, 31, {"a/b", "0539"}}), "");
  EXPECT_EQ(EncodeFrame(Frame{1, false, 31, {"a\x03", "0539"}}), "");
}

TEST(UcpFrame, ScanOutcomes) {
  const std::string good = Framed("01/00035/O/31/0234765439845/0139/9F");
  struct Case {
    const char* name;
    std::string bytes;
    ScanStatus status;
    size_t consumed;
    bool header_valid;
  };
  // good is 37 bytes, a 35-character body plus STX and ETX. The cut frame has no ETX, so nothing
  // is consumed. "bad TRN" has a one-digit TRN, so 36 bytes go. The empty frame is 2 bytes with no
  // header. In "STX restarts" the second STX sits at offset 7, so 7 bytes go as noise with
  // kNeedMore.
  const Case cases[] = {
      {"whole", good, ScanStatus::kFrame, good.size(), true},
      {"cut before ETX", good.substr(0, 20), ScanStatus::kNeedMore, 0, false},
      {"noise first", "xx" + good, ScanStatus::kFrame, good.size() + 2, true},
      {"only noise", "garbage", ScanStatus::kNeedMore, 7, false},
      {"bad checksum", Framed("01/00035/O/31/0234765439845/0139/A1"), ScanStatus::kBadChecksum,
       good.size(), true},
      {"LEN disagrees", Framed("01/00036/O/31/0234765439845/0139/9F"), ScanStatus::kBadSyntax,
       good.size(), true},
      {"bad TRN", Framed("1/00034/O/31/0234765439845/0139/9F"), ScanStatus::kBadSyntax,
       good.size() - 1, false},
      {"neither O nor R", Framed("01/00035/X/31/0234765439845/0139/9F"), ScanStatus::kBadSyntax,
       good.size(), false},
      {"checksum not hex", Framed("01/00035/O/31/0234765439845/0139/G0"), ScanStatus::kBadSyntax,
       good.size(), true},
      {"empty frame", Framed(""), ScanStatus::kBadSyntax, 2, false},
      {"STX restarts", "\x02" "01/000" + good, ScanStatus::kNeedMore, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    const ScanResult scan = Scan(c.bytes, &frame);
    EXPECT_EQ(scan.status, c.status);
    EXPECT_EQ(scan.consumed, c.consumed);
    // A wrong LEN or a non-hex checksum still leaves a readable header, so header_valid is true. A
    // bad TRN or O/R field leaves it false.
    EXPECT_EQ(scan.header_valid, c.header_valid);
  }
}

// A body of exactly kMaxFrameLength bytes without ETX could still be ended by the next byte, so
// more input is needed. One more byte without ETX exceeds any possible frame.
TEST(UcpFrame, InputWithoutEtxBeyondTheLargestFrameCannotBeFramed) {
  std::string bytes = "\x02" + std::string(kMaxFrameLength, '1');
  Frame frame;
  EXPECT_EQ(Scan(bytes, &frame).status, ScanStatus::kNeedMore);
  bytes += '1';
  EXPECT_EQ(Scan(bytes, &frame).status, ScanStatus::kTooLong);
}

TEST(UcpFields, AlphanumericAddressAndHex) {
  // The alphanumeric originator "ALPHA@NUM" of the protocol's own example.
  EXPECT_EQ(EncodeAlphanumericAddress("ALPHA@NUM"), "10412614190438AB4D");
  std::string text;
  ASSERT_TRUE(DecodeAlphanumericAddress("10412614190438AB4D", &text));
  EXPECT_EQ(text, "ALPHA@NUM");
  // For a round trip through both functions, "Zint" encodes with a count of 7 semi-octets and
  // decodes to the same text.
  ASSERT_TRUE(DecodeAlphanumericAddress(EncodeAlphanumericAddress("Zint"), &text));
  EXPECT_EQ(text, "Zint");
  // A count that does not match the octets, odd and bad hex.
  EXPECT_FALSE(DecodeAlphanumericAddress("20412614190438AB4D", &text));
  EXPECT_FALSE(DecodeAlphanumericAddress("104", &text));
  EXPECT_FALSE(DecodeAlphanumericAddress("ZZ", &text));

  std::string octets;
  // Lower-case digits are accepted and a zero octet is kept, hence the explicit length 3 in the
  // expected string.
  EXPECT_TRUE(ParseHex("00ff10", &octets));
  EXPECT_EQ(octets, std::string("\x00\xff\x10", 3));
  EXPECT_FALSE(ParseHex("0", &octets));
  EXPECT_FALSE(ParseHex("0g", &octets));
  // The third argument caps the octets, so two octets against a limit of 1 fails.
  EXPECT_FALSE(ParseHex("0011", &octets, 1));
}

TEST(UcpFields, XSerItemsAreBoundsChecked) {
  // Six UDH octets give "0106" followed by their hex, and one DCS octet gives "0201" then "08".
  // The two items are simply concatenated.
  const std::string xser = XSerItem(kXSerUdh, std::string("\x05\x00\x03\xA7\x02\x01", 6)) +
                           XSerItem(kXSerDcs, std::string(1, '\x08'));
  EXPECT_EQ(xser, "0106050003A702010201" "08");
  std::string octets;
  ASSERT_TRUE(FindXSer(xser, kXSerDcs, &octets));
  EXPECT_EQ(octets, "\x08");
  EXPECT_FALSE(FindXSer("0109050003", kXSerUdh, &octets));  // length beyond the field
  // A lone type octet has no length octet, and "0200" is a DCS item of length 0, so neither yields
  // a UDH.
  EXPECT_FALSE(FindXSer("01", kXSerUdh, &octets));
  EXPECT_FALSE(FindXSer("0200", kXSerUdh, &octets));
}

TEST(UcpResult, AckAndNackForms) {
  Result result;
  // MakeAck for operation 51 inserts an empty MVP, so the system message sits at index 2 and
  // ReadResult skips it. For operation 60 it sits at index 1.
  ASSERT_TRUE(ReadResult(MakeAck(3, 51, "447700900123:121224154000"), &result));
  EXPECT_TRUE(result.ack);
  EXPECT_EQ(result.sm, "447700900123:121224154000");
  ASSERT_TRUE(ReadResult(MakeAck(3, 60, "ok"), &result));
  EXPECT_EQ(result.sm, "ok");
  ASSERT_TRUE(ReadResult(MakeNack(3, 51, 24, "too long"), &result));
  EXPECT_FALSE(result.ack);
  EXPECT_EQ(result.ec, 24u);
  // An EC that is not digits falls back to kEcSyntax.
  ASSERT_TRUE(ReadResult(Frame{3, true, 51, {"N", "x"}}, &result));
  EXPECT_EQ(result.ec, kEcSyntax);
  // Only "A" or "N" can lead a result, and an operation frame is never read as one.
  EXPECT_FALSE(ReadResult(Frame{3, true, 51, {"Q"}}, &result));
  EXPECT_FALSE(ReadResult(Frame{3, false, 51, {"A"}}, &result));
}

TEST(UcpSubmit, AddressesTextAndNotification) {
  OutboundMessage m;
  m.sender = "12345";
  m.recipient = "447700900123";
  m.data = "Hello";
  m.msg_flags = 0x02;
  m.pid = 0x7F;
  Frame f;
  // 0 means the frame was built. A failure returns an error code such as kEcAdCInvalid or
  // kEcSyntax.
  ASSERT_EQ(BuildSubmit(m, &f), 0u);
  ASSERT_EQ(f.fields.size(), kFieldCount5x);
  EXPECT_EQ(f.ot, kOtSubmit);
  EXPECT_EQ(f.fields[kAdC], "447700900123");
  EXPECT_EQ(f.fields[kOAdC], "12345");
  EXPECT_EQ(f.fields[kOTOA], "");
  EXPECT_EQ(f.fields[kMT], "3");
  EXPECT_EQ(f.fields[kMsg], "48656C6C6F");
  EXPECT_EQ(f.fields[kNRq], "1");
  EXPECT_EQ(f.fields[kNT], "3");
  // PID 0x7F is 127, and RPID carries it as "0127".
  EXPECT_EQ(f.fields[kRPID], "0127");

  // An alphanumeric sender switches OTOA to 5039 and OAdC to the packed form. The leading "+" of
  // the recipient is dropped.
  m.sender = "Zint";
  m.recipient = "+447700900123";
  m.msg_flags = 0x40;
  ASSERT_EQ(BuildSubmit(m, &f), 0u);
  EXPECT_EQ(f.fields[kAdC], "447700900123");
  EXPECT_EQ(f.fields[kOTOA], "5039");
  EXPECT_EQ(f.fields[kOAdC], EncodeAlphanumericAddress("Zint"));
  // msg_flags 0x40 in place of 0x02 changes NT from 3 to 2.
  EXPECT_EQ(f.fields[kNT], "2");

  // A numeric sender with "+" keeps its digits and gets OTOA 1139.
  m.sender = "+4420";
  ASSERT_EQ(BuildSubmit(m, &f), 0u);
  EXPECT_EQ(f.fields[kOAdC], "4420");
  EXPECT_EQ(f.fields[kOTOA], "1139");

  // An empty recipient, a lone "+", one with a non-digit and one of 17 digits are each refused
  // with kEcAdCInvalid.
  for (const char* bad : {"", "+", "44770090012a", "12345678901234567"}) {
    m.recipient = bad;
    EXPECT_EQ(BuildSubmit(m, &f), kEcAdCInvalid) << bad;
  }
}

TEST(UcpSubmit, HeaderUcs2AndBinaryGoAsTransparentData) {
  OutboundMessage m;
  m.recipient = "447700900123";
  m.udh = "050003A70201";
  m.data = "Hello";
  Frame f;
  ASSERT_EQ(BuildSubmit(m, &f), 0u);
  // A UDH sends the text as MT 4, with the header in an XSer item of type 01 and a DCS item of 00.
  EXPECT_EQ(f.fields[kMT], "4");
  EXPECT_EQ(f.fields[kXSer], "0106050003A70201" "020100");
  // Six header octets: one fill bit, then 5 septets.
  EXPECT_EQ(f.fields[kNB], "36");
  EXPECT_EQ(f.fields[kMsg], "906536FB0D");  // "Hello" behind the header
  // Reading the same frame back as a deliver recovers the header from XSer and marks the message
  // binary.
  InboundMessage back;
  Frame deliver = f;
  deliver.ot = kOtDeliver;
  ASSERT_EQ(ReadInbound(deliver, &back), 0u);
  EXPECT_EQ(back.udh, "050003A70201");
  EXPECT_TRUE(back.binary);

  m.udh.clear();
  // DCS 0x08 sends UCS-2. Three characters at 16 bits give NB 48, and Msg holds two octets per
  // character.
  m.dcs = 0x08;
  m.data = "\xC3\xA9t\xC3\xA9";  // "été"
  ASSERT_EQ(BuildSubmit(m, &f), 0u);
  EXPECT_EQ(f.fields[kMsg], "00E9007400E9");
  EXPECT_EQ(f.fields[kNB], "48");
  EXPECT_EQ(f.fields[kXSer], "020108");

  // Binary data and a UDH must be hex. "zz" in the data or "0X" in the header is refused with
  // kEcSyntax.
  m.binary = true;
  m.dcs = 0x04;
  m.data = "0102zz";
  EXPECT_EQ(BuildSubmit(m, &f), kEcSyntax);
  m.data = "010203";
  m.udh = "0X";
  EXPECT_EQ(BuildSubmit(m, &f), kEcSyntax);
}

TEST(UcpSubmit, GsmTextThatIraCannotHoldGoesPacked) {
  // The Greek capitals of the GSM alphabet have no IRA octet: as MT 3 they
  // would leave as "-". Packed septets in MT 4 carry them whole.
  OutboundMessage m;
  m.recipient = "447700900123";
  m.data = "\xCE\x94\xCE\xA6\xCE\x93 \xCE\x9B\xCE\xA9\xCE\xA0";  // "ΔΦΓ ΛΩΠ"
  Frame f;
  ASSERT_EQ(BuildSubmit(m, &f), 0u);
  EXPECT_EQ(f.fields[kMT], "4");
  // Seven septets at 7 bits each give 49.
  EXPECT_EQ(f.fields[kNB], "49");
  EXPECT_EQ(f.fields[kXSer], "020100");
  Frame deliver = f;
  deliver.ot = kOtDeliver;
  InboundMessage back;
  // The deliver path unpacks the septets back to the same UTF-8 text and does not mark it binary.
  ASSERT_EQ(ReadInbound(deliver, &back), 0u);
  EXPECT_FALSE(back.binary);
  EXPECT_EQ(back.data, m.data);

  // Text with the euro sign goes as MT 4 as well.
  m.data = "5 \xE2\x82\xAC";  // "5 €"
  ASSERT_EQ(BuildSubmit(m, &f), 0u);
  EXPECT_EQ(f.fields[kMT], "4");

  // What IRA holds, extension characters included, stays MT 3.
  m.data = "{x} \xC3\xA9";
  ASSERT_EQ(BuildSubmit(m, &f), 0u);
  EXPECT_EQ(f.fields[kMT], "3");
}

TEST(UcpInbound, DeliverAndNotification) {
  // Frames start with all 33 fields empty, and only the fields under test are set.
  Frame deliver{7, false, kOtDeliver, std::vector<std::string>(kFieldCount5x)};
  deliver.fields[kAdC] = "12345";
  deliver.fields[kOAdC] = "447700900123";
  deliver.fields[kMT] = "3";
  deliver.fields[kMsg] = "48E9";  // "H", e acute in IRA/Latin-1
  InboundMessage m;
  ASSERT_EQ(ReadInbound(deliver, &m), 0u);
  EXPECT_EQ(m.sender, "447700900123");
  EXPECT_EQ(m.recipient, "12345");
  // The IRA octet E9 comes out as its two-byte UTF-8 form.
  EXPECT_EQ(m.data, "H\xC3\xA9");
  EXPECT_FALSE(m.binary);

  // With OTOA 5039, OAdC is unpacked as an alphanumeric sender.
  deliver.fields[kOAdC] = EncodeAlphanumericAddress("Bank");
  deliver.fields[kOTOA] = "5039";
  ASSERT_EQ(ReadInbound(deliver, &m), 0u);
  EXPECT_EQ(m.sender, "Bank");

  Frame note{8, false, kOtNotification, std::vector<std::string>(kFieldCount5x)};
  note.fields[kAdC] = "447700900123";
  note.fields[kOAdC] = "12345";
  note.fields[kSCTS] = "241212154000";
  note.fields[kDSCTS] = "241212154105";
  note.fields[kDst] = "0";
  note.fields[kRsn] = "000";
  note.fields[kMT] = "3";
  ASSERT_EQ(ReadInbound(note, &m), 0u);
  EXPECT_TRUE(m.receipt);
  // The key joins AdC and SCTS with ":".
  EXPECT_EQ(m.smsc_key, "447700900123:241212154000");
  EXPECT_EQ(m.msg_flags, 0x0Cu);
  // Each stamp has its first digit pair moved to third place and its seconds dropped:
  // "241212154000" becomes "1212241540".
  EXPECT_EQ(ReceiptText(m, "Q1"),
            "id:Q1 sub:001 dlvrd:001 submit date:1212241540 done date:1212241541 "
            "stat:DELIVRD err:000 text:");
  // Dst 2 reads as UNDELIV and changes msg_flags from 0x0C to 0x24.
  note.fields[kDst] = "2";
  ASSERT_EQ(ReadInbound(note, &m), 0u);
  EXPECT_EQ(m.state, "UNDELIV");
  EXPECT_EQ(m.msg_flags, 0x24u);
}

TEST(UcpInbound, HostileFieldsAreRefusedWithAnErrorCode) {
  Frame base{7, false, kOtDeliver, std::vector<std::string>(kFieldCount5x)};
  base.fields[kAdC] = "12345";
  base.fields[kMT] = "4";
  struct Case {
    const char* name;
    size_t field;
    const char* value;
  };
  // Each case breaks one field of an otherwise readable MT 4 deliver, and each must give
  // kEcSyntax.
  const Case cases[] = {
      {"odd Msg", kMsg, "123"},
      {"Msg not hex", kMsg, "zz"},
      {"XSer not hex", kXSer, "01zz"},
      {"MT unknown", kMT, "9"},
      {"no AdC", kAdC, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = base;
    f.fields[c.field] = c.value;
    InboundMessage m;
    EXPECT_EQ(ReadInbound(f, &m), kEcSyntax);
  }
  // A frame of two fields in place of 33 is also a syntax error.
  Frame short_frame{7, false, kOtDeliver, {"12345", "1"}};
  InboundMessage m;
  EXPECT_EQ(ReadInbound(short_frame, &m), kEcSyntax);
  // An XSer item whose length runs past the field: the header is not taken.
  Frame f = base;
  f.fields[kMsg] = "41";
  f.fields[kXSer] = "01FF05";
  // The overlong XSer item does not fail the deliver: the message is read with an empty UDH.
  ASSERT_EQ(ReadInbound(f, &m), 0u);
  EXPECT_EQ(m.udh, "");
}

}  // namespace
}  // namespace gaddro
