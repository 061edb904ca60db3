// Submitting through a scripted modem: text mode, refusals and retries.
#include "gateway/links/modem/modem_submit.h"

#include "gateway/links/modem/modem_receive.h"
#include "gateway/links/modem/modem_test_support.h"

namespace gw::modem {
namespace {

class SubmitFixture : public test::ModemFixture {
 protected:
  SubmitRequest Request(const std::string& text) {
    SubmitRequest r;
    r.destination = "+447700900123";
    r.smsc = "+447700900000";
    r.user_data = text;
    return r;
  }
  size_t Count(const std::string& what) {
    const std::string all = modem.Received();
    size_t n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(SubmitFixture, TextModeSendsTheTextWithoutItsControlBytes) {
  StartModem(R"({"rules": []})");
  Open();
  SubmitSettings settings;
  settings.text_mode = true;
  SubmitOutcome out = SubmitMessage(session, Request("ab\x1A" "cd\x1B" "e"), settings);
  EXPECT_TRUE(out.accepted) << out.error;
  EXPECT_EQ(out.reference, "17");
  EXPECT_TRUE(modem.WaitFor("AT+CMGS=\"+447700900123\"\rab cd e\x1A"));

}

// Text mode cannot carry a header or binary user data: such a message goes
// as a PDU between "AT+CMGF=0" and "AT+CMGF=1"; a modem without PDU mode
// fails it and is put back in text mode.
TEST_F(SubmitFixture, TextModeSendsBinaryMessagesInPduMode) {
  StartModem(R"({"rules": []})");
  Open();
  SubmitSettings settings;
  settings.text_mode = true;
  SubmitRequest binary = Request("0102");
  binary.is_text = false;
  binary.has_udh = true;
  SubmitOutcome out = SubmitMessage(session, binary, settings);
  EXPECT_TRUE(out.accepted) << out.error;
  const std::string all = modem.Received();
  const size_t pdu_mode = all.find("AT+CMGF=0\r");
  const size_t submit = all.find("AT+CMGS=", pdu_mode);
  const size_t text_mode = all.find("AT+CMGF=1\r", submit);
  ASSERT_NE(pdu_mode, std::string::npos) << all;
  ASSERT_NE(submit, std::string::npos) << all;
  EXPECT_NE(all.find_first_of("0123456789", submit), std::string::npos);
  EXPECT_NE(all[submit + 8], '"') << "a PDU-mode command takes a length";
  EXPECT_NE(text_mode, std::string::npos) << all;
}

TEST_F(SubmitFixture, TextModeSendsTextBeyondAsciiOrUnderUcs2InPduMode) {
  // Greek capitals of the GSM alphabet: as UTF-8 bytes in text mode the
  // modem would send other characters.
  StartModem(R"({"rules": []})");
  Open();
  SubmitSettings settings;
  settings.text_mode = true;
  const SubmitOutcome out = SubmitMessage(session, Request("\xCE\x94\xCE\xA6 ok"), settings);
  EXPECT_TRUE(out.accepted) << out.error;
  const std::string all = modem.Received();
  const size_t pdu_mode = all.find("AT+CMGF=0\r");
  ASSERT_NE(pdu_mode, std::string::npos) << all;
  EXPECT_EQ(all.find("AT+CMGS=\""), std::string::npos) << all;
  // Five septets: Delta 0x10, Phi 0x12, " ok".
  EXPECT_NE(all.find("0005" "1009E8BD06"), std::string::npos) << all;
  EXPECT_TRUE(modem.WaitFor("AT+CMGF=1\r"));

  // Plain ASCII under a UCS-2 coding: as text the modem would send it in
  // its own coding; as a PDU it goes as UTF-16.
  SubmitRequest ucs2 = Request("ok");
  ucs2.dcs = 0x08;
  EXPECT_TRUE(SubmitMessage(session, ucs2, settings).accepted);
  EXPECT_TRUE(modem.WaitFor("0008" "04" "006F006B\x1A"));
  EXPECT_EQ(Count("AT+CMGS=\""), 0u);
}

TEST_F(SubmitFixture, TextModeModemWithoutPduModeRefusesBinary) {
  StartModem(R"({"rules": [{"match": "AT+CMGF=0", "reply": "\r\nERROR\r\n"}]})");
  Open();
  SubmitSettings settings;
  settings.text_mode = true;
  SubmitRequest binary = Request("0102");
  binary.is_text = false;
  const SubmitOutcome out = SubmitMessage(session, binary, settings);
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(out.error, "ERROR - binary messages not supported for this modem");
  EXPECT_EQ(Count("AT+CMGS"), 0u);
  EXPECT_TRUE(modem.WaitFor("AT+CMGF=1\r"));
}

// A way back to text mode that is refused or never answered leaves the
// modem in PDU mode, where it refuses texts ("+CMS ERROR: 304"): the next
// text asks for text mode again first, and fails without being sent while
// the modem still refuses.
TEST_F(SubmitFixture, TextModeIsAskedForAgainAfterAFailedWayBack) {
  for (const char* way_back : {R"("reply": "\r\nERROR\r\n")", R"("silent": true)"}) {
    SCOPED_TRACE(way_back);
    session.device.Close();
    modem.Stop();
    StartModem(std::string(R"({"rules": [{"match": "AT+CMGF=1", "times": 1, )") + way_back + "}]}");
    Open();
    session.io.ms_per_second = 100;  // the silent answer's wait: 3 s
    SubmitSettings settings;
    settings.text_mode = true;
    SubmitRequest binary = Request("0102");
    binary.is_text = false;
    binary.has_udh = true;
    EXPECT_TRUE(SubmitMessage(session, binary, settings).accepted);
    EXPECT_TRUE(session.text_format_owed);

    const SubmitOutcome text = SubmitMessage(session, Request("plain"), settings);
    EXPECT_TRUE(text.accepted) << text.error;
    EXPECT_FALSE(session.text_format_owed);
    const std::string all = modem.Received();
    const size_t again = all.rfind("AT+CMGF=1\r");
    ASSERT_NE(again, std::string::npos) << all;
    EXPECT_LT(again, all.find("AT+CMGS=\"+447700900123\"\rplain\x1A")) << all;
    EXPECT_EQ(Count("AT+CMGF=1\r"), 2u);
    // Once back, text mode is not asked for again.
    EXPECT_TRUE(SubmitMessage(session, Request("more"), settings).accepted);
    EXPECT_EQ(Count("AT+CMGF=1\r"), 2u);
  }

  session.device.Close();
  modem.Stop();
  StartModem(R"({"rules": [{"match": "AT+CMGF=1", "reply": "\r\nERROR\r\n"}]})");
  Open();
  SubmitSettings settings;
  settings.text_mode = true;
  session.text_format_owed = true;
  const SubmitOutcome refused = SubmitMessage(session, Request("plain"), settings);
  EXPECT_FALSE(refused.accepted);
  EXPECT_FALSE(refused.final_error);
  EXPECT_EQ(refused.error, "ERROR - Unable to return the modem to text mode");
  EXPECT_EQ(Count("AT+CMGS"), 0u);
}

TEST_F(SubmitFixture, OversizedUserDataIsAFinalErrorWithoutCommands) {
  StartModem(R"({"rules": []})");
  Open();
  const size_t before = modem.Received().size();
  const SubmitOutcome out = SubmitMessage(session, Request(std::string(161, 'x')), SubmitSettings{});
  EXPECT_TRUE(out.final_error);
  EXPECT_NE(out.error.find("160"), std::string::npos);
  EXPECT_EQ(modem.Received().size(), before);
}

TEST_F(SubmitFixture, WrongAnswersFailAndAreCleanedUp) {
  StartModem(R"({"rules": [{"match": "<body>", "reply": "\r\n+CMS ERROR: 500\r\n"}]})");
  Open();
  SubmitOutcome out = SubmitMessage(session, Request("hi"), SubmitSettings{});
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(out.error, "ERROR - Modem Response (2):    +CMS ERROR: 500  ");
  EXPECT_TRUE(modem.WaitFor("\x1A\x1B\rAT\r"));
}

TEST_F(SubmitFixture, WavecomRetriesErrors512TenTimes) {
  StartModem(R"({"rules": [{"match": "<body>", "reply": "\r\n+CMS ERROR: 512\r\n"}]})");
  Open();
  session.io.ms_per_second = 20;
  SubmitSettings settings;
  settings.wavecom = true;
  const SubmitOutcome out = SubmitMessage(session, Request("hi"), settings);
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(Count("AT+CMGS="), 10u);
}

TEST_F(SubmitFixture, ACmtFloodEndsTheAttempt) {
  StartModem(R"({"rules": [{"match": "AT+CMGS=", "reply": "\r\n+CMT: \"+1\",,\"x\",145\r\nhi\r\n"}]})");
  Open();
  class Sink : public ReceiveSink {
    bool ProcessInbound(const SmsMessage&) override { return true; }
    void LogSmsIn(const SmsMessage&) override {}
    bool FindSentMessage(std::string_view, uint8_t, std::string_view, SentMessage&) override {
      return false;
    }
  } sink;
  ReceiveContext context;
  context.sink = &sink;
  context.acknowledge = true;
  session.receive = &context;
  const SubmitOutcome out = SubmitMessage(session, Request("hi"), SubmitSettings{});
  EXPECT_FALSE(out.accepted);
  EXPECT_FALSE(out.final_error);
  EXPECT_EQ(Count("AT+CMGS="), static_cast<size_t>(kMaxCmtRestarts));
  EXPECT_EQ(Count("AT+CNMA\r"), static_cast<size_t>(kMaxCmtRestarts));
}

}  // namespace
}  // namespace gw::modem
