// The HTTP driver of the benchmarks: a few client threads that submit text
// messages to the gateway's web port, one request per connection, as fast as
// the gateway answers, until a given number of requests got a success answer.
// Every attempt carries its own text ("<prefix><sequence>"), so the sink can
// tell which messages arrived and how often.
//
// Usage: bench_http_load --port P --count N [--clients 8] [--prefix m]
//                        [--phone 447700900000] [--answers FILE]
//                        [--max-seconds 600] [--retry-pause-ms 5] [--rate R]
//                        [--authorization "Basic dXNlcjpwYXNz"]
//                        [--body FILE --content-type T [--path /x]]
//                        [--paths FILE] [--expect TEXT] [--expect-hex HEX]
//                        [--keep-alive] [--get PATH] [--status 200]
// --rate paces the clients to R requests a second in all (0: as fast as the
// gateway answers).
// --body POSTs the file's bytes to --path with "@@N@@" replaced by each
// attempt's text; --paths GETs the file's lines, one a request, in turn.
// A success is a 200 answer holding --expect (default "Message Submitted"
// for the web SMS form, nothing for the other modes) and the bytes of
// --expect-hex. --keep-alive sends every request of a client on one
// connection while the server keeps it open. --get GETs PATH with each
// "@@N@@" replaced by the attempt's text (another gateway's send URL);
// --status is the answer's status a success needs.
// Prints "name: value" lines at the end. With --answers, the texts of the
// answered requests go to FILE (one a line) and the texts of attempts that
// may have reached the gateway without an answer (request sent, no success
// seen) to FILE.unanswered. Reads and writes nothing else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  int port = 0;
  long count = 0;
  int clients = 8;
  std::string prefix = "m";
  std::string phone = "447700900000";
  std::string answers;
  double max_seconds = 600;
  int retry_pause_ms = 5;
  double rate = 0;
  std::string authorization;  // the Authorization header's value, if any
  std::string body;           // POST mode: the body, "@@N@@" replaced per request
  std::vector<std::string> body_pieces;  // the body cut at its "@@N@@" marks
  std::string content_type;
  std::string path = "/";
  std::vector<std::string> paths;  // GET-list mode
  std::vector<std::string> get_pieces;  // --get: the path cut at its "@@N@@" marks
  std::string status = "200";
  std::string expect = "Message Submitted";
  std::string expect_bytes;
  bool keep_alive = false;
};

// A client's connection, kept between requests with --keep-alive.
struct Connection {
  int fd = -1;
  std::string reply;  // the answer's buffer, kept like the request's
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

enum class Attempt { kAnswered, kRefused, kUnanswered };

struct ClientResult {
  std::vector<uint32_t> latencies_us;  // of answered requests
  std::vector<std::string> answered;
  std::vector<std::string> unanswered;
  long refused = 0;
  long failed_after_send = 0;
  std::string first_failure;
};

double WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The body's pieces between its "@@N@@" marks, cut once.
std::vector<std::string> SplitAtMarks(const std::string& body) {
  static const std::string kMark = "@@N@@";
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t at = body.find(kMark); at != std::string::npos; at = body.find(kMark, from)) {
    pieces.push_back(body.substr(from, at - from));
    from = at + kMark.size();
  }
  pieces.push_back(body.substr(from));
  return pieces;
}

// The request of one attempt, written into request (cleared first): the web
// SMS form's GET, the POST of the body, or the GET of one path of the list.
// Each client keeps its request's buffer from one attempt to the next: a
// fresh body-sized string per attempt would cost the driver more than the
// server spends on the request (the allocator hands the pages back and
// faults them in again on every attempt), and the driver would measure
// itself.
void BuildRequest(const Options& o, const std::string& phone, const std::string& text, long slot,
                  std::string& request) {
  request.clear();
  if (!o.get_pieces.empty()) {
    request.append("GET ");
    for (size_t i = 0; i < o.get_pieces.size(); ++i) {
      if (i > 0) request.append(text);
      request.append(o.get_pieces[i]);
    }
    request.append(" HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  } else if (!o.paths.empty()) {
    request.append("GET ").append(o.paths[static_cast<size_t>(slot) % o.paths.size()]);
    request.append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  } else if (!o.content_type.empty()) {
    request.append("POST ").append(o.path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: ");
    request.append(o.content_type).append("\r\n");
  } else {
    request.append("GET /?PhoneNumber=").append(phone).append("&Text=").append(text);
    request.append(" HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  }
  if (!o.authorization.empty()) request.append("Authorization: ").append(o.authorization).append("\r\n");
  request.append(o.keep_alive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n");
  if (!o.content_type.empty() && o.paths.empty()) {
    size_t length = text.size() * (o.body_pieces.size() - 1);
    for (const std::string& piece : o.body_pieces) length += piece.size();
    request.append("Content-Length: ").append(std::to_string(length)).append("\r\n\r\n");
    for (size_t i = 0; i < o.body_pieces.size(); ++i) {
      if (i > 0) request.append(text);
      request.append(o.body_pieces[i]);
    }
  } else {
    request.append("\r\n");
  }
}

// Reads one answer: its header block and Content-Length bytes, or to the
// close when it has no length. False when the connection ended first.
bool ReadAnswer(int fd, std::string& reply, bool& closed, std::string& why) {
  char buffer[16384];
  size_t want = std::string::npos;
  closed = false;
  for (;;) {
    if (want == std::string::npos) {
      size_t end = reply.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = reply.find("Content-Length:");
        if (at == std::string::npos) at = reply.find("content-length:");
        if (at != std::string::npos && at < end) want = end + 4 + strtoul(reply.c_str() + at + 15, nullptr, 10);
      }
    }
    if (want != std::string::npos && reply.size() >= want) return true;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.append(buffer, static_cast<size_t>(n));
      if (reply.size() > (64u << 20)) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    closed = true;
    if (n < 0) why = std::string("recv: ") + strerror(errno);
    return want == std::string::npos && !reply.empty();
  }
}

// One request, on the client's kept connection or a fresh one. kRefused:
// nothing was sent, so the server cannot have taken the message;
// kUnanswered: the request went out but no success answer came back.
Attempt Submit(const Options& o, Connection& conn, const std::string& request, std::string& why) {
  if (conn.fd < 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      why = std::string("socket: ") + strerror(errno);
      return Attempt::kRefused;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(o.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      why = std::string("connect: ") + strerror(errno);
      close(fd);
      return Attempt::kRefused;
    }
    conn.fd = fd;
  }
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(conn.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      why = std::string("send: ") + strerror(errno);
      conn.Close();
      return sent == 0 ? Attempt::kRefused : Attempt::kUnanswered;
    }
    sent += static_cast<size_t>(n);
  }
  std::string& reply = conn.reply;
  reply.clear();
  bool closed = false;
  bool whole = ReadAnswer(conn.fd, reply, closed, why);
  if (!o.keep_alive || closed || !whole || reply.find("Connection: close") != std::string::npos) conn.Close();
  bool ok = whole && (reply.compare(0, 9, "HTTP/1.0 ") == 0 || reply.compare(0, 9, "HTTP/1.1 ") == 0);
  ok = ok && reply.compare(9, 3, o.status) == 0 && reply.find(o.expect) != std::string::npos &&
       reply.find(o.expect_bytes) != std::string::npos;
  if (ok) return Attempt::kAnswered;
  if (why.empty()) why = "reply: " + reply.substr(0, std::min<size_t>(reply.find('\r'), 80));
  return Attempt::kUnanswered;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  bool expect_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--keep-alive") {
      o.keep_alive = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (key == "--port") o.port = atoi(value.c_str());
    else if (key == "--count") o.count = atol(value.c_str());
    else if (key == "--clients") o.clients = atoi(value.c_str());
    else if (key == "--prefix") o.prefix = value;
    else if (key == "--phone") o.phone = value;
    else if (key == "--answers") o.answers = value;
    else if (key == "--max-seconds") o.max_seconds = atof(value.c_str());
    else if (key == "--retry-pause-ms") o.retry_pause_ms = atoi(value.c_str());
    else if (key == "--rate") o.rate = atof(value.c_str());
    else if (key == "--authorization") o.authorization = value;
    else if (key == "--body") {
      if (!ReadFile(value, o.body)) return false;
      o.body_pieces = SplitAtMarks(o.body);
    } else if (key == "--content-type") o.content_type = value;
    else if (key == "--path") o.path = value;
    else if (key == "--paths") {
      std::string text;
      if (!ReadFile(value, text)) return false;
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) o.paths.push_back(text.substr(at, end - at));
        at = end + 1;
      }
    } else if (key == "--get") {
      o.get_pieces = SplitAtMarks(value);
    } else if (key == "--status") {
      o.status = value;
    } else if (key == "--expect") {
      o.expect = value;
      expect_given = true;
    }
    else if (key == "--expect-hex") {
      for (size_t k = 0; k + 1 < value.size(); k += 2) {
        o.expect_bytes.push_back(static_cast<char>(strtoul(value.substr(k, 2).c_str(), nullptr, 16)));
      }
    }
    else return false;
  }
  if (!expect_given && (!o.content_type.empty() || !o.paths.empty() || !o.get_pieces.empty())) {
    o.expect.clear();
  }
  auto alnum = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return isalnum(c) != 0; });
  };
  return o.rate >= 0 && o.port > 0 && o.port < 65536 && o.count > 0 && o.clients > 0 && o.clients <= 256 &&
         alnum(o.prefix) && alnum(o.phone) && !o.phone.empty() && o.status.size() == 3;
}

uint32_t Percentile(const std::vector<uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    fprintf(stderr,
            "usage: bench_http_load --port P --count N [--clients 8] [--prefix m] "
            "[--phone digits] [--answers FILE] [--max-seconds S] [--retry-pause-ms MS] "
            "[--authorization VALUE] "
            "[--rate R]\n");
    return 2;
  }
  std::atomic<long> slots{0};     // answered requests claimed by the clients
  std::atomic<long> sequence{0};  // one per attempt: the text's number
  std::atomic<bool> out_of_time{false};
  std::vector<ClientResult> results(static_cast<size_t>(o.clients));
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration<double>(o.max_seconds);
  const double first_ms = WallMs();

  std::vector<std::thread> threads;
  for (int c = 0; c < o.clients; ++c) {
    threads.emplace_back([&, c] {
      ClientResult& r = results[static_cast<size_t>(c)];
      r.latencies_us.reserve(static_cast<size_t>(o.count / o.clients + 16));
      // Each client sends to its own number, as several applications would.
      std::string phone = o.phone;
      phone.back() = static_cast<char>('0' + c % 10);
      // With a rate, each client keeps its own schedule of one request
      // every clients/rate seconds, the clients' schedules staggered.
      const auto step = o.rate > 0 ? std::chrono::duration<double>(o.clients / o.rate)
                                   : std::chrono::duration<double>(0);
      auto next = started + step * (static_cast<double>(c) / o.clients);
      Connection conn;
      std::string request;
      long slot;
      while ((slot = slots.fetch_add(1)) < o.count) {
        if (o.rate > 0) {
          std::this_thread::sleep_until(
              std::chrono::time_point_cast<std::chrono::steady_clock::duration>(next));
          next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
        }
        for (;;) {  // until this slot got its answer
          if (std::chrono::steady_clock::now() > deadline) {
            out_of_time = true;
            conn.Close();
            return;
          }
          char text[64];
          snprintf(text, sizeof text, "%s%08ld", o.prefix.c_str(), sequence.fetch_add(1));
          std::string why;
          auto t0 = std::chrono::steady_clock::now();
          BuildRequest(o, phone, text, slot, request);
          Attempt a = Submit(o, conn, request, why);
          auto t1 = std::chrono::steady_clock::now();
          if (a == Attempt::kAnswered) {
            r.latencies_us.push_back(static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
            r.answered.emplace_back(text);
            break;
          }
          if (a == Attempt::kRefused) ++r.refused;
          else {
            ++r.failed_after_send;
            r.unanswered.emplace_back(text);
          }
          if (r.first_failure.empty()) r.first_failure = why;
          std::this_thread::sleep_for(std::chrono::milliseconds(o.retry_pause_ms));
        }
      }
      conn.Close();
    });
  }
  for (auto& t : threads) t.join();
  const double last_ms = WallMs();

  std::vector<uint32_t> latencies;
  long answered = 0, refused = 0, unanswered = 0;
  std::string failure;
  for (const auto& r : results) {
    latencies.insert(latencies.end(), r.latencies_us.begin(), r.latencies_us.end());
    answered += static_cast<long>(r.answered.size());
    refused += r.refused;
    unanswered += r.failed_after_send;
    if (failure.empty()) failure = r.first_failure;
  }
  std::sort(latencies.begin(), latencies.end());
  if (!o.answers.empty()) {
    std::ofstream a(o.answers), u(o.answers + ".unanswered");
    for (const auto& r : results) {
      for (const auto& t : r.answered) a << t << '\n';
      for (const auto& t : r.unanswered) u << t << '\n';
    }
    if (!a || !u) {
      fprintf(stderr, "cannot write %s\n", o.answers.c_str());
      return 1;
    }
  }
  const double seconds = (last_ms - first_ms) / 1000.0;
  printf("answered: %ld\n", answered);
  printf("refused: %ld\n", refused);
  printf("unanswered: %ld\n", unanswered);
  printf("first_request_ms: %.3f\n", first_ms);
  printf("last_answer_ms: %.3f\n", last_ms);
  printf("seconds: %.3f\n", seconds);
  printf("http_requests_per_second: %.0f\n", seconds > 0 ? answered / seconds : 0.0);
  printf("latency_p50_us: %u\n", Percentile(latencies, 0.50));
  printf("latency_p99_us: %u\n", Percentile(latencies, 0.99));
  printf("latency_max_us: %u\n", latencies.empty() ? 0 : latencies.back());
  if (!failure.empty()) printf("first_failure: %s\n", failure.c_str());
  if (out_of_time) printf("out_of_time: yes\n");
  return out_of_time ? 1 : 0;
}
