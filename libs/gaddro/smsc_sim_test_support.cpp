// Test support of the UCP and CIMD2 engine tests. See the header.
#include "libs/gaddro/smsc_sim_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace smsc_test {
namespace {

constexpr char kPython[] = "/usr/bin/python3";

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// When mkdtemp fails, path_ falls back to "/tmp" itself, and the destructor recognises that value
// so it never removes the shared directory.
TempDir::TempDir() {
  char pattern[] = "/tmp/smsc_test_XXXXXX";
  const char* made = mkdtemp(pattern);
  path_ = made != nullptr ? made : "/tmp";
}

TempDir::~TempDir() {
  if (path_ != "/tmp") {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

// Stop reaps the child, so a SimProcess that goes out of scope leaves no simulator running or
// zombie behind.
SimProcess::~SimProcess() { Stop(); }

// Builds the interpreter's argv from strings that stay alive until posix_spawn returns; its stdout
// goes to /dev/null while stderr is inherited; returns the child's pid, or -1 when spawning
// failed.
int SimProcess::Spawn(const std::string& script, const std::vector<std::string>& args) {
  // The system's interpreter, as the black-box tests use: a python3 found
  // through PATH may be a version manager's shim that takes seconds to start.
  std::vector<std::string> words = {kPython, std::string(ZINT_SOURCE_DIR) + "/tools/" + script,
                                    "--port-file", dir_.File("port"), "--log", log_path(),
                                    "--capture", capture_path()};
  // Caller arguments come after the fixed flags, so the script sees the port file, log and capture
  // paths of this object's own temporary directory.
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int pid = -1;
  const int rc = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool SimProcess::Start(const std::string& script, const std::vector<std::string>& args) {
  pid_ = Spawn(script, args);
  if (pid_ < 0) return false;
  // The port file is written (atomically) once the simulator listens, or
  // the simulator ends: no fixed window, which a loaded machine outlasts.
  for (;;) {
    // A missing or still-empty file reads as an empty string, which keeps the loop polling.
    const std::string text = ReadFile(dir_.File("port"));
    if (!text.empty()) {
      // A port file whose text does not parse to a nonzero port makes Start fail, with pid_ still
      // set so Stop ends the child.
      port_ = static_cast<uint16_t>(std::atoi(text.c_str()));
      return port_ != 0;
    }
    int status = 0;
    // Reaping here with WNOHANG detects a simulator that exited before listening; pid_ is cleared
    // so Stop does not signal a reused pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Blocks until the child exits and does not touch pid_; -1 when spawning failed or the child ended
// by a signal.
int SimProcess::Run(const std::string& script, const std::vector<std::string>& args) {
  const int pid = Spawn(script, args);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Idempotent: pid_ is reset to -1, so calling Stop again or from the destructor does nothing.
void SimProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

std::vector<std::string> SimProcess::LogLines() const {
  std::vector<std::string> lines;
  // Rereads the whole log on every call; a log that does not exist yet gives no lines.
  std::istringstream in(ReadFile(log_path()));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> SimProcess::WaitLog(const std::vector<std::string>& parts, size_t count,
                                             uint32_t timeout_ms) const {
  // The do-while scans at least once, so a zero timeout still reports lines already present; on
  // timeout the lines found so far are returned, possibly fewer than count.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<std::string> found;
  do {
    // Each pass recounts from the start of the log, so a line is never counted twice across
    // passes.
    found.clear();
    for (const std::string& line : LogLines()) {
      bool all = true;
      // A line matches only when it holds every part; an empty parts list matches every line.
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) found.push_back(line);
    }
    if (found.size() >= count) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return found;
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  // The command runs through the shell; status becomes -1 when popen fails or the command did not
  // exit normally.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

namespace {
std::string Pcap(const std::string& capture) {
  const std::string pcap = capture + ".pcap";
  int status = 0;
  RunCommand("text2pcap -q -D -T 40000,7777 -4 127.0.0.1,127.0.0.1 " + capture + " " + pcap +
                 " 2>&1",
             &status);
  return status == 0 ? pcap : std::string();
}
}  // namespace

std::string TsharkVerbose(const std::string& capture, const std::string& protocol) {
  const std::string pcap = Pcap(capture);
  if (pcap.empty()) return {};
  // -d maps the fixed port 7777 to the requested dissector so tshark decodes the stream as UCP or
  // CIMD.
  return RunCommand("tshark -r " + pcap + " -d tcp.port==7777," + protocol + " -V 2>/dev/null");
}

std::string TsharkFields(const std::string& capture, const std::string& protocol,
                         const std::vector<std::string>& fields) {
  const std::string pcap = Pcap(capture);
  if (pcap.empty()) return {};
  // Fields are tab separated, and a field that occurs several times in a frame has all its values
  // joined with commas.
  std::string command = "tshark -r " + pcap + " -d tcp.port==7777," + protocol +
                        " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
  for (const std::string& field : fields) command += " -e " + field;
  return RunCommand(command + " 2>/dev/null");
}

// SOCK_CLOEXEC keeps test sockets from being inherited by the spawned simulator.
int NewTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int ListenLoopback(uint16_t* port) {
  int fd = NewTcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0, so bind takes an ephemeral port that getsockname then reports back through
  // *port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

int AcceptOne(int listener, uint32_t timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  // Returns -1 on timeout or poll error, without calling accept.
  if (poll(&p, 1, static_cast<int>(timeout_ms)) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectLoopback(uint16_t port) {
  int fd = NewTcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void CloseSocket(int fd) {
  if (fd >= 0) {
    // Negative descriptors, such as a failed accept or connect, are ignored; shutdown before close
    // makes the peer see the end of the stream.
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

bool SendText(int fd, const std::string& bytes) {
  // True only when the whole string went out in one send; MSG_NOSIGNAL turns a closed peer into a
  // failure instead of SIGPIPE.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string ReadFrames(int fd, size_t count, uint32_t timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string out;
  size_t seen = 0;
  // Polling in 50 ms steps keeps the deadline checked even when nothing arrives.
  while (seen < count && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    // ETX bytes are counted across all chunks; whole chunks are appended, so bytes after the
    // count-th ETX can be returned too.
    for (ssize_t i = 0; i < got; ++i) seen += buffer[i] == 0x03;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

bool PeerClosed(int fd, uint32_t timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    // Data that still arrives is discarded; end of stream or a receive error both count as closed.
    if (got <= 0) return true;
  }
  return false;
}

CallbackRecorder& CallbackRecorder::Get() {
  static CallbackRecorder recorder;
  return recorder;
}

// Static so it fits the engines' plain C receive callback; each call is recorded under the lock
// and answered with the current verdict.
int CallbackRecorder::OnReceive(const char* connection, const char* sender, const char* recipient,
                                unsigned pid, unsigned dcs, const char* udh, const char* text,
                                unsigned flags, int binary, const char* message_id,
                                const char* extra) {
  CallbackRecorder& self = Get();
  ReceivedCall call{connection, sender, recipient, udh, text, message_id, extra,
                    pid, dcs, flags, binary};
  std::lock_guard<std::mutex> lock(self.mutex_);
  self.calls_.push_back(std::move(call));
  return self.verdict.load();
}

void CallbackRecorder::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  // Also restores the verdict to 1, so a test that changed it does not leak that into the next
  // one.
  verdict.store(1);
}

bool CallbackRecorder::WaitReceived(size_t count, uint32_t timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (calls_.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < deadline);
  return false;
}

// Returns a copy taken under the lock, so callers can inspect it while callbacks keep arriving.
std::vector<ReceivedCall> CallbackRecorder::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

}  // namespace smsc_test
