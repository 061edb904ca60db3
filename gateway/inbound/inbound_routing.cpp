// Routing received messages to local accounts through [Inbound SMS Routing].
#include "gateway/inbound/inbound_routing.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "common/strings/strings.h"
#include "gateway/core/directories.h"
#include "gateway/inbound/inbound.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/thread.h"

namespace gw {

namespace {

// Matched without regard to case, both with and without a leading "!".
constexpr std::string_view kServiceTypePrefix = "service_type=";

using RoutingLines = std::vector<std::pair<std::string, std::string>>;

// The cached section. Look-ups take a reference-counted snapshot, so a
// reload replaces the copy without ever freeing one a reader still walks.
struct RoutingCache {
  std::mutex snapshot_lock;  // guards `lines` (the pointer, not what it points at)
  std::shared_ptr<const RoutingLines> lines;
  std::mutex reload_lock;    // one reloader at a time
  plat::FileIdentity identity;
  bool have_identity = false;
  // False forces the next look-up to check the ini file, whatever the time.
  std::atomic<bool> checked{false};
  std::atomic<uint32_t> last_check{0};
  // Counts the snapshot replacements, for tests.
  std::atomic<unsigned> reloads{0};
};

RoutingCache& Cache() {
  static RoutingCache cache;
  return cache;
}

// A check is due when none has happened yet or kInboundRoutingCheckMs has passed since the last
// one.
bool CheckDue(const RoutingCache& cache) {
  return !cache.checked.load() || plat::TickCount() - cache.last_check.load() > kInboundRoutingCheckMs;
}

void RefreshCache() {
  RoutingCache& cache = Cache();
  if (!CheckDue(cache)) return;
  std::lock_guard<std::mutex> reload(cache.reload_lock);
  // The test is repeated under reload_lock, so threads that queued up behind a reload don't read
  // the file again.
  if (!CheckDue(cache)) return;  // another thread has just checked
  const std::string& ini = pradlo::SMSIniFilename();
  plat::FileIdentity identity;
  // If the file can't be stat'ed, the old snapshot stays, and the check time is still recorded, so
  // the file is tried again only after the interval.
  if (plat::GetFileIdentity(ini, identity)) {
    bool empty;
    {
      std::lock_guard<std::mutex> guard(cache.snapshot_lock);
      empty = cache.lines == nullptr;
    }
    if (empty || !cache.have_identity || !(identity == cache.identity)) {
      cache.identity = identity;
      cache.have_identity = true;
      auto lines = std::make_shared<const RoutingLines>(
          pradlo::IniGetSection(ini, kInboundRoutingSection));
      std::lock_guard<std::mutex> guard(cache.snapshot_lock);
      // The snapshot is swapped only when the content differs. An empty section is stored as null,
      // which makes FindInboundSMSRoute fall through to false.
      if (cache.lines == nullptr || *cache.lines != *lines) {
        cache.lines = lines->empty() ? nullptr : std::move(lines);
        cache.reloads.fetch_add(1);
      }
    }
  }
  cache.last_check.store(plat::TickCount());
  cache.checked.store(true);
}

std::shared_ptr<const RoutingLines> Snapshot() {
  RoutingCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.snapshot_lock);
  // Returning a copy of the shared_ptr keeps the lines alive for the caller even if a reload
  // replaces them.
  return cache.lines;
}

// The items of one routing line, split at "," without trimming.
std::vector<std::string_view> SplitItems(std::string_view items) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t comma = items.find(',', start);
    if (comma == std::string_view::npos) {
      out.push_back(items.substr(start));
      return out;
    }
    out.push_back(items.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

// Only leading spaces are skipped in each pattern, so "44*, 33*" matches "331", but a pattern with
// trailing spaces must match them too.
bool WildcardListMatch(std::string_view list, std::string_view text) {
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string_view pattern =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    pattern.remove_prefix(common::SkipSpaces(pattern));
    if (WildcardMatch(pattern, text)) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// The prefix test ignores case, so both "~smsin" and "~SMSIN::csv" count.
bool IsInboundDirectoryUser(std::string_view user) {
  return common::StartsWithNoCase(user, kInboundUser);
}

// An account receives only if its name is valid and a RECV.FLG file exists in its users directory.
bool IsReceivingAccount(std::string_view user) {
  if (!pradlo::IsValidAccountName(user)) return false;
  return plat::FileExists(GetUsersDirectory(user) + "RECV.FLG");
}

// The longest matching number pattern wins across all lines, and a tie keeps the earlier line. The
// first line whose service type matches discards the choices made before it, yet later lines still
// compete by length. For example, with alice "44*" and bob "service_type=WAP,4*", "4412" of type
// WAP goes to bob: alice's length 3 is reset, and bob's "4*" beats 0.
std::string ChooseInboundRoute(const RoutingLines& lines, std::string_view recipient,
                               std::string_view service_type) {
  std::string chosen;
  size_t best = 0;
  bool service_type_seen = false;
  for (const auto& [user, value] : lines) {
    bool excluded = false;
    bool has_service_type = false;
    bool service_type_matched = false;
    std::vector<std::string_view> numbers;
    for (std::string_view item : SplitItems(value)) {
      // A "!" item shuts out the whole line when it matches the recipient, or the service type for
      // a "!service_type=" item.
      if (!item.empty() && item[0] == '!') {
        std::string_view rest = item.substr(1);
        if (common::StartsWithNoCase(rest, kServiceTypePrefix)) {
          if (WildcardMatch(rest.substr(kServiceTypePrefix.size()), service_type)) excluded = true;
        } else if (WildcardMatch(rest, recipient)) {
          excluded = true;
        }
      } else if (common::StartsWithNoCase(item, kServiceTypePrefix)) {
        has_service_type = true;
        if (WildcardMatch(item.substr(kServiceTypePrefix.size()), service_type)) {
          service_type_matched = true;
        }
      } else {
        numbers.push_back(item);
      }
    }
    if (excluded) continue;
    if (has_service_type && !service_type_matched) continue;
    if (has_service_type && !service_type_seen) {
      // The first line whose service type matches outranks every line
      // chosen before it by number alone.
      service_type_seen = true;
      chosen.clear();
      best = 0;
    }
    for (std::string_view pattern : numbers) {
      if (pattern.size() > best && WildcardMatch(pattern, recipient)) {
        chosen = user;
        best = pattern.size();
      }
    }
    // A line with only a service type takes the route when no number pattern has chosen an account
    // yet.
    if (has_service_type && numbers.empty() && chosen.empty()) chosen = user;
  }
  return chosen;
}

// Accepts "~SMSIN" (in any case) or a receiving account; otherwise user is left empty and the
// result is false.
bool FindReceiptRoute(std::string_view candidate, std::string& user) {
  user.clear();
  if (common::EqualsNoCase(candidate, kInboundUser) || IsReceivingAccount(candidate)) {
    user = candidate;
    return true;
  }
  return false;
}

bool FindInboundSMSRoute(std::string_view recipient, std::string_view service_type,
                         std::string_view candidate, std::string& user) {
  // A candidate that is itself a receiving account wins over the routing table.
  if (FindReceiptRoute(candidate, user)) return true;
  RefreshCache();
  std::shared_ptr<const RoutingLines> lines = Snapshot();
  // A missing or empty section routes nothing.
  if (lines == nullptr) return false;
  std::string chosen = ChooseInboundRoute(*lines, recipient, service_type);
  // A routing line names an account; a name that could climb out of the
  // users directory is no account.
  if (chosen.empty() ||
      !(common::EqualsNoCase(chosen, kInboundUser) || pradlo::IsValidAccountName(chosen))) {
    return false;
  }
  user = std::move(chosen);
  return true;
}

// The next look-up then re-checks the ini file without waiting for the interval.
void ExpireInboundRoutingCheckForTest() { Cache().checked.store(false); }

unsigned InboundRoutingReloadsForTest() { return Cache().reloads.load(); }

}  // namespace gw
