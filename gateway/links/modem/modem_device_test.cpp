// The modem device and AT exchange against a scripted modem on a pty pair
// and on a TCP port.
#include "gateway/links/modem/modem_device.h"

#include "gateway/links/modem/modem_pdu.h"
#include "gateway/links/modem/modem_test_support.h"

namespace gw::modem {
namespace {

using test::ModemFixture;

TEST_F(ModemFixture, OpensComPortExclusivelyAndNegotiatesSpeed) {
  StartModem(R"({"rules": []})");
  Open();
  EXPECT_TRUE(modem.WaitFor("\r\rATE0V1\r"));
  // A second connection on the same port (ThreadCount above 1) cannot open it.
  ModemSession second;
  EXPECT_FALSE(OpenDevice(second, "COM3:", "", DeviceSettings{}));
  // Names that are not "COMn:" and have no [Modem Ports] entry are line devices.
  EXPECT_FALSE(OpenDevice(second, "COM3", "", DeviceSettings{}));
  EXPECT_FALSE(OpenDevice(second, "Some Modem", "", DeviceSettings{}));
  EXPECT_TRUE(IsComPortName("COM3:"));
  EXPECT_FALSE(IsComPortName("COM3:x"));
  EXPECT_FALSE(IsComPortName("COMx:"));
}

TEST_F(ModemFixture, ReadsEndAtTheirTerminators) {
  StartModem(R"({"rules": [
    {"match": "AT+ERR", "reply": "\r\n+CME ERROR: 10\r\n"},
    {"match": "AT+NOEOL", "reply": "\r\nOK"},
    {"match": "AT+AWAIT", "reply": "\r\nOK\r\n+CMGS: 5\r\n\r\nOK\r\n"}]})");
  Open();
  std::string reply;
  ASSERT_TRUE(SendModemCommand(session, "AT+ERR\r"));
  EXPECT_GT(ReadModemResponse(session, reply, 20), 0u);
  EXPECT_NE(reply.find("ERROR"), std::string::npos);
  EXPECT_FALSE(IsOkResponse(reply));

  // "OK" without a line end is not the end of a reply: the read runs out.
  ASSERT_TRUE(SendModemCommand(session, "AT+NOEOL\r"));
  ReadModemResponse(session, reply, 1);
  EXPECT_EQ(reply, "\r\nOK");
  EXPECT_FALSE(IsOkResponse(reply));

  // Awaiting "+CMGS:" reads past the first "OK".
  ASSERT_TRUE(SendModemCommand(session, "AT+AWAIT\r"));
  ReadModemResponse(session, reply, 20, "+CMGS:");
  EXPECT_NE(reply.find("+CMGS: 5\r\n\r\nOK\r\n"), std::string::npos);

  // The prompt read ends at ">".
  ASSERT_TRUE(SendModemCommand(session, "AT+CMGS=15\r"));
  bool ack = false;
  ReadModemResponseRaw(session, reply, 20, &ack);
  EXPECT_EQ(reply, "\r\n> ");
  EXPECT_FALSE(ack);
}

TEST_F(ModemFixture, SubmitsAPduAsTheModemExpects) {
  StartModem(R"({"rules": []})");
  Open();
  SetMessageReferenceCounter(0);
  SubmitRequest request;
  request.destination = "+447700900123";
  request.smsc = "+447700900000";
  request.user_data = "hi";
  std::string pdu;
  unsigned length = 0;
  ASSERT_EQ(BuildSubmitPdu(request, pdu, length), PduStatus::kOk);
  ASSERT_TRUE(SendModemCommand(session, "AT+CMGS=" + std::to_string(length) + "\r"));
  std::string reply;
  ReadModemResponseRaw(session, reply, 15, nullptr);
  ASSERT_NE(reply.find('>'), std::string::npos);
  ASSERT_TRUE(SendModemCommand(session, pdu + kCtrlZ));
  ReadModemResponse(session, reply, 120, "+CMGS:");
  EXPECT_NE(reply.find("+CMGS: 17"), std::string::npos);
  EXPECT_TRUE(modem.WaitFor("AT+CMGS=15\r0791447700090000"
                            "01010C91447700091032000002E834\x1A"));
}

TEST(TelnetCommands, AnswersAndKeepsWhatIsIncomplete) {
  TelnetState state;
  std::string answer;
  std::vector<std::string> log;
  std::string buffer("\xFF\xFD\x01\xFF\xFB\x01\xFF\xFE\x05Username: ", 19);
  HandleTelnetCommands(buffer, state, answer, log);
  EXPECT_EQ(buffer, "Username: ");
  EXPECT_EQ(answer, std::string("\xFF\xFD\x03\xFF\xFB\x03\xFF\xFC\x01\xFF\xFC\x05", 12));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "Telnet IN:  DO Echo");

  // An SB whose SE has not arrived stays for the next read; a DO of
  // suppress-go-ahead is agreed to.
  answer.clear();
  buffer.assign("\xFF\xFD\x03\xFF\xFA\x18\x01", 7);
  HandleTelnetCommands(buffer, state, answer, log);
  EXPECT_EQ(answer, "\xFF\xFB\x03");
  EXPECT_EQ(buffer, std::string("\xFF\xFA\x18\x01", 4));
  buffer.append("\xFF\xF0OK", 4);
  HandleTelnetCommands(buffer, state, answer, log);
  EXPECT_EQ(buffer, "OK");
  // A command cut after IAC DO waits too.
  buffer.assign("\xFF\xFD", 2);
  HandleTelnetCommands(buffer, state, answer, log);
  EXPECT_EQ(buffer.size(), 2u);

  EXPECT_EQ(TelnetOptionName(3), "Suppress Go Ahead");
  EXPECT_EQ(TelnetOptionName(39), "Telnet Environment Option");
  EXPECT_EQ(TelnetOptionName(200), "Unknown Option 200 (0xC8)");
}

TEST_F(ModemFixture, LogsInToAnIpModem) {
  ASSERT_TRUE(modem.Start(root(), R"({
    "greeting": "\u00ff\u00fd\u0001Username: ",
    "rules": [{"match": "zuser", "reply": "Password: "},
              {"match": "zpass", "reply": "\r\nready\r\n"}]})", true));
  WriteFile(root() + "ORVIK.INI",
            "[IPModem - modem]\r\nUsername=zuser\r\nPassword=zpass\r\n"
            "IPModemInitWaitFor1=ready\r\nIPModemInitSend1=AT&F\\r\r\nIPModemInitSend2=ATZ\r\n");
  const DeviceSettings settings = ReadDeviceSettings("IPModem - modem");
  ASSERT_EQ(settings.init_steps.size(), 1u);
  session.io.ms_per_second = 100;  // the login's pauses
  ASSERT_TRUE(OpenDevice(session, "IPModem - 127.0.0.1:" + modem.where(), "", settings));
  EXPECT_TRUE(modem.WaitFor(std::string("\xFF\xFD\x03\xFF\xFB\x03\xFF\xFC\x01zuser\rzpass\rAT&F\r", 20)));
  EXPECT_TRUE(modem.WaitFor("ATE1\r"));
  EXPECT_TRUE(modem.WaitFor("AT\r"));
  // The session then carries the same AT dialogue.
  std::string reply;
  ASSERT_TRUE(SendModemCommand(session, "AT+CSQ\r"));
  ReadModemResponse(session, reply, 20);
  EXPECT_TRUE(IsOkResponse(reply));

  ModemSession bad;
  EXPECT_FALSE(OpenDevice(bad, "IPModem - 127.0.0.1", "", settings));
}

}  // namespace
}  // namespace gw::modem
