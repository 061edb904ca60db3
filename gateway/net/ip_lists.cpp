// Address patterns, pattern lists and the [IPRestrictions] rule.
#include "gateway/net/ip_lists.h"

#include "common/runtime/ip_lists.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/net/sockets.h"

namespace gw {
namespace {

// kEmpty and kNothingReadable are kept apart so that a list holding only unparsable entries counts
// as configured, not as absent.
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
    if (common::IpPatternMatches(pattern, peer)) return ListResult::kMatch;
  }
  return any_readable ? ListResult::kNoMatch : ListResult::kNothingReadable;
}

}  // namespace

bool IsAllowedAddress(std::string_view peer, const std::vector<std::string>& allowed,
                      const std::vector<std::string>& blocked) {
  // The loopback text is tested before anything is parsed, so it is admitted even when a blocked
  // pattern such as "*.*.*.*" would match it.
  if (peer == "127.0.0.1") return true;
  IpPattern address;
  // A peer that does not parse is admitted only when neither list has any entries.
  if (!ParseIpPattern(peer, address)) return allowed.empty() && blocked.empty();
  // The blocked list is tested first, so a peer that matches both lists is refused; kEmpty and
  // kNoMatch fall through to the allowed list.
  switch (MatchList(address, blocked)) {
    case ListResult::kMatch:
    case ListResult::kNothingReadable:
      return false;
    default:
      break;
  }
  ListResult result = MatchList(address, allowed);
  // kNoMatch and kNothingReadable both refuse, so an allowed list of only bad entries admits
  // nobody.
  return result == ListResult::kEmpty || result == ListResult::kMatch;
}

bool IsAllowedAddress(std::string_view peer) {
  return IsAllowedAddress(peer, GetAllowedAddresses(), GetBlockedAddresses());
}

}  // namespace gw
