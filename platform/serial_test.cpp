// Serial ports on a pseudo-terminal: raw transfer, time limits, the
// exclusive open and the modem-line calls a pty refuses.
#include "platform/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plat {
namespace {

// Opens a pseudo-terminal master and records its slave's path; the path stays empty when any step
// fails, which each test asserts first.
class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~PtyPair() {
    if (master_ >= 0) close(master_);
  }
  int master() const { return master_; }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

TEST(SerialPort, MovesBytesRawWithinItsTimeLimits) {
  PtyPair pty;
  ASSERT_FALSE(pty.path().empty());
  SerialPort port;
  int err = 0;
  ASSERT_TRUE(port.Open(pty.path(), true, &err)) << err;
  EXPECT_TRUE(port.SetSpeed(9600));
  EXPECT_FALSE(port.SetSpeed(12345));
  port.SetDtr(false);  // a pty has no modem lines: either answer is fine
  port.Purge();

  // Six bytes including CR, LF and other control bytes; the master must receive them unchanged,
  // which holds only with the port raw.
  const std::string command("AT\r\x1A\x1B\n", 6);
  ASSERT_EQ(port.Write(command.data(), command.size(), 1000), 6);
  char buffer[64];
  ssize_t got = 0;
  // The master may get the bytes in pieces, so up to 100 reads gather all six.
  for (int i = 0; i < 100 && got < 6; ++i) {
    const ssize_t n = read(pty.master(), buffer + got, sizeof buffer - got);
    if (n > 0) got += n;
  }
  EXPECT_EQ(std::string(buffer, got), command);  // no CR/LF mapping

  // The master has written nothing yet, so Read waits its 20 ms and returns 0.
  EXPECT_EQ(port.Read(buffer, sizeof buffer, 20), 0);  // nothing: time-out
  ASSERT_EQ(write(pty.master(), "OK\r\n", 4), 4);
  EXPECT_EQ(port.Read(buffer, sizeof buffer, 5000), 4);
  EXPECT_EQ(std::string(buffer, 4), "OK\r\n");
}

TEST(SerialPort, ExclusiveOpenKeepsOthersOut) {
  PtyPair pty;
  ASSERT_FALSE(pty.path().empty());
  SerialPort first;
  SerialPort second;
  int err = 0;
  ASSERT_TRUE(first.Open(pty.path(), true, &err));
  // The second exclusive open meets the first one's flock; once the first is closed it succeeds.
  EXPECT_FALSE(second.Open(pty.path(), true, &err));
  EXPECT_EQ(err, EBUSY);
  first.Close();
  EXPECT_TRUE(second.Open(pty.path(), true, &err));
  EXPECT_FALSE(SerialPort().Open("/nonexistent/tty", false, &err));
  EXPECT_EQ(err, ENOENT);
}

}  // namespace
}  // namespace plat
