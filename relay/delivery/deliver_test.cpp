// The engine on a real data directory: classification as a table, and the
// phone pass of the 43-octet m-send-req fixture from +4477001 to +4477002.
#include "relay/delivery/deliver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/quota/account_quota.h"
#include "common/queue/day_counter.h"
#include "common/queue/journal.h"
#include "common/runtime/library_binding.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/delivery/phone_pass.h"
#include "relay/routing/outbound_routing.h"

namespace relay {
namespace {

std::vector<uint8_t> Octets(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(common::HexDigitValue(hex[i]) * 16 +
                                       common::HexDigitValue(hex[i + 1])));
  }
  return out;
}

const char kSendReqHex[] =
    "8C80985431008D90890181972B3434373730303200964869008" "4A3010805838E742E7478740068656C6C6F";

class DeliverTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    pradlo::IniWriteString(dir_ + "QUIB.INI", "QUIB", "HostName", "relay.test");
    pradlo::IniWriteString(dir_ + "QUIB.INI", "QUIB", "DomainName", "example.test");
    RelaySettings settings;
    settings.WebPort = 8080;
    SetRelaySettings(settings);
  }
  DeliveryRequest Request(std::vector<std::string> recipients, uint32_t number = 0x0000000D) {
    DeliveryRequest r;
    r.recipients = std::move(recipients);
    r.sender_account = "+4477001";
    r.sender_address = "+4477001";
    r.origin_text = "127.0.0.1";
    r.submitter_text = "MMS user +4477001 (127.0.0.1)";
    r.message_number = number;
    char id[40];
    std::snprintf(id, sizeof id, "20240705/21/%08X", number);
    r.store_id = id;
    r.pdu = Octets(kSendReqHex);
    return r;
  }
  std::string Read(const std::string& path) {
    std::string data;
    EXPECT_TRUE(plat::ReadWholeFile(path, data)) << path;
    return data;
  }
  size_t FilesIn(const std::string& dir) {
    if (!std::filesystem::exists(dir)) return 0;
    size_t n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(DeliverTest, Classification) {
  struct Case {
    std::vector<std::string> lines;
    const char* pdu;
    int result;
    const char* error;
  };
  const Case cases[] = {
      {{"TO: +4477002/TYPE=PLMN"}, "8C8184A3", 0, ""},
      {{"TO: +4477002/TYPE=PLMN"}, "8C8284A3", 0, ""},
      {{"TO: +4477002/TYPE=PLMN"}, "8D9084A3", 0, ""},
      {{"TO: +4477002/TYPE=plmn"}, kSendReqHex, 1, ""},
      {{"TO: +4477002/TYPE=FAX"}, kSendReqHex, 0, "Invalid Recipient: TO: +4477002/TYPE=FAX"},
      {{"TO: +4477002/TYPE=PLMN", "CC: +447900000001/TYPE=DENY"}, kSendReqHex, 0,
       "Unsupported Recipient: +447900000001"},
      {{"D-TO: +4477002/TYPE=PLMN", "D-CC: +4477003/TYPE=PLMN"}, kSendReqHex, 0, ""},
      {{"TO: " + std::string(600, '1') + "/TYPE=PLMN"}, kSendReqHex, 0, nullptr},
      {{"TO: bad\x01name"}, kSendReqHex, 0, "Invalid Recipient: TO: bad?name"},
  };
  uint32_t number = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0].substr(0, 40));
    DeliveryRequest r = Request(c.lines, ++number);
    r.pdu = Octets(c.pdu);
    std::string error = "stale";
    EXPECT_EQ(DeliverMMSMessage(r, &error), c.result);
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
    }
  }
  // A refused line writes nothing at all.
  DeliveryRequest denied = Request({"TO: +4477002/TYPE=PLMN", "+447900000001/TYPE=DENY"}, 0x999);
  EXPECT_EQ(DeliverMMSMessage(denied, nullptr), 0);
  EXPECT_FALSE(plat::FileExists(GetQuibDataDirectory() + "20240705/21/00000999.MMS"));
  // A store id that could name another path.
  DeliveryRequest bad = Request({"TO: +4477002/TYPE=PLMN"});
  bad.store_id = "../../etc/21/0000000D";
  EXPECT_EQ(DeliverMMSMessage(bad, nullptr), 0);
}

TEST_F(DeliverTest, PhonePassStoresAndNotifies) {
  DeliveryRequest r = Request({"TO: +4477002/TYPE=PLMN"});
  std::string error;
  ASSERT_EQ(DeliverMMSMessage(r, &error), 1) << error;
  const std::string base = GetQuibDataDirectory() + "20240705/21/0000000D";
  const std::string stored = Read(base + ".MMS");
  const std::string id = "20240705/21/0000000D@relay.test";
  const std::string from = "+4477001/TYPE=PLMN";
  const std::string expected_head = std::string("\x8C\x84\x98", 3) + "0000000D" + '\0' + "\x8D\x90\x8B" + id + '\0';
  EXPECT_EQ(stored.substr(0, expected_head.size()), expected_head);
  EXPECT_NE(stored.find(std::string("\x89\x14\x80", 3) + from + '\0'), std::string::npos);
  EXPECT_NE(stored.find(std::string("\x97") + "+4477002/TYPE=PLMN" + '\0'), std::string::npos);
  const std::vector<uint8_t> pdu = Octets(kSendReqHex);
  EXPECT_EQ(stored.substr(stored.size() - 18),
            std::string("\x84\xA3", 2) + std::string(pdu.end() - 16, pdu.end()));

  const std::string ini = base + ".INI";
  EXPECT_EQ(pradlo::IniGetString(ini, "Message", "Sender"), "+4477001");
  EXPECT_EQ(pradlo::IniGetString(ini, "Message", "Subject"), "Hi");
  EXPECT_EQ(pradlo::IniGetString(ini, "Message", "DeliveryNotification"), "No");
  EXPECT_EQ(pradlo::IniGetString(ini, "Recipient Status", "+4477002"), "Pending");
  EXPECT_EQ(pradlo::IniGetString(ini, "Recipient MMS Version", "+4477002"), "1.0");
  const std::string push = pradlo::IniGetString(ini, "NotifyPDU", "+4477002");
  const std::string reference = pradlo::IniGetString(ini, "NotifyID", "+4477002");
  ASSERT_FALSE(push.empty());
  // Transaction id, push, the text content type, mms.ua, then the notification.
  EXPECT_EQ(push.substr(2, 4), "0622");
  EXPECT_EQ(common::HexToInt(push.substr(0, 2)), static_cast<uint32_t>(std::stoi(reference)));
  const std::string url = "http://relay.test:8080/20240705/21/0000000D.MMS?id=%2b4477002";
  std::string url_hex;
  for (unsigned char c : url) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", c);
    url_hex += h;
  }
  EXPECT_EQ(push.substr(push.size() - url_hex.size() - 4), "83" + url_hex + "00");
  // The notification left as segments for the gateway, which hold the push.
  const std::string queue = GetGatewayQueueDirectory("");
  std::string joined;
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(queue)) {
    ++files;
    const std::string text = Read(e.path().string());
    EXPECT_NE(text.find("PhoneNumber=+4477002\r\n"), std::string::npos);
    EXPECT_NE(text.find("SubmitUser=localsystem-quib\r\n"), std::string::npos);
  }
  EXPECT_EQ(files, push.size() <= 266 ? 1u : 2u);

  // A handset that fetched first keeps Delivered.
  DeliveryRequest again = Request({"TO: +4477002/TYPE=PLMN"}, 0x0E);
  const std::string ini2 = GetQuibDataDirectory() + "20240705/21/0000000E.INI";
  ASSERT_EQ(DeliverMMSMessage(again, nullptr), 1);
  pradlo::IniWriteString(ini2, "Recipient Status", "+4477002", "Delivered");
  // (the append of a second call of the same id is refused by its store file)
  DeliveryRequest dup = Request({"TO: +4477002/TYPE=PLMN"}, 0x0E);
  EXPECT_EQ(DeliverMMSMessage(dup, nullptr), 0);
  EXPECT_EQ(pradlo::IniGetString(ini2, "Recipient Status", "+4477002"), "Delivered");
}

TEST_F(DeliverTest, VaspQueueEntries) {
  RelaySettings settings;
  settings.EnableBulkVASPQ = false;
  settings.MaxRecipsPerMMS = 1000;
  SetRelaySettings(settings);
  DeliveryRequest r = Request({"TO: +447800000001/TYPE=VASP:acme"});
  ASSERT_EQ(DeliverMMSMessage(r, nullptr), 1);
  const std::string queue = VaspQueueDirectory();
  std::vector<std::string> inis;
  for (auto& e : std::filesystem::directory_iterator(queue)) {
    if (e.path().extension() == ".INI") inis.push_back(e.path().string());
  }
  ASSERT_EQ(inis.size(), 1u);
  EXPECT_EQ(Read(inis[0]),
            "[Routing]\r\nMessageID=20240705/21/0000000D@relay.test\r\n"
            "SenderAddress=+4477001/TYPE=PLMN\r\n\r\n[Recipients]\r\n"
            "Recip1=+447800000001/TYPE=VASP:acme\r\n\r\n");
  const std::string mms = Read(inis[0].substr(0, inis[0].size() - 4) + ".MMS");
  EXPECT_EQ(mms.substr(0, 3), std::string("\x8C\x80\x98", 3));
  EXPECT_EQ(mms.substr(mms.size() - 5), "hello");
  // Nothing stored for a message without phone recipients.
  EXPECT_FALSE(plat::FileExists(GetQuibDataDirectory() + "20240705/21/0000000D.MMS"));

  // 2,500 route recipients: entries of 1,000, 1,000 and 500, the same
  // [Routing] and .MMS in each; a route that could name another path is refused.
  std::filesystem::remove_all(queue);
  std::vector<std::string> lines;
  for (int i = 0; i < 2500; ++i) lines.push_back("+4478" + std::to_string(10000000 + i) + "/TYPE=VASP:acme");
  DeliveryRequest many = Request(lines, 0x0F);
  ASSERT_EQ(DeliverMMSMessage(many, nullptr), 1);
  std::multiset<size_t> sizes;
  std::set<std::string> bodies;
  for (auto& e : std::filesystem::directory_iterator(queue)) {
    if (e.path().extension() != ".INI") continue;
    sizes.insert(pradlo::IniGetSection(e.path().string(), "Recipients").size());
    std::string body = Read(e.path().string().substr(0, e.path().string().size() - 4) + ".MMS");
    bodies.insert(body.substr(body.size() - 5));
  }
  EXPECT_EQ(sizes, (std::multiset<size_t>{500, 1000, 1000}));
  EXPECT_EQ(bodies.size(), 1u);
  // A read report for a route leaves as an m-read-orig-ind under the
  // reported id: rebuilt as an m-send-req it would be an empty message.
  std::filesystem::remove_all(queue);
  DeliveryRequest read = Request({"TO: +447800000001/TYPE=VASP:acme"}, 0x11);
  read.pdu = Octets("8C878D92" "8B6D3900" "85045F5E1000" "9B81");
  ASSERT_EQ(DeliverMMSMessage(read, nullptr), 1);
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(queue)) {
    if (e.path().extension() != ".INI") continue;
    ++entries;
    EXPECT_EQ(Read(e.path().string()),
              "[Routing]\r\nMessageID=m9\r\nSenderAddress=+4477001/TYPE=PLMN\r\n\r\n[Recipients]\r\n"
              "Recip1=+447800000001/TYPE=VASP:acme\r\n\r\n");
    EXPECT_EQ(Read(e.path().string().substr(0, e.path().string().size() - 4) + ".MMS"),
              std::string("\x8C\x88\x8D\x92\x8Bm9\0\x89\x14\x80+4477001/TYPE=PLMN\0", 30) +
                  std::string("\x97+447800000001/TYPE=PLMN\0\x85\x04\x5F\x5E\x10\x00\x9B\x81", 33));
  }
  EXPECT_EQ(entries, 1u);

  std::string error;
  DeliveryRequest bad = Request({"TO: +447800000001/TYPE=VASP:../x"}, 0x10);
  EXPECT_EQ(DeliverMMSMessage(bad, &error), 0);
  EXPECT_EQ(error, "Invalid Recipient: TO: +447800000001/TYPE=VASP:../x");
}

TEST_F(DeliverTest, ARouteFolderNamedWithAColonIsRefusedNotQueued) {
  // A folder "q:2" is no route (no worker serves it): the list "q:2" would
  // name the routes q and 2 and wait for them for ever.
  plat::CreateDirectoryPath(GetVaspConfigDir() + "VASPOUT/q:2/");
  plat::CreateDirectoryPath(GetVaspConfigDir() + "VASPOUT/a,b/");
  const struct {
    const char* routes;
    bool queued;
  } cases[] = {{"acme", true}, {"nosuch:acme", true}, {"q:2", false}, {"a,b", false}};
  uint32_t number = 0x20;
  for (const auto& c : cases) {
    std::filesystem::remove_all(VaspQueueDirectory());
    const std::string line = std::string("TO: +447800000001/TYPE=VASP:") + c.routes;
    DeliveryRequest r = Request({line}, ++number);
    std::string error;
    EXPECT_EQ(DeliverMMSMessage(r, &error), c.queued ? 1 : 0) << c.routes;
    EXPECT_EQ(FilesIn(VaspQueueDirectory()), c.queued ? 2u : 0u) << c.routes;
    if (!c.queued) {
      EXPECT_EQ(error, "Invalid Recipient: " + line);
    }
  }
}

// The message-id store the report tests stand in for odrel with.
std::string g_first_sender, g_route;
int FakeLocalIdGet(const char*, char* sender, size_t sender_size, char* route, size_t route_size) {
  std::snprintf(sender, sender_size, "%s", g_first_sender.c_str());
  std::snprintf(route, route_size, "%s", g_route.c_str());
  return 1;
}

// The id add runs beside the files' placing and flushing; the call (and so
// the answer) still ends only after it, and as before its failure does not
// refuse the message. The fake add is slower than the files and says when
// it ended.
std::atomic<int> g_add_result{1};
std::atomic<bool> g_add_ended{false};
std::string g_added_id;

int SlowLocalIdAdd(const char* id, const char*, const char*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_added_id = id;
  g_add_ended = true;
  return g_add_result;
}

TEST_F(DeliverTest, AnswerWaitsForTheIdAddBesideTheFiles) {
  common::SqlApi store{};
  store.sqlMMSLocalIDAdd = SlowLocalIdAdd;
  SetMessageIdStoreForTest(&store);
  uint32_t number = 0x300;
  for (const int add_result : {1, 0}) {
    SCOPED_TRACE(add_result);
    g_add_result = add_result;
    g_add_ended = false;
    DeliveryRequest r = Request({"TO: +4477002/TYPE=PLMN"}, ++number);
    r.message_id = "id" + std::to_string(number);
    std::string error;
    EXPECT_EQ(DeliverMMSMessage(r, &error), 1) << error;
    EXPECT_TRUE(g_add_ended);
    EXPECT_EQ(g_added_id, r.message_id);
    char path[80];
    std::snprintf(path, sizeof path, "20240705/21/%08X.INI", number);
    EXPECT_TRUE(plat::FileExists(GetQuibDataDirectory() + path));
  }
  SetMessageIdStoreForTest(nullptr);
}

// The message ids a journal holds as notes go back into the store at the
// next start, each with its account or none; notes of another name (the
// gateway's ids, a name that only ends alike) and payloads that are not an
// id's are left alone. A batch that took the file systems' flush says its
// note was not journaled, so the caller adds the id with a flush.
std::vector<std::string> g_replayed;
int RecordingLocalIdAdd(const char* id, const char* sender, const char* account) {
  g_replayed.push_back(std::string(id) + "|" + sender + "|" + (account != nullptr ? account : "(none)"));
  return 1;
}

TEST_F(DeliverTest, JournaledLocalIdsComeBackIntoTheStore) {
  common::SqlApi store{};
  store.sqlMMSLocalIDAdd = RecordingLocalIdAdd;
  SetMessageIdStoreForTest(&store);
  common::JournalOptions options;
  options.segment_bytes = 1 << 20;
  options.checkpoint_ms = 0;
  const std::string journal_dir = dir_ + ".journal/quib/";
  common::JournalRecovery report;
  {
    auto journal = common::Journal::Open(dir_, journal_dir, {}, options, report);
    ASSERT_TRUE(journal);
    common::QueueFileBatch batch(journal.get());
    ASSERT_EQ(batch.Place(dir_ + "Q/", "A.REQ", "[SMS]\r\n"), plat::FileError::Ok);
    ASSERT_TRUE(batch.Note(kLocalIdNote, LocalIdNote("20240705/21/00000001@relay.test", "+4477001", "shop")));
    ASSERT_TRUE(batch.Commit());
    EXPECT_TRUE(batch.notes_journaled());
    // A note alone (a message whose passes placed no file).
    ASSERT_TRUE(batch.Note(kLocalIdNote, LocalIdNote("20240705/21/00000002@relay.test", "+4477002", "")));
    ASSERT_TRUE(batch.Commit());
    EXPECT_TRUE(batch.notes_journaled());
    // The file systems' flush carries no note.
    batch.Cover(dir_ + "Q/");
    ASSERT_TRUE(batch.Note(kLocalIdNote, LocalIdNote("20240705/21/00000003@relay.test", "+4477003", "")));
    ASSERT_TRUE(batch.Commit());
    EXPECT_FALSE(batch.notes_journaled());
    ASSERT_TRUE(journal->Note(dir_ + "ODREL.DB",
                              common::EncodeJournalTexts({"SMPP - h:1", "k", "a", "b", "c", "d"})));
    ASSERT_TRUE(journal->Note(dir_ + std::string("X") + kLocalIdNote, LocalIdNote("x", "y", "z")));
    ASSERT_TRUE(journal->Note(dir_ + kLocalIdNote, common::EncodeJournalTexts({"only", "two"})));
    ASSERT_TRUE(journal->Note(dir_ + kLocalIdNote, std::string("\x09\0\0\0short", 9)));
  }
  g_replayed.clear();
  auto journal = common::Journal::Open(dir_, journal_dir, {}, options, report, ReplayLocalIdNote);
  ASSERT_TRUE(journal);
  EXPECT_EQ(g_replayed, (std::vector<std::string>{"20240705/21/00000001@relay.test|+4477001|shop",
                                                  "20240705/21/00000002@relay.test|+4477002|(none)"}));
  // Without a journal there is nowhere to put a note.
  common::QueueFileBatch without(nullptr);
  EXPECT_FALSE(without.Note(kLocalIdNote, LocalIdNote("a", "b", "")));
  SetMessageIdStoreForTest(nullptr);
}

TEST_F(DeliverTest, RoutesOfProvidersReportsAndMail) {
  auto vasp_ini = [&](const char* side, const char* name, const char* key, const char* value) {
    pradlo::IniWriteString(GetVaspConfigDir() + side + name + "/VASP.INI", "VASP", key, value);
  };
  auto entries = [&]() {
    std::vector<std::string> out;
    if (!std::filesystem::exists(VaspQueueDirectory())) return out;
    for (auto& e : std::filesystem::recursive_directory_iterator(VaspQueueDirectory())) {
      if (e.path().extension() == ".INI") out.push_back(Read(e.path().string()));
    }
    std::filesystem::remove_all(VaspQueueDirectory());
    return out;
  };
  std::string error;

  // A provider whose submissions all go "Direct": every line a phone line.
  vasp_ini("VASPIN/", "shop", "MMSRouting", "Direct");
  DeliveryRequest direct = Request({"TO: +4477002/TYPE=VASP:x", "+4477003"}, 0x20);
  direct.sender_account = "VASP:shop";
  ASSERT_EQ(DeliverMMSMessage(direct, &error), 1) << error;
  EXPECT_EQ(direct.recipients[1], "+4477003/TYPE=PLMN");

  // A short code stands for the whole address.
  pradlo::IniWriteString(dir_ + "QUIB.INI", "ShortCode", "123", "+4477002/TYPE=PLMN");
  DeliveryRequest coded = Request({"TO: 123"}, 0x27);
  ASSERT_EQ(DeliverMMSMessage(coded, &error), 1) << error;
  EXPECT_EQ(coded.recipients[0], "TO: +4477002/TYPE=PLMN");

  // E-mail recipients: a route of Protocol MM7 takes the bare address under
  // its tag (an exact pattern as well as a wildcard), one of Protocol SMS
  // refuses it, none leaves it to the e-mail pass (absent here).
  pradlo::IniWriteString(dir_ + "QUIB.INI", "Outbound MMS Routing", "r", "*@x.test,exact@w.test");
  pradlo::IniWriteString(dir_ + "QUIB.INI", "Outbound MMS Routing", "s", "*@y.test");
  FreeRoutingCaches();
  vasp_ini("VASPOUT/", "r", "Protocol", "MM7");
  vasp_ini("VASPOUT/", "s", "Protocol", "SMS");
  DeliveryRequest mail = Request({"TO: Bob <bob@x.test>"}, 0x21);
  ASSERT_EQ(DeliverMMSMessage(mail, &error), 1) << error;
  EXPECT_EQ(mail.recipients[0], "TO: bob@x.test/TYPE=VASP:r");
  EXPECT_EQ(entries().size(), 1u);
  DeliveryRequest exact = Request({"CC:  exact@w.test"}, 0x2B);
  ASSERT_EQ(DeliverMMSMessage(exact, &error), 1) << error;
  EXPECT_EQ(exact.recipients[0], "CC:  exact@w.test/TYPE=VASP:r");
  EXPECT_EQ(entries().size(), 1u);
  DeliveryRequest sms = Request({"TO: ann@y.test"}, 0x22);
  EXPECT_EQ(DeliverMMSMessage(sms, &error), 0);
  EXPECT_EQ(error, "Unsupported Recipient: ann@y.test");
  DeliveryRequest plain = Request({"TO: ann@z.test"}, 0x23);
  EXPECT_EQ(DeliverMMSMessage(plain, &error), 0);
  EXPECT_EQ(error, "Unsupported Recipient: ann@z.test");

  // A provider routed to a local account's mailbox.
  pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(true);
  ASSERT_NE(users, nullptr);
  pradlo::SmsAccountRecord alice;
  alice.SetText(pradlo::SmsAccountRecord::kUserName, pradlo::SmsAccountRecord::kPassword, "alice");
  alice.bytes[pradlo::SmsAccountRecord::kSmtpLogin] = 1;
  ASSERT_TRUE(pradlo::SMSAddUser(users, alice));
  pradlo::SMSCloseUserFile(users);
  vasp_ini("VASPIN/", "shop", "MMSRouting", "localuser:alice");
  DeliveryRequest local = Request({"TO: +4477002", "TO: +4477003"}, 0x24);
  local.sender_account = "VASP:shop";
  EXPECT_EQ(DeliverMMSMessage(local, &error), 0);
  EXPECT_EQ(local.recipients, (std::vector<std::string>{"TO: alice@example.test", ""}));

  // Reports go back along their message's route: the peer's MM4AckRoute.
  common::SqlApi store{};
  store.sqlMMSLocalIDGet = FakeLocalIdGet;
  SetMessageIdStoreForTest(&store);
  g_first_sender = "+4477002";
  g_route = "peer";
  vasp_ini("VASPIN/", "peer", "MM4AckRoute", "ack");
  vasp_ini("VASPOUT/", "ack", "Protocol", "MM4");
  const char kDeliveryInd[] = "8C868D908B6D31009795" "2B34343737303032002F545950453D504C4D4E00" "8580" "9581";
  DeliveryRequest report = Request({"TO: +4477002/TYPE=PLMN"}, 0x25);
  report.pdu = Octets(kDeliveryInd);
  report.message_id = "m1";
  ASSERT_EQ(DeliverMMSMessage(report, &error), 1) << error;
  EXPECT_EQ(report.recipients[0], "TO: +4477002/TYPE=VASP:ack");
  std::vector<std::string> sent = entries();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("Recip1=+4477002/TYPE=VASP:ack\r\n"), std::string::npos);
  // Without the store the report is classified as any message.
  SetMessageIdStoreForTest(nullptr);
  DeliveryRequest unrouted = Request({"TO: +4477002/TYPE=PLMN"}, 0x26);
  unrouted.pdu = Octets(kDeliveryInd);
  unrouted.message_id = "m1";
  ASSERT_EQ(DeliverMMSMessage(unrouted, &error), 1) << error;
  EXPECT_EQ(unrouted.recipients[0], "TO: +4477002/TYPE=PLMN");
  EXPECT_TRUE(entries().empty());
}

TEST_F(DeliverTest, InboundDirectoryHandOff) {
  pradlo::IniWriteString(GetVaspConfigDir() + "VASPIN/shop/VASP.INI", "VASP", "MMSRouting", "~MMSIN");
  // The fixture with X-Mms-Delivery-Report: Yes after the version.
  const std::string hex = kSendReqHex;
  DeliveryRequest r = Request({"TO: +4477002", "TO: +4479/TYPE=DENY", "D-TO: +4478"}, 0x30);
  r.pdu = Octets(hex.substr(0, 16) + "8680" + hex.substr(16));
  r.sender_account = "VASP:shop";
  r.sender_address = "+4477001";
  pradlo::IniWriteString(dir_ + "ORVIK.INI", "ORVIK", "ReceiveMMSCallback",
                         "/usr/bin/touch " + dir_ + "called-@@Filename@@");
  std::string error;
  ASSERT_EQ(DeliverMMSMessage(r, &error), 1) << error;
  size_t headers = 0;
  for (auto& e : std::filesystem::directory_iterator(GetMmsInDirectory())) {
    const std::string name = e.path().filename().string();
    if (name.size() == 13 && name.substr(8) == "a.hdr") {
      ++headers;
      EXPECT_TRUE(plat::FileExists(dir_ + "called-" + name)) << "the receive callback ran on it";
      EXPECT_NE(Read(e.path().string()).find("+4477002"), std::string::npos);
    }
  }
  EXPECT_EQ(headers, 1u);
  std::vector<std::string> reports;
  for (auto& e : std::filesystem::directory_iterator(dir_ + "QUIBIN/")) reports.push_back(Read(e.path().string()));
  ASSERT_EQ(reports.size(), 2u) << "one per recipient, display-only lines skipped";
  std::sort(reports.begin(), reports.end());
  const std::string head =
      "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
      "X-QUIB-RCPT-TO: +4477001\r\nTo: +4477001@example.test\r\n"
      "X-Mms-MM-Status-Code: retrieved\r\nX-Mms-Status: retrieved\r\n";
  EXPECT_EQ(reports[0].substr(0, head.size()), head);
  EXPECT_NE(reports[0].find("From: +4477002\r\nSubject: Message Delivered\r\n\r\n"
                            "The MMS message that you sent to \"+4477002\" was delivered to the "
                            "recipient on "),
            std::string::npos);
}

// A message only for routes has no stored copy, but its status record: a
// report coming back along the route finds its subject and original id.
TEST_F(DeliverTest, RouteOnlyMessageKeepsItsStatusRecord) {
  SetMessageIdStoreForTest(nullptr);
  DeliveryRequest r = Request({"TO: +447800000001/TYPE=VASP:acme"});
  r.message_id = "orig-1";
  ASSERT_EQ(DeliverMMSMessage(r, nullptr), 1);
  const std::string base = GetQuibDataDirectory() + "20240705/21/0000000D";
  EXPECT_FALSE(plat::FileExists(base + ".MMS"));
  EXPECT_EQ(pradlo::IniGetString(base + ".INI", "Message", "Subject"), "Hi");
  EXPECT_EQ(pradlo::IniGetString(base + ".INI", "Message", "Sender"), "+4477001");
  EXPECT_EQ(pradlo::IniGetString(base + ".INI", "Message", "OriginalMessageID"), "orig-1");
  // With a handset recipient beside the route, the phone pass's record stands.
  DeliveryRequest both = Request({"TO: +4477002/TYPE=PLMN", "TO: +447800000001/TYPE=VASP:acme"}, 0x0E);
  ASSERT_EQ(DeliverMMSMessage(both, nullptr), 1);
  const std::string ini = GetQuibDataDirectory() + "20240705/21/0000000E.INI";
  EXPECT_EQ(pradlo::IniGetString(ini, "Message", "Subject"), "Hi");
  EXPECT_EQ(pradlo::IniGetString(ini, "Recipient Status", "+4477002"), "Pending");
}

// Local numbering: when the sender and every recipient are numbers of the
// home country, the stored message and its notification show them in
// national form; one foreign recipient keeps every number international.
TEST_F(DeliverTest, LocalNumberingShowsNationalNumbers) {
  RelaySettings settings;
  settings.WebPort = 8080;
  settings.MSISDNHeaderConvertToLocalNumber = true;
  settings.MSISDNHeaderDefaultCountryCode = "44";
  SetRelaySettings(settings);
  struct Case {
    const char* cc;
    const char* from;
    const char* to;
    const char* shown_cc;
  };
  const Case cases[] = {
      {"+4477003", "077001/TYPE=PLMN", "077002/TYPE=PLMN", "077003/TYPE=PLMN"},
      {"+3377003", "+4477001/TYPE=PLMN", "+4477002/TYPE=PLMN", "+3377003/TYPE=PLMN"},
  };
  uint32_t number = 0x600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cc);
    ConfigureDebugLog(true, 0, dir_);
    DeliveryRequest r = Request({"TO: +4477002/TYPE=PLMN", std::string("CC: ") + c.cc + "/TYPE=PLMN"}, ++number);
    ASSERT_EQ(DeliverMMSMessage(r, nullptr), 1);
    CloseDebugLog();
    char name[40];
    std::snprintf(name, sizeof name, "20240705/21/%08X", number);
    const std::string base = GetQuibDataDirectory() + name;
    const std::string stored = Read(base + ".MMS");
    EXPECT_NE(stored.find(std::string("\x80") + c.from + '\0'), std::string::npos);
    EXPECT_NE(stored.find(std::string("\x97") + c.to + '\0'), std::string::npos);
    EXPECT_NE(stored.find(std::string("\x82") + c.shown_cc + '\0'), std::string::npos);
    // The notification names the same sender; the status keys stay as submitted.
    std::string from_hex;
    for (unsigned char ch : std::string(c.from)) {
      char h[3];
      std::snprintf(h, sizeof h, "%02X", ch);
      from_hex += h;
    }
    EXPECT_NE(pradlo::IniGetString(base + ".INI", "NotifyPDU", "+4477002").find(from_hex), std::string::npos);
    EXPECT_EQ(pradlo::IniGetString(base + ".INI", "Recipient Status", "+4477002"), "Pending");
    std::string log;
    ASSERT_TRUE(plat::ReadWholeFile(dir_ + kDebugLogName, log));
    const bool local = c.from[0] == '0';
    EXPECT_EQ(log.find("Converted sender to local number 077001") != std::string::npos, local) << log;
    EXPECT_EQ(log.find("Converted recipient to local number 077002/TYPE=PLMN") != std::string::npos, local);
  }
}

// With WebPort 0 the listener takes the default port; the notification's
// URL names that port, never ":0".
TEST_F(DeliverTest, NotificationUrlNamesTheListenersPortWhenWebPortIsZero) {
  RelaySettings settings;
  settings.WebPort = 0;
  SetRelaySettings(settings);
  DeliveryRequest r = Request({"TO: +4477002/TYPE=PLMN"});
  ASSERT_EQ(DeliverMMSMessage(r, nullptr), 1);
  const std::string push =
      pradlo::IniGetString(GetQuibDataDirectory() + "20240705/21/0000000D.INI", "NotifyPDU", "+4477002");
  std::string url_hex;
  for (unsigned char c : std::string("http://relay.test:8080/20240705/21/0000000D.MMS")) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", c);
    url_hex += h;
  }
  EXPECT_NE(push.find(url_hex), std::string::npos) << push;
}

// The e-mail pass as main sets it, without its file: the charges are the engine's.
bool NoMailFile(const DeliveryRequest&, common::QueueFileBatch&) { return true; }

TEST_F(DeliverTest, EmailRecipientsChargeOnlyTheirSender) {
  SetEmailPass(NoMailFile);
  FreeRoutingCaches();
  pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(true);
  ASSERT_NE(users, nullptr);
  pradlo::SmsAccountRecord shop;
  shop.SetText(pradlo::SmsAccountRecord::kUserName, pradlo::SmsAccountRecord::kPassword, "shop");
  ASSERT_TRUE(pradlo::SMSAddUser(users, shop));
  pradlo::SMSCloseUserFile(users);
  struct Case {
    const char* account;
    bool from_email;
    bool no_charge;
    bool sender_charged;  // one count on the sender's MMS quota; no other count anywhere
    bool logged;          // "<account> sending to bob@x.test"
  };
  const Case cases[] = {
      {"+4477001", false, false, true, true},
      {"+4477001", false, true, false, true},   // NoChargeMMSToEMail
      {"", true, false, false, false},          // came in as mail: its recipient pays nothing
      {"SMS:shop", false, false, false, true},  // no SMS charge for a mail
      {"localsystem-quib", false, false, false, false},
  };
  uint32_t number = 0x500;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + (c.from_email ? " from mail" : "") +
                 (c.no_charge ? " no charge" : ""));
    RelaySettings settings;
    settings.WebPort = 8080;
    settings.NoChargeMMSToEMail = c.no_charge;
    SetRelaySettings(settings);
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
      if (e.path().extension() == ".QTA") std::filesystem::remove(e.path());
    }
    ConfigureDebugLog(true, 0, dir_);  // a new log for the case
    DeliveryRequest r = Request({"TO: Bob <bob@x.test>"}, ++number);
    r.sender_account = c.account;
    r.from_email = c.from_email;
    if (c.from_email) r.sender_address = "ann@y.test";
    std::string error;
    ASSERT_EQ(DeliverMMSMessage(r, &error), 1) << error;
    CloseDebugLog();
    std::vector<std::string> quotas;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
      if (e.path().extension() == ".QTA") quotas.push_back(e.path().filename().string());
    }
    EXPECT_EQ(quotas, c.sender_charged ? std::vector<std::string>{"+4477001-" +
                                                                  std::to_string(common::LocalQuotaDate().year) + ".QTA"}
                                       : std::vector<std::string>{});
    std::string log;
    ASSERT_TRUE(plat::ReadWholeFile(dir_ + kDebugLogName, log));
    EXPECT_EQ(log.find(std::string(c.account) + " sending to bob@x.test") != std::string::npos, c.logged)
        << log;
  }
  SetEmailPass(nullptr);
}

size_t g_mail_files = 0;
bool CountedMailFile(const DeliveryRequest&, common::QueueFileBatch&) {
  ++g_mail_files;
  return true;
}

// A user sender's mail goes out under its alias: with the store failing the
// whole message waits (nothing written, a temporary failure to its
// intake), where it used to be mailed from the number the alias stands for.
TEST_F(DeliverTest, EmailFromAUserWaitsWhileTheStoreFails) {
  SetEmailPass(CountedMailFile);
  FreeRoutingCaches();
  test::BreakUserStore(dir_);
  g_mail_files = 0;
  DeliveryRequest r = Request({"TO: Bob <bob@x.test>", "CC: +4477002/TYPE=PLMN"}, 0x600);
  std::string error;
  EXPECT_EQ(DeliverMMSMessage(r, &error), 0);
  EXPECT_TRUE(r.store_failed);
  EXPECT_EQ(error, "User store failure; try again later");
  EXPECT_EQ(g_mail_files, 0u);
  EXPECT_EQ(FilesIn(GetQuibDataDirectory()), 0u);
  // A provider or an SMS account has no alias to look up.
  DeliveryRequest shop = Request({"TO: Bob <bob@x.test>"}, 0x601);
  shop.sender_account = "SMS:shop";
  EXPECT_EQ(DeliverMMSMessage(shop, &error), 1) << error;
  EXPECT_FALSE(shop.store_failed);

  test::MendUserStore(dir_);
  DeliveryRequest again = Request({"TO: Bob <bob@x.test>", "CC: +4477002/TYPE=PLMN"}, 0x602);
  EXPECT_EQ(DeliverMMSMessage(again, &error), 1) << error;
  EXPECT_FALSE(again.store_failed);
  EXPECT_EQ(g_mail_files, 2u);
  SetEmailPass(nullptr);
}

TEST_F(DeliverTest, ManyThreadsDistinctFiles) {
  constexpr int kThreads = 16, kCalls = 50;
  // One segment a notification: two-segment sets are named by an 8-bit
  // reference per handset, so at most 256 of them wait in the gateway's
  // queue for one handset (the rest are left to the notification retry).
  RelaySettings settings;
  settings.WebPort = 8080;
  settings.Nokia3510Compatible = false;
  SetRelaySettings(settings);
  std::vector<std::thread> threads;
  std::atomic<int> delivered{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        DeliveryRequest r = Request({"TO: +4477002/TYPE=PLMN", "CC: +4477003/TYPE=PLMN",
                                     "BCC: +4477004/TYPE=PLMN"},
                                    static_cast<uint32_t>(0x1000 + t * 100 + i));
        delivered += DeliverMMSMessage(r, nullptr);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(delivered.load(), kThreads * kCalls);
  // The sender counted once a delivered recipient.
  std::string page;
  ASSERT_TRUE(plat::ReadWholeFile(GetQuibUserDirectory("+4477001") + "+4477001-" +
                                      std::to_string(common::LocalQuotaDate().year) + ".QTA",
                                  page));
  const common::QuotaDate d = common::LocalQuotaDate();
  uint32_t today = 0;
  std::memcpy(&today, page.data() + common::CounterSlot(d.year, d.month, d.day) * 4, 4);
  EXPECT_EQ(today, static_cast<uint32_t>(kThreads * kCalls * 3));
  const std::string hour = GetQuibDataDirectory() + "20240705/21/";
  EXPECT_EQ(FilesIn(hour), static_cast<size_t>(kThreads * kCalls * 2));
  // Complete sidecars, and every notification in the gateway's queue: as
  // many segment files a recipient as its push needs.
  size_t segments = 0;
  for (auto& e : std::filesystem::directory_iterator(hour)) {
    if (e.path().extension() != ".INI") continue;
    const std::string ini = e.path().string();
    EXPECT_EQ(pradlo::IniGetString(ini, "Message", "Sender"), "+4477001") << ini;
    EXPECT_EQ(pradlo::IniGetSection(ini, "Recipient Status").size(), 3u) << ini;
    EXPECT_EQ(pradlo::IniGetSection(ini, "Recipient MMS Version").size(), 3u) << ini;
    const auto pushes = pradlo::IniGetSection(ini, "NotifyPDU");
    EXPECT_EQ(pushes.size(), 3u) << ini;
    for (const auto& [number, hex] : pushes) segments += hex.size() <= 266 ? 1 : 2;
  }
  std::map<std::string, size_t> per_number;
  size_t files = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(GetGatewayQueueDirectory(""))) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string text = Read(e.path().string());
    const size_t at = text.find("PhoneNumber=");
    ASSERT_NE(at, std::string::npos) << e.path();
    ++per_number[text.substr(at + 12, text.find('\r', at) - at - 12)];
  }
  EXPECT_EQ(files, segments);
  ASSERT_EQ(per_number.size(), 3u);
  for (const auto& [number, count] : per_number) EXPECT_EQ(count, segments / 3) << number;
}

}  // namespace
}  // namespace relay
