// Test support: a scripted modem (tools/modem_responder.py) on one end of a
// socat pty pair, mapped as COM3: in [Modem Ports], or on a TCP port; and a
// session opened on it. Tests only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/core/gw_test_support.h"
#include "gateway/links/modem/modem_device.h"
#include "platform/thread.h"

namespace gw::modem::test {

class ScriptedModem {
 public:
  ~ScriptedModem() { Stop(); }

  // Starts the responder with the JSON script; over TCP when tcp. False when
  // it did not come up.
  bool Start(const std::string& dir, const std::string& script, bool tcp = false) {
    log_ = dir + "modem.log";
    const std::string script_path = dir + "modem.json";
    std::ofstream(script_path) << script;
    // The system's interpreter, as the black-box tests use: a python3 found
    // through PATH may be a version manager's shim that takes seconds to
    // start on a busy machine, once per case.
    const std::string command = std::string("exec /usr/bin/python3 ") + ZINT_SOURCE_DIR +
                                "/tools/modem_responder.py " +
                                (tcp ? std::string("--tcp") : "--pty " + dir) +
                                " --script " + script_path + " --log " + log_;
    pipe_ = popen(command.c_str(), "r");
    if (pipe_ == nullptr) return false;
    char line[512];
    if (fgets(line, sizeof line, pipe_) == nullptr) return false;
    std::istringstream in(line);
    std::string ready;
    in >> ready >> pid_ >> where_;
    return ready == "READY";
  }
  void Stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    pid_ = 0;
    if (pipe_ != nullptr) pclose(pipe_);
    pipe_ = nullptr;
  }
  // The pty path, or the TCP port.
  const std::string& where() const { return where_; }
  // Everything the modem received so far.
  std::string Received() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Polls (up to 20 s) until the modem has received text.
  bool WaitFor(const std::string& text) const {
    for (int i = 0; i < 2000; ++i) {
      if (Received().find(text) != std::string::npos) return true;
      plat::SleepMs(10);
    }
    return false;
  }

 private:
  FILE* pipe_ = nullptr;
  pid_t pid_ = 0;
  std::string where_;
  std::string log_;
};

// A data directory with COM3: mapped to a scripted modem's pty.
class ModemFixture : public gw::test::DataDirectoryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeDataDirectory("modem")); }
  void TearDown() override {
    session.device.Close();
    modem.Stop();
    RemoveDataDirectory();
  }
  void StartModem(const std::string& script) {
    ASSERT_TRUE(modem.Start(root(), script));
    WriteFile(root() + "ORVIK.INI", "[Modem Ports]\r\nCOM3=" + modem.where() + "\r\n");
    session.connection = "COM3:";
    session.io.ms_per_second = 1000;
  }
  // Opens COM3: (the speed test's commands are then in the log).
  void Open() { ASSERT_TRUE(OpenDevice(session, "COM3:", "", DeviceSettings{})); }

  ScriptedModem modem;
  ModemSession session;
};

}  // namespace gw::modem::test
