// Initialisation against a scripted modem: the commands in order, the
// failure text of each way it can fail, what "ATI0" and "AT+CNUM" teach,
// and the indication and store choices. Waits are shortened.
#include "gateway/links/modem/modem_init.h"

#include "gateway/links/modem/modem_test_support.h"

namespace gw::modem {
namespace {

// Begin maps COM3 to the scripted modem in ORVIK.INI and gives the [COM3:] section the test's
// keys, so RunSectionCommands and ReadConnectionSetting read them.
class InitFixture : public test::ModemFixture {
 protected:
  // ms_per_second shortens the protocol's waits; the silent cases of the
  // failure table need the shortest, the answered commands some slack.
  void Begin(const std::string& script, const std::string& section_keys = "",
             uint32_t ms_per_second = 200) {
    StartModem(script);
    WriteFile(root() + "ORVIK.INI",
              "[Modem Ports]\r\nCOM3=" + modem.where() + "\r\n[COM3:]\r\n" + section_keys);
    Open();
    session.io.ms_per_second = ms_per_second;
    // The bytes the modem received during Open are counted here so Sent() shows only what the code
    // under test wrote.
    before = modem.Received().size();
  }
  std::string Sent() const { return modem.Received().substr(before); }

  ModemSettings settings;
  ModemRunState run;
  size_t before = 0;
};

TEST_F(InitFixture, CommandsInOrderAndWhatTheModemTells) {
  // The AT+CPIN? rule answers once without READY, so the PIN is sent; the section keys add two
  // pre-init commands and one post-init command.
  Begin(R"({"rules": [
    {"match": "AT+CPIN?", "reply": "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", "times": 1},
    {"match": "ATI0", "reply": "\r\nNokia 30\r\n\r\nOK\r\n"},
    {"match": "AT+CSMS=1", "reply": "\r\n+CSMS: 1,1,1\r\n\r\nOK\r\n"},
    {"match": "AT+CNMI?", "reply": "\r\n+CNMI: 2,0,0,0,0\r\n\r\nOK\r\n"},
    {"match": "AT+CPMS=?", "reply": "\r\n+CPMS: (\"ME\",\"SR\"),(\"ME\"),(\"ME\")\r\n\r\nOK\r\n"},
    {"match": "AT+CNUM", "reply": "\r\n+CNUM: \"Own\",\"447700900555\",145\r\n\r\nOK\r\n"}]})",
        "CommandPreInit1=AT+PRE1\r\nCommandPreInit2=AT+PRE2\r\nCommandPostInit1=AT+POST\r\n");
  settings.PIN = "1234";
  settings.AllowPhase2Plus = true;
  settings.ReceiveSMS = true;
  EXPECT_EQ(InitializeModem(session, settings, "COM3:", run), "");
  FinishInitialization(session, settings, "COM3:", run);
  // AT+CFUN? between ATI0 and AT+CSMS=1 is the power-up step; AT+CSMS=1 is taken at once because
  // phase 2+ is allowed.
  EXPECT_EQ(Sent(),
            "AT+CPIN?\rAT+CPIN=\"1234\"\rAT+CPIN?\rAT+PRE1\rAT+PRE2\rATE0V1\rATE0V1\rATI0\r"
            "AT+CFUN?\rAT+CSMS=1\rAT+CMGF=0\r"
            // receiving: indications back to polling, the new-message and
            // report indications switched on where the modem had them off
            "AT+CPMS?\rAT+CNMI=2,0\rAT+CNMI?\rAT+CNMI=2,1\rAT+CNMI?\rAT+CNMI=2,0,0,1\r"
            // stores: only ME and SR exist, ME is chosen
            "AT+CPMS=?\rAT+CPMS=\"ME\",\"ME\",\"ME\"\rAT+CPMS?\r"
            "AT+CMEE=1\rAT+CNMI?\rAT+CNMI=?\rAT+COPS?\rAT+CSQ\rAT+CNUM\rAT+POST\r");
  EXPECT_TRUE(run.phase2);
  EXPECT_FALSE(run.text_mode);
  EXPECT_TRUE(run.extra_cr);                // a Nokia modem
  EXPECT_EQ(run.delay_after_send, 7500u);
  // The second CNUM field "447700900555" gains a leading "+".
  EXPECT_EQ(run.own_number, "+447700900555");
  EXPECT_EQ(run.store, "ME");
  EXPECT_TRUE(run.stores.sr);
  EXPECT_FALSE(run.stores.sm);
  EXPECT_EQ(run.close_command, "AT+CNMI=2,0");
}

// Each case first answers one ATE0V1 with OK for the speed test of opening; its own rules then
// govern InitializeModem, with waits at 20 ms per second so silent cases end quickly.
TEST_F(InitFixture, EachFailureHasItsText) {
  // The speed test of opening takes the first "ATE0V1".
  struct Case {
    const char* rules;
    bool text_mode;
    const char* failure;
  } cases[] = {
      {R"({"match": "ATE0V1", "reply": "\r\nERROR\r\n"})", false,
       "Modem Failure -- Error initializing modem"},
      {R"({"match": "ATE0V1", "silent": true})", false,
       "Modem Failure -- Error waiting for initialization response from modem"},
      {R"({"match": "ATE0V1", "reply": "\r\nOK\r\n", "times": 1}, {"match": "ATE0V1", "silent": true})",
       false, "Modem Failure -- Error waiting for initial response from modem"},
      {R"({"match": "AT+CSMS", "reply": "\r\nERROR\r\n"})", false,
       "Modem Failure -- Modem does not support SMS"},
      {R"({"match": "AT+CSMS", "silent": true})", false,
       "Modem Failure -- Error waiting for SMS initialization response from modem"},
      {R"({"match": "AT+CMGF", "reply": "\r\nERROR\r\n"}, {"match": "AT+CSMS?", "reply": "\r\nERROR\r\n"})",
       false, "Modem Failure -- modem does not support text or PDU mode for SMS"},
      {R"({"match": "AT+CMGF", "silent": true}, {"match": "AT+CSMS?", "reply": "\r\nERROR\r\n"})",
       false, "Modem Failure -- Error waiting for SMS PDU mode initialization response from modem"},
      {R"({"match": "AT+CMGF", "reply": "\r\nERROR\r\n"}, {"match": "AT+CSMS?", "reply": "\r\nERROR\r\n"})",
       true, "Modem Failure -- modem does not support text or PDU mode for SMS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    // Every case restarts the modem and rewrites the settings and run state, since the loop closes
    // the device and stops the modem after each check.
    Begin(std::string(R"({"rules": [{"match": "ATE0V1", "reply": "\r\nOK\r\n", "times": 1}, )") +
          c.rules + "]}", "", 20);
    settings = ModemSettings();
    settings.ModemTextMode = c.text_mode;
    run = ModemRunState();
    EXPECT_EQ(InitializeModem(session, settings, "COM3:", run), c.failure);
    session.device.Close();
    modem.Stop();
  }
}

TEST_F(InitFixture, PduModeRefusedFallsBackToTextWhenTheServiceAnswers) {
  // PDU mode refused, yet the service query answers "+CSMS: 1,...", so text mode and phase2 are
  // both set.
  Begin(R"({"rules": [{"match": "AT+CMGF=0", "reply": "\r\nERROR\r\n"},
                      {"match": "AT+CSMS?", "reply": "\r\n+CSMS: 1,1,1,1\r\n\r\nOK\r\n"}]})");
  EXPECT_EQ(InitializeModem(session, settings, "COM3:", run), "");
  EXPECT_TRUE(run.text_mode);
  EXPECT_TRUE(run.phase2);
}

TEST_F(InitFixture, DirectReceivingTakesTheFirstIndicationsAccepted) {
  // The first indication form is refused and "AT+CNMI=2,2" ends the list; the query reports
  // "2,2,0,1,0", whose second field is 2 and fourth is 1, so two queries follow with no fix-up
  // between them.
  Begin(R"({"rules": [{"match": "AT+CNMI=2,2,2,1,0", "reply": "\r\nERROR\r\n"},
                      {"match": "AT+CNMI?", "reply": "\r\n+CNMI: 2,2,0,1,0\r\n\r\nOK\r\n"}]})");
  settings.ReceiveSMS = true;
  settings.ReceiveDirect = true;
  FinishInitialization(session, settings, "COM3:", run);
  const std::string sent = Sent();
  EXPECT_EQ(sent.substr(0, sent.find("AT+CPMS=?")),
            "AT+CPMS?\rAT+CNMI=2,2,2,1,0\rAT+CNMI=2,2\rAT+CNMI?\rAT+CNMI?\r");
  EXPECT_EQ(run.store, "SM");  // no store list: SM and ME assumed
}

// A space inside the number is dropped, an empty first field still leaves the second as the
// number, and a line with no comma gives "".
TEST(NumberFromCnum, SecondFieldAsAnInternationalNumber) {
  EXPECT_EQ(NumberFromCnum("\r\n+CNUM: \"Me\",\"+4477 009\",145\r\n"), "+4477009");
  EXPECT_EQ(NumberFromCnum("+CNUM: ,\"31641600986\",129"), "+31641600986");
  EXPECT_EQ(NumberFromCnum("+CNUM: \"Me\""), "");
  EXPECT_EQ(NumberFromCnum("OK"), "");
}

}  // namespace
}  // namespace gw::modem
