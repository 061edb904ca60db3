// The relay's accounting callbacks against tools/accounting_server.py: the
// exact query strings and the answers that refuse.
#include "relay/accounts/accounting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/pradlo/pradlo.h"
#include "relay/accounts/accounting_server_test.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"

namespace relay {
namespace {

// Each test starts from these settings. The SMS URL carries its own query "k=1", and the expected
// targets below show the callbacks adding their parameters after it with "&". Only the two named
// extra headers are rendered unless a test widens the list.
class RelayAccountingTest : public test::AccountingServerTest {
 protected:
  void SetUp() override {
    AccountingServerTest::SetUp();
    RelaySettings s;
    s.MMSAccountingURL = Base() + "/mms";
    s.SMSAccountingURL = Base() + "/sms?k=1";
    s.AccountingExtraHeaders = "X-Mms-Message-Class, Subject";
    SetRelaySettings(s);
  }
};

TEST_F(RelayAccountingTest, EventsAndPreAuthorisationQueries) {
  // VASP, VASP sender and headers are empty and are left out of the target. The recipient loses
  // its "/TYPE=PLMN" suffix, "+" is escaped as %2B, and the slashes of the message id go
  // unescaped.
  MMSAccountingCallback("MMSSend", "+4477001", "+4477002/TYPE=PLMN", "20240705/21/0000000D", 43,
                        {}, {}, {});
  EXPECT_EQ(LastTarget(),
            "/mms?Type=MMSSend&From=%2B4477001&To=%2B4477002&MessageID=20240705/21/0000000D"
            "&Size=43");

  Answer("OK");
  std::string error;
  // The header text is passed in directly. Only the configured names are rendered, in the
  // configured order, and the blank in "Hi there" becomes %20.
  EXPECT_TRUE(MMSPreAuthCallback("MMSSend", "+4477001", "+4477002/TYPE=PLMN", 1, 43, {},
                                 "X-Mms-Message-Class: Personal\r\nSubject: Hi there\r\n", &error));
  EXPECT_EQ(LastTarget(),
            "/mms?PreAuth=Yes&Type=MMSSend&From=%2B4477001&To=%2B4477002&MsgCount=1&Size=43"
            "&X-Mms-Message-Class=Personal&Subject=Hi%20there");

  // Two recipients, the second routed: the route list has an empty first entry.
  EXPECT_TRUE(AuthoriseRecipients("MMSSend", "VASP:acme",
                                  {"TO: +4477002/TYPE=PLMN", "CC: +4478001/TYPE=VASP:r1"}, 1, 0,
                                  "+4477001/TYPE=PLMN", {}, &error));
  // The "VASP:acme" sender goes out as VASPIN=acme, and the VASP sender becomes From without its
  // suffix. Both recipients lose their tags and suffixes and are joined with %2C. VASP lists one
  // route per recipient, so the unrouted first one gives the leading %2C. Size 0 is left out.
  EXPECT_EQ(LastTarget(),
            "/mms?PreAuth=Yes&Type=MMSSend&From=%2B4477001&VASPIN=acme"
            "&To=%2B4477002%2C%2B4478001&VASP=%2Cr1&MsgCount=1");
}

TEST_F(RelayAccountingTest, PreAuthorisationKeepsCountAndSizeWhole) {
  // Past 100 recipients, or when the list would not fit, To goes out whole.
  std::string hundred_and_one;
  // The recipient list is 101 numbers, 4470000 to 4470100, joined by commas.
  for (int i = 0; i < 101; ++i) hundred_and_one += (i == 0 ? "" : ",") + std::to_string(4470000 + i);
  // A single recipient of 40,001 characters, already past the 32,767-character limit before
  // escaping.
  const std::string huge = "+" + std::string(40000, '7');
  // Both lists give the same URL: To is dropped and VASP is absent. MsgCount=101 and Size=43 stay,
  // and the Subject header after them is still rendered.
  for (const std::string& recipients : {hundred_and_one, huge}) {
    const std::string url = BuildMmsPreAuthUrl("http://h/", "MMSSend", "+4477001", recipients, 101,
                                               43, {}, "Subject: Hi\r\n");
    EXPECT_EQ(url, "http://h/?PreAuth=Yes&Type=MMSSend&From=%2B4477001&MsgCount=101&Size=43"
                   "&Subject=Hi");
  }
  // A hundred are listed.
  hundred_and_one.resize(hundred_and_one.rfind(','));
  // Cutting at the last comma drops the 101st number, leaving exactly 100, so To is listed again.
  EXPECT_NE(BuildMmsPreAuthUrl("http://h/", "MMSSend", "+4477001", hundred_and_one, 100, 0, {}, {})
                .find("&To=4470000%2C4470001%2C"),
            std::string::npos);
  // An event whose recipient would not fit keeps the rest.
  EXPECT_EQ(BuildMmsAccountingUrl("http://h/", "MMSSend", "+4477001", huge, "ID", 43, {}, {}, {}),
            "http://h/?Type=MMSSend&From=%2B4477001&MessageID=ID&Size=43");
}

TEST_F(RelayAccountingTest, ExtraHeadersComeFromTheMessageAndTheRequest) {
  // m-send-req with Subject "Hi" and message class Personal, then Content-Type.
  const std::vector<uint8_t> pdu = {0x8C, 0x80, 0x98, 'T', 0,   0x8D, 0x90, 0x96, 'H',
                                    'i',  0,    0x8A, 0x80, 0x84, 0xA3};
  // The fixture's settings set a URL and ask for extra headers here, so the text is not empty. The
  // "body: x" line after the blank line is message body, not a header.
  const std::string text = AccountingHeaderText(
      pdu, "POST / HTTP/1.1\r\nX-Wap-Profile: p\r\nContent-Length: 9\r\n\r\nbody: x\r\n");
  RelaySettings s = Settings();
  s.AccountingExtraHeaders = "X-Mms-Message-Class, Subject, X-Wap-Profile, Body, Nothing";
  SetRelaySettings(s);
  // Message class and subject come from the PDU, and X-Wap-Profile from the request header block.
  // "Body" is not found because it sits past the headers, and "Nothing" is absent, so both are
  // left out.
  EXPECT_EQ(BuildMmsAccountingUrl("http://h/", "MMSSend", {}, {}, {}, 0, {}, {}, text),
            "http://h/?Type=MMSSend&X-Mms-Message-Class=Personal&Subject=Hi&X-Wap-Profile=p");
  // Nothing is asked for: nothing is rendered.
  SetRelaySettings(RelaySettings());
  // Default settings have no URL and no extra headers, so no text is built at all.
  EXPECT_EQ(AccountingHeaderText(pdu, {}), "");
}

TEST_F(RelayAccountingTest, Refusals) {
  struct Case {
    const char* answer;
    int status;
    bool accepted;
    const char* error;
  };
  // "preauth=deny" refuses although lower case, and without RejectMessage it gives "Message
  // rejected". An empty 200 answer accepts. Status 500 refuses even with an accepting body.
  const Case cases[] = {
      {"PreAuth=Deny\r\nRejectMessage=Blocked", 200, false, "Blocked"},
      {"preauth=deny", 200, false, "Message rejected"},
      {"", 200, true, ""},
      {"PreAuth=Yes", 500, false, "Message rejected"},
  };
  for (const Case& c : cases) {
    Answer(c.answer, c.status);
    std::string error;
    EXPECT_EQ(MMSPreAuthCallback("MMSSend", "+4477001", "+4477002", 1, 0, {}, {}, &error),
              c.accepted)
        << c.answer;
    // Each case uses a fresh error string, so the accepting case proves nothing is written on
    // acceptance.
    EXPECT_EQ(error, c.error) << c.answer;
  }

  // A DENY recipient refuses before any request.
  const size_t before = Targets().size();
  std::string error;
  // The first recipient is acceptable, but the DENY one refuses the whole submission. The error
  // names its address without the "/TYPE=DENY" suffix.
  EXPECT_FALSE(AuthoriseRecipients("MMSSend", "+4477001",
                                   {"TO: +4477002/TYPE=PLMN", "TO: +4479000/TYPE=DENY"}, 1, 0, {},
                                   {}, &error));
  EXPECT_EQ(error, "Unsupported recipient - +4479000");
  // A list holding a single DENY recipient gives the same text as the recipient-line path.
  EXPECT_FALSE(MMSPreAuthCallback("MMSSend", "x", "+4479000/TYPE=DENY", 1, 0, {}, {}, &error));
  EXPECT_EQ(error, "Unsupported recipient - +4479000");
  // An unchanged log size shows neither refusal sent a request.
  EXPECT_EQ(Targets().size(), before);

  // No URL: accepted without a request.
  SetRelaySettings(RelaySettings());
  // The server would refuse, so the acceptance below can only come from no request being made.
  Answer("PreAuth=Deny");
  // A line without a "TO: " tag is still taken as a recipient.
  EXPECT_TRUE(AuthoriseRecipients("MMSSend", "+4477001", {"+4477002"}, 1, 0, {}, {}, &error));
  EXPECT_EQ(Targets().size(), before);
}

TEST_F(RelayAccountingTest, OutboundEventsAndSmsCallbacks) {
  // HostName is written to QUIB.INI in the test's data directory. The settings cache is reset so
  // the next read sees the new host.
  pradlo::IniWriteString(dir_ + "QUIB.INI", "QUIB", "HostName", "relay.test");
  ResetSettingsCacheForTest();
  // The id's host matches HostName, so only "0000000D" is sent. The route goes as VASP=r1 before
  // To, and the recipient's suffix is cut.
  AccountingMMSOut("+4477001", "+4478001/TYPE=VASP:r1", "0000000D@relay.test", 43, "r1");
  EXPECT_EQ(LastTarget(),
            "/mms?Type=MMSOut&From=%2B4477001&VASP=r1&To=%2B4478001&MessageID=0000000D&Size=43");
  // A foreign host keeps the message id whole, and size 0 leaves Size out.
  AccountingMMSOutFailed("+4477001", "+4478001", "0000000D@other.test", 0, "r1");
  EXPECT_EQ(LastTarget(),
            "/mms?Type=MMSOutFailed&From=%2B4477001&VASP=r1&To=%2B4478001"
            "&MessageID=0000000D@other.test");

  // Upper-case "DENY" refuses as well.
  Answer("PreAuth=DENY");
  std::string error;
  EXPECT_FALSE(SMSPreAuthCallback("SMSSend", "alice", "+4477002", 2, &error));
  EXPECT_EQ(error, "Quota exceeded for account");
  EXPECT_EQ(LastTarget(), "/sms?k=1&PreAuth=Yes&Type=SMSSend&From=alice&To=%2B4477002&MsgCount=2");
  SMSAccountingEvent("SMSSend", "alice", "+4477002", "ABC");
  EXPECT_EQ(LastTarget(), "/sms?k=1&Type=SMSSend&From=alice&To=%2B4477002&MessageID=ABC");

  // Past 1,023 characters whole parameters are left out, never half an escape.
  const std::string url = BuildSmsAccountingUrl("http://h/", false, "SMSSend", "alice",
                                                std::string(400, ','), 0, "ID");
  // Each comma escapes to %2C, so 400 commas grow to 1,200 characters, past 1,023. To is dropped
  // whole, while MessageID after it is still added.
  EXPECT_EQ(url, "http://h/?Type=SMSSend&From=alice&MessageID=ID");
}

}  // namespace
}  // namespace relay
