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
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/vadrin_api.h"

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

// A dialler in place of pppd: it writes its arguments, one a line, and what
// it reads on the descriptor of "passwordfd" to files beside it, then ends
// with pppd's exit code for a peer that did not answer.
std::string FakeDialler(const std::string& dir) {
  const std::string path = dir + "/pppd";
  std::ofstream(path) << "#!/bin/sh\n"
                         "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                         "fd=; last=\n"
                         "for a in \"$@\"; do [ \"$last\" = passwordfd ] && fd=$a; last=$a; done\n"
                         "[ -n \"$fd\" ] && cat \"/dev/fd/$fd\" > \"$0.secret\"\n"
                         "exit 8\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(VadrinLibrary, ThePasswordReachesTheDiallerOnAPipeNotItsCommandLine) {
  const auto dial = lib_.Get<WSPRasDialFn>("WSPRasDial");
  ASSERT_NE(dial, nullptr);
  std::filesystem::create_directories(dir_ + "/peers");
  std::ofstream(dir_ + "/peers/operator") << "/dev/ttyZINTNONE 115200\nnoauth\n";
  const std::string pppd = FakeDialler(dir_);
  setenv("ZINT_PPPD", pppd.c_str(), 1);
  EXPECT_EQ(dial("operator", "internet", "alice", "s3cret", "127.0.0.1"),
            static_cast<unsigned>(VADRIN_ERROR_NO_ANSWER));
  // Every other option as it was; the password only on the pipe.
  EXPECT_EQ(ReadText(pppd + ".args"), "file\n" + dir_ + "/peers/operator\nupdetach\nlinkname\nzint-operator\n"
                                      "ipparam\ninternet\nuser\nalice\nplugin\npasswordfd.so\npasswordfd\n3\n");
  EXPECT_EQ(ReadText(pppd + ".secret"), "s3cret");
  unsetenv("ZINT_PPPD");
}

// A pid file of the link of profile in /run, as pppd writes it.
class VadrinPidFile : public VadrinLibrary {
 protected:
  void SetUp() override {
    VadrinLibrary::SetUp();
    profile_ = "pidtest" + std::to_string(getpid());
    pid_file_ = "/run/ppp-zint-" + profile_ + ".pid";
    if (access("/run", W_OK) != 0) GTEST_SKIP() << "/run is not writable here";
    std::filesystem::create_directories(dir_ + "/peers");
    std::ofstream(dir_ + "/peers/" + profile_) << "/dev/ttyZINTNONE\n";
    pppd_ = FakeDialler(dir_);
    setenv("ZINT_PPPD", pppd_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZINT_PPPD");
    std::filesystem::remove(pid_file_);
    VadrinLibrary::TearDown();
  }
  void WritePidFile(pid_t pid) { std::ofstream(pid_file_) << pid << "\nppp0\n"; }
  // A live process running program with argv as given.
  static pid_t Start(const char* program, std::vector<std::string> argv) {
    const pid_t child = fork();
    if (child == 0) {
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(program, args.data());
      _exit(127);
    }
    // Until it runs the program it was given.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
      std::string first;
      std::getline(in, first, '\0');
      if (first == argv[0]) break;
      usleep(10000);
    }
    return child;
  }
  static bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

  std::string profile_, pid_file_, pppd_;
};

TEST_F(VadrinPidFile, AStalePidIsNeitherTakenForTheLinkNorSignalled) {
  const auto dial = lib_.Get<WSPRasDialFn>("WSPRasDial");
  const auto hang_up = lib_.Get<int (*)(const char*)>("WSPRasHangUp");
  ASSERT_TRUE(dial && hang_up);
  // pppd crashed and its pid went to an unrelated process.
  const pid_t other = Start("/bin/sleep", {"sleep", "60"});
  WritePidFile(other);
  EXPECT_EQ(dial(profile_.c_str(), "", "", "", "127.0.0.1"), static_cast<unsigned>(VADRIN_ERROR_NO_ANSWER));
  EXPECT_TRUE(std::filesystem::exists(pppd_ + ".args"));  // it dialled
  EXPECT_FALSE(std::filesystem::exists(pid_file_));
  WritePidFile(other);
  EXPECT_EQ(hang_up(profile_.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(pid_file_));
  // Nor is a pppd of another link ours.
  const pid_t stranger = Start("/bin/sh", {"/usr/sbin/pppd", "-c", "while :; do sleep 1; done", "sh", "linkname",
                                "zint-" + profile_ + "x"});
  WritePidFile(stranger);
  EXPECT_EQ(hang_up(profile_.c_str()), 1);
  usleep(200000);
  EXPECT_TRUE(Alive(other));
  EXPECT_TRUE(Alive(stranger));
  // A pid file naming no process at all is stale too.
  WritePidFile(999999999);
  EXPECT_EQ(hang_up(profile_.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(pid_file_));
  for (pid_t pid : {other, stranger}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

TEST_F(VadrinPidFile, TheLinksOwnPppdIsTheLinkAndIsHungUp) {
  const auto dial = lib_.Get<WSPRasDialFn>("WSPRasDial");
  const auto hang_up = lib_.Get<int (*)(const char*)>("WSPRasHangUp");
  ASSERT_TRUE(dial && hang_up);
  const pid_t link = Start("/bin/sh", {"/usr/sbin/pppd", "-c", "while :; do sleep 1; done", "sh", "call", profile_,
                            "updetach", "linkname", "zint-" + profile_});
  WritePidFile(link);
  EXPECT_EQ(dial(profile_.c_str(), "", "", "", "127.0.0.1"), 0u);  // up already: no second dial
  EXPECT_FALSE(std::filesystem::exists(pppd_ + ".args"));
  EXPECT_EQ(hang_up(profile_.c_str()), 1);
  int status = 0;
  ASSERT_EQ(waitpid(link, &status, 0), link);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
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
