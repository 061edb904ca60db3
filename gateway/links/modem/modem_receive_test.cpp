// Receiving: store polling, unsolicited +CMT:/+CDS: and their hand-off.
#include "gateway/links/modem/modem_receive.h"

#include "gateway/links/modem/modem_test_support.h"
#include "platform/console.h"

namespace gw::modem {
namespace {

// The tests expect this PDU to yield sender "+31641600986", text "How are you?" and SMSC
// "+31624000000"; its line holds 76 hex digits.
constexpr const char* kDeliverPdu =
    "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07";
// A report of reference 0x2A, delivered.
constexpr const char* kReportPdu =
    "0791447700090000062A0C91447700091032622110710000006221107150000000";

// Records what is handed on; can refuse to store.
class RecordingSink : public ReceiveSink {
 public:
  // On the first message, records whether the modem had already received AT+CMGD; tests use this
  // to prove deletion follows the hand-over. Returns store, so tests can make it refuse.
  bool ProcessInbound(const SmsMessage& message) override {
    if (modem != nullptr && messages.empty()) deleted_before_stored = modem->Received().find("AT+CMGD") != std::string::npos;
    messages.push_back(message);
    return store;
  }
  void LogSmsIn(const SmsMessage& message) override { logged.push_back(message); }
  // Knows only reference 0x2A under one time key (two adjacent literals joined); any other lookup
  // fails, giving a receipt with no known id.
  bool FindSentMessage(std::string_view time_key, uint8_t reference, std::string_view,
                       SentMessage& sent) override {
    if (reference != 0x2A || time_key != "1A0C01110000" "00") return false;
    sent.message_id = "5F3A0001";
    sent.sender = "+447700900123";
    return true;
  }
  std::vector<SmsMessage> messages;
  std::vector<SmsMessage> logged;
  bool store = true;
  bool deleted_before_stored = false;
  // Left null in UnsolicitedSession, so deleted_before_stored stays false there.
  const test::ScriptedModem* modem = nullptr;
};

class ReceiveFixture : public test::ModemFixture {
 protected:
  // Called after Open in every test; it ties session, context, sink and the scripted modem
  // together.
  void Attach() {
    context.sink = &sink;
    context.phone_number = "+447700900999";
    session.receive = &context;
    sink.modem = &modem;
  }
  RecordingSink sink;
  ReceiveContext context;
};

// The unread listing holds one entry, index 1, with the given PDU; the read listing is empty.
std::string ListingScript(const char* pdu) {
  return std::string(R"({"rules": [
    {"match": "AT+CMGL=0", "reply": "\r\n+CMGL: 1,0,,30\r\n)") + pdu + R"(\r\n\r\nOK\r\n"},
    {"match": "AT+CMGL=1", "reply": "\r\nOK\r\n"}]})";
}

// Poll 0 with default settings and flags lists SM then ME. The same script answers both stores, so
// the message is handed on twice and deleted after each unread listing.
TEST_F(ReceiveFixture, PollHandsOnThenDeletes) {
  StartModem(ListingScript(kDeliverPdu));
  Open();
  Attach();
  PollSettings settings;
  StoreFlags stores;
  std::string current;
  ASSERT_TRUE(ModemReceiveMessages(session, 0, settings, stores, current));
  ASSERT_EQ(sink.messages.size(), 2u);  // listed in SM and again in ME
  EXPECT_EQ(sink.messages[0].Sender, "+31641600986");
  EXPECT_EQ(sink.messages[0].Data, "How are you?");
  EXPECT_EQ(sink.messages[0].PhoneNumber, "+447700900999");
  EXPECT_EQ(sink.messages[0].Extra, "ReceivedSMSC=+31624000000");
  EXPECT_FALSE(sink.deleted_before_stored);
  EXPECT_TRUE(modem.WaitFor("AT+CPMS=\"SM\"\rAT+CMGL=0\rAT+CMGD=1\rAT+CMGL=1\rAT+CPMS=\"ME\"\r"));
  // current_store ends at the last store selected.
  EXPECT_EQ(current, "ME");
  EXPECT_NE(context.last_received, 0);
}

// With receive_to "SM" already current, no AT+CPMS is sent. The refused message is asked once,
// never deleted, and the read pass still runs.
TEST_F(ReceiveFixture, UnstoredMessageStaysOnTheModem) {
  StartModem(ListingScript(kDeliverPdu));
  Open();
  Attach();
  sink.store = false;
  PollSettings settings;
  settings.receive_to = "SM";
  StoreFlags stores;
  std::string current = "SM";
  ASSERT_TRUE(ModemReceiveMessages(session, 0, settings, stores, current));
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_TRUE(modem.WaitFor("AT+CMGL=1\r"));
  EXPECT_EQ(modem.Received().find("AT+CMGD"), std::string::npos);
}

// The tests expect this PDU to be truncated: logged as binary, never given to ProcessInbound, yet
// deleted.
TEST_F(ReceiveFixture, UndecodablePduIsDeletedButNeverQueued) {
  StartModem(ListingScript("0004FF81"));
  Open();
  Attach();
  PollSettings settings;
  settings.receive_to = "SM";
  StoreFlags stores;
  std::string current = "SM";
  ASSERT_TRUE(ModemReceiveMessages(session, 0, settings, stores, current));
  EXPECT_TRUE(sink.messages.empty());
  ASSERT_EQ(sink.logged.size(), 1u);
  EXPECT_TRUE(sink.logged[0].Binary);
  EXPECT_TRUE(modem.WaitFor("AT+CMGD=1\r"));
}

// Text mode on ME with read messages off. The multi-line body is kept whole, the second sender
// comes unquoted, trailing blanks are trimmed, and both indexes are deleted in order.
TEST_F(ReceiveFixture, TextModeListingsAreReadToTheNextEntry) {
  StartModem(R"({"rules": [
    {"match": "AT+CMGL=\"REC UNREAD\"", "reply": "\r\n+CMGL: 4,\"REC UNREAD\",\"+31641600986\",,\"26/12/01,17:00:00+04\"\r\nfirst line\r\nsecond\r\n+CMGL: 7,\"REC UNREAD\",\"Info\",,\"26/12/01,17:00:01+04\"\r\nbye  \r\n\r\nOK\r\n"}]})");
  Open();
  Attach();
  PollSettings settings;
  settings.text_mode = true;
  settings.receive_to = "ME";
  settings.process_read_messages = false;
  StoreFlags stores;
  std::string current = "ME";
  ASSERT_TRUE(ModemReceiveMessages(session, 0, settings, stores, current));
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages[0].Sender, "+31641600986");
  EXPECT_EQ(sink.messages[0].Data, "first line\r\nsecond");
  EXPECT_EQ(sink.messages[1].Sender, "Info");
  EXPECT_EQ(sink.messages[1].Data, "bye");
  EXPECT_TRUE(modem.WaitFor("AT+CMGD=4\rAT+CMGD=7\r"));
}

// Poll 3 with the new logic: both counts are 0, so the list ends empty and no listing is asked.
TEST_F(ReceiveFixture, LaterPollsFollowTheStoreCounts) {
  StartModem(R"({"rules": [
    {"match": "AT+CPMS?", "reply": "\r\n+CPMS: \"SM\",0,30,\"ME\",0,100,\"SM\",0,30\r\n\r\nOK\r\n"}]})");
  Open();
  Attach();
  PollSettings settings;
  StoreFlags stores;
  std::string current;
  ASSERT_TRUE(ModemReceiveMessages(session, 3, settings, stores, current));
  EXPECT_TRUE(modem.WaitFor("AT+CPMS?\r"));
  EXPECT_EQ(modem.Received().find("AT+CMGL"), std::string::npos);
}

// The +CMT arrives in two parts, the second delayed. The test expects reading the AT+CSQ reply to
// hand the message on, strip it from the reply, keep "+CSQ: 20,99" and send AT+CNMA.
TEST_F(ReceiveFixture, IncompleteCmtWaitsForItsRestAndIsAcknowledged) {
  const std::string pdu = kDeliverPdu;
  StartModem(R"({"rules": [{"match": "AT+CSQ", "parts": [
      ["\r\n+CMT: ,30\r\n)" + pdu.substr(0, 30) + R"(", 0],
      [")" + pdu.substr(30) + R"(\r\n\r\n+CSQ: 20,99\r\n\r\nOK\r\n", 300]]}]})");
  Open();
  Attach();
  context.acknowledge = true;
  std::string reply;
  ASSERT_TRUE(SendModemCommand(session, "AT+CSQ\r"));
  ReadModemResponse(session, reply, 20);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].Data, "How are you?");
  EXPECT_EQ(reply.find("+CMT:"), std::string::npos);
  EXPECT_NE(reply.find("+CSQ: 20,99"), std::string::npos);
  EXPECT_TRUE(modem.WaitFor("AT+CNMA\r"));
}

// A phase 2+ session with no modem behind it, for FilterCMTandCDS alone.
struct UnsolicitedSession {
  UnsolicitedSession() {
    context.sink = &sink;
    context.acknowledge = true;
    session.receive = &context;
  }
  RecordingSink sink;
  ReceiveContext context;
  ModemSession session;
};

// Four cases: a PDU-mode and a text-mode +CMT, each stored and refused. Only stored ones set ack,
// reach LogSmsIn and update last_received.
TEST(FilterCMTandCDS, AcknowledgesOnlyWhatWasTakenOver) {
  // The acknowledgement tells the network the message is ours: one the
  // inbound side could not take must stay unacknowledged, so that the
  // network delivers it again; it is not logged as received either.
  for (const bool store : {true, false}) {
    for (const std::string& cmt :
         {std::string("+CMT: ,30\r\n") + kDeliverPdu + "\r\n",
          std::string("+CMT: \"+4477009001\",,\"26/12/01,17:00:00+00\",145\r\nhello\r\n")}) {
      UnsolicitedSession u;
      RecordingSink& sink = u.sink;
      sink.store = store;
      bool ack = false;
      std::string buffer = cmt + "OK\r\n";
      EXPECT_TRUE(FilterCMTandCDS(u.session, buffer, &ack));
      // The trailing "OK\r\n" after the result must survive.
      EXPECT_EQ(buffer, "OK\r\n");
      EXPECT_EQ(sink.messages.size(), 1u);
      EXPECT_EQ(ack, store) << cmt;
      EXPECT_EQ(sink.logged.size(), store ? 1u : 0u) << cmt;
      EXPECT_EQ(u.context.last_received != 0, store) << cmt;
    }
  }
}

TEST(FilterCMTandCDS, TakesUnsolicitedResultsOutOfReplies) {
  UnsolicitedSession u;
  RecordingSink& sink = u.sink;
  ModemSession& session = u.session;
  bool ack = false;

  // A status report: a receipt matched to the message sent.
  std::string buffer = std::string("\r\n+CDS: 33\r\n") + kReportPdu + "\r\nOK\r\n";
  EXPECT_TRUE(FilterCMTandCDS(session, buffer, &ack));
  EXPECT_EQ(buffer, "\r\nOK\r\n");
  EXPECT_TRUE(ack);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].MessageFlags, 12u);
  EXPECT_EQ(sink.messages[0].ReceiptMessageId, "5F3A0001");
  EXPECT_EQ(sink.messages[0].Data.substr(0, 12), "id:5F3A0001 ");
  EXPECT_NE(sink.messages[0].Data.find("stat:DELIVRD"), std::string::npos);

  // A temporary status is logged only; an unknown reference reads "unknown".
  std::string temp = std::string(kReportPdu).substr(0, 64) + "21";
  buffer = "+CDS: 33\r\n" + temp + "\r\n";
  EXPECT_TRUE(FilterCMTandCDS(session, buffer, &ack));
  EXPECT_EQ(sink.messages.size(), 1u);
  // Digits 18–19 become "2B", which RecordingSink does not know, and the last two become "40"; the
  // expected receipt has flags 36 and id "unknown".
  std::string failed = std::string(kReportPdu).substr(0, 18) + "2B" + std::string(kReportPdu).substr(20, 44) + "40";
  buffer = "+CDS: 33\r\n" + failed + "\r\n";
  EXPECT_TRUE(FilterCMTandCDS(session, buffer, &ack));
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages[1].MessageFlags, 36u);
  EXPECT_EQ(sink.messages[1].Data.substr(0, 11), "id:unknown ");

  // Text mode.
  buffer = "OK\r\n+CMT: \"+4477009001\",,\"26/12/01,17:00:00+00\",145\r\nhello there\r\n";
  EXPECT_TRUE(FilterCMTandCDS(session, buffer, &ack));
  EXPECT_EQ(buffer, "OK\r\n");
  ASSERT_EQ(sink.messages.size(), 3u);
  EXPECT_EQ(sink.messages[2].Sender, "+4477009001");
  EXPECT_EQ(sink.messages[2].Data, "hello there");

  // A length past the PDU on an ended line is refused, with a log line, and
  // taken out so that what follows is read.
  testing::internal::CaptureStderr();
  buffer = std::string("+CMT: ,40\r\n") + kDeliverPdu + "\r\nOK\r\n";
  EXPECT_TRUE(FilterCMTandCDS(session, buffer, &ack));
  plat::FlushStandardError();  // debug lines reach standard error through its buffer
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(buffer, "OK\r\n");
  EXPECT_EQ(sink.messages.size(), 3u);
  EXPECT_NE(logged.find("+CMT: length asks for 96 hexadecimal digits, its PDU has 76; not processed"),
            std::string::npos) << logged;

  // Incomplete forms stay.
  for (const char* partial : {"+CMT: ,24\r\n0791", "+CMT: ,24", "+CDS: 33\r\n", "+CMT: \"+1\",,\"x\",1\r\nhel"}) {
    buffer = partial;
    EXPECT_FALSE(FilterCMTandCDS(session, buffer, &ack)) << partial;
    EXPECT_EQ(buffer, partial);
  }
}

}  // namespace
}  // namespace gw::modem
