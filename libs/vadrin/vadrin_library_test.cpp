// The entry points of the built libvadrin.so, as the programs bind them:
// the modem pool across threads and processes (a waiter seen by the
// holder, a holder killed with SIGKILL freeing its modem, the stop flag
// ending a wait), the dial-up failure roads and profile look-ups, and the
// modem reset's refusals (its commands are checked on a scripted modem by
// the black-box tests).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/vadrin_api.h"

namespace {

struct Library {
  void* handle = nullptr;
  Library() {
    const char* bin = std::getenv("ZINT_TEST_BIN");
    handle = dlopen((std::string(bin != nullptr ? bin : ".") + "/libvadrin.so").c_str(), RTLD_NOW);
  }
  template <typename T>
  T Get(const char* name) const {
    return reinterpret_cast<T>(dlsym(handle, name));
  }
};

class VadrinLibrary : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    char pattern[] = "/tmp/vadrin-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("ZINT_DATA_DIR", dir_.c_str(), 1);
    setenv("ZINT_PPP_PEERS", (dir_ + "/peers").c_str(), 1);
    allocate_ = lib_.Get<ModemAllocateFn>("ModemAllocate");
    requested_ = lib_.Get<ModemRequestedFn>("ModemRequested");
    release_ = lib_.Get<ModemReleaseFn>("ModemRelease");
    ASSERT_TRUE(allocate_ && requested_ && release_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Library lib_;
  std::string dir_;
  ModemAllocateFn allocate_ = nullptr;
  ModemRequestedFn requested_ = nullptr;
  ModemReleaseFn release_ = nullptr;
};

TEST_F(VadrinLibrary, AWaiterIsSeenAndGetsTheModemOnRelease) {
  const uintptr_t first = allocate_("COM1:", 0, nullptr);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(requested_(first), 0);
  EXPECT_EQ(allocate_("com1:", 0, nullptr), 0u);  // the same modem, whatever the case

  std::atomic<uintptr_t> second{0};
  std::thread waiter([&] { second = allocate_("com1:", 20, nullptr); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (requested_(first) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(requested_(first), 1);
  EXPECT_EQ(second.load(), 0u);
  release_(first);
  waiter.join();
  ASSERT_NE(second.load(), 0u);
  EXPECT_EQ(requested_(second), 0);  // the waiter is gone
  release_(second);

  // The stop flag ends a wait.
  const uintptr_t held = allocate_("COM2", 0, nullptr);
  ASSERT_NE(held, 0u);
  std::atomic<bool> stop{true};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(allocate_("COM2", 30, &stop), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  release_(held);
  EXPECT_EQ(allocate_("", 0, nullptr), 0u);
  EXPECT_EQ(allocate_("..", 0, nullptr), 0u);
}

TEST_F(VadrinLibrary, AHolderKilledWithSigkillFreesItsModem) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char held = allocate_("COM3", 0, nullptr) != 0 ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  EXPECT_EQ(allocate_("COM3", 0, nullptr), 0u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const uintptr_t after = allocate_("COM3", 2, nullptr);
  EXPECT_NE(after, 0u);
  release_(after);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(VadrinLibrary, DialUpFailureRoadsAndProfileLookups) {
  const auto dial = lib_.Get<WSPRasDialFn>("WSPRasDial");
  const auto text = lib_.Get<WSPRasGetErrorStringFn>("WSPRasGetErrorString");
  const auto list = lib_.Get<int (*)(char*, unsigned)>("RasLoadListOrComboBox");
  const auto user = lib_.Get<int (*)(const char*, char*, unsigned, char*, unsigned)>("RasGetUserAndPassword");
  const auto modem = lib_.Get<int (*)(const char*, char*, unsigned)>("RasGetModemName");
  ASSERT_TRUE(dial && text && list && user && modem);

  std::filesystem::create_directories(dir_ + "/peers");
  std::ofstream(dir_ + "/peers/operator") << "# the operator's APN\n/dev/ttyZINTNONE 115200\nuser \"web user\"\n"
                                             "password secret\nnoauth\nconnect \"/bin/false\"\n";
  std::ofstream(dir_ + "/peers/backup") << "/dev/ttyZINTNONE2\n";

  // No such profile, a name that is no file name, a dialler that fails
  // (no such modem; this kernel has no PPP either).
  EXPECT_EQ(dial("missing", "apn", "", "", "127.0.0.1"), static_cast<unsigned>(VADRIN_ERROR_NO_PROFILE));
  EXPECT_EQ(dial("../peers/operator", "", "", "", "127.0.0.1"), static_cast<unsigned>(VADRIN_ERROR_NO_PROFILE));
  const unsigned failed = dial("operator", "internet", "u", "p", "127.0.0.1");
  EXPECT_GE(failed, 600u);
  EXPECT_LE(failed, 799u);
  char message[200];
  ASSERT_EQ(text(failed, message, sizeof message), 1);
  EXPECT_GT(std::string(message).size(), 10u);
  char tiny[8];
  ASSERT_EQ(text(VADRIN_ERROR_NO_PROFILE, tiny, sizeof tiny), 1);
  EXPECT_EQ(std::string(tiny).size(), 7u);

  char names[64];
  ASSERT_EQ(list(names, sizeof names), 2);
  EXPECT_EQ(std::string(names, 16), std::string("backup\0operator\0", 16));
  EXPECT_EQ(list(names, 10), 0);
  char u[32], p[32], m[32];
  ASSERT_EQ(user("operator", u, sizeof u, p, sizeof p), 1);
  EXPECT_EQ(std::string(u) + "/" + p, "web user/secret");
  ASSERT_EQ(modem("operator", m, sizeof m), 1);
  EXPECT_EQ(std::string(m), "/dev/ttyZINTNONE");
  EXPECT_EQ(modem("missing", m, sizeof m), 0);
}

TEST_F(VadrinLibrary, ModemResetNeedsAModemThatAnswersOnASerialPort) {
  const auto reset = lib_.Get<ModemResetFn>("ModemReset");
  ASSERT_NE(reset, nullptr);
  // COM8: a pty whose other end nobody answers.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::ofstream(dir_ + "/ORVIK.INI") << "[Modem Ports]\r\nCOM7=" << dir_ << "/no-such-tty\r\nCOM8="
                                     << ptsname(master) << "\r\n";
  // No name, an IP modem, a name without a device, a device that is not
  // there, a modem that does not answer: 0, each within its first wait.
  const auto start = std::chrono::steady_clock::now();
  for (const char* name : {"", "IPModem - 127.0.0.1:9", "Nokia 6310", "COM7:", "COM8:"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(reset(name), 0);
  }
  EXPECT_EQ(reset(nullptr), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  char got[64] = {};
  ASSERT_GT(read(master, got, sizeof got - 1), 0);
  EXPECT_EQ(std::string(got), "AT\r");  // asked once, and no reset sent
  close(master);
}

}  // namespace
