// Route choice over the route table, the preferred senders and the
// connections' own routing keys. Each decision reads ORVIK.INI once, as a
// snapshot, and takes all its keys from that.
#include "gateway/routing/route_choice.h"

#include <cstdio>

#include "common/strings/strings.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/message/connection_status.h"
#include "gateway/routing/wildcard_match.h"
#include "libs/pradlo/ini_snapshot.h"

namespace gw {
namespace {

using common::EqualsNoCase;
using common::StartsWithNoCase;

// A route pattern beginning with this mark, compared without case, is matched against the service
// type instead of the recipient; its 14 characters are cut off before the wildcard match.
constexpr std::string_view kServiceTypeMark = "=service_type=";
// Rule 1 of IsRouteForConnection answers on its own for a connection whose name begins with this.
constexpr std::string_view kSdkLinkPrefix = "SDKLink - ";
// Upper bound on the AllowedUser<n> scan; the list normally ends sooner, at the first empty key.
constexpr uint32_t kMaxNumberedKeys = 10000;

// Drops a leading "Modem - " (8 characters, matched without case), so "Modem - COM3" and "COM3"
// reduce to the same text for SameConnection.
std::string_view WithoutModemPrefix(std::string_view name) {
  if (StartsWithNoCase(name, "Modem - ")) name.remove_prefix(8);
  return name;
}

// The keys of one connection's section in one snapshot of ORVIK.INI.
class ConnectionKeys {
 public:
  // Keeps a reference to the snapshot, so a ConnectionKeys must not outlive the IniSnapshot it was
  // built from.
  ConnectionKeys(const pradlo::IniSnapshot& ini, std::string_view connection)
      : ini_(ini), section_(FormatLinkName(connection)) {}
  std::string Get(std::string_view key) const { return ini_.GetString(section_, key); }
  bool IsTrue(std::string_view key) const {
    const std::string* value = ini_.Find(section_, key);
    return value != nullptr && common::IsTrueValue(*value);
  }

 private:
  const pradlo::IniSnapshot& ini_;
  std::string section_;
};

// The first empty value ends the numbered list, so with AllowedUser1 and AllowedUser3 set,
// AllowedUser3 is never read. Names match without case ("Bob" admits "bob"), and a "localsystem"
// entry also admits e.g. "localsystem-quib".
bool AllowsUser(const ConnectionKeys& keys, std::string_view user) {
  if (!keys.IsTrue("AllowedUserOnly")) return true;
  char key[32];
  for (uint32_t n = 1; n <= kMaxNumberedKeys; ++n) {
    std::snprintf(key, sizeof key, "AllowedUser%u", n);
    std::string allowed = keys.Get(key);
    if (allowed.empty()) break;
    if (EqualsNoCase(allowed, user)) return true;
    if (EqualsNoCase(allowed, "localsystem") && StartsWithNoCase(user, "localsystem-")) {
      return true;
    }
  }
  return false;
}

// Compared without case, so "binary" works; an empty or any other value admits both kinds.
bool AllowsMessageType(const ConnectionKeys& keys, bool binary) {
  std::string only = keys.Get("BinaryOrTextOnly");
  if (EqualsNoCase(only, "Binary")) return binary;
  if (EqualsNoCase(only, "Text")) return !binary;
  return true;
}

bool IsServiceTypeEntry(const RouteEntryParts& e) {
  return !e.blocked && StartsWithNoCase(e.pattern, kServiceTypeMark);
}

// Any pattern beginning with '=' is left out of recipient matching, whether or not it carries the
// service-type mark.
bool IsPlainEntry(const RouteEntryParts& e) { return !e.blocked && !e.pattern.starts_with('='); }

// A recipient belongs to the SDK link when it is a key of [SDKLink] with a non-empty value; an
// empty recipient never does.
bool IsSdkLinkRecipient(const pradlo::IniSnapshot& ini, std::string_view recipient) {
  if (recipient.empty()) return false;
  const std::string* server = ini.Find("SDKLink", recipient);
  return server != nullptr && !server->empty();
}

// The owner of the strongest service-type entry that matches, ties to
// connection; false when none matches.
bool BestServiceTypeOwner(std::string_view connection, std::string_view service_type,
                          std::string_view& owner) {
  // Strength is the length of the whole pattern, mark included: for service type WAP,
  // "=service_type=WAP*" (18) beats "=service_type=*" (15).
  size_t best = 0;
  bool found = false;
  for (const std::string& text : GetRouteTable()) {
    RouteEntryParts e;
    if (!SplitRouteEntry(text, e) || !IsServiceTypeEntry(e)) continue;
    if (!WildcardMatch(e.pattern.substr(kServiceTypeMark.size()), service_type)) continue;
    size_t strength = e.pattern.size();
    // On equal strength an entry of connection replaces the current owner, so it wins its own tie;
    // between two other connections the earlier table entry stays.
    if (!found || strength > best ||
        (strength == best && SameConnection(e.connection, connection))) {
      best = strength;
      owner = e.connection;
      found = true;
    }
  }
  return found;
}

struct Candidate {
  size_t strength = 0;
  std::string_view connection;
  bool found = false;
};

// An equal-strength entry replaces the best only when it belongs to the asking connection and the
// best does not, so ties go to the asker and otherwise to the earlier table entry.
void Consider(Candidate& best, const RouteEntryParts& e, std::string_view connection) {
  size_t strength = e.pattern.size();
  if (!best.found || strength > best.strength ||
      (strength == best.strength && SameConnection(e.connection, connection) &&
       !SameConnection(best.connection, connection))) {
    best.strength = strength;
    best.connection = e.connection;
    best.found = true;
  }
}

}  // namespace

bool SameConnection(std::string_view a, std::string_view b) {
  return EqualsNoCase(WithoutModemPrefix(a), WithoutModemPrefix(b));
}

// Splits at the first comma, so the connection part may contain commas: "!447*,SMPP - a:1" gives
// blocked, "447*", "SMPP - a:1". The views point into entry, which must outlive out; out is reset
// first, so a failed split leaves defaults.
bool SplitRouteEntry(std::string_view entry, RouteEntryParts& out) {
  out = RouteEntryParts();
  if (entry.starts_with('!')) {
    out.blocked = true;
    entry.remove_prefix(1);
  }
  size_t comma = entry.find(',');
  if (comma == std::string_view::npos) return false;
  out.pattern = entry.substr(0, comma);
  out.connection = entry.substr(comma + 1);
  return true;
}

bool IsRouteForConnection(std::string_view user, std::string_view sender,
                          std::string_view recipient, bool binary,
                          std::string_view service_type, std::string_view c,
                          bool* none_takes_it) {
  // Cleared first so every early return leaves it false; only step 6 sets it.
  if (none_takes_it != nullptr) *none_takes_it = false;
  // One look at ORVIK.INI for the whole decision: the same values as reading
  // each key as it is needed, without a stat of the file for every key.
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  const ConnectionKeys own_keys(ini, c);

  // 1. The SDK link's virtual connection serves its listed recipients only,
  // also when it runs only for inbound routing.
  bool sdk_recipient = IsSdkLinkRecipient(ini, recipient);
  // The SDK link's answer rests on this one test; none of the later rules apply to it.
  if (StartsWithNoCase(c, kSdkLinkPrefix)) return sdk_recipient;
  if (Settings().SDKLinkEnabled && sdk_recipient) return false;

  // 2. Type and user.
  if (!AllowsMessageType(own_keys, binary) || !AllowsUser(own_keys, user)) return false;

  // 3. Service-type routes.
  bool best_typed = IsBestServiceTypeRoute(c, service_type);
  // When another connection holds the strongest matching service-type route, the asker refuses
  // before any number route is looked at; when no service-type route matches, both calls are false
  // and the decision goes on.
  if (!best_typed && HasOtherServiceTypeRoute(c, service_type)) return false;

  // An entry counts only when it is a plain pattern matching the recipient, its connection does
  // not block the message, and another connection admits the user and type (the asker's were
  // checked in step 2). Once the asker holds the strongest service-type route, another
  // connection's entry counts only if that connection holds one too.
  auto acceptable = [&](const RouteEntryParts& e) {
    if (!IsPlainEntry(e) || !WildcardMatch(e.pattern, recipient)) return false;
    if (CheckBlockedRoute(e.connection, recipient, service_type)) return false;
    bool own = SameConnection(e.connection, c);
    if (!own) {
      ConnectionKeys keys(ini, e.connection);
      if (!AllowsUser(keys, user) || !AllowsMessageType(keys, binary)) return false;
    }
    return !best_typed || own || IsBestServiceTypeRoute(e.connection, service_type);
  };

  // 4. Preferred senders.
  if (!sender.empty()) {
    // The asker is preferred for this sender, so the contest runs only among entries of
    // connections on which the sender is preferred.
    if (IsPreferredSenderRoute(sender, c)) {
      Candidate best;
      for (const std::string& text : GetRouteTable()) {
        RouteEntryParts e;
        if (!SplitRouteEntry(text, e) || !IsPreferredSenderRoute(sender, e.connection)) continue;
        if (acceptable(e)) Consider(best, e, c);
      }
      // E.g. sender preferred on A ("44*") and B ("4477*"), recipient 447700: B's 5-character
      // pattern beats A's 3, so only B answers yes.
      if (best.found) return SameConnection(best.connection, c);
      // No preferred route fits: the sender's connection takes it, unless
      // its own routes keep this recipient away from it.
      return !CheckBlockedRoute(c, recipient, service_type);
    }
    // The asker is not preferred for the sender: it refuses when some preferred connection for the
    // sender would take the message by the rule above.
    for (const std::string& pair : GetPreferredSenders()) {
      size_t comma = pair.find(',');
      if (comma == std::string::npos) continue;
      std::string_view other = std::string_view(pair).substr(comma + 1);
      if (!EqualsNoCase(std::string_view(pair).substr(0, comma), sender)) continue;
      if (SameConnection(other, c)) continue;
      // A preferred connection whose own routes block the recipient will
      // not take it (see above), so it does not keep it from the others.
      if (CheckBlockedRoute(other, recipient, service_type)) continue;
      // When the asker holds the strongest service-type route, a preferred connection without one
      // cannot take the message from it.
      if (!best_typed || IsBestServiceTypeRoute(other, service_type)) return false;
    }
  }

  // 5. The longest matching route.
  Candidate best;
  for (const std::string& text : GetRouteTable()) {
    RouteEntryParts e;
    if (SplitRouteEntry(text, e) && acceptable(e)) Consider(best, e, c);
  }
  if (best.found) return SameConnection(best.connection, c);

  // 6. A connection without RoutePrefOnly is a default route.
  if (!own_keys.IsTrue("RoutePrefOnly")) return !CheckBlockedRoute(c, recipient, service_type);
  // Reached only for a connection with RoutePrefOnly and no fitting route; the scan asks whether
  // any configured connection would serve as a default route, and if none would, the flag stays
  // true.
  if (none_takes_it != nullptr) {
    *none_takes_it = true;
    for (const ConfiguredConnection& d : GetConfiguredConnections()) {
      if (best_typed && !SameConnection(d.name, c) &&
          !IsBestServiceTypeRoute(d.name, service_type)) {
        continue;
      }
      if (!ConnectionKeys(ini, d.name).IsTrue("RoutePrefOnly") &&
          !CheckBlockedRoute(d.name, recipient, service_type)) {
        *none_takes_it = false;
        break;
      }
    }
  }
  return false;
}

bool IsAllowedUser(std::string_view user, std::string_view connection) {
  return AllowsUser(ConnectionKeys(pradlo::SMSIniGetSnapshot(), connection), user);
}

bool IsMessageTypeAllowed(std::string_view connection, bool binary) {
  return AllowsMessageType(ConnectionKeys(pradlo::SMSIniGetSnapshot(), connection), binary);
}

// The sender compares without case, the connection by SameConnection.
bool IsPreferredSenderRoute(std::string_view sender, std::string_view connection) {
  for (const std::string& pair : GetPreferredSenders()) {
    size_t comma = pair.find(',');
    if (comma == std::string::npos) continue;
    std::string_view view(pair);
    if (EqualsNoCase(view.substr(0, comma), sender) &&
        SameConnection(view.substr(comma + 1), connection)) {
      return true;
    }
  }
  return false;
}

// E.g. "=service_type=WAP" with service type "wap" matches, "44*" with recipient 4412 matches,
// "=other" matches nothing.
bool MatchServiceTypePrefix(std::string_view pattern, std::string_view recipient,
                            std::string_view service_type) {
  if (!pattern.starts_with('=')) return WildcardMatch(pattern, recipient);
  if (!StartsWithNoCase(pattern, kServiceTypeMark)) return false;
  return WildcardMatch(pattern.substr(kServiceTypeMark.size()), service_type);
}

// A matching blocked entry decides at once. Plain entries play no part; unblocked service-type
// entries block when there are some and none matches, so a connection whose only one is
// "=service_type=WAP" blocks service type OTHER and also an empty one.
bool CheckBlockedRoute(std::string_view connection, std::string_view recipient,
                       std::string_view service_type) {
  bool typed = false;
  bool matched = false;
  for (const std::string& text : GetRouteTable()) {
    RouteEntryParts e;
    if (!SplitRouteEntry(text, e) || !SameConnection(e.connection, connection)) continue;
    if (e.blocked) {
      if (MatchServiceTypePrefix(e.pattern, recipient, service_type)) {
        if (Settings().Debug2) {
          std::string r(recipient), st(service_type), c(connection);
          DebugLogF("CheckBlockedRoute", "%s%s%s is blocked for route %s: %s", r.c_str(),
                    st.empty() ? "" : "/", st.c_str(), c.c_str(), text.c_str());
        }
        return true;
      }
    } else if (IsServiceTypeEntry(e)) {
      typed = true;
      if (MatchServiceTypePrefix(e.pattern, recipient, service_type)) matched = true;
    }
  }
  if (typed && !matched) {
    if (Settings().Debug2) {
      std::string st(service_type), c(connection);
      DebugLogF("CheckBlockedRoute", "%s does not match service type for route %s", st.c_str(),
                c.c_str());
    }
    return true;
  }
  return false;
}

// Both pass connection as the tie winner, so a connection tying for the strongest entry counts as
// best; with no matching entry both are false.
bool IsBestServiceTypeRoute(std::string_view connection, std::string_view service_type) {
  std::string_view owner;
  return BestServiceTypeOwner(connection, service_type, owner) && SameConnection(owner, connection);
}

bool HasOtherServiceTypeRoute(std::string_view connection, std::string_view service_type) {
  std::string_view owner;
  return BestServiceTypeOwner(connection, service_type, owner) &&
         !SameConnection(owner, connection);
}

// A connection is a primary when it is named primary (by SameConnection) or, having no
// BackupForRoute, has RouteName equal to primary. One primary not in error keeps the backup idle;
// with no primary at all the answer is false.
bool IsBackupRouteActive(std::string_view primary) {
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  bool found = false;
  for (const ConfiguredConnection& c : GetConfiguredConnections()) {
    bool is_primary = SameConnection(c.name, primary);
    ConnectionKeys keys(ini, c.name);
    if (!is_primary && keys.Get("BackupForRoute").empty()) {
      std::string route = keys.Get("RouteName");
      is_primary = !route.empty() && EqualsNoCase(route, primary);
    }
    if (!is_primary) continue;
    found = true;
    if (ReadRouteErrorState(c.name)) return false;
  }
  return found;
}

bool IsConnectionDefined(std::string_view name) {
  for (const ConfiguredConnection& c : GetConfiguredConnections()) {
    if (SameConnection(c.name, name)) return true;
  }
  return false;
}

// Checked in order: empty, one of own_names (exact match without case, no "Modem - " stripping), a
// known route, else Unknown.
SmscRouteMatch CheckSmscRoute(std::string_view smsc_route,
                              std::initializer_list<std::string_view> own_names) {
  if (smsc_route.empty()) return SmscRouteMatch::None;
  for (std::string_view own : own_names) {
    if (!own.empty() && EqualsNoCase(own, smsc_route)) return SmscRouteMatch::Ours;
  }
  return IsKnownSmscRoute(smsc_route) ? SmscRouteMatch::Other : SmscRouteMatch::Unknown;
}

// Names compare by EqualsNoCase, not SameConnection; one snapshot serves every RouteName read of
// the loop.
bool IsKnownSmscRoute(std::string_view name) {
  if (name.empty()) return false;
  if (StartsWithNoCase(name, kSdkLinkPrefix)) return true;
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  for (const ConfiguredConnection& c : GetConfiguredConnections()) {
    if (EqualsNoCase(c.name, name)) return true;
    std::string route = ConnectionKeys(ini, c.name).Get("RouteName");
    if (!route.empty() && EqualsNoCase(route, name)) return true;
  }
  return false;
}

// The route is the text between "RT_-_" and the last "_-_": "RT_-_SMPP - host-2775_-_" gives "SMPP
// - host-2775", which equals MakeSafeFileName("SMPP - host:2775"), so that connection owns the
// queue.
bool IsOtherRouteQueue(std::string_view dir, std::string_view route_name,
                       std::string_view connection, std::string_view primary_name,
                       std::string_view primary_route) {
  constexpr std::string_view kPrefix = "RT_-_";
  constexpr std::string_view kSuffix = "_-_";
  if (!Settings().UseRouteQueues || !dir.starts_with(kPrefix)) return false;
  std::string_view rest = dir.substr(kPrefix.size());
  size_t end = rest.rfind(kSuffix);
  // An empty route ("RT_-__-_") or no closing "_-_" is not a route queue.
  if (end == std::string_view::npos || end == 0) return false;
  std::string_view route = rest.substr(0, end);
  for (std::string_view own : {route_name, connection, primary_name, primary_route}) {
    if (!own.empty() && EqualsNoCase(MakeSafeFileName(own), route)) return false;
  }
  return true;
}

}  // namespace gw
