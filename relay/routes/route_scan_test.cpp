// The scan's recipient choice and sidecar names, and a finished entry's
// done records.
#include "relay/routes/route_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/queue/test_journal.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/directories.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/routes/route_types.h"

namespace relay {
namespace {

TEST(RecipientNamesRoute, RouteListsAndPlainAddresses) {
  struct Case {
    const char* value;
    const char* route;
    bool mine;
    bool has_list;
    const char* address;
  } cases[] = {
      {"+1/TYPE=VASP:R1", "R1", true, true, "+1"},
      {"+1/type=vasp:r1", "R1", true, true, "+1"},
      {"+1/TYPE=VASP:R1:R2", "R2", true, true, "+1"},
      {"+1/TYPE=VASP:RB", "R", false, true, "+1"},  // a prefix is not the route
      {"+1/TYPE=VASP:R", "RB", false, true, "+1"},
      {"+1/TYPE=VASP:", "R", false, true, "+1"},
      {"+1/TYPE=PLMN", "R1", false, false, "+1"},
      {"a@b.example", "R1", false, false, "a@b.example"},
  };
  for (const Case& c : cases) {
    std::string address;
    bool has_list = false;
    EXPECT_EQ(RecipientNamesRoute(c.value, c.route, address, has_list), c.mine) << c.value << " " << c.route;
    EXPECT_EQ(has_list, c.has_list) << c.value;
    EXPECT_EQ(address, c.address) << c.value;
  }
  EXPECT_EQ(VaspQueueSidecarPath("/q/B1/A.MMS"), "/q/B1/A.INI");
  EXPECT_EQ(VaspQueueSidecarPath("/q/b.1/A"), "/q/b.1/A.INI");
}


// An entry whose recipients are all done is deleted with its sidecar; both
// leave done records, so a start after a power cut writes neither again
// (an orphan sidecar, or the message sent once more).
class RouteScanJournalTest : public test::JournaledDataDirTest {};

TEST_F(RouteScanJournalTest, AFinishedEntryIsNotBroughtBackAfterAPowerCut) {
  SetRelaySettings(RelaySettings{});
  const std::string q = VaspQueueDirectory();
  ASSERT_TRUE(common::test::PublishJournaled(q + "0000000A.INI", "[Routing]\r\nMessageID=1\r\n"));
  ASSERT_TRUE(common::test::PublishJournaled(q + "0000000A.MMS", "\x8c\x80\x98" "1"));
  RouteWorkerState state;
  state.route = "R1";
  ScanVaspQueue(state);
  EXPECT_FALSE(plat::FileExists(q + "0000000A.MMS"));

  const common::JournalRecovery replay = common::test::ReplayAfterPowerCut();
  EXPECT_EQ(replay.consumed, 2u);
  EXPECT_EQ(replay.recovered, 0u);
  EXPECT_FALSE(plat::FileExists(q + "0000000A.INI"));
}

// Recipients whose route list names no route that exists fail once their
// entry is as old as RetryMaxAge allows (here 0 minutes: at once); those a
// route takes, or might take, stay.
class MissingRouteTest : public test::DataDirTest {};

TEST_F(MissingRouteTest, RecipientsOfNoRouteFailAtTheMaxAgeAndTheRestStay) {
  SetRelaySettings(RelaySettings{});
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir_ + "QUIB.INI", "[QUIB]\r\nRetryMaxAge=0\r\n"));
  ASSERT_TRUE(plat::CreateDirectoryPath(GetVaspConfigDir() + "VASPOUT/R1/"));
  const std::string q = VaspQueueDirectory();
  ASSERT_TRUE(plat::CreateDirectoryPath(q));
  auto entry = [&](const std::string& stem, const std::string& recipients) {
    ASSERT_TRUE(plat::WriteWholeFileAtomic(q + stem + ".INI", "[Routing]\r\nMessageID=m1\r\nSenderAddress=+447700900001\r\n"
                                                         "[Recipients]\r\n" + recipients));
    ASSERT_TRUE(plat::WriteWholeFileAtomic(q + stem + ".MMS", "\x8c\x80\x98" "1"));
  };
  entry("0000000A", "Recip1=+447700900002/TYPE=VASP:Gone\r\nRecip2=+447700900003/TYPE=VASP:R1\r\n"
                    "Recip3=+447700900004/TYPE=VASP:Gone:r1\r\nRecip4=+447700900005\r\n");
  entry("0000000B", "Recip1=+447700900006/TYPE=VASP:Gone:Lost\r\n");

  size_t failed = 0;
  for (int i = 0; i < 40 && failed == 0; ++i) {  // the entries' birth second must pass
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    failed = FailEntriesOfMissingRoutes();
  }
  EXPECT_EQ(failed, 2u);
  const auto left = pradlo::IniGetSection(q + "0000000A.INI", "Recipients");
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].first, "Recip2");
  EXPECT_EQ(left[1].first, "Recip3");
  EXPECT_EQ(left[2].first, "Recip4");  // no list: the routing table decides
  EXPECT_TRUE(plat::FileExists(q + "0000000A.MMS"));
  EXPECT_FALSE(plat::FileExists(q + "0000000B.MMS"));
  EXPECT_FALSE(plat::FileExists(q + "0000000B.INI"));
  EXPECT_EQ(FailEntriesOfMissingRoutes(), 0u);
}

}  // namespace
}  // namespace relay
