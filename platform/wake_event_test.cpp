// The wake descriptor ends a socket wait early and only until drained.
#include "platform/wake_event.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace plat {
namespace {

class WakeEventTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0); }
  void TearDown() override {
    close(pair_[0]);
    close(pair_[1]);
  }
  int pair_[2] = {-1, -1};
};

TEST_F(WakeEventTest, SocketDataWakeAndTimeOutAreTold) {
  WakeEvent wake;
  ASSERT_TRUE(wake.valid());
  EXPECT_EQ(WaitReadableOrWake(pair_[0], wake.fd(), 0), 0);

  // A signal from another thread ends a long wait.
  std::thread signaller([&] { wake.Signal(); });
  EXPECT_EQ(WaitReadableOrWake(pair_[0], wake.fd(), 60000), 2);
  signaller.join();
  // It stays readable until drained, then the wait times out again.
  EXPECT_TRUE(WaitForWake(wake.fd(), 0));
  wake.Drain();
  EXPECT_FALSE(WaitForWake(wake.fd(), 0));
  EXPECT_EQ(WaitReadableOrWake(pair_[0], wake.fd(), 0), 0);

  // Socket input wins over a pending wake, so no input waits for a drain.
  ASSERT_EQ(write(pair_[1], "x", 1), 1);
  wake.Signal();
  EXPECT_EQ(WaitReadableOrWake(pair_[0], wake.fd(), 60000), 1);
  // Without a wake descriptor it is a plain socket wait.
  EXPECT_EQ(WaitReadableOrWake(pair_[0], -1, 0), 1);
}

TEST_F(WakeEventTest, HangUpCountsAsReadable) {
  WakeEvent wake;
  close(pair_[1]);
  pair_[1] = -1;
  EXPECT_EQ(WaitReadableOrWake(pair_[0], wake.fd(), 60000), 1);
}

}  // namespace
}  // namespace plat
