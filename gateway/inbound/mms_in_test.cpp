// Received MMS: the header and part files, the names of parts, the
// application-provider queue entry, the embedded sender address, the
// receive callback, the retry state of queue entries, the m-notifyresp-ind,
// the datagram intake, and the round trip through tamblo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/strings/dates.h"
#include "common/mime/mms_body.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/inbound/inbound_test_env.h"
#include "gateway/inbound/mms_parse_in.h"
#include "gateway/inbound/mms_retrieval.h"
#include "gateway/inbound/mms_routing.h"
#include "gateway/inbound/mms_udp_in.h"
#include "gateway/inbound/wap_push_in.h"
#include "gateway/message/queue_file.h"
#include "common/wsp/wsp_tables.h"
#include "libs/pradlo/pradlo.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace gw {
namespace {

// Tests spell PDUs as hex text; this turns it into the bytes the parsers take.
std::vector<uint8_t> Hex(const std::string& hex) { return HexToBytes(hex, 1 << 20); }

// m-notification-ind: Transaction-id n7, version 1.2, class personal,
// size, expiry, Content-location http://127.0.0.1:8182/msg/7.
const std::string kNotification =
    "8C82986E37008D928A808E0210008805810301518083687474703A2F2F3132372E302E302E313A383138322F6D73672F3700";
// m-retrieve-conf: Transaction-id abc, 1.2, date 1234567890, From
// +447700900123/TYPE=PLMN, Subject Hello, multipart.mixed with note.txt
// (text/plain utf-8, "Hi there") and <img/1> (image/jpeg, FFD8FFD9).
const std::string kRetrieveConf =
    "8C8498616263008D928504499602D28919802B3434373730303930303132332F545950453D504C4D4E009648656C6C6F00"
    "84A3020E080D8381EA856E6F74652E7478740048692074686572650B049EC0223C696D672F313E00FFD8FFD9";

// An m-retrieve-conf with the given body entries (headers hex, data).
std::vector<uint8_t> RetrieveConfWithParts(const std::vector<std::pair<std::string, std::string>>& parts) {
  // The fixed headers come first and the part count follows as a single octet, which holds the one
  // to three parts the tests build.
  std::vector<uint8_t> pdu = Hex("8C8498783100" "8D92" "84A3");
  pdu.push_back(static_cast<uint8_t>(parts.size()));
  for (const auto& [headers, data] : parts) {
    const std::vector<uint8_t> h = Hex(headers);
    // Each body entry is its header length and data length as uintvars, then the header bytes,
    // then the data bytes; the data is the string's raw characters.
    common::EncodeUintvar(static_cast<uint32_t>(h.size()), pdu);
    common::EncodeUintvar(static_cast<uint32_t>(data.size()), pdu);
    pdu.insert(pdu.end(), h.begin(), h.end());
    pdu.insert(pdu.end(), data.begin(), data.end());
  }
  return pdu;
}

// Each byte of the text becomes two upper-case hex digits, so "ab" gives "6162".
std::string TextHex(const std::string& text) { return BytesToHex(std::vector<uint8_t>(text.begin(), text.end())); }

// A content type with parameters: value length, type octet, Name.
std::string TypeWithName(const std::string& type, const std::string& name) {
  // The prefix counts octets, half the hex digits: type "83" with name "a" makes "83" "85" "61"
  // "00", four octets, so the result is "0483856100".
  const std::string value = type + "85" + TextHex(name) + "00";
  char length[3];
  std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(value.size() / 2));
  return length + value;
}

class MmsInTest : public test::InboundTest {
 protected:
  std::string MmsIn() const { return root() + "MMS-IN/"; }
  // EXPECT rather than ASSERT: a missing file fails the test, but the caller still gets an empty
  // string and carries on.
  std::string Read(const std::string& path) {
    std::string text;
    EXPECT_TRUE(plat::ReadWholeFile(path, text)) << path;
    return text;
  }
  // The header file's path and text after ParseInboundMMS.
  std::string Parse(const std::string& to, const std::vector<uint8_t>& notification,
                    const std::vector<uint8_t>& message, std::string& header) {
    // header receives the path of the written header file, which is then read back as the result.
    EXPECT_TRUE(ParseInboundMMS(to, InboundMms{notification, message}, &header));
    return Read(header);
  }
  // Drops the directory and the four characters of ".hdr", so ".../MMS-IN/ab12.hdr" gives "ab12",
  // the name also used for the part directory.
  static std::string IdOf(const std::string& header) {
    const size_t slash = header.rfind('/');
    return header.substr(slash + 1, header.size() - slash - 5);
  }
};

TEST_F(MmsInTest, RetrievedMessageBecomesHeaderAndPartFiles) {
  std::string header;
  // Expiry, Message-class and Message-size come from the notification, since the retrieve-conf's
  // description names none of them; To is the argument as given.
  const std::string text = Parse("447700900456/TYPE=PLMN", Hex(kNotification), Hex(kRetrieveConf), header);
  const std::string id = IdOf(header);
  EXPECT_EQ(header, MmsIn() + id + ".hdr");
  // The first part keeps its name note.txt; "<img/1>" holds a slash, so its file becomes 1.jpg
  // from the type, and the Content-ID goes on a line of its own.
  EXPECT_EQ(text,
            "Message-type: m-retrieve-conf\r\n"
            "Transaction-id: abc\r\n"
            "MMS-version: 1.2\r\n"
            "To: 447700900456/TYPE=PLMN\r\n"
            "From: +447700900123/TYPE=PLMN\r\n"
            "Date: Fri, 13 Feb 2009 23:31:30 GMT\r\n"
            "Expiry: 86400\r\n"
            "Message-class: Personal\r\n"
            "Message-size: 4096\r\n"
            "Subject: Hello\r\n"
            "Content-type: application/vnd.wap.multipart.mixed\r\n"
            "X-ZintMMS-Content-Location: " + id + "/note.txt;text/plain;charset=utf-8\r\n"
            "X-ZintMMS-Content-Location: " + id + "/1.jpg;image/jpeg\r\n"
            "X-ZintMMS-Content-ID: img/1\r\n");
  EXPECT_EQ(Read(MmsIn() + id + "/note.txt"), "Hi there");
  EXPECT_EQ(Read(MmsIn() + id + "/1.jpg"), "\xFF\xD8\xFF\xD9");
}

TEST_F(MmsInTest, PduWithoutMessageTypeIsARetrieveConf) {
  std::string header;
  // Neither PDU starts with a Message-type, yet the header file must open with m-retrieve-conf and
  // the Transaction-id x1.
  const std::string text = Parse("", Hex("98783100"), Hex("9878310084A300"), header);
  EXPECT_EQ(text.rfind("Message-type: m-retrieve-conf\r\nTransaction-id: x1\r\n", 0), 0u) << text;
}

TEST_F(MmsInTest, PartFileNames) {
  struct Case {
    const char* what;
    std::string headers;   // entry headers, hex
    const char* expected;  // file name
    bool content_id_line;
  };
  const std::string jpeg = "9E";
  const std::string text_plain = "83";
  // In the first case everything up to the last backslash and colon is dropped and '?' becomes
  // '-', giving "name-.txt"; a part with nothing usable as a name gets "unk", the part number and
  // an extension from the type.
  const std::vector<Case> cases = {
      {"path and unsafe characters", TypeWithName("83", "..\\..\\evil:name?.txt"), "name-.txt", false},
      {"safe Content-ID is the name as it stands", jpeg + "C022" + TextHex("<abc-at-x>") + "00", "abc-at-x", false},
      {"unsafe Content-ID gets the extension", jpeg + "C022" + TextHex("<img/1>") + "00", "1.jpg", true},
      {"nothing at all", text_plain, "unk1.txt", false},
      {"a type only the system's MIME database knows", "A0", "unk1.png", false},  // image/png
      {"a semicolon would end the name in its line", TypeWithName("83", "a;b.txt"), "a-b.txt", false},
      {"a name of dots counts as none", "83" "8E" + TextHex("..") + "00", "unk1.txt", false},
      {"Content-Location replaces Name", TypeWithName("83", "a") + "8E" + TextHex("b.txt") + "00", "b.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string header;
    // Each case is one part with the data "x", no notification and an empty To.
    const std::string text = Parse("", {}, RetrieveConfWithParts({{c.headers, "x"}}), header);
    const std::string id = IdOf(header);
    // The ';' that must follow the name shows the name ends where expected, before the type on the
    // same line.
    EXPECT_NE(text.find("X-ZintMMS-Content-Location: " + id + "/" + c.expected + ";"), std::string::npos) << text;
    // Only the case whose unsafe Content-ID was replaced by a made-up file name keeps the
    // Content-ID on a line of its own.
    EXPECT_EQ(text.find("X-ZintMMS-Content-ID:") != std::string::npos, c.content_id_line) << text;
    EXPECT_EQ(Read(MmsIn() + id + "/" + c.expected), "x");
  }
}

TEST_F(MmsInTest, PartHeadersAreLoggedUnderTheirOwnNames) {
  // A Name parameter "a b" and a Content-Location "image.jpg" as received.
  const std::string headers = TypeWithName("9E", "a b") + "8E" + TextHex("image.jpg") + "00";
  // CaptureStderr collects the log; FlushStandardError pushes out anything still buffered before
  // the capture is read.
  testing::internal::CaptureStderr();
  std::string header;
  Parse("", {}, RetrieveConfWithParts({{headers, "x"}}), header);
  plat::FlushStandardError();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("body part #1 name = a b\n"), std::string::npos) << log;
  EXPECT_NE(log.find("body part #1 Content-location = image.jpg\n"), std::string::npos) << log;
  // Content-Location decides the file name, but the logged name line must stay the received Name,
  // "a b".
  EXPECT_EQ(log.find("name = image.jpg"), std::string::npos) << log;
}

TEST_F(MmsInTest, SameNamesAreNumberedAndLongNamesKeepTheirExtension) {
  const std::string image = "9E" "8E" + TextHex("image.jpg") + "00";
  const std::string long_name = "9E" "8E" + TextHex(std::string(300, 'a') + ".jpg") + "00";
  std::string header;
  // The first "image.jpg" keeps its name, the second becomes "image1.jpg", and the 304-character
  // name is cut to kMaxPartFileName characters with ".jpg" kept at the end.
  const std::string text =
      Parse("", {}, RetrieveConfWithParts({{image, "1"}, {image, "2"}, {long_name, "3"}}), header);
  const std::string dir = MmsIn() + IdOf(header) + "/";
  EXPECT_EQ(Read(dir + "image.jpg"), "1");
  EXPECT_EQ(Read(dir + "image1.jpg"), "2");
  const std::string cut = std::string(common::kMaxPartFileName - 4, 'a') + ".jpg";
  EXPECT_EQ(Read(dir + cut), "3");
}

TEST_F(MmsInTest, PrintedValuesStayOnTheirLine) {
  // Subject "A\r\nTo: x", a Content-ID and an X- header with CR LF.
  std::vector<uint8_t> pdu = Hex("8C8498783100" "96" + TextHex("A\r\nTo: x") + "00" "84A301");
  const std::vector<uint8_t> entry_headers =
      Hex("9E" "C022" + TextHex("<i\r\nd>") + "00" + TextHex("X-Tag") + "00" + TextHex("v\r\nw") + "00");
  // The entry's header length and its data length of 1 go in as single octets, then the headers
  // and the single data byte 'z'.
  pdu.push_back(static_cast<uint8_t>(entry_headers.size()));
  pdu.push_back(1);
  pdu.insert(pdu.end(), entry_headers.begin(), entry_headers.end());
  pdu.push_back('z');
  std::string header;
  const std::string text = Parse("", {}, pdu, header);
  size_t lines = 0;
  // Counting CR LF pairs shows that the CR LF inside the Subject, the Content-ID and the X-Tag
  // value opened no extra lines.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 6u) << text;  // type, id, subject, content type, location, content id + header
  // The first LF in the file must be the one closing the first CR LF pair.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  // CR and LF inside a value each become a space, so "v\r\nw" prints as "v  w".
  EXPECT_NE(text.find("X-ZintMMS-Content-Header: X-Tag: v  w\r\n"), std::string::npos) << text;
}

TEST_F(MmsInTest, CutBodyKeepsThePartsBeforeIt) {
  std::vector<uint8_t> pdu = RetrieveConfWithParts({{"83", "ok"}});
  const std::vector<uint8_t> cut = Hex("0540" "83");  // claims 64 octets of data
  // Appends a second entry that ends long before its stated data length, after the first full
  // entry.
  pdu.insert(pdu.end(), cut.begin(), cut.end());
  std::string header;
  const std::string text = Parse("", {}, pdu, header);
  // The complete first part still gets its file, while the cut entry gets neither a name line nor
  // a file.
  EXPECT_EQ(Read(MmsIn() + IdOf(header) + "/unk1.txt"), "ok");
  EXPECT_EQ(text.find("unk2"), std::string::npos);
}

TEST_F(MmsInTest, HeaderFileThatCannotBeMadeIsAFailure) {
  // Stripping the trailing slash gives the MMS-IN path itself; a plain file there keeps the
  // directory from being made, so parsing must report failure.
  WriteFile(MmsIn().substr(0, MmsIn().size() - 1), "in the way");  // MMS-IN is a file
  EXPECT_FALSE(ParseInboundMMS("", InboundMms{{}, Hex(kRetrieveConf)}));
}

TEST_F(MmsInTest, DeliveryReportInAPushGoesToTheFiles) {
  SmsMessage message;
  // A WAP push around an m-delivery-ind whose Message-id is m1, whose To is +4470 and whose status
  // is retrieved.
  message.Data = "010601BE" "8C86" "8D92" "8B" + TextHex("m1") + "00" "97" + TextHex("+4470/TYPE=PLMN") + "00" "9581";
  // Complete means the report reached a header file in MMS-IN.
  EXPECT_EQ(HandleWapPush(message), WapPushResult::Complete);
  const std::string header = OnlyFile(MmsIn(), ".hdr");
  EXPECT_NE(header.find("Message-type: m-delivery-ind\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("Status: Retrieved\r\n"), std::string::npos) << header;

  std::filesystem::remove_all(MmsIn());  // no room for another message: MMS-IN becomes a file
  WriteFile(MmsIn().substr(0, MmsIn().size() - 1), "in the way");
  EXPECT_EQ(HandleWapPush(message), WapPushResult::Incomplete);  // kept for another try
}

TEST_F(MmsInTest, CommandCallbackGetsTheFileNameOnly) {
  const std::string marks = root() + "marks/";
  ASSERT_TRUE(plat::CreateDirectoryPath(marks));
  // The callback runs as a command with @@Filename@@ replaced; the marker file it touches shows
  // that value is "<id>.hdr" alone, not the full path.
  SetOrvik("ORVIK", "ReceiveMMSCallback", "touch \"" + marks + "got @@Filename@@\"");
  std::string header;
  Parse("", {}, Hex(kRetrieveConf), header);
  EXPECT_TRUE(plat::FileExists(marks + "got " + IdOf(header) + ".hdr"));
}

TEST_F(MmsInTest, ApplicationProviderQueueEntry) {
  const std::vector<uint8_t> message = Hex(kRetrieveConf);
  // Routed stores the raw bytes as VASPQ/<base>.MMS with an .INI of routing keys beside it, both
  // sharing an eight-character base name.
  ASSERT_EQ(RouteInboundMMSToVASP("ACME", "447700900456/TYPE=PLMN", InboundMms{Hex(kNotification), message}),
            MmsRouteResult::Routed);
  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ScanDirectory(root() + "VASPQ/", "*.MMS", entries));
  ASSERT_EQ(entries.size(), 1u);
  const std::string base = root() + "VASPQ/" + entries[0].name.substr(0, 8);
  EXPECT_EQ(Read(base + ".MMS"), std::string(message.begin(), message.end()));
  const std::string ini = base + ".INI";
  // The TYPE suffix of the recipient is replaced by TYPE=VASP: and the provider name, and the
  // sender is the message's From.
  EXPECT_EQ(pradlo::IniGetString(ini, "Recipients", "Recip1"), "447700900456/TYPE=VASP:ACME");
  EXPECT_EQ(pradlo::IniGetString(ini, "Routing", "SenderAddress"), "+447700900123/TYPE=PLMN");
  EXPECT_EQ(pradlo::IniGetString(ini, "Routing", "MessageID"), "");
}

TEST_F(MmsInTest, QueueKeysOfMessagesAndReports) {
  // m-delivery-ind: Message-id "m1", To "+4470/TYPE=PLMN", status retrieved.
  const std::vector<uint8_t> report =
      Hex("8C86" "8D92" "8B" + TextHex("m1") + "00" "97" + TextHex("+4470/TYPE=PLMN") + "00" "9581");
  // For a delivery report the sender comes from its To header and the message id from its
  // Message-id; the bare number "4471" gets "/TYPE=VASP:R" added.
  VaspQueueKeys keys = MakeVaspQueueKeys("R", "4471", InboundMms{report, report});
  EXPECT_EQ(keys.recipient, "4471/TYPE=VASP:R");
  EXPECT_EQ(keys.sender, "+4470/TYPE=PLMN");
  EXPECT_EQ(keys.message_id, "m1");

  const std::vector<uint8_t> message = Hex(kRetrieveConf);
  keys = MakeVaspQueueKeys("R", "", InboundMms{message, message});
  EXPECT_EQ(keys.recipient, "");  // the message names no To
  // CR LF in the provider name is dropped, and the PLMN type of the given recipient is replaced.
  keys = MakeVaspQueueKeys("R\r\n", "4471/TYPE=PLMN", InboundMms{message, message});
  EXPECT_EQ(keys.recipient, "4471/TYPE=VASP:R");
}

TEST_F(MmsInTest, EMailSubmissionIsASendReqWithTheBody) {
  const std::vector<uint8_t> message = Hex(kRetrieveConf);
  std::vector<uint8_t> submission;
  // The submission is an m-send-req whose To is the e-mail address and whose From, Transaction-id
  // and body come from the received message.
  ASSERT_TRUE(BuildEMailSubmission("bob@example.test", InboundMms{Hex(kNotification), message}, submission));
  common::MmsPdu pdu;
  common::DecodeMmsPdu(submission.data(), submission.data() + submission.size(), {}, pdu,
                       common::WspContentTypeName);
  const std::vector<std::string> expected = {
      "Message-type: m-send-req", "Transaction-id: abc", "MMS-version: 1.2", "To: bob@example.test",
      "From: +447700900123/TYPE=PLMN"};
  ASSERT_GE(pdu.headers.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(pdu.headers.lines[i], expected[i]);
  ASSERT_EQ(pdu.parts.size(), 2u);
  EXPECT_EQ(std::string(pdu.parts[0].data.begin(), pdu.parts[0].data.end()), "Hi there");
  EXPECT_FALSE(pdu.body_cut);
  // A bare delivery report yields no submission.
  const std::vector<uint8_t> report = Hex("8C86" "8D92");
  EXPECT_FALSE(BuildEMailSubmission("bob@example.test", InboundMms{report, report}, submission));
}

TEST_F(MmsInTest, EmbeddedSenderAddress) {
  struct Case {
    std::string subject;
    std::string domain;
    std::string expected;
  };
  // The marker "(FM: name)" is found in any case, with or without the space; a bare name gets "@"
  // and the default domain, a full address stays as it is, and with no domain, no name or no
  // marker the routing is left unchanged.
  const std::vector<Case> cases = {
      {"Photo (FM: bob)", "example.test", "bob@example.test"},
      {"Photo (fm:alice@x.test) more", "example.test", "alice@x.test"},
      {"Photo (FM: bob)", "", "ACME"},  // no domain: no address
      {"Photo (FM: )", "example.test", "ACME"},
      {"Photo", "example.test", "ACME"},
  };
  SetQuib("QUIB", "EmbedSenderAddressEnabled", "Yes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + " / " + c.domain);
    SetQuib("QUIB", "EmbedSenderDefaultDomain", c.domain);
    const std::vector<uint8_t> pdu = Hex("8C84" "96" + TextHex(c.subject) + "00" "84A300");
    std::string routing = "ACME";
    CheckEmbedSenderAddress(InboundMms{pdu, pdu}, routing);
    EXPECT_EQ(routing, c.expected);
  }
  // With the feature off, even a full address in the Subject leaves the routing alone.
  SetQuib("QUIB", "EmbedSenderAddressEnabled", "No");
  const std::vector<uint8_t> pdu = Hex("8C84" "96" + TextHex("(FM: a@b.test)") + "00");
  std::string routing = "ACME";
  CheckEmbedSenderAddress(InboundMms{pdu, pdu}, routing);
  EXPECT_EQ(routing, "ACME");
}

TEST_F(MmsInTest, RoutingOfAConnection) {
  ASSERT_TRUE(pradlo::IniWriteString(root() + "VASPOUT/ACME/VASP.INI", "VASP", "Protocol", "MM7"));
  SetQuib("QUIB", "DomainName", "mms.test");
  MakeReceivingAccount("carol");
  // A provider name resolves only when VASPOUT/<name>/VASP.INI exists, and a name holding a path
  // step is refused.
  EXPECT_EQ(ResolveMMSRouting("ACME"), "ACME");
  EXPECT_EQ(ResolveMMSRouting("OTHER"), "");
  EXPECT_EQ(ResolveMMSRouting("../ACME"), "");
  // An e-mail address passes through; localuser:<name> becomes <name>@ plus DomainName only when
  // that receiving account exists.
  EXPECT_EQ(ResolveMMSRouting("bob@example.test"), "bob@example.test");
  EXPECT_EQ(ResolveMMSRouting("localuser:carol"), "carol@mms.test");
  EXPECT_EQ(ResolveMMSRouting("localuser:dave"), "");
  // Routes live where the relay keeps them: below VASPConfigDir when set.
  ASSERT_TRUE(pradlo::IniWriteString(root() + "routes/VASPOUT/SHOP/VASP.INI", "VASP", "Protocol", "MM7"));
  EXPECT_EQ(ResolveMMSRouting("SHOP"), "");
  SetQuib("QUIB", "VASPConfigDir", root() + "routes");
  EXPECT_EQ(ResolveMMSRouting("SHOP"), "SHOP");
  // Once VASPConfigDir is set, only routes below it count, so ACME in the default place no longer
  // resolves.
  EXPECT_EQ(ResolveMMSRouting("ACME"), "");
}

TEST_F(MmsInTest, FailedLastAttemptMovesTheEntryAside) {
  const std::string dir = GetMMSInQueueDirectory("");
  char old[32];
  // Twenty-five hours ago in local time, written as fourteen digits YYYYMMDDhhmmss for both time
  // keys.
  const common::CalendarTime t = common::LocalFromEpoch(plat::NowEpochSeconds() - 25 * 3600);
  std::snprintf(old, sizeof old, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  // The content location points at port 1 on the loopback address; with the entry 25 hours old the
  // gate allows only a last try, and when that fails the entry is renamed from .Q to .BAD.
  WriteFile(dir + "00000001.Q", "[MMSINQ]\r\nNotification=" + kNotification +
                                    "\r\nContentLocation=http://127.0.0.1:1/gone\r\nFirstAttemptTime=" + old +
                                    "\r\nRetryCount=20\r\nLastRetryTime=" + old + "\r\n");
  EXPECT_EQ(ProcessInboundMMSQueue(dir), 1u);
  EXPECT_TRUE(plat::FileExists(dir + "00000001.BAD"));
  EXPECT_FALSE(plat::FileExists(dir + "00000001.Q"));
}

TEST(MmsRetrievalTest, RetryGate) {
  const int64_t now = 1700000000;
  struct Case {
    uint32_t count;
    int64_t first_ago, last_ago;  // seconds
    RetryGate expected;
  };
  // Read together, the cases bound the spacing: after 3 retries the wait is more than 120 and at
  // most 180 seconds, after 20 more than 14 and at most 15 minutes; a first attempt 25 hours back
  // gives LastTry whatever the count.
  const std::vector<Case> cases = {
      {0, 0, 0, RetryGate::Try},
      {3, 600, 120, RetryGate::Wait},
      {3, 600, 180, RetryGate::Try},
      {20, 3600, 14 * 60, RetryGate::Wait},
      {20, 3600, 15 * 60, RetryGate::Try},
      {4, 25 * 3600, 60, RetryGate::LastTry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    MmsQueueEntry entry;
    entry.retry_count = c.count;
    entry.has_first_attempt = true;
    entry.first_attempt = now - c.first_ago;
    entry.last_retry = now - c.last_ago;
    EXPECT_EQ(CheckRetryGate(entry, now), c.expected);
  }
}

TEST(MmsRetrievalTest, EntryKeysAndRetryState) {
  const std::string text =
      "[MMSINQ]\r\nto=4470/TYPE=PLMN\r\n  ModemName=SMPP - x:1\r\nNotification=8C82\r\n"
      "ContentLocation=http://h/m\r\n";
  // Key names match in any case and leading spaces are skipped, as "to" and "  ModemName" show;
  // Notification is read as hex.
  MmsQueueEntry entry = ParseMmsQueueEntry(text);
  EXPECT_EQ(entry.to, "4470/TYPE=PLMN");
  EXPECT_EQ(entry.modem_name, "SMPP - x:1");
  EXPECT_EQ(entry.notification, (std::vector<uint8_t>{0x8C, 0x82}));
  EXPECT_EQ(entry.content_location, "http://h/m");
  EXPECT_EQ(entry.retry_count, 0u);

  const int64_t now = plat::NowEpochSeconds();
  // Each call adds one to RetryCount and sets LastRetryTime; FirstAttemptTime is written only on
  // the first call, and the text before RetryCount stays as it was.
  const std::string once = WithRetryKeys(text, entry, now);
  entry = ParseMmsQueueEntry(once);
  EXPECT_EQ(entry.retry_count, 1u);
  EXPECT_TRUE(entry.has_first_attempt);
  EXPECT_EQ(entry.first_attempt, now);
  EXPECT_EQ(entry.last_retry, now);
  const std::string twice = WithRetryKeys(once, entry, now + 60);
  EXPECT_EQ(twice.substr(0, once.find("RetryCount=")), once.substr(0, once.find("RetryCount=")));
  EXPECT_EQ(ParseMmsQueueEntry(twice).retry_count, 2u);
  EXPECT_EQ(twice.find("FirstAttemptTime="), twice.rfind("FirstAttemptTime="));
  // A message stored whose acknowledgement is still due: marked once, and
  // the mark outlives the retry keys written after it.
  EXPECT_FALSE(ParseMmsQueueEntry(twice).retrieved);
  // The trailing true marks the entry retrieved; marking twice still leaves a single Retrieved=Yes
  // line, while the count goes on to 4.
  const std::string marked = WithRetryKeys(twice, ParseMmsQueueEntry(twice), now + 120, true);
  const std::string again = WithRetryKeys(marked, ParseMmsQueueEntry(marked), now + 180, true);
  EXPECT_TRUE(ParseMmsQueueEntry(again).retrieved);
  EXPECT_EQ(ParseMmsQueueEntry(again).retry_count, 4u);
  EXPECT_EQ(again.find("Retrieved=Yes\r\n"), again.rfind("Retrieved=Yes\r\n"));

  entry = ParseMmsQueueEntry("[MMSINQ]\r\nRetryCount=2\r\nLastRetryTime=junk\r\nFirstAttemptTime=2024\r\n");
  EXPECT_EQ(entry.first_attempt, entry.last_retry);  // both 1 January 2000
}

TEST(MmsRetrievalTest, NotifyRespInd) {
  // The transaction id n7 is copied from the notification, and the flag changes only one octet; a
  // notification with no transaction id gets "unknown", and its version octet differs too.
  EXPECT_EQ(BytesToHex(BuildNotifyRespInd(Hex(kNotification), false)), "8C83986E37008D9295819180");
  EXPECT_EQ(BytesToHex(BuildNotifyRespInd(Hex(kNotification), true)), "8C83986E37008D9295829180");
  EXPECT_EQ(BytesToHex(BuildNotifyRespInd(Hex("8C82"), false)), "8C8398" + TextHex("unknown") + "008D9095819180");
}

TEST_F(MmsInTest, DatagramBecomesAWholeInboundFile) {
  // A datagram becomes an SMS-IN record with sender IPNotify, a fixed UDH, DCS 4 and the
  // datagram's bytes as hex Data.
  EXPECT_EQ(WapPushInboundFileText(Hex("010601BE").data(), 4),
            "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=010601BE\r\n");
  // Ten octets more than kMaxWapPushDatagram: the stored Data holds exactly kMaxWapPushDatagram
  // octets, as "AB" pairs.
  std::vector<uint8_t> big(kMaxWapPushDatagram + 10, 0xAB);
  ASSERT_TRUE(ProcessWAPPushPacket(0x0100007F, big.data(), big.size()));
  const std::string file = OnlyFile(SmsIn(), ".in");
  SmsMessage record;
  ParseSMSMessage(file, record);
  std::string expected;
  for (size_t i = 0; i < kMaxWapPushDatagram; ++i) expected += "AB";
  EXPECT_EQ(record.Data, expected);
  EXPECT_EQ(record.Sender, "IPNotify");
}

// tamblo compiles the header file back into a PDU with the same fields and
// the same part bytes.
TEST_F(MmsInTest, RoundTripThroughTamblo) {
  std::string header;
  Parse("447700900456/TYPE=PLMN", Hex(kNotification), Hex(kRetrieveConf), header);
  // The tamblo binary is looked up in ZINT_TEST_BIN or, when that is unset, in build/bin.
  const char* bin = std::getenv("ZINT_TEST_BIN");
  const plat::SpawnResult run =
      plat::RunProcess({std::string(bin != nullptr ? bin : "build/bin") + "/tamblo", header}, 60000, false);
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.exit_code, 0);
  // tamblo writes the PDU next to the header file, with ".MMS" in place of ".hdr".
  const std::string compiled = Read(header.substr(0, header.size() - 4) + ".MMS");
  const std::vector<uint8_t> again(compiled.begin(), compiled.end());
  std::string header2;
  const std::string text2 = Parse("", {}, again, header2);
  const std::string text1 = Read(header);
  auto fields = [](const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; pos = end + 2, end = text.find("\r\n", pos)) {
      const std::string line = text.substr(pos, end - pos);
      if (line.rfind("X-ZintMMS-Content-Location:", 0) == 0) continue;  // names the directory
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());  // tamblo may order the fields its own way
    return lines;
  };
  EXPECT_EQ(fields(text1), fields(text2));
  const std::string dir1 = MmsIn() + IdOf(header) + "/";
  const std::string dir2 = MmsIn() + IdOf(header2) + "/";
  // The part bytes must match file by file, beyond the header fields compared as sorted lines.
  for (const char* name : {"note.txt", "1.jpg"}) EXPECT_EQ(Read(dir1 + name), Read(dir2 + name)) << name;
}

}  // namespace
}  // namespace gw
