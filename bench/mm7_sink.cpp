// The MM7 provider of bench/vasp_drain: an HTTP/1.1 keep-alive server on a
// loopback port, a thread per connection, that reads each request by its
// Content-Length and answers a fixed SubmitRsp 1000 with a MessageID. It
// counts requests, connections, distinct TransactionIDs and distinct
// subjects (the benchmark marks each queued message in its subject), so a
// run can tell lost and doubled messages apart.
//
// Usage: bench_mm7_sink [--port P]
// Prints "listening port=N" once it listens; then answers one line on
// standard output for each line on standard input:
//   "stats"  -> "stats requests=N connections=N transactions=N subjects=N"
//   "reset"  -> "reset" (counts back to zero)
// and ends when standard input closes. Reads and writes no files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace {

// A connection whose buffered bytes pass kMaxHead before a blank line ends the header block is
// closed, and so is one whose Content-Length passes kMaxBody, so the buffer stays bounded either
// way.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;

// "reset" zeroes g_requests and g_connections, but g_answer_ids only ever grows, so MessageIDs
// stay distinct across resets within one run.
std::atomic<long> g_requests{0};
std::atomic<long> g_connections{0};
std::atomic<long> g_answer_ids{0};
// Guards both sets; main holds it while printing so both sizes come from one moment.
std::mutex g_seen_lock;
std::unordered_set<std::string> g_transactions;
std::unordered_set<std::string> g_subjects;

// The text of the first element whose name ends in "name" (any prefix).
std::string ElementText(std::string_view body, std::string_view name) {
  // A match counts only when the text between the nearest '<' before it and the name has no '>',
  // space or '/', which skips closing tags and attribute text; "<mm7:Subject>m17</mm7:Subject>"
  // yields "m17". A missing element yields an empty string, so all such requests count as one
  // value.
  size_t at = 0;
  while ((at = body.find(name, at)) != std::string_view::npos) {
    const size_t open = body.rfind('<', at);
    if (open == std::string_view::npos || body.substr(open + 1, at - open - 1).find_first_of("> /") !=
                                              std::string_view::npos || body[open + 1] == '/') {
      at += name.size();
      continue;
    }
    const size_t close = body.find('>', at);
    if (close == std::string_view::npos) return {};
    const size_t end = body.find('<', close);
    if (end == std::string_view::npos) return {};
    return std::string(body.substr(close + 1, end - close - 1));
  }
  return {};
}

// Checks only lines after a CRLF, so the request line is never taken; the match is
// case-insensitive, strtoul skips the spaces after the colon, and a missing header gives 0, making
// the request its header block alone.
size_t ContentLength(std::string_view head) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    if (head.size() - at > 15 && strncasecmp(head.data() + at, "Content-Length:", 15) == 0) {
      return std::strtoul(std::string(head.substr(at + 15, 20)).c_str(), nullptr, 10);
    }
  }
  return 0;
}

// Any error or zero-byte send, EINTR included, returns false, and the caller then closes the
// connection.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The request's TransactionID is echoed back, and the third answer of a run carries MessageID
// "sink-3"; the Content-Length lets a keep-alive client find the end without a close.
std::string Answer(std::string_view transaction) {
  char id[32];
  std::snprintf(id, sizeof id, "sink-%ld", ++g_answer_ids);
  const std::string body =
      "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<env:Header><TransactionID xmlns=\"http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/"
      "REL-5-MM7-1-2\" env:mustUnderstand=\"1\">" +
      std::string(transaction) +
      "</TransactionID></env:Header><env:Body><SubmitRsp xmlns=\"http://www.3gpp.org/ftp/Specs/archive/"
      "23_series/23.140/schema/REL-5-MM7-1-2\"><MM7Version>5.5.0</MM7Version><Status><StatusCode>1000"
      "</StatusCode><StatusText>Success</StatusText></Status><MessageID>" +
      id + "</MessageID></SubmitRsp></env:Body></env:Envelope>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: keep-alive\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Bytes past one request stay in buffer for the next round: with head_end 200 and length 1000,
// total is 1204 and only those bytes are erased.
void Serve(int fd) {
  ++g_connections;
  std::string buffer;
  char chunk[65536];
  while (true) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHead) return static_cast<void>(close(fd));
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return static_cast<void>(close(fd));
      buffer.append(chunk, static_cast<size_t>(n));
    }
    // The head is cut just after the CRLF of its last header line, leaving out the blank line.
    const size_t length = ContentLength(std::string_view(buffer).substr(0, head_end + 2));
    if (length > kMaxBody) return static_cast<void>(close(fd));
    const size_t total = head_end + 4 + length;
    while (buffer.size() < total) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return static_cast<void>(close(fd));
      buffer.append(chunk, static_cast<size_t>(n));
    }
    const std::string_view body = std::string_view(buffer).substr(head_end + 4, length);
    // Both values are recorded before the answer goes out, so a request counts even when sending
    // its answer fails.
    const std::string transaction = ElementText(body, "TransactionID");
    const std::string subject = ElementText(body, "Subject");
    {
      std::lock_guard<std::mutex> hold(g_seen_lock);
      g_transactions.insert(transaction);
      g_subjects.insert(subject);
    }
    ++g_requests;
    if (!SendAll(fd, Answer(transaction))) return static_cast<void>(close(fd));
    buffer.erase(0, total);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  // Arguments are read in pairs; with no --port the port is 0, the kernel picks one, and
  // getsockname reports it.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 512) != 0) {
    std::perror("bench_mm7_sink: bind");
    return 1;
  }
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::printf("listening port=%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  // A failed accept is simply retried; each connection's thread is detached and closes its own
  // descriptor when it ends.
  std::thread([listener] {
    while (true) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      const int nodelay = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
      std::thread(Serve, fd).detach();
    }
  }).detach();
  std::string line;
  // Any line other than "reset" gets the stats answer; the flush after each answer lets a reader
  // on a pipe see it at once.
  while (std::getline(std::cin, line)) {
    if (line == "reset") {
      std::lock_guard<std::mutex> hold(g_seen_lock);
      g_transactions.clear();
      g_subjects.clear();
      // Connections still open stay uncounted after a reset; only connections accepted later raise
      // the count again.
      g_requests = 0;
      g_connections = 0;
      std::printf("reset\n");
    } else {
      std::lock_guard<std::mutex> hold(g_seen_lock);
      std::printf("stats requests=%ld connections=%ld transactions=%zu subjects=%zu\n", g_requests.load(),
                  g_connections.load(), g_transactions.size(), g_subjects.size());
    }
    std::fflush(stdout);
  }
  return 0;
}
