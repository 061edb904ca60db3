// The MX lookup: query, answer parser, UDP exchange with the TCP retry of a
// truncated answer, CNAMEs and referrals.
#include "relay/net/dns_mx.h"

#include <algorithm>
#include <chrono>

#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"

namespace relay {
namespace {

constexpr char kTag[] = "QueryMXRecord";
constexpr size_t kHeader = 12;
constexpr size_t kMaxDatagram = 2048;
constexpr size_t kMaxTcpAnswer = 65535;
// Bounds the number of compression pointers followed in one name, so a pointer loop ends.
constexpr int kMaxPointers = 64;
// Caps the visited list; past 1000 servers, new names are no longer recorded.
constexpr size_t kMaxVisited = 1000;
constexpr uint32_t kResendMs = 5000;
constexpr uint32_t kFollowSeconds = 120;
// The standard DNS type codes for MX (15) and CNAME (5).
constexpr uint16_t kTypeMx = 15;
constexpr uint16_t kTypeCname = 5;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Reads the name at *pos; *pos moves past it (past the first pointer when
// there is one). False when it runs past the end or loops.
bool ReadName(const uint8_t* data, size_t size, size_t* pos, std::string* name) {
  name->clear();
  size_t at = *pos;
  bool jumped = false;
  int pointers = 0;
  for (;;) {
    if (at >= size) return false;
    uint8_t length = data[at];
    // Any length octet with either top bit set is taken as a compression pointer.
    if ((length & 0xC0) != 0) {
      if (at + 1 >= size || ++pointers > kMaxPointers) return false;
      // Only the first pointer moves *pos: the name in the record ends there, and the jumped-to
      // bytes belong elsewhere.
      if (!jumped) *pos = at + 2;
      jumped = true;
      // The low 14 bits are an offset from the start of the message.
      at = static_cast<size_t>(U16(data + at) & 0x3FFF);
      continue;
    }
    if (length == 0) {
      if (!jumped) *pos = at + 1;
      return true;
    }
    if (at + 1 + length > size) return false;
    // Past kMaxDnsName the name is cut, but the labels are still walked, so *pos ends in the right
    // place.
    if (name->size() < kMaxDnsName) {
      if (!name->empty()) *name += '.';
      name->append(reinterpret_cast<const char*>(data + at + 1), length);
      if (name->size() > kMaxDnsName) name->resize(kMaxDnsName);
    }
    at += 1 + length;
  }
}

bool SkipName(const uint8_t* data, size_t size, size_t* pos) {
  std::string ignored;
  return ReadName(data, size, pos, &ignored);
}

uint16_t NewQueryId() {
  uint16_t id = 0;
  // Falls back to the clock when no random bytes are available, so the id is never left unset.
  if (!plat::RandomBytes(&id, sizeof id)) {
    id = static_cast<uint16_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return id;
}

// The answer over TCP (two length bytes before each message).
bool ExchangeTcp(uint32_t address, uint16_t port, const std::vector<uint8_t>& query,
                 uint32_t timeout_seconds, std::vector<uint8_t>* answer) {
  plat::Socket socket = plat::kInvalidSocket;
  if (common::ConnectToHost(plat::AddressText(address), port, &socket) != 0) return false;
  // TCP DNS messages carry a two-octet big-endian length prefix.
  std::vector<uint8_t> framed = {static_cast<uint8_t>(query.size() >> 8),
                                 static_cast<uint8_t>(query.size() & 0xFF)};
  framed.insert(framed.end(), query.begin(), query.end());
  bool ok = plat::SendAll(socket, framed.data(), framed.size());
  std::vector<uint8_t> held;
  uint8_t block[4096];
  while (ok) {
    // Stops once the prefix and the declared length have arrived. Any bytes after that are
    // ignored.
    if (held.size() >= 2 && held.size() >= 2u + U16(held.data())) break;
    // Gives up when more than 65537 bytes are held or when a read waits past the timeout.
    if (held.size() > kMaxTcpAnswer + 2 ||
        plat::WaitReadable(socket, timeout_seconds * 1000u) != 1) {
      ok = false;
      break;
    }
    long got = plat::Receive(socket, block, sizeof block);
    if (got <= 0) ok = false;
    else held.insert(held.end(), block, block + got);
  }
  plat::CloseSocket(socket);
  if (!ok) return false;
  // Copies exactly the declared length, skipping the two prefix octets.
  answer->assign(held.begin() + 2, held.begin() + 2 + U16(held.data()));
  return true;
}

// One UDP exchange: the answer with the query's id from the server's
// address and port; false when none came within the idle limit.
bool ExchangeUdp(plat::Socket socket, uint32_t address, uint16_t port,
                 const std::vector<uint8_t>& query, uint16_t id, uint32_t timeout_seconds,
                 std::vector<uint8_t>* answer) {
  // Resends every kResendMs until the timeout runs out. With 12 s, sends go out at 0, 5 and 10 s,
  // and at 15 s the loop returns false.
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(timeout_seconds);
  uint8_t buffer[kMaxDatagram];
  while (!common::StopRequested()) {
    if (std::chrono::steady_clock::now() - start > limit) return false;
    if (!plat::UdpSendTo(socket, address, port, query.data(), query.size())) return false;
    const auto sent = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(kResendMs)) {
      // Waits in 500 ms slices so that a stop request is noticed within half a second.
      int readable = plat::WaitReadable(socket, 500);
      if (readable < 0) return false;
      if (common::StopRequested()) return false;
      if (readable == 0) continue;
      uint32_t from = 0;
      uint16_t from_port = 0;
      long got = plat::UdpReceiveFrom(socket, buffer, sizeof buffer, &from, &from_port);
      if (got < 0) return false;
      // Only the server asked may answer.
      if (from != address || from_port != port || got < 2 || U16(buffer) != id) continue;
      answer->assign(buffer, buffer + got);
      return true;
    }
  }
  return false;
}

int QueryMXRecord(std::vector<std::string>& visited, const std::string& domain,
                  const std::string& server, std::vector<MxRecord>* records, int depth,
                  uint32_t timeout_seconds, uint16_t port, bool restart) {
  // restart, used when following a CNAME, skips the visited check because the same server is asked
  // again.
  if (!restart) {
    for (const std::string& asked : visited) {
      // A server already asked in this lookup returns 1, which breaks referral cycles.
      if (common::EqualsNoCase(asked, server)) return 1;
    }
    if (visited.size() < kMaxVisited) visited.push_back(server);
  }
  DebugLogF(kTag, "Querying host %s for MX record of %s", server.c_str(), domain.c_str());
  std::vector<uint32_t> addresses = plat::ResolveIPv4(server);
  if (addresses.empty()) {
    DebugLogF(kTag, "Could not resolve name server IP address for %s", server.c_str());
    return 1;
  }
  plat::Socket socket = plat::UdpBind(0, 0);
  if (socket == plat::kInvalidSocket) return 1;
  const uint16_t id = NewQueryId();
  const std::vector<uint8_t> query = BuildMxQuery(id, domain);
  std::vector<uint8_t> bytes;
  // Only the first resolved address of the server is tried.
  bool answered = ExchangeUdp(socket, addresses[0], port, query, id, timeout_seconds, &bytes);
  plat::CloseSocket(socket);
  DnsAnswer answer;
  if (!answered || !ParseDnsAnswer(bytes.data(), bytes.size(), &answer)) return 1;
  if (answer.truncated) {
    // The whole answer over TCP; the truncated one serves when that fails.
    std::vector<uint8_t> whole;
    DnsAnswer full;
    // The TCP answer replaces the truncated one only when it parses and its id matches the query.
    if (ExchangeTcp(addresses[0], port, query, timeout_seconds, &whole) &&
        ParseDnsAnswer(whole.data(), whole.size(), &full) && full.id == id) {
      answer = std::move(full);
    }
  }
  if (answer.authoritative_nxdomain) {
    DebugLogF(kTag, "DNS lookup for %s MX record failed!", domain.c_str());
    return -1;
  }
  if (!answer.mx.empty()) {
    SortMxRecords(answer.mx);
    for (const MxRecord& record : answer.mx) {
      DebugLogF(kTag, "MX Result for %s:  %s %u", domain.c_str(), record.host.c_str(),
                record.preference);
    }
    *records = std::move(answer.mx);
    return 0;
  }
  // Follows the CNAME on the same server, with depth one lower and kFollowSeconds as the timeout.
  if (!answer.cname.empty() && depth > 0) {
    return QueryMXRecord(visited, answer.cname, server, records, depth - 1, kFollowSeconds, port,
                         true);
  }
  int result = 1;
  // Referrals are tried in order until one returns 0 (records) or -1 (no such domain).
  for (const std::string& next : answer.referrals) {
    if (result != 1) break;
    // Skips empty names and the server just asked, and every referral once depth is spent.
    if (next.empty() || common::EqualsNoCase(next, server) || depth <= 0) continue;
    DebugLogF(kTag, "Referral to name server %s", next.c_str());
    result = QueryMXRecord(visited, domain, next, records, depth - 1, kFollowSeconds, port, false);
  }
  return result;
}

}  // namespace

std::vector<uint8_t> BuildMxQuery(uint16_t id, std::string_view domain) {
  // The header holds the id, flags 0x0100 (recursion desired) and one question, with no other
  // records.
  std::vector<uint8_t> query = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF),
                                0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  // Labels longer than 63 octets are cut to 63, and empty labels are skipped, so "ex..com."
  // encodes like "ex.com".
  domain = domain.substr(0, 1023);
  size_t start = 0;
  while (start < domain.size()) {
    size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    label = label.substr(0, 63);
    if (!label.empty()) {
      query.push_back(static_cast<uint8_t>(label.size()));
      query.insert(query.end(), label.begin(), label.end());
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The root label ends the name, then QTYPE 15 (MX) and QCLASS 1. For "ex.com" this gives 02 e x
  // 03 c o m 00 00 0F 00 01.
  query.insert(query.end(), {0, 0, kTypeMx, 0, 1});
  return query;
}

bool ParseDnsAnswer(const uint8_t* data, size_t size, DnsAnswer* out) {
  *out = DnsAnswer();
  if (data == nullptr || size < kHeader) return false;
  out->id = U16(data);
  const uint16_t flags = U16(data + 2);
  out->truncated = (flags & 0x0200) != 0;
  // All three must hold: a response (0x8000), authoritative (0x0400) and RCODE 3, which is
  // NXDOMAIN.
  out->authoritative_nxdomain = (flags & 0x8403) == 0x8403;
  const uint16_t questions = U16(data + 4);
  const uint16_t answers = U16(data + 6);
  const uint16_t authorities = U16(data + 8);
  size_t pos = kHeader;
  for (uint16_t n = 0; n < questions; ++n) {
    // A malformed question still returns true, with the header fields already filled in.
    if (!SkipName(data, size, &pos) || pos + 4 > size) return true;
    pos += 4;
  }
  // Each record: owner, TYPE, CLASS, TTL, RDLENGTH, RDATA.
  auto walk = [&](uint16_t count, bool answer_section) {
    for (uint16_t n = 0; n < count; ++n) {
      if (!SkipName(data, size, &pos) || pos + 10 > size) return false;
      const uint16_t type = U16(data + pos);
      const size_t rdlength = U16(data + pos + 8);
      // RDLENGTH sits 8 octets into the fixed part (after TYPE, CLASS and TTL), and RDATA follows
      // the 10 octets.
      const size_t rdata = pos + 10;
      if (rdata + rdlength > size) return false;
      // An MX record needs at least the two-octet preference plus one octet of name.
      if (answer_section && type == kTypeMx && out->mx.size() < kMaxMxRecords && rdlength >= 3) {
        MxRecord record;
        record.preference = U16(data + rdata);
        size_t name_at = rdata + 2;
        // The name is read against the whole message, so compression pointers into earlier records
        // resolve.
        if (ReadName(data, size, &name_at, &record.host) && !record.host.empty()) {
          out->mx.push_back(std::move(record));
        }
      } else if (answer_section && type == kTypeCname && out->mx.empty()) {
        size_t name_at = rdata;
        ReadName(data, size, &name_at, &out->cname);
      } else if (!answer_section) {
        std::string name;
        size_t name_at = rdata;
        if (ReadName(data, size, &name_at, &name) && !name.empty()) {
          out->referrals.push_back(std::move(name));
        }
      }
      pos = rdata + rdlength;
    }
    return true;
  };
  if (!walk(answers, true)) return true;
  // Authority records are read only when the answer section is empty.
  if (answers == 0) walk(authorities, false);
  return true;
}

void SortMxRecords(std::vector<MxRecord>& records) {
  // Swaps into ascending preference, lowest first.
  for (size_t i = 0; i < records.size(); ++i) {
    for (size_t j = i + 1; j < records.size(); ++j) {
      if (records[j].preference < records[i].preference) std::swap(records[i], records[j]);
    }
  }
}

std::vector<std::string> GetNameServerList(const std::string& resolv_conf) {
  std::vector<std::string> servers;
  std::string text;
  if (plat::ReadWholeFile(resolv_conf, text)) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t lf = text.find('\n', pos);
      std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
      pos = lf == std::string::npos ? text.size() : lf + 1;
      if (line.rfind("nameserver", 0) != 0) continue;
      size_t start = line.find_first_not_of(" \t", 10);
      // The keyword must be followed by a blank, so a line such as "nameserverX" is skipped.
      if (start == std::string::npos || start == 10) continue;
      // The address ends at a blank, a CR or a '#', and it is kept only when it is a dotted quad.
      size_t end = line.find_first_of(" \t\r#", start);
      std::string address = line.substr(start, end == std::string::npos ? end : end - start);
      if (common::IsDottedQuad(address)) servers.push_back(address);
    }
  }
  if (servers.empty()) {
    // a. to e.root-servers.net
    servers = {"198.41.0.4", "170.247.170.2", "192.33.4.12", "199.7.91.13", "192.203.230.10"};
  }
  return servers;
}

int LookupMXRecords(const std::string& domain, const std::string& server,
                    std::vector<MxRecord>* records, int depth, uint32_t timeout_seconds,
                    uint16_t port) {
  // Records are cleared, and each lookup starts with a fresh visited list.
  records->clear();
  std::vector<std::string> visited;
  return QueryMXRecord(visited, domain, server, records, depth, timeout_seconds, port, false);
}

}  // namespace relay
