// The push proxy gateway client against a real one: kannel's bearerbox and
// wapbox (Debian package kannel) on a configuration written here, with an
// SMPP connection to the npm SMSC of tools/node. The SMSC's submit_sm must
// carry the notification as a WSP push to port 2948 (read by tshark).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include <filesystem>
#include <string>
#include <thread>

#include "common/http/http_client.h"
#include "common/runtime/sockets.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/relay_test_dir.h"
#include "relay/notify/pap_client.h"
#include "relay/notify/push_capture_test.h"

namespace relay {
namespace {

// How long each of the three programs runs: kannel is given time to send,
// including one reconnect to the SMSC (10 s apart) on a busy machine.
constexpr uint32_t kLifeMs = 30000;

constexpr char kNotificationHex[] =
    "8C82984E31008D908A808E0203E88805810301518083687474703A2F2F3132372E302E302E312F4100";

uint16_t FreePort() {
  const plat::Socket s = plat::TcpListen(0x0100007F, 0, 1);
  const uint16_t port = plat::LocalPort(s);
  plat::CloseSocket(s);
  return port;
}

bool Listens(uint16_t port) {
  plat::Socket s = plat::kInvalidSocket;
  if (common::ConnectToHost("127.0.0.1", port, &s, 1000) != 0) return false;
  plat::CloseSocket(s);
  return true;
}

bool Answers(uint16_t port) {
  common::HttpFetch fetch;
  return common::RetrieveURL("http://127.0.0.1:" + std::to_string(port) + "/", "", fetch, 0, true,
                             nullptr, 5);
}

class PapKannelTest : public test::DataDirTest {};

TEST_F(PapKannelTest, PushReachesTheSmscThroughKannel) {
  for (const char* program : {"/usr/sbin/bearerbox", "/usr/sbin/wapbox", "/usr/bin/node", "/usr/bin/tshark"}) {
    ASSERT_TRUE(plat::FileExists(program)) << program << " missing: scripts/install-deps.sh";
  }
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("pap-kannel-" + std::to_string(getpid()))).string() + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const uint16_t sim = FreePort(), admin = FreePort(), smsbox = FreePort(), wapbox = FreePort(),
                 ppg = FreePort();
  const std::string conf =
      "group = core\nadmin-port = " + std::to_string(admin) + "\nadmin-password = x\n" +
      "wapbox-port = " + std::to_string(wapbox) + "\nsmsbox-port = " + std::to_string(smsbox) +
      "\nbox-allow-ip = 127.0.0.1\nlog-file = \"" + dir + "bearer.log\"\nlog-level = 0\n\n"
      "group = smsc\nsmsc = smpp\nsmsc-id = sim\nhost = 127.0.0.1\nport = " + std::to_string(sim) +
      "\ntransceiver-mode = true\nsmsc-username = gwuser\nsmsc-password = secret\nsystem-type = \"VMA\"\n\n"
      "group = smsbox\nbearerbox-host = 127.0.0.1\n\n"
      "group = wapbox\nbearerbox-host = 127.0.0.1\nlog-file = \"" + dir + "wap.log\"\nlog-level = 0\n\n"
      "group = ppg\nppg-url = /pap\nppg-port = " + std::to_string(ppg) +
      "\nconcurrent-pushes = 10\nusers = 10\nppg-allow-ip = 127.0.0.1\ntrusted-pi = false\n\n"
      "group = wap-push-user\nwap-push-user = pusher\nppg-username = pusher\nppg-password = Pa55\n"
      "allow-ip = 127.0.0.1\n";
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir + "kannel.conf", conf));

  // The SMSC reads its orders from a pipe: it ends when the pipe closes.
  const std::string fifo = dir + "sim.in";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int orders = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(orders, 0);
  plat::SpawnResult sim_run, bearer_run, wap_run;
  std::thread sim_thread([&] {
    sim_run = plat::RunProcess({"/usr/bin/node", ZINT_SOURCE_DIR "/tools/node/smsc_sim.js", "--port",
                                std::to_string(sim)},
                               kLifeMs, true, 1 << 20, fifo);
  });
  for (int i = 0; i < 100 && !Listens(sim); ++i) plat::SleepMs(100);
  std::thread bearer_thread(
      [&] { bearer_run = plat::RunProcess({"/usr/sbin/bearerbox", dir + "kannel.conf"}, kLifeMs, false); });
  for (int i = 0; i < 100 && !Answers(admin); ++i) plat::SleepMs(100);
  std::thread wap_thread(
      [&] { wap_run = plat::RunProcess({"/usr/sbin/wapbox", dir + "kannel.conf"}, kLifeMs, false); });
  for (int i = 0; i < 100 && !Answers(ppg); ++i) plat::SleepMs(100);

  const std::string url = "127.0.0.1:" + std::to_string(ppg) + "/pap";
  auto deliver = [&](const char* password) {
    pradlo::IniWriteString(pradlo::QuibIniFilename(), "WAPPPG", "User", "pusher");
    pradlo::IniWriteString(pradlo::QuibIniFilename(), "WAPPPG", "Password", password);
    return DeliverWAPPushViaPAPTo(url, "+447700900002", "application/vnd.wap.mms-message",
                                  "x-wap-application:mms.ua", kNotificationHex);
  };
  EXPECT_EQ(deliver("Pa55"), 1);
  EXPECT_EQ(deliver("x"), 0);
  // kannel sends on its own time; the three programs end at their time
  // limit. The SMSC's pipe closes only then: closed earlier, it would end
  // the SMSC before kannel had passed the push on.
  bearer_thread.join();
  wap_thread.join();
  sim_thread.join();
  close(orders);

  const size_t at = sim_run.output.find("submit ");
  ASSERT_NE(at, std::string::npos) << sim_run.output;
  EXPECT_EQ(sim_run.output.find("submit ", at + 1), std::string::npos) << "the refused push went out";
  const size_t sm = sim_run.output.find("short_message=", at);
  ASSERT_NE(sm, std::string::npos);
  const std::string user_data = sim_run.output.substr(sm + 14, sim_run.output.find_first_of(" \n", sm) - sm - 14);
  ASSERT_EQ(user_data.substr(0, 14), "0605040B8423F0");
  EXPECT_NE(user_data.find(kNotificationHex), std::string::npos) << user_data;

  // tshark: a WSP push to port 2948 carrying the m-notification-ind.
  const std::string push = user_data.substr(14);
  EXPECT_EQ(test::TsharkPushFields(dir, push, {"wsp.pdu_type", "mmse.message_type", "mmse.transaction_id"}),
            "0x06|0x82|N1\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace relay
