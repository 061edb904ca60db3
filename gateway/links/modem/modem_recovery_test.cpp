// Modem test, reset and power-up against a scripted modem; the waits of the
// protocol are shortened (ms_per_second), the order of commands is checked.
#include "gateway/links/modem/modem_recovery.h"

#include "gateway/links/modem/modem_test_support.h"

namespace gw::modem {
namespace {

class RecoveryFixture : public test::ModemFixture {
 protected:
  void Shorten() { session.io.ms_per_second = 50; }
};

TEST_F(RecoveryFixture, TestWakesASilentModemThenDropsDtr) {
  // Open's speed test is answered; then silent for three commands: the
  // first ATE0V1, the wake-up AT and the second ATE0V1. The one after the
  // DTR drop is answered.
  StartModem(R"({"rules": [{"match": "ATE0V1", "reply": "\r\nOK\r\n", "times": 1},
                            {"match": "", "silent": true, "times": 3}]})");
  Open();
  Shorten();
  const size_t before = modem.Received().size();
  EXPECT_TRUE(ModemTest(session, false));
  const std::string sent = modem.Received().substr(before);
  EXPECT_EQ(sent, "ATE0V1\r\x1B\rAT\rATE0V1\rATE0V1\r");
}

TEST_F(RecoveryFixture, StoreCheckPowersUpAnIdleRadio) {
  StartModem(R"({"rules": [
    {"match": "AT+CPMS=?", "reply": "\r\n+CPMS: (\"SM\",\"ME\")\r\n\r\nOK\r\n"},
    {"match": "AT+CPMS?", "reply": "\r\n+CPMS: \"SM\",0,30\r\n\r\nOK\r\n"},
    {"match": "AT+CFUN?", "reply": "\r\n+CFUN: 0\r\n\r\nOK\r\n", "times": 2},
    {"match": "AT+COPS?", "reply": "\r\n+COPS: 0\r\n\r\nOK\r\n", "times": 1},
    {"match": "AT+COPS?", "reply": "\r\n+COPS: 0,0,\"Net\"\r\n\r\nOK\r\n"}]})");
  Open();
  Shorten();
  const size_t before = modem.Received().size();
  EXPECT_TRUE(ModemTest(session, true));
  EXPECT_EQ(modem.Received().substr(before),
            "ATE0V1\rAT+CPMS=?\rAT+CPMS?\rAT+CFUN?\rAT+CFUN=1\r"
            "AT+CFUN?\rAT+CFUN=1\rAT+COPS?\rAT+COPS?\rAT+CPMS?\r");
}

TEST_F(RecoveryFixture, HardResetTriesEveryTechniqueThenSoftReset) {
  StartModem(R"({"rules": [
    {"match": "AT+CFUN=?", "reply": "\r\n+CFUN: (0-1)\r\n\r\nOK\r\n"},
    {"match": "AT+CFUN=1,1", "reply": "\r\nERROR\r\n"},
    {"match": "AT*E2RESET", "reply": "\r\nERROR\r\n"},
    {"match": "AT!RESET", "reply": "\r\nERROR\r\n"},
    {"match": "AT+CFUN=1", "reply": "\r\nERROR\r\n", "times": 0}]})");
  Open();
  size_t before = modem.Received().size();
  EXPECT_TRUE(ModemHardReset(session));
  EXPECT_EQ(modem.Received().substr(before),
            "AT+CFUN=?\rAT*E2RESET=?\rAT!RESET\rAT+CFUN=1,1\rAT+CFUN=1\r");
}

TEST_F(RecoveryFixture, HardResetFailsWhenNothingIsAccepted) {
  StartModem(R"({"rules": [
    {"match": "ATE0V1", "reply": "\r\nOK\r\n"},
    {"match": "AT+CFUN=?", "reply": "\r\n+CFUN: (0,1),(0,1)\r\n\r\nOK\r\n"},
    {"match": "AT", "reply": "\r\nERROR\r\n"}]})");
  Open();
  const size_t before = modem.Received().size();
  EXPECT_FALSE(ModemHardReset(session));
  // The listed reset parameter makes technique 1 the first tried.
  EXPECT_EQ(modem.Received().substr(before),
            "AT+CFUN=?\rAT+CFUN=1,1\rAT*E2RESET=?\rAT!RESET\rAT+CFUN=1,1\rAT+CFUN=1\r");
}

TEST_F(RecoveryFixture, WaitForPowerUpGivesUpWithoutAnOperator) {
  StartModem(R"({"rules": [
    {"match": "AT+CFUN?", "reply": "\r\n+CFUN: 1\r\n\r\nOK\r\n"},
    {"match": "AT+COPS?", "reply": "\r\n+COPS: 0\r\n\r\nOK\r\n"}]})");
  Open();
  Shorten();
  const size_t before = modem.Received().size();
  EXPECT_FALSE(ModemWaitForPowerUp(session));
  const std::string sent = modem.Received().substr(before);
  size_t tries = 0;
  for (size_t at = sent.find("AT+COPS?"); at != std::string::npos; at = sent.find("AT+COPS?", at + 1)) ++tries;
  EXPECT_EQ(tries, 18u);
  EXPECT_EQ(sent.find("AT+CPMS"), std::string::npos);
}

TEST_F(RecoveryFixture, HammerReopensASilentPortAtEverySpeed) {
  // Silent through OpenDevice's speed tests, answering again from the
  // hammer's first speed on.
  StartModem(R"({"rules": [{"match": "", "silent": true, "times": 18}]})");
  Shorten();
  ASSERT_TRUE(OpenDevice(session, "COM3:", "", DeviceSettings{}));
  EXPECT_TRUE(modem.WaitFor("AT+CFUN=?\r"));
}

TEST(RecoveryHelpers, DoNothingWithoutTheirPrograms) {
  EXPECT_FALSE(ResetUSBModem("COM3:", true));
  EXPECT_FALSE(RestartLocalServer());
  EXPECT_FALSE(IsWow64());
}

}  // namespace
}  // namespace gw::modem
