// Read reports to handsets through the engine, on a real data directory:
// an m-read-orig-ind for 1.2, a stored notice for 1.0, and the report ids
// that may name a sidecar.
#include "relay/delivery/read_report_pass.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/directories.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/delivery/deliver.h"

namespace relay {
namespace {

namespace fs = std::filesystem;

// Gives upper-case hex, two digits per byte, as the Data= values of queued files carry it: "\x97A"
// gives "9741".
std::string HexOf(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(c));
    out += h;
  }
  return out;
}

// Every test runs on host relay.test, with a sidecar for 20240705/21/0000000D whose subject is Hi;
// this is the message the reports name, so notices read "Read: Hi".
class ReadReportTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    pradlo::IniWriteString(dir_ + "QUIB.INI", "QUIB", "HostName", "relay.test");
    fs::create_directories(GetQuibDataDirectory() + "20240705/21/");
    pradlo::IniWriteString(GetQuibDataDirectory() + "20240705/21/0000000D.INI", "Message",
                           "Subject", "Hi");
  }
  // No user record exists, so the handset version is this default.
  void Version(uint8_t version) {
    RelaySettings settings;
    settings.WebPort = 8080;
    settings.DefaultMMSVersion = version;
    SetRelaySettings(settings);
  }
  // Sends one read report from +4477002, naming the fixture's message at relay.test, to the single
  // phone recipient +4477001, with extra appended after the sender field. number picks the stored
  // copy's id, so 0x21 gives 20240706/10/00000021, and the error text must stay empty.
  int Report(uint32_t number, const std::string& extra = "") {
    const std::string id = "20240705/21/0000000D@relay.test";
    std::string pdu = std::string("\x8C\x87\x8D\x92\x8B", 5) + id + '\0' +
                      std::string("\x89\x14\x80", 3) + "+4477002/TYPE=PLMN" + '\0' + extra;
    DeliveryRequest r;
    r.recipients = {"TO: +4477001/TYPE=PLMN"};
    r.sender_account = "+4477002";
    r.sender_address = "+4477002";
    r.message_number = number;
    char store[32];
    std::snprintf(store, sizeof store, "20240706/10/%08X", number);
    r.store_id = store;
    r.pdu.assign(pdu.begin(), pdu.end());
    std::string error;
    const int result = DeliverMMSMessage(r, &error);
    EXPECT_EQ(error, "");
    return result;
  }
  // Collects regular files under dir at any depth whose extension matches ext without case; a
  // missing dir gives none.
  std::vector<std::string> Files(const std::string& dir, const std::string& ext) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && common::EqualsNoCase(e.path().extension().string(), ext)) {
        out.push_back(e.path().string());
      }
    }
    return out;
  }
};

TEST_F(ReadReportTest, VersionTwelveGetsTheReadOrigInd) {
  Version(0x92);
  // Version 0x92 takes the direct path, so exactly one queue file appears.
  ASSERT_EQ(Report(0x21), 1);
  const auto queued = Files(dir_ + "Q/", ".req");
  ASSERT_EQ(queued.size(), 1u);
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(queued[0], text));
  const size_t at = text.find("Data=");
  ASSERT_NE(at, std::string::npos);
  // The Data= value runs up to that line's CR LF.
  const std::string data = text.substr(at + 5, text.find("\r\n", at) - at - 5);
  // The first two hex digits are the per-recipient transaction id, which varies, so the fixed
  // checks start at offset 2.
  EXPECT_EQ(data.substr(2, 8), "0603BEAF");
  EXPECT_EQ(data.substr(10, 10), "848C888D92");
  // The report's To and From texts, each zero-terminated, must both appear in the push.
  EXPECT_NE(data.find(HexOf(std::string("\x97+4477001/TYPE=PLMN\0", 20))), std::string::npos);
  EXPECT_NE(data.find(HexOf("\x80+4477002/TYPE=PLMN")), std::string::npos);
  EXPECT_EQ(data.substr(data.size() - 4), "9B80");
}

// Local numbering and WebPort 0: the m-read-orig-ind names both handsets
// in national form; the 1.0 notice's URL names the listener's port.
TEST_F(ReadReportTest, LocalNumbersAndTheListenersPort) {
  RelaySettings settings;
  settings.WebPort = 0;
  settings.DefaultMMSVersion = 0x92;
  settings.MSISDNHeaderConvertToLocalNumber = true;
  settings.MSISDNHeaderDefaultCountryCode = "44";
  SetRelaySettings(settings);
  // With country code 44 and local conversion, +4477001 and +4477002 must appear as 077001 and
  // 077002.
  ASSERT_EQ(Report(0x23), 1);
  auto queued = Files(dir_ + "Q/", ".req");
  ASSERT_EQ(queued.size(), 1u);
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(queued[0], text));
  EXPECT_NE(text.find(HexOf(std::string("\x97" "077001/TYPE=PLMN\0", 18))), std::string::npos) << text;
  EXPECT_NE(text.find(HexOf(std::string("\x80" "077002/TYPE=PLMN\0", 18))), std::string::npos) << text;
  // Removed so that the next listing holds only the 1.0 run's files.
  fs::remove(queued[0]);

  // The same settings with 0x90 switch to the stored-notice path, whose notification may span
  // several queue files.
  settings.DefaultMMSVersion = 0x90;
  SetRelaySettings(settings);
  ASSERT_EQ(Report(0x24), 1);
  std::string data;
  queued = Files(dir_ + "Q/", ".req");
  // File names sort in segment order, so joining their Data values rebuilds one push.
  std::sort(queued.begin(), queued.end());
  for (const std::string& path : queued) {
    ASSERT_TRUE(plat::ReadWholeFile(path, text));
    const size_t at = text.find("Data=");
    data += text.substr(at + 5, text.find("\r\n", at) - at - 5);
  }
  EXPECT_NE(data.find(HexOf("http://relay.test:8080/")), std::string::npos) << data;
}

TEST_F(ReadReportTest, VersionTenGetsAStoredNoticeWithItsOwnSidecar) {
  Version(0x90);
  // The application ids travel into the notice's record.
  ASSERT_EQ(Report(0x22, std::string("\xB7" "app.read\0" "\xB8" "reply.app\0", 21)), 1);
  // Only the notice is stored as .MMS under the data directory; the fixture's message has only an
  // .INI.
  std::vector<std::string> stored = Files(GetQuibDataDirectory(), ".MMS");
  ASSERT_EQ(stored.size(), 1u);
  std::string notice;
  ASSERT_TRUE(plat::ReadWholeFile(stored[0], notice));
  EXPECT_EQ(notice.substr(0, 4), std::string("\x8C\x84\x8D\x90", 4));
  // The notice subject is "Read: " plus the subject taken from the reported message's sidecar.
  EXPECT_NE(notice.find(std::string("\x96Read: Hi\0", 10)), std::string::npos);
  EXPECT_NE(notice.find(std::string("\x8A\x83\x84\xA3", 4)), std::string::npos);
  EXPECT_NE(notice.find("\x83Message read:  Hi\r\n"), std::string::npos);
  // The notice's sidecar shares its name, with .INI in place of .MMS.
  const std::string ini = stored[0].substr(0, stored[0].size() - 4) + ".INI";
  EXPECT_EQ(pradlo::IniGetString(ini, "Message", "Subject"), "Read: Hi");
  // The recipient line is keyed by the bare address and starts as Pending.
  EXPECT_EQ(pradlo::IniGetString(ini, "Recipient Status", "+4477001"), "Pending");
  // The 0xB8 field becomes the sender's application id and the 0xB7 field the recipient's.
  EXPECT_EQ(pradlo::IniGetString(ini, "Message", "SenderApplicID"), "reply.app");
  EXPECT_EQ(pradlo::IniGetString(ini, "Message", "RecipApplicID"), "app.read");
  // Announced with size 500 (8E, Long-integer 01F4).
  auto queued = Files(dir_ + "Q/", ".req");
  ASSERT_FALSE(queued.empty());
  std::sort(queued.begin(), queued.end());  // segments by number
  std::string data;
  for (const std::string& path : queued) {
    std::string text;
    ASSERT_TRUE(plat::ReadWholeFile(path, text));
    const size_t at = text.find("Data=");
    data += text.substr(at + 5, text.find("\r\n", at) - at - 5);
  }
  EXPECT_NE(data.find("8A838E0201F4"), std::string::npos) << data;
}

// The host part is ignored, while ids whose part before "@" is not the bare store-id form,
// including ones with "..", name no file.
TEST(ReportedSidecar, OnlyStoreIdsNameFiles) {
  EXPECT_NE(ReportedSidecar("20240705/21/0000000D@other.host").find("20240705/21/0000000D.INI"),
            std::string::npos);
  EXPECT_EQ(ReportedSidecar("../../x@relay.test"), "");
  EXPECT_EQ(ReportedSidecar("20240705/21/0000000D/../../x"), "");
}

}  // namespace
}  // namespace relay
