// The conversion of undelivered messages to SMS text on a real store: a
// message past its timeout is handed to the engine for each undelivered
// recipient, and marked only when every hand-off worked.
#include <gtest/gtest.h>

#include <filesystem>

#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/directories.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/housekeeping/housekeeping.h"

namespace relay {
namespace {

// m-retrieve-conf as stored: type 84, version 1.0, Subject "Hi".
const char kStored[] = "\x8C\x84\x8D\x90\x96Hi\0\x84\xA3\x00";

class UndeliveredTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    RelaySettings settings;
    SetRelaySettings(settings);
    // The gateway's web port is closed: no text can be sent.
    pradlo::IniWriteString(dir_ + "ORVIK.INI", "ORVIK", "WebPort", "1");
    hour_ = GetQuibDataDirectory() + "20240705/21/";
    std::filesystem::create_directories(hour_);
    ASSERT_TRUE(plat::WriteWholeFileAtomic(hour_ + "0000000D.MMS",
                                           std::string(kStored, sizeof kStored - 1)));
    pradlo::IniWriteString(hour_ + "0000000D.INI", "Message", "Sender", "+4477001");
  }
  std::string Scanned() {
    return pradlo::IniGetString(hour_ + "0000000D.INI", "UndeliveredScan", "Scanned");
  }
  std::string hour_;
};

TEST_F(UndeliveredTest, MarkedOnlyWhenEveryHandOffWorked) {
  pradlo::IniWriteString(hour_ + "0000000D.INI", "Recipient Status", "+4477002", "Pending");
  const int64_t later = plat::NowEpochSeconds() + 3 * 60;
  // Not yet due.
  EXPECT_EQ(ConvertUndeliveredIn(GetQuibDataDirectory(), "viewsms", 120, later), 0u);
  EXPECT_EQ(Scanned(), "");
  // Due, but the gateway took nothing: tried again next time.
  EXPECT_EQ(ConvertUndeliveredIn(GetQuibDataDirectory(), "viewsms", 1, later), 0u);
  EXPECT_EQ(Scanned(), "");
  // Every recipient delivered: nothing to hand on, marked.
  pradlo::IniWriteString(hour_ + "0000000D.INI", "Recipient Status", "+4477002", "Delivered");
  EXPECT_EQ(ConvertUndeliveredIn(GetQuibDataDirectory(), "viewsms", 1, later), 0u);
  EXPECT_EQ(Scanned(), "Yes");
}

}  // namespace
}  // namespace relay
