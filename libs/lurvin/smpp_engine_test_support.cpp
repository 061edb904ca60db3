// Test support of the SMPP engine's tests: node peers, loopback sockets,
// raw PDUs, callback recorder.
#include "libs/lurvin/smpp_engine_test_support.h"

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
#include <cstring>
#include <sstream>

// Provides the helpers the engine tests share. NodePeer runs a node script on pipes: it writes
// command lines to the script's stdin, and a reader thread turns each stdout line into a PeerEvent
// queued under a mutex, which waiters take by the event's first word. The socket helpers open
// loopback listeners and connections, and read whole SMPP PDUs by their length field with a
// deadline. RawPdu and Bytes build PDUs byte by byte, and U32At reads big-endian fields.
// CallbackRecorder is one shared object: its static callbacks, once installed in the engine,
// record each call under a lock and answer with the verdict, status and message id the test has
// set.
extern char** environ;

namespace lurvin::test {
namespace {

// Decodes %XX escapes as hex bytes. A % without two characters after it is kept as is: "%4" at the
// end stays "%4", while "a%41" gives "aA".
std::string Unescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// The first word names the event. Each later token of the form key=value becomes a field, a token
// without '=' is dropped, and a repeated key keeps its last value.
PeerEvent ParseEvent(const std::string& line) {
  PeerEvent e;
  std::istringstream in(line);
  in >> e.word;
  std::string item;
  while (in >> item) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) e.fields[item.substr(0, eq)] = Unescape(item.substr(eq + 1));
  }
  return e;
}

// Maps a null C string from the engine to an empty string, so the recorded calls never hold nulls.
std::string S(const char* p) { return p ? p : ""; }

}  // namespace

// ---- NodePeer ----

NodePeer::~NodePeer() {
  // Closing the child's stdin first lets the script see end of input. It is then terminated and
  // reaped, which closes its stdout, so the reader's read returns and the join cannot hang.
  // from_child_ is closed only after the join, so the reader never reads from a closed descriptor.
  if (to_child_ >= 0) close(to_child_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (from_child_ >= 0) close(from_child_);
}

bool NodePeer::Start(const std::string& script, const std::vector<std::string>& args) {
  int in_pipe[2], out_pipe[2];
  // Both pipes are close-on-exec. dup2 clears that flag on the copies made as fds 0 and 1, so the
  // child keeps only its stdin and stdout.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // Scripts are found under tools/node of the source tree named by ZINT_SOURCE_DIR at build time.
  // posix_spawnp looks up node on PATH.
  const std::string path = std::string(ZINT_SOURCE_DIR) + "/tools/node/" + script;
  std::vector<std::string> argv_text = {"node", path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends of the pipes, so the reader sees end of file once the child
  // exits. If the spawn fails, all four ends are closed and no state is kept.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return false;
  }
  pid_ = pid;
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  // The reader starts only after every field it uses has been set.
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

// Bytes are gathered into pending until a newline completes a line, so a line split across reads
// is parsed whole. On end of file or error, ended_ is set and waiters are woken, so they stop
// waiting for events that will never come.
void NodePeer::ReadLoop() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(from_child_, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      PeerEvent e = ParseEvent(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(e));
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

// Writes one command line, then blocks until the script reports "done". Other events that arrive
// meanwhile stay queued for later WaitEvent or TakeAll calls.
bool NodePeer::Command(const std::string& line) {
  const std::string text = line + "\n";
  if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
  PeerEvent done;
  return WaitEvent("done", &done);
}

// Removes and returns the oldest queued event with this word. Events with other words stay queued.
// It returns false once the reader has ended with no match left, or at the deadline.
bool NodePeer::WaitEvent(const std::string& word, PeerEvent* out, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->word == word) {
        *out = std::move(*it);
        events_.erase(it);
        return true;
      }
    }
    if (ended_) return false;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  }
}

// Removes every queued event with this word, in arrival order, without waiting. The result may be
// empty.
std::vector<PeerEvent> NodePeer::TakeAll(const std::string& word) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PeerEvent> out;
  for (auto it = events_.begin(); it != events_.end();) {
    if (it->word == word) {
      out.push_back(std::move(*it));
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// ---- sockets ----

int NewTcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back for the
// caller. It returns -1 if bind or listen fails.
int ListenLoopback(uint16_t* port) {
  int s = NewTcpSocket();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 16) != 0) {
    close(s);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return s;
}

// Returns -1 if no connection is pending within the timeout, so a test cannot block in accept for
// ever.
int AcceptOne(int listener, uint32_t timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout_ms)) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectLoopback(uint16_t port) {
  int s = NewTcpSocket();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A short send
// counts as failure.
bool SendBytes(int fd, const std::vector<uint8_t>& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads the 4-byte length first, then exactly that many bytes in total, so bytes of the next PDU
// stay in the socket. A length of 17 (00000011) reads 17 bytes. A length under 16, such as 12,
// still reads 16. It returns empty on timeout or close, dropping any partial PDU.
std::vector<uint8_t> ReadPdu(int fd, uint32_t timeout_ms) {
  std::vector<uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t want = 4;
  while (out.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return {};
    uint8_t buffer[4096];
    const size_t room = std::min(sizeof buffer, want - out.size());
    const ssize_t n = recv(fd, buffer, room, 0);
    if (n <= 0) return {};
    out.insert(out.end(), buffer, buffer + n);
    if (want == 4 && out.size() >= 4) want = std::max<size_t>(U32At(out, 0), 16);
  }
  return out;
}

// Drains any data until recv reports end of file or an error, which counts as closed. It returns
// false if neither happens before the deadline.
bool PeerClosed(int fd, uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
    uint8_t buffer[4096];
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

// Reads a big-endian field: bytes 80 00 00 09 give 0x80000009. It returns 0 when the PDU is too
// short, which no expected value in these tests equals.
uint32_t U32At(const std::vector<uint8_t>& pdu, size_t offset) {
  if (pdu.size() < offset + 4) return 0;
  return (uint32_t{pdu[offset]} << 24) | (uint32_t{pdu[offset + 1]} << 16) |
         (uint32_t{pdu[offset + 2]} << 8) | pdu[offset + 3];
}

// Writes the four header fields big-endian. With length_override 0, command_length is 16 plus the
// body size. Any other value is written as given, so tests can send a length that does not match
// the body.
std::vector<uint8_t> RawPdu(uint32_t command_id, uint32_t status, uint32_t sequence,
                            const std::vector<uint8_t>& body, uint32_t length_override) {
  std::vector<uint8_t> out;
  const uint32_t length =
      length_override != 0 ? length_override : static_cast<uint32_t>(16 + body.size());
  for (uint32_t v : {length, command_id, status, sequence}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Turns each pair of hex digits into a byte. A trailing odd digit is ignored, and a non-hex pair
// makes std::stoi throw.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// ---- CallbackRecorder ----

CallbackRecorder& CallbackRecorder::Get() {
  // One shared instance: the engine's callbacks are plain function pointers with no context, so
  // the static handlers reach their state through Get.
  static CallbackRecorder recorder;
  return recorder;
}

void CallbackRecorder::Install() {
  SMPPSetReceiveMessageCallback(&OnReceive);
  SMPPServerSetReceiveMessageCallback(&OnServerReceive);
  SMPPServerSetActivityCallback(&OnActivity);
  SMPPSetNotifyCallback(&OnNotify);
}

// Restores the default answers tests rely on: verdict 1 for client-side receives, status 0 and
// message id "MSG1" for server-side submits.
void CallbackRecorder::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  server_received_.clear();
  activity_.clear();
  notifications_.clear();
  verdict = 1;
  server_status = 0;
  server_message_id = "MSG1";
}

// Counts client-side and server-side receives together against count.
bool CallbackRecorder::WaitReceived(size_t count, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return received_.size() + server_received_.size() >= count; });
}

// Returns a copy taken under the lock, so callers can read it while engine threads keep recording.
std::vector<ReceivedCall> CallbackRecorder::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<ReceivedCall> CallbackRecorder::ServerReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  return server_received_;
}

std::vector<std::pair<int, int>> CallbackRecorder::Activity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return activity_;
}

std::vector<std::pair<std::string, int>> CallbackRecorder::Notifications() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

int CallbackRecorder::OnReceive(const char* connection, const char* sender, const char* recipient,
                                unsigned pid, unsigned dcs, const char* udh, const char* text,
                                unsigned flags, int binary, const char* message_id,
                                const char* extra) {
  CallbackRecorder& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex_);
  r.received_.push_back(ReceivedCall{S(connection), S(sender), S(recipient), S(udh), S(text),
                                     S(message_id), S(extra), pid, dcs, flags, binary});
  r.changed_.notify_all();
  // The verdict is returned to the engine as the gateway's answer to the received message.
  return r.verdict.load();
}

unsigned CallbackRecorder::OnServerReceive(const char* submitter, const char* account,
                                           const char* sender, const char* recipient,
                                           unsigned pid, unsigned dcs, const char* udh,
                                           const char* data, unsigned flags, int binary,
                                           const char* receipt_id, char* message_id,
                                           size_t message_id_size, const char* extra) {
  CallbackRecorder& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex_);
  // The submitter goes where the connection name goes for the client side.
  r.server_received_.push_back(ReceivedCall{S(submitter) + "|" + S(account), S(sender),
                                            S(recipient), S(udh), S(data), S(receipt_id),
                                            S(extra), pid, dcs, flags, binary});
  // snprintf truncates the id to message_id_size, including the NUL, so the engine's buffer is
  // never overrun.
  std::snprintf(message_id, message_id_size, "%s", r.server_message_id.c_str());
  r.changed_.notify_all();
  // The engine sends this status back to the client in the submit_resp: 0x58 arrives as 88.
  return r.server_status.load();
}

// Records the fd and the close request (0 or 1). Unlike the receive handlers, it wakes no waiter.
void CallbackRecorder::OnActivity(int fd, int close_request) {
  CallbackRecorder& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex_);
  r.activity_.emplace_back(fd, close_request);
}

void CallbackRecorder::OnNotify(const char* connection, int what) {
  CallbackRecorder& r = Get();
  std::lock_guard<std::mutex> lock(r.mutex_);
  r.notifications_.emplace_back(S(connection), what);
}

// Polls fn every 5 ms until the deadline, then checks once more, so a condition that becomes true
// at the last moment still counts.
bool Eventually(const std::function<bool()>& fn, uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fn();
}

}  // namespace lurvin::test
