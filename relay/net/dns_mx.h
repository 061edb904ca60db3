// The relay's own DNS client for mail exchangers: the name servers of the
// host, an MX query over UDP (again over TCP when the answer is
// truncated), CNAME answers and referrals followed, at most ten mail hosts
// sorted by preference. The answer parser is pure, for tests and the fuzzer.
//
// A forged answer must not steer mail: the query id comes from getrandom,
// datagrams from another address or port are ignored, and every offset of
// an answer is checked against the datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr size_t kMaxMxRecords = 10;
inline constexpr size_t kMaxDnsName = 254;
inline constexpr uint16_t kDnsPort = 53;

struct MxRecord {
  uint16_t preference = 0;
  std::string host;
};

// The query: header (id, flags 0x0100, one question), the domain as
// labels, QTYPE 15 (MX), QCLASS 1 (IN).
std::vector<uint8_t> BuildMxQuery(uint16_t id, std::string_view domain);

struct DnsAnswer {
  uint16_t id = 0;
  bool truncated = false;          // TC
  bool authoritative_nxdomain = false;  // QR, AA and RCODE 3
  std::vector<MxRecord> mx;        // the first kMaxMxRecords, in answer order
  std::string cname;               // a CNAME of the answer section (none once an MX is held)
  std::vector<std::string> referrals;  // the names of the authority section
};
// False when the datagram is shorter than a header. A record or name that
// runs past the end ends the walk; names are cut at kMaxDnsName characters,
// at most 64 compression pointers are followed.
bool ParseDnsAnswer(const uint8_t* data, size_t size, DnsAnswer* out);

// Sorts by preference, lowest first, keeping the answer order of equal ones
// after the exchange rule (an earlier one moves behind only a strictly
// lower later one).
void SortMxRecords(std::vector<MxRecord>& records);

// The IPv4 "nameserver" lines of resolv_conf in order; with none, the
// addresses of a. to e.root-servers.net.
std::vector<std::string> GetNameServerList(const std::string& resolv_conf = "/etc/resolv.conf");

// 0 with records (sorted), -1 when the server answered authoritatively that
// the domain does not exist, 1 otherwise (no answer, no MX, an error, or a
// server already asked). depth bounds the CNAMEs and referrals followed;
// the query is sent again every 5 s until no answer came for
// timeout_seconds. port is the servers' port (53 in the program).
int LookupMXRecords(const std::string& domain, const std::string& server,
                    std::vector<MxRecord>* records, int depth, uint32_t timeout_seconds,
                    uint16_t port = kDnsPort);

}  // namespace relay
