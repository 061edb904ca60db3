// Connection names and the tables built from ORVIK.INI at start-up.
//
// An SMSC connection is named by a key Modem<n> of [ORVIK]; its settings live
// in a section of that name in escaped form (FormatLinkName). At start, before
// any worker thread runs, BuildStartupTables reads the allowed and blocked
// address lists of [IPRestrictions], the route table and the preferred
// senders of every configured connection, and ExtraHttpArgList. The tables do
// not change while the program runs and are freed by FreeStartupTables after
// every worker has ended, so readers need no lock. Reads ORVIK.INI only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/modem/modem_names.h"

namespace gw {

// The section name of a connection (common/modem/modem_names.h).
using common::FormatLinkName;
// The reverse of the bracket escapes (exact case); other text unchanged.
std::string UnescapeLinkName(std::string_view text);

struct ConfiguredConnection {
  uint32_t index;    // n of the key Modem<n>; the connection threads' argument
  std::string name;  // the key's value
};
// The keys Modem<n> of [ORVIK] in order: up to Modem201 every key is read and
// empty ones are skipped; past 201 only while the previous key was set.
std::vector<ConfiguredConnection> GetConfiguredConnections();
// True when section equals, case-insensitively, FormatLinkName of one of the
// configured connections.
bool IsConfiguredConnection(std::string_view section);

// Start-up step that builds every table below (logging each route as
// "preferred routing = %s" and each sender as "preferred sender = %s"), and
// its counterpart at shutdown. main calls them once each.
void BuildStartupTables();
void FreeStartupTables();

// The pieces of BuildStartupTables.
void LoadIPRestrictions();
void LoadRouteTable();
void LoadPreferredSenders();
void LoadExtraHttpArgList();

// [IPRestrictions] Allowed<n> and Blocked<n>, from 1 up to the first empty.
const std::vector<std::string>& GetAllowedAddresses();
const std::vector<std::string>& GetBlockedAddresses();
// Route entries: optional "!" (blocked), optional "=" (service type), the
// pattern, "," and the connection name without a leading "Modem - ".
const std::vector<std::string>& GetRouteTable();
// Preferred senders: the sender, "," and the connection name as above.
const std::vector<std::string>& GetPreferredSenders();
// ExtraHttpArgList split at "," and ";", up to the first empty item.
const std::vector<std::string>& GetExtraHttpArgs();

}  // namespace gw
