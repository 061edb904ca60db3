// Where an MMS recipient goes. Every phone-number recipient of a submitted
// message passes through RouteRecipientLines / MMSRoutingCallback, which
// append an address type suffix; the delivery engine and the outbound route
// workers act on that suffix alone:
//   "/TYPE=PLMN" a local handset     "/TYPE=VASP:<route>[:<route>..]" routes
//   "/TYPE=WAPP" WAP push only       "/TYPE=SMSP" SMS push only
//   "/TYPE=SMS::<route>" SMS text    "/TYPE=DENY" refused
// The decision draws on, in order: local MMS users and [IPNotify] users,
// the routing callback ([QUIB] MMSRoutingURL, "Type=MMSRouteCheck",
// answered "Route=<name>"), the sending provider's own MMSRouting, and the
// routing table [Outbound MMS Routing] of QUIB.INI ("<route>=<pattern>,..."
// with the relay's case-sensitive wildcards; patterns with "@" for e-mail
// recipients only), with DefaultOutboundRoute and the push flags behind it.
//
// The table is read again at most every 15 s and only when QUIB.INI
// changed ("Reloading Outbound MMS Routing Table" on standard error); a
// reload publishes a new immutable snapshot, so scans in progress keep the
// one they began with. Safe from any thread; a call may block on the
// routing callback (20 s) and the user store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/quibdll/quibdll.h"

namespace relay {

inline constexpr uint32_t kRoutingTimeoutSeconds = 20;
inline constexpr size_t kMaxRoutedAddress = 499;
inline constexpr size_t kMaxRouteText = 1023;

// The table look-up. True when a route was found; route receives it (a
// route list "A:B" when collect_ties and equal-length patterns of several
// routes matched). sender: the address the preferred-sender table is asked
// about (may be empty). With a preferred route (a route worker asking about
// its own recipients) the result is false when the best route is another;
// route still receives that. use_defaults: a phone recipient no line
// matches gets DefaultOutboundRoute, else "SMSPush" or "WAPPush" by the
// push flags; e-mail recipients never get a default.
bool CheckOutboundRouting(std::string_view sender, std::string_view recipient,
                          std::string_view preferred_route, bool collect_ties, bool use_defaults,
                          std::string& route);

// A private-profile read (pradlo::IniGetString) through a one-entry cache;
// the file is read again when its identity (inode, size, time) changed.
std::string GetCachedProfileString(std::string_view section, std::string_view key,
                                   std::string_view def, const std::string& path);

// kFound when the address (its "/TYPE=" suffix ignored) is an MMS user.
// kNotFound without asking when ForceRoutingCallback or
// DisableMMSDirectDelivery is set or the store holds no users (the user
// count, routing/user_count.h). kFailed when the store could not say
// (the count or the user could not be read): the recipient may be local.
quibdll::Lookup FindLocalUserByAddress(std::string_view address);

// Routes one recipient in place: appends a suffix, or leaves it unchanged
// (e-mail addresses, the system users, nothing found). A suffix other than
// "/TYPE=PLMN" that the sender wrote itself is kept unless the routing
// would refuse the number: it then becomes "/TYPE=DENY", so that no sender
// routes around the operator's block. sender: the submitting account or address
// ("VASP:<account>" for a provider); vasp_sender: the sender address a
// provider gave; routing_sender: the address for the preferred-sender
// look-up (may be empty); size: message bytes, 0 unknown. False, the
// recipient unchanged, when the user store could not tell whether it is
// local: it is routed nowhere now, and the caller keeps the message for a
// later try (or answers a temporary failure), never sending it away.
bool MMSRoutingCallback(std::string_view sender, std::string& recipient,
                        std::string_view vasp_sender, std::string_view routing_sender,
                        uint64_t size);

// Routes every recipient line ("TO: ", "CC: ", "BCC: " or none; "D-TO:" and
// "D-CC:" lines and e-mail addresses are skipped) in place: the number
// normalised relative to the sender, the prefix conversion rules applied,
// MMSRoutingCallback, "/TYPE=PLMN" when still without a suffix. The tag and
// blanks before the address are kept. False at the first recipient whose
// routing failed on the user store (MMSRoutingCallback): the lines are
// then partly routed and must not be delivered; the message waits, or its
// sender is answered a temporary failure.
bool RouteRecipientLines(std::string_view sender, std::vector<std::string>& lines,
                         std::string_view vasp_sender, std::string_view routing_sender,
                         uint64_t size);

// The routing callback's request URL and the route of its answer (first
// "Route=", blanks skipped, up to 1,023 characters before a character at or
// below blank, "<" or ">", trailing blanks trimmed); for tests.
std::string BuildRoutingUrl(std::string_view url, std::string_view sender,
                            std::string_view recipient, std::string_view vasp_sender,
                            uint64_t size);
std::string RouteFromAnswer(std::string_view answer);

// [QUIB] SMSPushToExternalUsers and WAPPushToExternalUsers, read again
// when a minute has passed since the last read ("Scanning INI..." on
// standard error).
struct ExternalPushFlags {
  bool sms = false;
  bool wap = false;
};
ExternalPushFlags GetExternalPushFlags();

// Forgets the table snapshot, the profile cache and the push flags' scan
// time (shutdown; tests), so the next call reads them again.
void FreeRoutingCaches();

}  // namespace relay
