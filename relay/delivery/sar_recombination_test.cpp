// Segment joins on real account queue directories: sets in any order, the
// give-up, names of awkward senders, the MMS-notification push handed to
// SMS-IN, text left for a POP3 login, hidden subdirectories, and the cost
// of a large incomplete set.
#include "relay/delivery/sar_recombination.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>

#include "common/text/gsm7.h"
#include "platform/file.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

namespace fs = std::filesystem;

class SarTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    q_ = dir_ + "USERS/alice/Q/";
    fs::create_directories(q_);
  }
  void Segment(const std::string& dir, const std::string& name, const std::string& sender,
               const std::string& udh, const std::string& data, const char* binary = "1",
               const char* extra = "", const char* dcs = "F5") {
    fs::create_directories(dir);
    ASSERT_TRUE(plat::WriteWholeFileAtomic(
        dir + name, "[SMS]\r\nSender=" + sender + "\r\nPhoneNumber=4477100\r\n" + extra +
                        "UDH=" + udh + "\r\ndcs=" + dcs + "\r\nBinary=" + binary + "\r\nData=" + data +
                        "\r\n"));
  }
  std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().filename() != "SCAN.FLG") {
        names.push_back(e.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Only(const std::string& dir) {
    const auto names = Names(dir);
    EXPECT_EQ(names.size(), 1u);
    std::string text;
    if (names.size() == 1) plat::ReadWholeFile(dir + names[0], text);
    return text;
  }
  static void Age(const std::string& path, int64_t seconds) {
    const auto t = fs::last_write_time(path) - std::chrono::seconds(seconds);
    fs::last_write_time(path, t);
  }
  std::string q_;
};

TEST_F(SarTest, ThreeSegmentsInAnyOrderJoinOnce) {
  for (int order : {3, 1, 2}) {
    Segment(q_, "S" + std::to_string(order) + ".REQ", "My-Shop",
            "050003" "2A03" "0" + std::to_string(order), "0" + std::to_string(order) + "AA",
            "1");
  }
  RecombineSARMessagesInTree(q_, true);
  const std::string joined = Only(q_);
  EXPECT_NE(joined.find("[SMS]\r\nSender=My-Shop\r\n"), std::string::npos) << joined;
  EXPECT_NE(joined.find("Binary=1\r\n"), std::string::npos);
  EXPECT_NE(joined.find("Data=01AA02AA03AA\r\n"), std::string::npos) << joined;
  EXPECT_EQ(joined.find("UDH="), std::string::npos);  // no ports: none written
}

TEST_F(SarTest, GiveUpJoinsWhatIsThereAndBothReferenceFormsNameAlike) {
  Segment(q_, "a.REQ", "+4477001", "050003" "2A0301", "11");
  Segment(q_, "b.REQ", "+4477001", "06080400" "2A0303", "33");
  RecombineSARMessages(q_, true);
  // Both wait under one set: the 16-bit reference 0x002A names it as 0x2A.
  EXPECT_EQ(Names(q_), (std::vector<std::string>{"SAR-+4477001-2A-3-1.REQ",
                                                 "SAR-+4477001-2A-3-3.REQ"}));
  for (const std::string& name : Names(q_)) Age(q_ + name, 31 * 60);
  RecombineSARMessages(q_, true);
  EXPECT_NE(Only(q_).find("Data=1133\r\n"), std::string::npos);
}

TEST_F(SarTest, BackgroundModeCompletesOnlyNotificationPushes) {
  // An MMS notification push in two halves from a link, and a text.
  const std::string push = "01060302BEAF" "8C82" "98" "4100";
  const std::string ports = "0B05040B8423F0" "00032A02";
  Segment(q_, "p1.REQ", "", ports + "01", push.substr(0, 16), "1",
          "ModemName=SMPP - 127.0.0.1:2775\r\npid=0\r\n");
  Segment(q_, "p2.REQ", "", ports + "02", push.substr(16), "1",
          "ModemName=SMPP - 127.0.0.1:2775\r\n");
  const std::string text1 = common::PackSeptetsHex(common::Utf8ToGsm("half "), 6);
  Segment(q_, "t1.REQ", "+44", "05000311" "0201", text1, "1", "", "0");
  Segment(q_, "t2.REQ", "+44", "05000311" "0202",
          common::PackSeptetsHex(common::Utf8ToGsm("two"), 6), "1", "", "0");
  RecombineSARMessagesInTree(dir_ + "USERS/alice/Q", false);
  const std::string in = Only(dir_ + "SMS-IN/");
  EXPECT_EQ(in.rfind("[SMS-IN]\r\nSender=\r\nPhoneNumber=4477100\r\nModemName=SMPP - 127.0.0.1:2775\r\n"
                     "UDH=0605040B8423F0\r\ndcs=F5\r\nBinary=1\r\nData=" + push + "\r\n", 0),
            0u) << in;
  // The text waits as two holding files until a login joins it.
  EXPECT_EQ(Names(q_), (std::vector<std::string>{"SAR-+44-11-2-1.REQ", "SAR-+44-11-2-2.REQ"}));
  RecombineSARMessagesInTree(q_, true);
  const std::string text = Only(q_);
  EXPECT_NE(text.find("Binary=0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Data=half two\r\n"), std::string::npos) << text;
}

TEST_F(SarTest, HiddenDirectoriesAndStrangeSendersStayInTheirPlace) {
  Segment(q_ + ".hidden/", "h.REQ", "x", "050003010201", "00");
  Segment(q_ + "sub/", "s.REQ", "../../evil", "050003010201", "00");
  RecombineSARMessagesInTree(q_, true);
  EXPECT_EQ(Names(q_ + ".hidden/"), std::vector<std::string>{"h.REQ"});
  const auto sub = Names(q_ + "sub/");
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].find('/'), std::string::npos);
  EXPECT_EQ(sub[0].rfind("SAR-", 0), 0u);
  EXPECT_TRUE(Names(dir_ + "USERS/").empty());
}

TEST_F(SarTest, ALargeIncompleteSetIsLookedAtOnceAPass) {
  for (int n = 1; n <= 255; ++n) {
    if (n == 200) continue;
    char udh[16];
    std::snprintf(udh, sizeof udh, "050003%02XFF%02X", 0x42, n);
    Segment(q_, "x" + std::to_string(n) + ".REQ", "+1", udh, "00");
  }
  RecombineSARMessages(q_, true);
  RecombineSARMessages(q_, true);
  // Every holding file still waits, under the set's names.
  const auto names = Names(q_);
  EXPECT_EQ(names.size(), 254u);
  EXPECT_EQ(names.front(), "SAR-+1-42-255-1.REQ");
}

// A segment moved to its holding name leaves a moved record: a start after a
// power cut neither writes it again under its first name (a second copy of
// the segment) nor loses it when the holding file is what the cut lost.
class SarJournalTest : public test::JournaledDataDirTest {};

TEST_F(SarJournalTest, AHeldSegmentIsRecoveredUnderItsHoldingName) {
  const std::string q = dir_ + "USERS/alice/Q/";
  const std::string text = "[SMS]\r\nSender=+4477001\r\nUDH=0500032A0301\r\nData=11\r\n";
  ASSERT_TRUE(common::test::PublishJournaled(q + "a.REQ", text));
  RecombineSARMessages(q, true);
  const std::string holding = q + "SAR-+4477001-2A-3-1.REQ";
  ASSERT_TRUE(fs::exists(holding));
  fs::remove(holding);  // what the cut lost

  const common::JournalRecovery replay = common::test::ReplayAfterPowerCut();
  EXPECT_EQ(replay.recovered, 1u);
  EXPECT_FALSE(fs::exists(q + "a.REQ"));
  std::string back;
  EXPECT_TRUE(plat::ReadWholeFile(holding, back));
  EXPECT_EQ(back, text);
}

}  // namespace
}  // namespace relay
