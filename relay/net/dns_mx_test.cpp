// The MX client: the query bytes, the answer parser on crafted answers, and
// lookups against a scripted name server on a loopback UDP port.
#include "relay/net/dns_mx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace relay {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kLoopback = 0x0100007F;

// Appends a dotted name in DNS wire form: each label as a length byte then its bytes, then a zero
// byte. For example, "example.net" becomes 7 "example" 3 "net" 0, which is 13 bytes. An empty name
// gives the lone zero byte.
void Name(Bytes& out, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    // With no further dot, npos is passed as the count, so the rest of the name becomes the last
    // label.
    std::string label = name.substr(start, dot == std::string::npos ? dot : dot - start);
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  out.push_back(0);
}

// One resource record for Answer. The type is the DNS TYPE the tests use: 15 for MX, 5 for CNAME
// and 2 for NS.
struct Record {
  uint16_t type;
  uint16_t preference;  // MX only
  std::string name;     // exchange, CNAME target or NS name
};

// An answer to a query for domain: answers, or (authority) referrals.
Bytes Answer(uint16_t id, uint16_t flags, const std::string& domain,
             const std::vector<Record>& records, bool authority = false) {
  // The count fills either ANCOUNT or NSCOUNT, never both. QDCOUNT is always 1 and ARCOUNT is
  // always 0.
  uint16_t count = static_cast<uint16_t>(records.size());
  // The 12-byte header holds id, flags, QDCOUNT, ANCOUNT, NSCOUNT and ARCOUNT, each big-endian.
  // Only the low byte of a count is written; its high byte is 0.
  Bytes out = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(flags >> 8),
               static_cast<uint8_t>(flags), 0, 1, 0, static_cast<uint8_t>(authority ? 0 : count), 0,
               static_cast<uint8_t>(authority ? count : 0), 0, 0};
  // The question repeats what BuildMxQuery sends (the domain, QTYPE 15, QCLASS 1), so the answer's
  // question section matches the query.
  Name(out, domain);
  out.insert(out.end(), {0, 15, 0, 1});
  for (const Record& r : records) {
    // Each owner name is the pointer 0xC0 0x0C to offset 12, where the question name starts right
    // after the header. It is followed by TYPE, CLASS 1 and a four-byte TTL of 60.
    out.insert(out.end(), {0xC0, 12, 0, static_cast<uint8_t>(r.type), 0, 1, 0, 0, 0, 60});
    Bytes rdata;
    // Only MX rdata starts with the two-byte preference; CNAME and NS rdata hold just the name.
    if (r.type == 15) rdata = {static_cast<uint8_t>(r.preference >> 8), static_cast<uint8_t>(r.preference)};
    Name(rdata, r.name);
    // RDLENGTH is big-endian. For example, an MX with preference 5 and host "a" has 2 + 3 = 5
    // bytes of rdata.
    out.push_back(static_cast<uint8_t>(rdata.size() >> 8));
    out.push_back(static_cast<uint8_t>(rdata.size()));
    out.insert(out.end(), rdata.begin(), rdata.end());
  }
  return out;
}

// The query must equal, byte for byte, a header with id 0xBEEF, flags 0x0100 and one question,
// then the labels, QTYPE 15 and QCLASS 1.
TEST(DnsMx, QueryBytes) {
  Bytes query = BuildMxQuery(0xBEEF, "example.net");
  Bytes expected = {0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  Name(expected, "example.net");
  expected.insert(expected.end(), {0, 15, 0, 1});
  EXPECT_EQ(query, expected);
}

TEST(DnsMx, AnswersParsed) {
  std::vector<Record> twelve;
  // Twelve MX records with preferences 20 down to 9. The parser keeps the first ten in answer
  // order, so index 9 is mx9.x, the tenth record and not the lowest preference.
  for (int n = 0; n < 12; ++n) twelve.push_back({15, static_cast<uint16_t>(20 - n), "mx" + std::to_string(n) + ".x"});
  DnsAnswer answer;
  // 0x8180 sets QR, RD and RA with RCODE 0: a plain successful response.
  Bytes bytes = Answer(1, 0x8180, "x", twelve);
  ASSERT_TRUE(ParseDnsAnswer(bytes.data(), bytes.size(), &answer));
  ASSERT_EQ(answer.mx.size(), kMaxMxRecords);
  EXPECT_EQ(answer.mx[9].host, "mx9.x");

  // Trace of the exchange rule: c (1) is strictly lower than a (5), so they swap, giving c, b, a.
  // Then a (5) is not lower than b (5), so they stay. Equal preferences therefore do not always
  // keep their answer order.
  bytes = Answer(1, 0x8180, "x", {{15, 5, "a"}, {15, 5, "b"}, {15, 1, "c"}});
  ASSERT_TRUE(ParseDnsAnswer(bytes.data(), bytes.size(), &answer));
  SortMxRecords(answer.mx);
  ASSERT_EQ(answer.mx.size(), 3u);
  EXPECT_EQ(answer.mx[0].host + answer.mx[1].host + answer.mx[2].host, "cba");

  // 0x8583 sets QR, AA, RD and RA with RCODE 3, which is an authoritative NXDOMAIN. 0x8183 below
  // is the same without AA, so the flag must stay false. The reused answer also shows the parser
  // clears the earlier true.
  bytes = Answer(1, 0x8583, "x", {});
  ASSERT_TRUE(ParseDnsAnswer(bytes.data(), bytes.size(), &answer));
  EXPECT_TRUE(answer.authoritative_nxdomain);
  bytes = Answer(1, 0x8183, "x", {});
  ASSERT_TRUE(ParseDnsAnswer(bytes.data(), bytes.size(), &answer));
  EXPECT_FALSE(answer.authoritative_nxdomain);

  // A pointer to itself, and a record longer than the datagram.
  bytes = Answer(1, 0x8180, "x", {{15, 1, "a"}});
  // The exchange's length byte and letter become a compression pointer whose offset is its own
  // position, so following it loops. The 64-pointer bound ends the walk and no MX is kept.
  bytes[bytes.size() - 3] = 0xC0;
  bytes[bytes.size() - 2] = static_cast<uint8_t>(bytes.size() - 3);
  ASSERT_TRUE(ParseDnsAnswer(bytes.data(), bytes.size(), &answer));
  EXPECT_TRUE(answer.mx.empty());
  bytes = Answer(1, 0x8180, "x", {{15, 1, "host"}});
  // Without its last two bytes the record runs past the end of the datagram. It is dropped, yet
  // the parse still succeeds.
  bytes.resize(bytes.size() - 2);
  ASSERT_TRUE(ParseDnsAnswer(bytes.data(), bytes.size(), &answer));
  EXPECT_TRUE(answer.mx.empty());
  // Eleven bytes is one short of a header, the one case that returns false.
  EXPECT_FALSE(ParseDnsAnswer(bytes.data(), 11, &answer));
}

// A name server on a loopback port: respond(query domain, id) gives the
// answer datagram (empty: stay silent).
class ScriptedNameServer {
 public:
  // tcp_respond, when given, answers over TCP on the same port number;
  // forge sends this answer first from another port.
  explicit ScriptedNameServer(std::function<Bytes(const std::string&, uint16_t)> respond,
                              std::function<Bytes(const std::string&, uint16_t)> tcp_respond = {},
                              std::function<Bytes(const std::string&, uint16_t)> forge = {})
      : respond_(std::move(respond)), tcp_respond_(std::move(tcp_respond)), forge_(std::move(forge)) {
    // Port 0 lets the system pick a free port. The TCP listener takes the same number, so a lookup
    // that retries over TCP reaches this server.
    socket_ = plat::UdpBind(kLoopback, 0);
    port_ = plat::LocalPort(socket_);
    if (tcp_respond_) listener_ = plat::TcpListen(kLoopback, port_, 2);
    // The thread starts last because Serve reads socket_, listener_ and the callbacks.
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ ends Serve's loop at its next wait. The join comes before the closes so the thread never
  // uses a closed socket.
  ~ScriptedNameServer() {
    stop_ = true;
    thread_.join();
    plat::CloseSocket(socket_);
    if (listener_ != plat::kInvalidSocket) plat::CloseSocket(listener_);
  }
  uint16_t port() const { return port_; }
  // Every query domain received over UDP, in arrival order. It is filled by the server thread; TCP
  // queries are not recorded.
  std::vector<std::string> asked;

 private:
  // Joins the labels that start right after the 12-byte header with dots, stopping at the zero
  // byte or at got. For example, 7 "example" 3 "net" 0 gives "example.net".
  static std::string QueryDomain(const uint8_t* buffer, size_t got) {
    std::string domain;
    for (size_t at = 12; at < got && buffer[at] != 0; at += 1 + buffer[at]) {
      if (!domain.empty()) domain += '.';
      domain.append(reinterpret_cast<const char*>(buffer + at + 1), buffer[at]);
    }
    return domain;
  }
  void ServeTcp() {
    bool timed_out = false;
    // A zero wait is enough because Serve calls this only once the listener is readable.
    plat::Socket s = plat::AcceptTimeout(listener_, 0, &timed_out);
    if (s == plat::kInvalidSocket) return;
    uint8_t buffer[514];
    // One receive is taken as the whole query; got is -1 when nothing became readable in time.
    long got = plat::WaitReadable(s, 2000) == 1 ? plat::Receive(s, buffer, sizeof buffer) : -1;
    // A TCP message starts with a two-byte length, so the DNS header begins at buffer + 2 and the
    // id is bytes 2 and 3.
    if (got > 14) {
      Bytes answer = tcp_respond_(QueryDomain(buffer + 2, static_cast<size_t>(got - 2)),
                                  static_cast<uint16_t>((buffer[2] << 8) | buffer[3]));
      // The answer goes out with its own big-endian length prefix; a 40-byte answer is sent as
      // 0x00 0x28 followed by the 40 bytes.
      Bytes framed = {static_cast<uint8_t>(answer.size() >> 8), static_cast<uint8_t>(answer.size())};
      framed.insert(framed.end(), answer.begin(), answer.end());
      plat::SendAll(s, framed.data(), framed.size());
    }
    plat::CloseSocket(s);
  }
  void Serve() {
    uint8_t buffer[512];
    while (!stop_) {
      // The listener is polled without waiting, then the UDP socket with a short wait, so stop_ is
      // checked after every wait.
      if (listener_ != plat::kInvalidSocket && plat::WaitReadable(listener_, 0) == 1) ServeTcp();
      if (plat::WaitReadable(socket_, 100) != 1) continue;
      uint32_t from = 0;
      uint16_t from_port = 0;
      long got = plat::UdpReceiveFrom(socket_, buffer, sizeof buffer, &from, &from_port);
      // Seventeen bytes is the smallest query: 12 header bytes, a 1-byte root name, then QTYPE and
      // QCLASS.
      if (got < 17) continue;
      std::string domain = QueryDomain(buffer, static_cast<size_t>(got));
      asked.push_back(domain);
      const uint16_t id = static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
      // The forgery is sent first, from a fresh socket on another port. The client sees it before
      // the real answer and has to drop it because of where it came from.
      if (forge_) {
        plat::Socket other = plat::UdpBind(kLoopback, 0);
        Bytes forged = forge_(domain, id);
        plat::UdpSendTo(other, from, from_port, forged.data(), forged.size());
        plat::CloseSocket(other);
      }
      Bytes answer = respond_(domain, id);
      // An empty answer means silence, leaving the client to resend or give up.
      if (!answer.empty()) plat::UdpSendTo(socket_, from, from_port, answer.data(), answer.size());
    }
  }
  std::function<Bytes(const std::string&, uint16_t)> respond_;
  std::function<Bytes(const std::string&, uint16_t)> tcp_respond_;
  std::function<Bytes(const std::string&, uint16_t)> forge_;
  plat::Socket listener_ = plat::kInvalidSocket;
  plat::Socket socket_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The scripted server gives MX records for example.net, a CNAME from alias.net to example.net, an
// authoritative NXDOMAIN for gone.net, and for any other name a referral (flags 0x8100) whose NS
// is this same server. The expected asked list shows alias.net followed to example.net, while
// other.net is asked only once because the referral points back to a server already asked.
TEST(DnsMx, LookupsFollowCnamesAndNotReferralsToTheSameServer) {
  ScriptedNameServer server([](const std::string& domain, uint16_t id) {
    if (domain == "example.net") return Answer(id, 0x8180, domain, {{15, 20, "mx1.example.net"}, {15, 10, "mx2.example.net"}});
    if (domain == "alias.net") return Answer(id, 0x8180, domain, {{5, 0, "example.net"}});
    if (domain == "gone.net") return Answer(id, 0x8583, domain, {});
    return Answer(id, 0x8100, domain, {{2, 0, "127.0.0.1"}}, true);
  });
  std::vector<MxRecord> records;
  ASSERT_EQ(LookupMXRecords("example.net", "127.0.0.1", &records, 20, 10, server.port()), 0);
  ASSERT_EQ(records.size(), 2u);
  // mx2 has preference 10, lower than mx1's 20, so it comes first after sorting.
  EXPECT_EQ(records[0].host, "mx2.example.net");
  ASSERT_EQ(LookupMXRecords("alias.net", "127.0.0.1", &records, 20, 10, server.port()), 0);
  EXPECT_EQ(records[0].host, "mx2.example.net");
  EXPECT_EQ(LookupMXRecords("gone.net", "127.0.0.1", &records, 20, 10, server.port()), -1);
  EXPECT_EQ(LookupMXRecords("other.net", "127.0.0.1", &records, 20, 10, server.port()), 1);
  std::vector<std::string> expected = {"example.net", "alias.net", "example.net", "gone.net", "other.net"};
  EXPECT_EQ(server.asked, expected);
}

TEST(DnsMx, TruncatedAnswersAskAgainOverTcpAndForgeriesAreIgnored) {
  // The UDP answer sets TC (0x8380), so the lookup asks again over TCP. Getting tcp.x shows that
  // neither udp.x nor the forged evil.x, sent from another port, was kept.
  ScriptedNameServer server(
      [](const std::string& domain, uint16_t id) { return Answer(id, 0x8380, domain, {{15, 1, "udp.x"}}); },
      [](const std::string& domain, uint16_t id) { return Answer(id, 0x8180, domain, {{15, 1, "tcp.x"}}); },
      [](const std::string& domain, uint16_t id) { return Answer(id, 0x8180, domain, {{15, 1, "evil.x"}}); });
  std::vector<MxRecord> records;
  ASSERT_EQ(LookupMXRecords("x", "127.0.0.1", &records, 20, 10, server.port()), 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].host, "tcp.x");
}

TEST(DnsMx, SilentServerIsAskedEveryFiveSecondsUntilTheIdleLimit) {
  ScriptedNameServer server([](const std::string&, uint16_t) { return Bytes(); });
  std::vector<MxRecord> records;
  auto start = std::chrono::steady_clock::now();
  // With an idle limit of 6 s, the query goes out at 0 s and again at 5 s, and the lookup gives up
  // once 6 s pass without an answer. That makes exactly two queries and at least 6 s in all.
  EXPECT_EQ(LookupMXRecords("x", "127.0.0.1", &records, 20, 6, server.port()), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_EQ(server.asked.size(), 2u);
}

TEST(DnsMx, NameServersFromResolvConf) {
  std::string path = ::testing::TempDir() + "/mailout_resolv.conf";
  FILE* f = fopen(path.c_str(), "w");
  fputs("# test\nsearch x\nnameserver 127.0.0.1\nnameserver ::1\nnameserver 10.0.0.2 # b\n", f);
  fclose(f);
  EXPECT_EQ(GetNameServerList(path), (std::vector<std::string>{"127.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(GetNameServerList(path + ".missing").size(), 5u);
}

}  // namespace
}  // namespace relay
