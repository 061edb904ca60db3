// Routing received messages to local accounts: the [Inbound SMS Routing]
// section of ORVIK.INI (one line per account: "<account>=<items>", items
// separated by ",": recipient patterns, "service_type=<pattern>", and
// either kind behind "!" as an exclusion), cached process-wide, and the
// RECV.FLG marker by which an account accepts routed messages. Reads
// ORVIK.INI (the web administration writes the section) and the accounts'
// directories; writes nothing. FindInboundSMSRoute and WildcardListMatch
// are declared in inbound.h.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw {

inline constexpr char kInboundRoutingSection[] = "Inbound SMS Routing";
// Milliseconds between two looks at ORVIK.INI for a changed section.
inline constexpr unsigned kInboundRoutingCheckMs = 15000;

// True when user names an account that accepts routed messages: a valid
// account name whose directory holds RECV.FLG.
bool IsReceivingAccount(std::string_view user);

// True when user is "~SMSIN" or begins with "~SMSIN" (any case): the
// inbound directory itself.
bool IsInboundDirectoryUser(std::string_view user);

// The account a delivery receipt goes to: the account that sent the message
// it reports on (candidate: the submitting account the id look-up or the link
// found), when that account receives messages, or "~SMSIN" as it is. A
// receipt is never routed by its number (the sender its message gave, which
// may lie in another account's range) nor by a connection's RouteLocal. True
// with user set when candidate qualifies; false with user emptied otherwise.
bool FindReceiptRoute(std::string_view candidate, std::string& user);

// The choice over given routing lines, in file order (exposed for tests;
// FindInboundSMSRoute applies it to the cached section). Empty when no line
// chooses an account.
std::string ChooseInboundRoute(const std::vector<std::pair<std::string, std::string>>& lines,
                               std::string_view recipient, std::string_view service_type);

// Tests: forget when the section was last checked, so the next look-up
// looks at ORVIK.INI again; the cached copy is kept until the file's
// identity differs.
void ExpireInboundRoutingCheckForTest();
// Tests: how often the cached section has been replaced.
unsigned InboundRoutingReloadsForTest();

}  // namespace gw
