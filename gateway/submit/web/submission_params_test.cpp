// Submission parameters: recipients and lists, ports, sender rules, the
// schedule and continue URL, the checks, and simulated receipts.
#include "gateway/submit/web/submission_params.h"

#include <gtest/gtest.h>

#include "common/text/gsm7.h"
#include "gateway/core/services_test_env.h"
#include "gateway/submit/web/distribution_list.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

class SubmissionParamsTest : public test::ServicesTest {
 protected:
  // Reads "GET /?<query> HTTP/1.0" for account.
  bool Read(const std::string& query, const std::string& account = "",
            const std::string& forced = "") {
    // The query is wrapped into a whole HTTP/1.0 GET request, ended by the empty line, because
    // this overload parses the raw request text.
    request_ = "GET /?" + query + " HTTP/1.0\r\n\r\n";
    // The text overload reads ORVIK.INI as it is at the call, so SetOrvik calls made earlier in a
    // test take effect here.
    return ReadSubmissionParameters(request_, account, forced, out_, error_);
  }

  std::string request_;
  WebSubmission out_;
  std::string error_;
};

TEST_F(SubmissionParamsTest, RecipientsAreSplitAndNormalised) {
  struct Case {
    const char* phone;
    std::vector<std::string> recipients;
  } cases[] = {
      {"447700900123,447700900124", {"447700900123", "447700900124"}},
      {"%2B447700900123", {"447700900123"}},           // an escaped '+' is dropped
      {"+447700900123;44+77", {"447700900123", "44", "77"}},  // a raw '+' is a blank
      {"(0044)%207700-900123", {"0044", "7700900123"}},
      {"10.1.2.3", {"10.1.2.3"}},
      {"abc,,;", {}},
  };
  // The result of Read is not checked here, because a query such as "abc,,;" is expected to fail
  // yet still leave no recipients.
  for (const Case& c : cases) {
    Read(std::string("PhoneNumber=") + c.phone + "&Text=x");
    EXPECT_EQ(out_.recipients, c.recipients) << c.phone;
  }
  // "Phone" wins over "PhoneNumber".
  Read("Phone=111&PhoneNumber=222&Text=x");
  EXPECT_EQ(out_.recipients, std::vector<std::string>{"111"});
}

TEST_F(SubmissionParamsTest, PortsBuildTheAddressingHeader) {
  // A ":5000" suffix on the number gives the destination port: the header is length 06, element 05
  // with four octets, port 0x1388 (5000), then source port 0000.
  ASSERT_TRUE(Read("PhoneNumber=447700900123:5000&Text=hi"));
  EXPECT_EQ(out_.recipients, std::vector<std::string>{"447700900123"});
  EXPECT_EQ(out_.content.udh, "06050413880000");
  EXPECT_TRUE(out_.content.binary);
  // The text travels packed behind the 7-octet header.
  EXPECT_EQ(out_.content.text, common::PackSeptetsHex(common::Utf8ToGsm("hi"), 7));

  // DestPort=0 keeps the number's port 5000, while SourcePort=16 fills the last two octets as
  // 0010.
  ASSERT_TRUE(Read("PhoneNumber=447700900123:5000&DestPort=0&SourcePort=16&Text=hi"));
  EXPECT_EQ(out_.content.udh, "06050413880010");
  // A port on the sender is the source port (9200 = 0x23F0), and DestPort 2948 = 0x0B84 gives the
  // destination.
  ASSERT_TRUE(Read("PhoneNumber=447700900123&Sender=Shop:9200&DestPort=2948&Text=hi"));
  EXPECT_EQ(out_.content.udh, "0605040B8423F0");
}

TEST_F(SubmissionParamsTest, DistributionListsArePlainNamesAndLinesKeepTheirWholeNumber) {
  // The list has a name after " - ", a line with leading blanks, an empty line that yields
  // nothing, and "+44 333", which becomes 44333.
  WriteFile(Path("DLists/friends.TXT"), "447700900111 - Anna\r\n  447700900222\r\n\r\n+44 333\r\n");
  WriteFile(Path("DLists/anna/team.TXT"), "447700900444 - Bob\n");
  WriteFile(Path("secret.TXT"), "447700900999\n");

  ASSERT_TRUE(Read("PhoneNumber=friends,447700900555&Text=x"));
  EXPECT_EQ(out_.recipients,
            (std::vector<std::string>{"447700900111", "447700900222", "44333", "447700900555"}));
  // Lists are the account's own.
  ASSERT_TRUE(Read("PhoneNumber=team&Text=x", "anna"));
  EXPECT_EQ(out_.recipients, std::vector<std::string>{"447700900444"});
  EXPECT_FALSE(Read("PhoneNumber=team&Text=x", "bob"));
  // A name with a path in it is never opened: it is an address, with no digits.
  for (const char* name : {"../secret", "..%2Fsecret", "%2E%2E/secret", "anna/team"}) {
    EXPECT_FALSE(Read(std::string("PhoneNumber=") + name + "&Text=x")) << name;
    EXPECT_EQ(error_, "Invalid format for telephone number.");
  }
  // Beside such an address, a single list name is still looked up.
  ASSERT_TRUE(Read("PhoneNumber=anna/team;friends&Text=x"));
  EXPECT_EQ(out_.recipients,
            (std::vector<std::string>{"447700900111", "447700900222", "44333"}));
  EXPECT_FALSE(IsPlainListName(".."));
  EXPECT_FALSE(IsPlainListName("a\\b"));
  EXPECT_TRUE(IsPlainListName("my list"));
}

TEST_F(SubmissionParamsTest, ListLinesAreCutOnlyBeforeTheName) {
  // Written numbers keep every digit: the name follows " - ", and a number
  // ends where a word begins.
  WriteFile(Path("DLists/shop.TXT"),
            "44 7700 900123\n"
            "+44 (0)20 7946 0018 - Anna\n"
            "\t+44 7700-900 124 - Bob - the baker\n"
            "(0044) 7700 900125 Carl\n"
            "10.1.2.3 - a host\n"
            "447700900126:5000\n"
            "Dora - 447700900127\n");
  std::string port;
  // "(0)" inside a number is dropped, a word after the number ends it, and a line that starts with
  // a name gives nothing. The ":5000" of a line goes to port, not into the number.
  EXPECT_EQ(LoadDistributionList("shop", "", &port),
            (std::vector<std::string>{"447700900123", "442079460018", "447700900124",
                                      "00447700900125", "10.1.2.3", "447700900126"}));
  EXPECT_EQ(port, "5000");
}

TEST_F(SubmissionParamsTest, ForcedSendersAndScheduleAndContinueUrl) {
  // "333" is not among the forced senders, so the first forced sender wins, and the blank after
  // the comma is not part of "222".
  EXPECT_EQ(ApplyForcedSender("333", "111, 222"), "111");
  EXPECT_EQ(ApplyForcedSender("222", "111, 222"), "222");
  EXPECT_EQ(ApplyForcedSender("333", ""), "333");
  ASSERT_TRUE(Read("PhoneNumber=1&Text=x&Sender=333", "", "111,222"));
  EXPECT_EQ(out_.sender, "111");

  // Each spelling gives the same minute, because non-digits are skipped before each group and the
  // groups may be short.
  for (const char* text : {"2031-02-03 04:05", "203102030405", "2031-2-3 4:5"}) {
    SendTime time;
    ASSERT_TRUE(ParseDelayUntil(text, time)) << text;
    EXPECT_EQ(time.year, 2031);
    EXPECT_EQ(time.month, 2);
    EXPECT_EQ(time.day, 3);
    EXPECT_EQ(time.hour, 4);
    EXPECT_EQ(time.minute, 5);
  }
  SendTime none;
  // "soon" holds no digit, so the year stays 0, which means no delay.
  EXPECT_FALSE(ParseDelayUntil("soon", none));
  EXPECT_EQ(none.year, 0);

  EXPECT_EQ(NormaliseContinueUrl(""), "javascript:history.back()");
  EXPECT_EQ(NormaliseContinueUrl("example.com/x"), "http://example.com/x");
  EXPECT_EQ(NormaliseContinueUrl("https://example.com/"), "https://example.com/");
  EXPECT_EQ(NormaliseContinueUrl(std::string(2000, 'a')).size(), 1024u);
}

TEST_F(SubmissionParamsTest, ChecksStopWithTheirMessages) {
  static constexpr char kBadUdh[] =
      "Invalid format for UDH (length octet and information elements).";
  SetOrvik("ORVIK", "Modem1", "SMPP - smsc:2775");
  SetOrvik("SMPP - smsc:2775", "RouteName", "fast");
  struct Case {
    const char* query;
    const char* error;
  } cases[] = {
      {"PhoneNumber=%2B&Text=x", "Invalid format for telephone number."},
      {"PhoneNumber=1&Text=x&SMSCRoute=slow", "Unknown smscRoute=slow"},
      {"PhoneNumber=1&Text=x&UDH=05000G", "Invalid format for UDH (hexadecimal digit characters only)."},
      // Headers the links could only fail on: not whole octets, a length
      // octet that does not count the rest, elements that do not fill it.
      {"PhoneNumber=1&Text=x&UDH=050003", kBadUdh},
      {"PhoneNumber=1&Text=x&UDH=0500030102010", kBadUdh},
      {"PhoneNumber=1&Data=41&UDH=05000301020102", kBadUdh},
      {"PhoneNumber=1&Data=41&UDH=050003010201", nullptr},
      {"PhoneNumber=1&Data=41&UDH=0500040102", kBadUdh},
      {"PhoneNumber=1&Data=41&UDH=00", nullptr},
      {"PhoneNumber=1&Data=ABCX",
       "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit "
       "characters only)."},
      {"ReceiptMessageId=nothing", "ReceiptMessageId not found in our local database"},
  };
  for (const Case& c : cases) {
    // Read should succeed exactly when no error is expected, and on success error_ must be empty.
    EXPECT_EQ(Read(c.query), c.error == nullptr) << c.query;
    EXPECT_EQ(error_, c.error ? c.error : "") << c.query;
  }
  EXPECT_TRUE(Read("PhoneNumber=1&Text=x&SMSCRoute=FAST"));
  EXPECT_TRUE(Read("PhoneNumber=1&Text=x&SMSCRoute=smpp%20-%20SMSC:2775"));
  EXPECT_TRUE(Read("PhoneNumber=1&Data=0A1b"));
  EXPECT_TRUE(out_.content.binary);
}

TEST_F(SubmissionParamsTest, TextIsMeasuredWholeAsUtf8) {
  static constexpr char kTooLong[] =
      "Invalid format for Text/Data parameter (longer than 8192 bytes).";
  struct Case {
    const char* piece;  // one character, URL-encoded
    size_t count;
    const char* charset;
    bool fits;
  } cases[] = {
      // Two bytes a character: a cut at the last whole character within
      // the bound used to leave exactly 8192 bytes, which passed.
      {"%D0%96", 4096, "", true},
      {"%D0%96", 4097, "", false},
      {"%C3%A9", 5000, "", false},
      {"%E2%82%AC", 2730, "", true},
      {"%E2%82%AC", 2731, "", false},
      {"a", 8192, "", true},
      {"a", 8193, "", false},
      // One byte of Latin 1 is two of UTF-8.
      {"%E9", 4096, "&charset=iso-8859-1", true},
      {"%E9", 4097, "&charset=iso-8859-1", false},
  };
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.count; ++i) text += c.piece;
    // In Latin 1, é is one byte in the request but two once converted to UTF-8, so 4096 of them
    // reach exactly 8192.
    EXPECT_EQ(Read("PhoneNumber=1&Text=" + text + c.charset), c.fits) << c.piece << " " << c.count;
    EXPECT_EQ(error_, c.fits ? "" : kTooLong) << c.piece << " " << c.count;
    if (c.fits) {
      EXPECT_LE(out_.content.text.size(), 8192u);
    }
  }
}

TEST_F(SubmissionParamsTest, TextWithAHeaderIsEncodedBehindIt) {
  // The header 050003010201 is six octets, so the GSM septets are packed to start after six
  // octets.
  ASSERT_TRUE(Read("PhoneNumber=1&UDH=050003010201&Text=Hello"));
  EXPECT_EQ(out_.content.text, common::PackSeptetsHex(common::Utf8ToGsm("Hello"), 6));
  EXPECT_EQ(out_.content.dcs, 0);
  // Ж is not in the GSM alphabet, so the text goes as UCS-2 (0416) and dcs F0 is rewritten to
  // 0x18.
  ASSERT_TRUE(Read("PhoneNumber=1&UDH=050003010201&dcs=F0&Text=%D0%96"));
  EXPECT_EQ(out_.content.text, "0416");
  EXPECT_EQ(out_.content.dcs, 0x18);
  // Hexadecimal text goes as it is.
  ASSERT_TRUE(Read("PhoneNumber=1&UDH=050003010201&Text=ABCD"));
  EXPECT_EQ(out_.content.text, "ABCD");
}

TEST_F(SubmissionParamsTest, OtherFieldsAreRead) {
  ASSERT_TRUE(Read("PhoneNumber=1&Text=%E9t%E9&charset=iso-8859-1&pid=7F&dcs=f5"
                   "&SMPPOption_1400=41&SMPPOption_abc=x%20y&InboundMsg=yes&ReplyRequested=1"));
  // The Latin-1 bytes E9 are stored as their UTF-8 form C3 A9.
  EXPECT_EQ(out_.content.text, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(out_.content.pid, 0x7F);
  EXPECT_EQ(out_.content.dcs, 0xF5);
  // Every SMPPOption_ parameter is kept with its name and decoded value, joined by "; ".
  EXPECT_EQ(out_.smpp_options, "SMPPOption_1400=41; SMPPOption_abc=x y");
  EXPECT_TRUE(out_.inbound);
  // InboundMsg without LocalUser gives the local user "~SMSIN".
  EXPECT_EQ(out_.local_user, "~SMSIN");
  EXPECT_TRUE(out_.reply_requested);
  EXPECT_FALSE(out_.receipt_requested);

  // ReceiptRequested=Yes in the [ORVIK] section makes every message request a receipt without a
  // request flag. LocalUser alone also makes the message inbound.
  SetOrvik("ORVIK", "ReceiptRequested", "Yes");
  ASSERT_TRUE(Read("PhoneNumber=1&Text=x&LocalUser=carol"));
  EXPECT_TRUE(out_.receipt_requested);
  EXPECT_EQ(out_.local_user, "carol");
  EXPECT_TRUE(out_.inbound);
}

TEST_F(SubmissionParamsTest, SimulatedReceiptsReportTheStoredMessage) {
  // The stored entry holds, in order, the message id reported in the receipt, the local user, the
  // sender and the recipient.
  ASSERT_TRUE(pradlo::SMSCMessageIdAdd(
      "HTTP", "smsc-7", {"0A1B2C3D", "anna", "Shop", "447700900123"}));
  // ReceiptMessageId alone is enough: the recipient, sender and text all come from the stored
  // entry.
  ASSERT_TRUE(Read("ReceiptMessageId=smsc-7"));
  EXPECT_TRUE(out_.simulated_receipt);
  EXPECT_TRUE(out_.inbound);
  EXPECT_TRUE(out_.receipt_delivered);
  EXPECT_EQ(out_.receipt_message_id, "0A1B2C3D");
  EXPECT_EQ(out_.local_user, "anna");
  EXPECT_EQ(out_.sender, "Shop");
  EXPECT_EQ(out_.recipients, std::vector<std::string>{"447700900123"});
  EXPECT_EQ(out_.content.text.rfind("id:0A1B2C3D sub:001 dlvrd:001 submit date:", 0), 0u);
  EXPECT_NE(out_.content.text.find(" stat:DELIVRD err:000"), std::string::npos);

  // ReceiptFailed turns the receipt into dlvrd:000 with REJECTD and error 3E7; ReceiptIntransit
  // gives ENROUTE with err:000.
  ASSERT_TRUE(Read("ReceiptMessageId=smsc-7&ReceiptFailed=Yes"));
  EXPECT_NE(out_.content.text.find("dlvrd:000"), std::string::npos);
  EXPECT_NE(out_.content.text.find(" stat:REJECTD err:3E7"), std::string::npos);
  ASSERT_TRUE(Read("ReceiptMessageId=smsc-7&ReceiptIntransit=Yes"));
  EXPECT_NE(out_.content.text.find(" stat:ENROUTE err:000"), std::string::npos);

}

}  // namespace
}  // namespace gw
