// The scan's recipient choice and sidecar names, and a finished entry's
// done records.
#include "relay/routes/route_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "common/queue/test_journal.h"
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

}  // namespace
}  // namespace relay
