// The scan's recipient choice and sidecar names, and a finished entry's
// done records.
#include "relay/routes/route_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/test_journal.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/directories.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/core/transaction_log.h"
#include "relay/routes/route_branches.h"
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

// A peer whose answers a test scripts: per batch "reject" (a permanent
// refusal) or "down" (no connection).
std::deque<std::string> g_answers;

void ScriptedBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string) {
  const std::string answer = g_answers.empty() ? "down" : g_answers.front();
  if (!g_answers.empty()) g_answers.pop_front();
  if (answer == "reject") {
    RouteBatchFailed(state, message, batch, "FAILED - refused", 0, "Refused");
  } else {
    RouteConnectionFailure(state, "no peer");
  }
}

class RouteSettleTest : public test::DataDirTest {};

// A recipient that failed for good gets no "Retry Pending" line, neither
// from an earlier message's connection failure nor from a later batch's;
// the recipient a failed connection left waiting gets it.
TEST_F(RouteSettleTest, OnlyARecipientLeftWaitingIsLoggedPending) {
  SetRelaySettings(RelaySettings{});
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir_ + "QUIB.INI", "[QUIB]\r\nInitRetryDelay=0\r\n"));
  SetRouteBranch(RouteProtocol::MM7, {ScriptedBatch, nullptr});
  const struct {
    uint32_t earlier_connect_errors;
    std::vector<std::string> answers;
    std::vector<std::string> lines;  // "recipient,status" in order
  } cases[] = {
      {1, {"reject", "reject"}, {"+447700900002,FAILED - refused", "+447700900003,FAILED - refused"}},
      {0, {"reject", "down"}, {"+447700900002,FAILED - refused", "+447700900003,Retry Pending - no peer"}},
      {0, {"down"}, {"+447700900002,Retry Pending - no peer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.front() + " " + std::to_string(c.answers.size()));
    std::filesystem::remove_all(dir_ + "VASPQ");
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind("QUIB-", 0) == 0) std::filesystem::remove(entry.path());
    }
    const std::string q = VaspQueueDirectory();
    ASSERT_TRUE(plat::CreateDirectoryPath(q));
    ASSERT_TRUE(plat::WriteWholeFileAtomic(q + "0000000A.INI",
                                           "[Routing]\r\nMessageID=m1\r\nSenderAddress=+447700900001\r\n"
                                           "[Recipients]\r\nRecip1=+447700900002/TYPE=VASP:R1\r\n"
                                           "Recip2=+447700900003/TYPE=VASP:R1\r\n"));
    ASSERT_TRUE(plat::WriteWholeFileAtomic(q + "0000000A.MMS", "\x8c\x80\x98" "1"));
    g_answers.assign(c.answers.begin(), c.answers.end());
    RouteWorkerState state;
    state.route = "R1";
    state.config.protocol = RouteProtocol::MM7;
    state.config.server = "127.0.0.1:1";
    state.config.max_recips = 1;
    state.connect_errors = c.earlier_connect_errors;
    CloseQuibLog();  // another test may have left it open elsewhere
    ASSERT_TRUE(OpenQuibLog(false));
    ScanVaspQueue(state);
    CloseQuibLog();
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind("QUIB-", 0) != 0) continue;
      std::string log;
      ASSERT_TRUE(plat::ReadWholeFile(entry.path().string(), log));
      for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
        // "date time,MMSOUT,VASP:R1,sender,recipient,status,file[,size]"
        std::vector<std::string> fields;
        for (size_t f = at, comma; f <= end; f = comma + 1) {
          comma = std::min(log.find(',', f), end);
          fields.push_back(log.substr(f, comma - f));
        }
        ASSERT_GE(fields.size(), 6u) << log;
        lines.push_back(fields[4] + "," + fields[5]);
      }
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// The report of a recipient the route refused names X-Mms-Status before
// X-Mms-MM-Status-Code.
TEST_F(RouteSettleTest, ARefusedRecipientsReportNamesItsStatusFirst) {
  SetRelaySettings(RelaySettings{});
  SetRouteBranch(RouteProtocol::MM7, {ScriptedBatch, nullptr});
  const std::string q = VaspQueueDirectory();
  ASSERT_TRUE(plat::CreateDirectoryPath(q));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(q + "0000000A.INI",
                                         "[Routing]\r\nMessageID=m1\r\nSenderAddress=+447700900001\r\n"
                                         "[Recipients]\r\nRecip1=+447700900002/TYPE=VASP:R1\r\n"));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(q + "0000000A.MMS", "\x8c\x80\x98" "1"));
  g_answers = {"reject"};
  RouteWorkerState state;
  state.route = "R1";
  state.config.protocol = RouteProtocol::MM7;
  state.config.server = "127.0.0.1:1";
  ScanVaspQueue(state);
  std::vector<std::string> reports;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "QUIBIN")) {
    std::string text;
    ASSERT_TRUE(plat::ReadWholeFile(entry.path().string(), text));
    reports.push_back(text);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("\r\nX-Mms-Status: Rejected\r\nX-Mms-MM-Status-Code: Rejected\r\n"
                            "X-Mms-Status-Text: Refused\r\n"),
            std::string::npos)
      << reports[0];
}

}  // namespace
}  // namespace relay
