// Address patterns, pattern lists and the [IPRestrictions] rule.
#include "gateway/net/ip_lists.h"

#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/net/sockets.h"

namespace gw {
namespace {

constexpr size_t kMaxListLength = 499;

bool Matches(const IpPattern& pattern, const IpPattern& address) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != -1 && pattern[i] != address[i]) return false;
  }
  return true;
}

enum class ListResult { kEmpty, kMatch, kNoMatch, kNothingReadable };

// Tests peer against each entry in order. kNothingReadable when entries
// exist but none parses.
ListResult MatchList(const IpPattern& peer, const std::vector<std::string>& entries) {
  if (entries.empty()) return ListResult::kEmpty;
  bool any_readable = false;
  for (const std::string& entry : entries) {
    IpPattern pattern;
    if (!ParseIpPattern(entry, pattern)) {
      DebugLogF("IsAllowedAddress", "Invalid address pattern %s", entry.c_str());
      continue;
    }
    any_readable = true;
    if (Matches(pattern, peer)) return ListResult::kMatch;
  }
  return any_readable ? ListResult::kNoMatch : ListResult::kNothingReadable;
}

}  // namespace

bool IpAddressMatches(std::string_view pattern, std::string_view address) {
  IpPattern p;
  IpPattern a;
  return ParseIpPattern(pattern, p) && ParseIpPattern(address, a) && Matches(p, a);
}

bool IsAddressAllowed(std::string_view address, std::string_view list) {
  std::string_view text = list.substr(0, kMaxListLength);
  bool any_entry = false;
  std::string entry;
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ',';
    if (c == ' ') continue;
    if (c != ',' && c != ';') {
      entry += c;
      continue;
    }
    if (entry.empty()) continue;
    any_entry = true;
    if (IpAddressMatches(entry, address)) return true;
    entry.clear();
  }
  return !any_entry;
}

bool IsAllowedAddress(std::string_view peer, const std::vector<std::string>& allowed,
                      const std::vector<std::string>& blocked) {
  if (peer == "127.0.0.1") return true;
  IpPattern address;
  if (!ParseIpPattern(peer, address)) return allowed.empty() && blocked.empty();
  switch (MatchList(address, blocked)) {
    case ListResult::kMatch:
    case ListResult::kNothingReadable:
      return false;
    default:
      break;
  }
  ListResult result = MatchList(address, allowed);
  return result == ListResult::kEmpty || result == ListResult::kMatch;
}

bool IsAllowedAddress(std::string_view peer) {
  return IsAllowedAddress(peer, GetAllowedAddresses(), GetBlockedAddresses());
}

}  // namespace gw
