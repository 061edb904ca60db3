// Outbound MMS routing. See the header.
#include "relay/routing/outbound_routing.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "common/http/accounting_url.h"
#include "common/strings/placeholders.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/file_identity.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/mms/addresses.h"
#include "relay/net/http_client.h"
#include "relay/routing/numbering.h"
#include "relay/routing/preferred_senders.h"
#include "relay/routing/user_count.h"

namespace relay {
namespace {

constexpr char kTableSection[] = "Outbound MMS Routing";
// The table's INI file is checked at most once in this many seconds.
constexpr int64_t kTableCheckSeconds = 15;
// Only this many leading characters of the sender and the recipient take part in matching.
constexpr size_t kMaxCompared = 249;
// A table value longer than this is cut before it is split into patterns.
constexpr size_t kMaxTableLine = 8191;
// A DefaultOutboundRoute longer than this is cut.
constexpr size_t kMaxDefaultRoute = 49;

// One table line: its INI key is the route, and its value is a comma-separated list of patterns.
struct RouteLine {
  std::string route;
  std::vector<std::string> patterns;
};
using RouteTable = std::vector<RouteLine>;

// The table snapshot: replaced whole on a reload, never changed in place.
struct TableCache {
  std::mutex lock;
  std::shared_ptr<const RouteTable> table;
  plat::FileIdentity identity;
  int64_t last_check = 0;
};
TableCache& Cache() {
  // Allocated and never deleted, so the cache has no destructor that could run at exit while
  // routing threads still use it.
  static TableCache* cache = new TableCache;
  return *cache;
}

std::shared_ptr<const RouteTable> CurrentTable() {
  TableCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  const int64_t now = plat::NowEpochSeconds();
  // A check is due when no table exists yet, after FreeRoutingCaches set last_check to 0, or once
  // more than 15 seconds have passed.
  if (cache.table == nullptr || cache.last_check == 0 || now - cache.last_check > kTableCheckSeconds) {
    cache.last_check = now;
    const std::string& path = pradlo::QuibIniFilename();
    plat::FileIdentity identity;
    // The table is rebuilt only when the file's identity can be read and differs from the loaded
    // one, or when none is loaded; an unreadable file keeps the old table.
    if (plat::GetFileIdentity(path, identity) && (cache.table == nullptr || !(identity == cache.identity))) {
      cache.identity = identity;
      auto table = std::make_shared<RouteTable>();
      for (auto& [key, value] : pradlo::IniGetSection(path, kTableSection)) {
        RouteLine line;
        line.route = key;
        std::string_view patterns = std::string_view(value).substr(0, kMaxTableLine);
        while (true) {
          // Split on commas, spaces trimmed and empty items dropped: " 1555, ,44 " gives 1555 and
          // 44.
          const size_t comma = patterns.find(',');
          std::string_view one = patterns.substr(0, comma);
          while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
          while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
          if (!one.empty()) line.patterns.emplace_back(one);
          if (comma == std::string_view::npos) break;
          patterns.remove_prefix(comma + 1);
        }
        table->push_back(std::move(line));
      }
      // Swapping the pointer leaves snapshots already handed out intact.
      cache.table = std::move(table);
      std::fputs("Reloading Outbound MMS Routing Table\r\n", stderr);
    }
    // If no file was ever read, an empty table keeps callers from seeing null; last_check is
    // already set, so the next try waits its 15 seconds.
    if (cache.table == nullptr) cache.table = std::make_shared<RouteTable>();
  }
  return cache.table;
}

// The relay's escape form: control characters and DEL never reach a URL.
void AddUrlParameter(std::string& url, std::string_view name, std::string_view value) {
  common::AddUrlParameter(url, name, value, common::UrlEscapeForm::kRelay);
}

// at - 6 steps back over the six characters of /TYPE=, because the index given here lies past the
// match: "+1555/TYPE=PLMN" gives "+1555", and an address without the suffix stays whole.
std::string_view CutAtType(std::string_view address) {
  const size_t at = common::FindNoCase(address, "/TYPE=");
  return at == common::kNone ? address : address.substr(0, at - 6);
}

// Remembers only the last lookup; a hit needs every argument and the file version to match.
struct ProfileCache {
  std::mutex lock;
  bool valid = false;
  std::string section, key, def, path, value;
  std::shared_ptr<const void> version;
};
ProfileCache& Profiles() {
  static ProfileCache* cache = new ProfileCache;
  return *cache;
}

// "system-user" always counts, then each configured SystemUsers entry, all compared without regard
// to case.
bool IsSystemUser(std::string_view recipient) {
  if (common::EqualsNoCase(recipient, "system-user")) return true;
  for (const std::string& user : Settings().SystemUsers) {
    if (common::EqualsNoCase(recipient, user)) return true;
  }
  return false;
}

// The routing callback's route, empty when none.
std::string AskRoutingCallback(std::string_view sender, std::string_view recipient,
                               std::string_view vasp_sender, uint64_t size) {
  // With no MMSRoutingURL there is no callback; a failed fetch also gives an empty route, so the
  // caller falls back to other routing.
  const std::string& base = Settings().MMSRoutingURL;
  if (base.empty()) return {};
  std::string url = BuildRoutingUrl(base, sender, recipient, vasp_sender, size);
  std::string answer;
  if (!common::FetchCallbackUrl(
          url, Settings().RoutingKeepAlive ? &KeepAlivePoolOf(KeepAlivePoolKind::kMmsRouting) : nullptr,
          kRoutingTimeoutSeconds, answer)) {
    return {};
  }
  return RouteFromAnswer(answer);
}

// Time of the last scan of the QUIB flags; 0 forces a scan on the next call.
std::atomic<int64_t> g_last_scan{0};
std::atomic<bool> g_sms_push{false};
std::atomic<bool> g_wap_push{false};

// A missing key reads as No.
bool QuibFlag(const char* key) {
  return pradlo::IniValueIsTrue(pradlo::QuibIniGetProfileString("QUIB", key, "No"));
}

// The suffix the operator's routing gives a number that is neither local
// nor a system user: the routing callback's route, else the provider's own
// MMSRouting, else the table and its defaults, each route read through its
// Protocol. Empty when nothing routes it.
std::string RoutedSuffix(std::string_view sender, const std::string& address,
                         std::string_view vasp_sender, std::string_view routing_sender,
                         uint64_t size) {
  // The callback's answer wins; the steps below act only while route stays empty.
  std::string route = AskRoutingCallback(sender, address, vasp_sender, size);
  if (route.empty() && IsVaspAccount(sender)) {
    // The account name after the sender's first five characters; it is joined into a path only
    // when it is not empty and PathLevel leaves it unchanged.
    const std::string account(sender.substr(5));
    if (common::PathLevel(account, true) == account && !account.empty()) {
      std::string own = pradlo::IniGetString(GetVaspConfigDir() + "VASPIN/" + account + "/VASP.INI",
                                             "VASP", "MMSRouting");
      // Any nonempty MMSRouting of the provider sends the number on as PLMN and skips the table.
      if (!own.empty()) return "/TYPE=PLMN";
    }
  }
  if (route.empty()) {
    // The table is asked for the routing sender, else the VASP sender, else the sender.
    std::string_view asking = !routing_sender.empty() ? routing_sender
                              : !vasp_sender.empty()  ? vasp_sender
                                                      : sender;
    // Ties are collected and defaults allowed, so route may be a colon list such as a:b.
    CheckOutboundRouting(asking, address, {}, true, true, route);
  }
  if (!route.empty() && !common::EqualsNoCase(route, "Direct") &&
      !common::EqualsNoCase(route, "WAPPush")) {
    // Only the first route of a colon list decides the Protocol: for a:b, the VASP.INI of
    // VASPOUT/a is read.
    const std::string first = route.substr(0, route.find(':'));
    if (!first.empty() && common::PathLevel(first, true) == first) {
      const std::string protocol = GetCachedProfileString(
          "VASP", "Protocol", "", GetVaspConfigDir() + "VASPOUT/" + first + "/VASP.INI");
      if (common::EqualsNoCase(protocol, "Direct") || common::EqualsNoCase(protocol, "WAPPush") ||
          common::EqualsNoCase(protocol, "BlockMessage") || common::EqualsNoCase(protocol, "SMSPush")) {
        // These protocols replace the route name, and an SMS provider becomes SMS::name; any other
        // protocol leaves the route as it is.
        route = protocol;
      } else if (common::EqualsNoCase(protocol, "SMS")) {
        route = "SMS::" + first;
      }
    }
  }
  if (route.empty()) return {};
  if (common::EqualsNoCase(route, "BlockMessage")) return "/TYPE=DENY";
  if (common::EqualsNoCase(route, "Direct")) return "/TYPE=PLMN";
  if (common::EqualsNoCase(route, "WAPPush")) return "/TYPE=WAPP";
  if (common::EqualsNoCase(route, "SMSPush")) return "/TYPE=SMSP";
  if (common::StartsWithNoCase(route, "SMS::")) return "/TYPE=" + route;
  // Anything else is a VASP route, list and all: a:b whose first provider has no special protocol
  // gives /TYPE=VASP:a:b.
  return "/TYPE=VASP:" + route;
}

}  // namespace

ExternalPushFlags GetExternalPushFlags() {
  const int64_t now = plat::NowEpochSeconds();
  int64_t last = g_last_scan.load();
  // Rescans at most once a minute; compare_exchange lets only one thread win, and the others
  // return the flags as last stored, which are false before the first scan finishes.
  if (last < now - 60 && g_last_scan.compare_exchange_strong(last, now)) {
    std::fputs("Scanning INI...\r\n", stderr);
    g_wap_push = QuibFlag("WAPPushToExternalUsers");
    g_sms_push = QuibFlag("SMSPushToExternalUsers");
  }
  return {g_sms_push.load(), g_wap_push.load()};
}

// Matching favours the longest pattern; route is cleared first and ends up holding the result.
bool CheckOutboundRouting(std::string_view sender, std::string_view recipient,
                          std::string_view preferred_route, bool collect_ties, bool use_defaults,
                          std::string& route) {
  std::shared_ptr<const RouteTable> table = CurrentTable();
  // The recipient is cut to 249 characters before its suffix is removed; e-mail recipients are
  // then reduced to their address spec.
  std::string who(CutAtType(recipient.substr(0, kMaxCompared)));
  const std::string from(CutAtType(sender.substr(0, kMaxCompared)));
  const bool email = who.find('@') != std::string::npos;
  if (email) who = ExtractAddressSpec(who);

  route.clear();
  bool found = false;
  bool sender_has_preferred = false;
  // For a number, a sender with a preferred route starts with that route, and then only table
  // lines whose route FindPreferredSenderRoute accepts for that sender can replace it.
  if (!email && !from.empty() &&
      FindPreferredSenderRoute(PreferredSenderTable(), from, {}, &route)) {
    found = true;
    sender_has_preferred = true;
  }

  size_t best = 0;
  for (const RouteLine& line : *table) {
    for (const std::string& pattern : line.patterns) {
      const bool email_pattern = pattern.find('@') != std::string::npos;
      // Address patterns and number patterns never cross: an '@' on one side needs an '@' on the
      // other.
      if (email != email_pattern) continue;
      if (email) {
        DebugLogF("CheckOutboundRouting", "Comparing %s with pattern %s",
                  common::PrintableText(who).c_str(), common::PrintableText(pattern).c_str());
      }
      if (!CheckPatternMatch(pattern, who)) continue;
      if (sender_has_preferred &&
          !FindPreferredSenderRoute(PreferredSenderTable(), from, line.route, nullptr)) {
        continue;
      }
      // A longer pattern replaces the route; best starts at 0, so the first match always does.
      if (pattern.size() > best) {
        best = pattern.size();
        route = line.route;
        found = true;
      } else if (pattern.size() == best) {
        if (!preferred_route.empty() && common::EqualsNoCase(line.route, preferred_route)) {
          route = line.route;
        } else if (collect_ties) {
          route += ':';
          route += line.route;
        }
      }
    }
  }

  // Defaults apply only to numbers that nothing matched: DefaultOutboundRoute cut to 49
  // characters, else SMSPush, else WAPPush, as the QUIB flags allow.
  if (!found && !email && use_defaults) {
    const RelaySettings& s = Settings();
    if (!s.DefaultOutboundRoute.empty()) {
      route = s.DefaultOutboundRoute.substr(0, kMaxDefaultRoute);
      found = true;
    } else if (GetExternalPushFlags().sms) {
      route = "SMSPush";
      found = true;
    } else if (GetExternalPushFlags().wap) {
      route = "WAPPush";
      found = true;
    }
  }
  // A route other than the preferred one returns false, yet route still holds it.
  if (found && !preferred_route.empty() && !common::EqualsNoCase(route, preferred_route)) {
    return false;
  }
  return found;
}

std::string GetCachedProfileString(std::string_view section, std::string_view key,
                                   std::string_view def, const std::string& path) {
  ProfileCache& cache = Profiles();
  // Within a request's ConfigReadScope this looks at no file.
  std::shared_ptr<const void> version = pradlo::IniFileVersion(path);
  std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.valid && cache.section == section && cache.key == key && cache.def == def &&
      cache.path == path && cache.version == version) {
    return cache.value;
  }
  // On a miss, the single entry is overwritten with this lookup.
  cache.value = pradlo::IniGetString(path, section, key, def);
  cache.section = section;
  cache.key = key;
  cache.def = def;
  cache.path = path;
  cache.version = std::move(version);
  cache.valid = true;
  return cache.value;
}

quibdll::Lookup FindLocalUserByAddress(std::string_view address) {
  const RelaySettings& s = Settings();
  // A forced callback or disabled direct delivery means no address is local.
  if (s.ForceRoutingCallback || s.DisableMMSDirectDelivery) return quibdll::Lookup::kNotFound;
  const std::string_view number = CutAtType(address);
  // An address that is not a valid user key is never looked up.
  if (!quibdll::IsValidMmsUserKey(number)) return quibdll::Lookup::kNotFound;
  const quibdll::Lookup users = MmsUsersPresent();
  // Any answer other than found, including a store failure, is returned as is, so callers can tell
  // a failure from an absent user.
  if (users != quibdll::Lookup::kFound) return users;
  quibdll::MmsUserRecord record;
  return quibdll::QuibLookUpUser(number, record);
}

std::string BuildRoutingUrl(std::string_view url, std::string_view sender,
                            std::string_view recipient, std::string_view vasp_sender,
                            uint64_t size) {
  auto value = [](std::string_view text) { return CutAtType(text).substr(0, kMaxRoutedAddress); };
  std::string out = common::StartCallbackUrl(url) + "Type=MMSRouteCheck";
  // A VASP sender puts its VASP sender in From and its account in VASPIN; other senders send From,
  // To and VaspSender. Each value loses its /TYPE= suffix and is cut to kMaxRoutedAddress.
  if (IsVaspAccount(sender)) {
    AddUrlParameter(out, "From", value(vasp_sender));
    AddUrlParameter(out, "VASPIN", value(sender.substr(5)));
    AddUrlParameter(out, "To", value(recipient));
  } else {
    AddUrlParameter(out, "From", value(sender));
    AddUrlParameter(out, "To", value(recipient));
    AddUrlParameter(out, "VaspSender", value(vasp_sender));
  }
  // Size is added only when it is nonzero.
  if (size != 0) out += "&Size=" + std::to_string(size);
  // The whole URL is capped at 32767 characters.
  if (out.size() > 32767) out.resize(32767);
  return out;
}

std::string RouteFromAnswer(std::string_view answer) {
  size_t at = common::FindNoCase(answer, "Route=");
  if (at == common::kNone) return {};
  while (at < answer.size() && (answer[at] == ' ' || answer[at] == '\t')) ++at;
  std::string route;
  while (at < answer.size() && route.size() < kMaxRouteText) {
    const unsigned char c = static_cast<unsigned char>(answer[at++]);
    if (c <= ' ' || c == '<' || c == '>') break;
    route += static_cast<char>(c);
  }
  return route;
}

// Returns false only when the store failed and the number might be local; otherwise returns true,
// with recipient rewritten to carry its routing suffix or left as it was.
bool MMSRoutingCallback(std::string_view sender, std::string& recipient,
                        std::string_view vasp_sender, std::string_view routing_sender,
                        uint64_t size) {
  constexpr char kTag[] = "MMSRoutingCallback";
  DebugLog(kTag, common::PrintableText(recipient).c_str());
  // E-mail addresses are not routed here and stay as written.
  if (recipient.find('@') != std::string::npos) {
    DebugLogF(kTag, "E-mail address %s", common::PrintableText(recipient).c_str());
    return true;
  }
  // A suffix the sender wrote itself ("/TYPE=VASP:<route>", "/TYPE=WAPP")
  // is kept, but only where the operator's routing does not refuse the
  // number: a blocked number stays blocked whatever the sender chose.
  const size_t type = common::FindNoCase(recipient, "/TYPE=");
  // A /TYPE=PLMN suffix counts as not chosen, so that recipient is routed again.
  const bool chosen =
      type != common::kNone && !common::EqualsNoCase(recipient.substr(type - 6), "/TYPE=PLMN");
  if (chosen) {
    DebugLogF(kTag, "recipient includes explicit routing %s", common::PrintableText(recipient).c_str());
  }
  const std::string address(CutAtType(recipient));
  auto become = [&](std::string_view suffix) {
    recipient = address + std::string(suffix);
    DebugLog(kTag, common::PrintableText(recipient).c_str());
  };
  const quibdll::Lookup local = FindLocalUserByAddress(address);
  // A local user, or one with an IP notify URL, goes out directly as PLMN unless the sender chose
  // a suffix.
  if (local == quibdll::Lookup::kFound || pradlo::GetIpNotifyUrl(address, nullptr)) {
    if (!chosen) become("/TYPE=PLMN");
    return true;
  }
  // System users keep the recipient unchanged.
  if (IsSystemUser(recipient)) return true;
  // A user the store cannot answer for may be local: sending the message
  // by the table or the default route would take it from its user, and
  // refusing it would refuse a user.
  auto not_routed = [&]() {
    DebugLogF(kTag, "MMS user store failure looking up %s; not routed",
              common::PrintableText(address).c_str());
    return false;
  };
  const bool store_failed = local == quibdll::Lookup::kFailed;
  if (store_failed && !chosen) return not_routed();
  // Looked up even when the sender chose a suffix, because a chosen suffix survives only if this
  // one is not DENY.
  const std::string suffix = RoutedSuffix(sender, address, vasp_sender, routing_sender, size);
  if (chosen) {
    if (!common::EqualsNoCase(suffix, "/TYPE=DENY")) return true;
    // A blocked number whose store lookup failed is still not routed.
    if (store_failed) return not_routed();
    DebugLogF(kTag, "%s is blocked: the sender's own routing is not kept",
              common::PrintableText(address).c_str());
  }
  // Reached with an empty suffix only when nothing was chosen; the recipient then stays as it
  // came.
  if (suffix.empty()) {
    DebugLog(kTag, common::PrintableText(recipient).c_str());
  } else {
    become(suffix);
  }
  return true;
}

// Rewrites each recipient line in place; a false from MMSRoutingCallback returns at once, and
// lines before it stay rewritten.
bool RouteRecipientLines(std::string_view sender, std::vector<std::string>& lines,
                         std::string_view vasp_sender, std::string_view routing_sender,
                         uint64_t size) {
  const AddressSettings numbering = NumberingSettings();
  for (std::string& line : lines) {
    if (line.empty()) continue;
    size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    std::string_view rest = std::string_view(line).substr(at);
    // D-TO and D-CC lines are left alone; the TO, CC and BCC prefixes and their spaces stay in the
    // line while the address after them is routed.
    if (common::StartsWithNoCase(rest, "D-TO:") || common::StartsWithNoCase(rest, "D-CC:")) continue;
    if (common::StartsWithNoCase(rest, "TO:") || common::StartsWithNoCase(rest, "CC:")) {
      at += 3;
    } else if (common::StartsWithNoCase(rest, "BCC:")) {
      at += 4;
    }
    while (at < line.size() && line[at] == ' ') ++at;
    const std::string_view original = std::string_view(line).substr(at);
    // Too long to route: left whole, so the engine refuses it rather than
    // delivering a cut address.
    if (original.size() > kMaxRoutedAddress) continue;
    std::string address(original);
    // Normalized relative to the sender's number; an address that turns out to be e-mail is left
    // unchanged.
    NormalizePhoneNumber(sender, address, numbering);
    if (address.find('@') != std::string::npos) continue;
    ApplyLocalPrefixRules(address, numbering);
    if (!MMSRoutingCallback(sender, address, vasp_sender, routing_sender, size)) return false;
    // A number still without a suffix goes out as PLMN.
    if (common::FindNoCase(address, "/TYPE=") == common::kNone) address += "/TYPE=PLMN";
    // Compared without regard to case, so a change of case alone is not written; the prefix before
    // at is kept, so " TO: 0555" keeps " TO: ".
    if (!common::EqualsNoCase(address, original)) line = line.substr(0, at) + address;
  }
  return true;
}

// After this, the next table, push-flag and profile lookups all read their files again.
void FreeRoutingCaches() {
  {
    std::lock_guard<std::mutex> hold(Cache().lock);
    Cache().table.reset();
    Cache().last_check = 0;
  }
  g_last_scan = 0;
  std::lock_guard<std::mutex> hold(Profiles().lock);
  Profiles().valid = false;
}

}  // namespace relay
