// A windowed SMPP client that drives the benchmark's sink directly, to
// measure the sink's own ceiling: it binds as transmitter, keeps up to
// --window submit_sm outstanding and counts the responses. The figure is
// the rate from the first submit sent to the last response read.
//
// Usage: bench_smpp_flood --port P --count N [--window 100] [--prefix c]
// Prints "name: value" lines. Touches no files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Measures how fast the sink answers submit_sm over one loopback connection. main parses the
// flags, binds as transmitter and waits for the bind response. It then loops: it fills the window
// with submits, sends them with one write, and reads whatever responses have arrived. ReadPdus
// keeps partial PDUs in a buffer that persists across calls, so each call hands on only whole PDUs
// and leaves the tail for the next read. Command ids with kResponseBit set are responses, and
// enquire_link requests from the sink are answered inside the same loop.
constexpr uint32_t kBindTransmitter = 0x00000002;
constexpr uint32_t kSubmitSm = 0x00000004;
constexpr uint32_t kUnbind = 0x00000006;
constexpr uint32_t kEnquireLink = 0x00000015;
constexpr uint32_t kResponseBit = 0x80000000;
// Bounds the command_length ReadPdus accepts: a length below the 16-byte header or above this
// makes it return false, so a bad length cannot grow the input buffer without limit.
constexpr uint32_t kMaxPduLength = 64 * 1024;

// Wall-clock time in milliseconds with a sub-millisecond fraction; only the difference of two
// calls is used.
double WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Appends v big-endian, most significant byte first, as SMPP header fields are laid out: 2 becomes
// 00 00 00 02.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Writes a C-Octet String, so an empty string becomes a single zero byte.
void PutCString(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

// Reads a big-endian 32-bit value, the inverse of Put32.
uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Appends one PDU with the given body to out.
void AppendPdu(std::vector<uint8_t>& out, uint32_t command, uint32_t status, uint32_t sequence,
               const std::vector<uint8_t>& body) {
  // command_length counts the 16-byte header plus the body, so an empty body (unbind,
  // enquire_link_resp) gives 16.
  Put32(out, static_cast<uint32_t>(16 + body.size()));
  Put32(out, command);
  Put32(out, status);
  Put32(out, sequence);
  out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> SubmitBody(const std::string& text) {
  std::vector<uint8_t> b;
  PutCString(b, "");              // service_type
  b.push_back(5);                 // source_addr_ton: alphanumeric
  b.push_back(0);
  PutCString(b, "FLOOD");
  b.push_back(1);                 // dest_addr_ton: international
  b.push_back(1);
  PutCString(b, "447700900999");
  b.push_back(0);                 // esm_class
  b.push_back(0);                 // protocol_id
  b.push_back(0);                 // priority_flag
  PutCString(b, "");              // schedule_delivery_time
  PutCString(b, "");              // validity_period
  b.push_back(0);                 // registered_delivery
  b.push_back(0);                 // replace_if_present_flag
  b.push_back(0);                 // data_coding
  b.push_back(0);                 // sm_default_msg_id
  // sm_length is a single byte; main's texts are a prefix of at most 40 characters plus the digits
  // of the counter, well under 256.
  b.push_back(static_cast<uint8_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

bool WriteAll(int fd, const std::vector<uint8_t>& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a closed peer come back as an error rather than SIGPIPE, so the caller
    // sees false.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of zero bytes also counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads PDUs from fd into in; hands each whole PDU to on_pdu. False when the
// peer closed, a read failed or a length is out of range.
template <typename F>
bool ReadPdus(int fd, std::vector<uint8_t>& in, F on_pdu) {
  uint8_t buffer[65536];
  // One recv per call. It blocks until data arrives or main's SO_RCVTIMEO expires; the expiry
  // returns -1 and so false.
  ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  in.insert(in.end(), buffer, buffer + n);
  size_t at = 0;
  // With 40 bytes buffered, a first length of 17 and a second of 30, the first PDU is handed on
  // and at becomes 17. The 23 bytes left are fewer than 30, so the loop breaks and they stay for
  // the next read.
  while (in.size() - at >= 16) {
    uint32_t length = Get32(&in[at]);
    if (length < 16 || length > kMaxPduLength) return false;
    if (in.size() - at < length) break;
    on_pdu(Get32(&in[at + 4]), Get32(&in[at + 8]), Get32(&in[at + 12]));
    at += length;
  }
  // Drops only the consumed bytes, keeping any partial PDU at the front of in.
  in.erase(in.begin(), in.begin() + static_cast<long>(at));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, window = 100;
  long count = 0;
  std::string prefix = "c";
  // Flags are read as key and value pairs; unknown keys are ignored, and a last flag with no value
  // is dropped.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--port") port = atoi(value.c_str());
    else if (key == "--count") count = atol(value.c_str());
    else if (key == "--window") window = atoi(value.c_str());
    else if (key == "--prefix") prefix = value;
  }
  // The prefix limit keeps the snprintf text inside its 64-byte buffer.
  if (port <= 0 || port > 65535 || count <= 0 || window <= 0 || prefix.size() > 40) {
    fprintf(stderr, "usage: bench_smpp_flood --port P --count N [--window W] [--prefix c]\n");
    return 2;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    fprintf(stderr, "connect: %s\n", strerror(errno));
    return 1;
  }
  int one = 1;
  // TCP_NODELAY sends each batch at once rather than letting small writes wait to be coalesced.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{30, 0};
  // Without this timeout, a sink that stops answering would block recv for good; with it, ReadPdus
  // fails after 30 seconds and the run ends.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  std::vector<uint8_t> out, in, body;
  // bind_transmitter body in field order: system_id, password, system_type, interface_version
  // byte, addr_ton, addr_npi, address_range.
  PutCString(body, "flood");
  PutCString(body, "flood");
  PutCString(body, "");
  body.push_back(0x34);
  body.push_back(0);
  body.push_back(0);
  PutCString(body, "");
  AppendPdu(out, kBindTransmitter, 0, 1, body);
  bool bound = false, failed = false;
  if (!WriteAll(fd, out)) failed = true;
  // Reads until a bind_transmitter_resp arrives, ignoring other PDUs; a nonzero status or a failed
  // read ends with bound false.
  while (!failed && !bound) {
    failed = !ReadPdus(fd, in, [&](uint32_t command, uint32_t status, uint32_t) {
      if (command == (kBindTransmitter | kResponseBit)) {
        bound = status == 0;
        failed = status != 0;
      }
    });
  }
  if (!bound) {
    fprintf(stderr, "bind failed\n");
    return 1;
  }

  long sent = 0, answered = 0, errors = 0;
  // Sequence 1 went to the bind, so submits start at 2.
  uint32_t sequence = 2;
  double first_ms = 0, last_ms = 0;
  while (answered < count) {
    out.clear();
    // Tops up the window. With window 100, 100 sent and 40 answered, 60 more submits go into this
    // batch.
    while (sent < count && sent - answered < window) {
      char text[64];
      snprintf(text, sizeof text, "%s%08ld", prefix.c_str(), sent);
      AppendPdu(out, kSubmitSm, 0, sequence++, SubmitBody(text));
      ++sent;
    }
    if (!out.empty()) {
      // The clock starts at the first batch sent, so connecting and binding are left out of the
      // figure.
      if (first_ms == 0) first_ms = WallMs();
      if (!WriteAll(fd, out)) break;
    }
    std::vector<uint8_t> replies;
    // Each pass blocks on one read, so the window is refilled only after some data has arrived.
    bool ok = ReadPdus(fd, in, [&](uint32_t command, uint32_t status, uint32_t seq) {
      if (command == (kSubmitSm | kResponseBit)) {
        ++answered;
        if (status != 0) ++errors;
      } else if (command == kEnquireLink) {
        // The enquire_link_resp echoes the request's sequence number.
        AppendPdu(replies, kEnquireLink | kResponseBit, 0, seq, {});
      }
    });
    if (!ok) break;
    if (!replies.empty() && !WriteAll(fd, replies)) break;
  }
  // Taken after the loop, whether it ended by reaching count or by a failed read or write.
  last_ms = WallMs();
  out.clear();
  AppendPdu(out, kUnbind, 0, sequence++, {});
  WriteAll(fd, out);
  close(fd);

  // For example, 10000 responses over 2500 ms give 4 seconds and 4000 submits per second.
  const double seconds = (last_ms - first_ms) / 1000.0;
  printf("submits: %ld\n", sent);
  printf("responses: %ld\n", answered);
  printf("error_responses: %ld\n", errors);
  printf("window: %d\n", window);
  printf("seconds: %.3f\n", seconds);
  printf("submits_per_second: %.0f\n", seconds > 0 ? answered / seconds : 0.0);
  // Exits with 0 only when every submit got a response and none carried an error status.
  return answered == count && errors == 0 ? 0 : 1;
}
