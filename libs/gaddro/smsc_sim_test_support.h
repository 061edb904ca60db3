// Test support shared by the UCP (gaddro) and CIMD2 (hespel) engine tests:
// a scripted SMSC of tools/ (ucp_smsc_sim.py, cimd_smsc_sim.py) run as a
// child process, loopback sockets for raw hostile peers, tshark's verdict
// on a capture, and a recorder of the receive callback (both engines call
// it with the same arguments). Test code only; files go to a temporary
// directory it removes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace smsc_test {

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// How long a wait for something that must come lasts before the test
// fails: long, so that a loaded machine is slow and not wrong.
inline constexpr uint32_t kSimWaitMs = 120000;

// "/usr/bin/python3 tools/<script> --port-file F --log F --capture F args...".
class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess();
  // Starts it and waits for its port file, however long a loaded machine
  // takes to start Python; false when it ends without one.
  bool Start(const std::string& script, const std::vector<std::string>& args);
  // Runs it to its end (the --connect mode); its exit status.
  int Run(const std::string& script, const std::vector<std::string>& args);
  void Stop();
  uint16_t port() const { return port_; }
  std::string log_path() const { return dir_.File("log"); }
  std::string capture_path() const { return dir_.File("capture"); }
  // The log's lines so far.
  std::vector<std::string> LogLines() const;
  // Waits (at most timeout_ms, polling) until `count` lines hold every one
  // of the parts; those lines.
  std::vector<std::string> WaitLog(const std::vector<std::string>& parts, size_t count = 1,
                                   uint32_t timeout_ms = kSimWaitMs) const;

 private:
  int Spawn(const std::string& script, const std::vector<std::string>& args);
  TempDir dir_;
  int pid_ = -1;
  uint16_t port_ = 0;
};

// The output of a shell command line (tests only); *status its exit code.
std::string RunCommand(const std::string& command, int* status = nullptr);

// tshark's verbose decoding of a text2pcap -D capture, the SMSC on `port`
// decoded as `protocol` ("ucp", "cimd"). Empty on failure.
std::string TsharkVerbose(const std::string& capture, const std::string& protocol);
// tshark -T fields with the given -e fields, one line a frame.
std::string TsharkFields(const std::string& capture, const std::string& protocol,
                         const std::vector<std::string>& fields);

int NewTcpSocket();
int ListenLoopback(uint16_t* port);
int AcceptOne(int listener, uint32_t timeout_ms = kSimWaitMs);
int ConnectLoopback(uint16_t port);
void CloseSocket(int fd);
bool SendText(int fd, const std::string& bytes);
// Reads until `count` ETX bytes have arrived or timeout_ms passed.
std::string ReadFrames(int fd, size_t count, uint32_t timeout_ms = kSimWaitMs);
// True when the peer closed the socket within timeout_ms.
bool PeerClosed(int fd, uint32_t timeout_ms = kSimWaitMs);

struct ReceivedCall {
  std::string connection, sender, recipient, udh, text, message_id, extra;
  unsigned pid = 0, dcs = 0, flags = 0;
  int binary = 0;
};

class CallbackRecorder {
 public:
  static CallbackRecorder& Get();
  static int OnReceive(const char* connection, const char* sender, const char* recipient,
                       unsigned pid, unsigned dcs, const char* udh, const char* text,
                       unsigned flags, int binary, const char* message_id, const char* extra);
  void Reset();
  // What OnReceive answers (1: taken over).
  std::atomic<int> verdict{1};
  bool WaitReceived(size_t count, uint32_t timeout_ms = kSimWaitMs);
  std::vector<ReceivedCall> Received();

 private:
  std::mutex mutex_;
  std::vector<ReceivedCall> calls_;
};

}  // namespace smsc_test
