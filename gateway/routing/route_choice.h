// Route choice: whether a connection should send a message.
//
// There is no dispatcher: every connection thread scans the whole queue and
// asks IsRouteForConnection for each message, against the same route table
// and preferred-sender table (built at start-up, connection_tables.h) and
// the connection's own keys in ORVIK.INI (one snapshot of the file per
// decision: each decision sees the file as it is then). The rules make
// exactly one connection answer yes, or report that none will.
// Reads ORVIK.INI and the error status files of connections
// (connection_status.h); writes nothing. Safe from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace gw {

// Connection names compare without regard to case and with any leading
// "Modem - " dropped (the tables and the Modem<n> keys name modems without
// it, their INI sections with it).
bool SameConnection(std::string_view a, std::string_view b);

// A route table entry taken apart: "!" (blocked), the pattern (a
// service-type pattern keeps its "=" mark: "=service_type=WAP"), "," and
// the connection. False for an entry without a comma.
struct RouteEntryParts {
  bool blocked = false;
  std::string_view pattern;
  std::string_view connection;
};
bool SplitRouteEntry(std::string_view entry, RouteEntryParts& out);

// True when this connection should send the message. none_takes_it, when
// given, is set when no connection at all would take it (the caller then
// fails it with "Error:  No SMSC defined to route message"). Rules in
// order:
// 1. A connection named "SDKLink - ..." takes exactly the recipients that
//    are keys of [SDKLink] (with a value), whether or not SDKLinkEnabled is
//    set; with SDKLinkEnabled, no other connection takes them.
// 2. No when the connection refuses the message type (BinaryOrTextOnly) or
//    the user (AllowedUserOnly).
// 3. No when another connection holds the strongest service-type route that
//    matches the service type.
// 4. Preferred senders: a connection on which the sender is preferred takes
//    the message when the longest fitting route among the sender's
//    preferred connections is its own or, with none fitting, when its own
//    routes do not block the recipient; a connection on which the sender is
//    not preferred refuses a sender preferred on another connection that
//    does not block the recipient.
// 5. The longest matching route wins (ties go to the asking connection).
// 6. Without a matching route a connection takes the message unless it has
//    RoutePrefOnly or blocks the recipient.
bool IsRouteForConnection(std::string_view user, std::string_view sender,
                          std::string_view recipient, bool binary,
                          std::string_view service_type, std::string_view connection,
                          bool* none_takes_it = nullptr);

// True unless AllowedUserOnly is set and the user is none of AllowedUser<n>
// (a value "localsystem" also admits users beginning "localsystem-").
bool IsAllowedUser(std::string_view user, std::string_view connection);
// False when BinaryOrTextOnly is "Binary" for a text or "Text" for a binary
// message.
bool IsMessageTypeAllowed(std::string_view connection, bool binary);
// True when (sender, connection) is in the preferred-sender table.
bool IsPreferredSenderRoute(std::string_view sender, std::string_view connection);
// A pattern is matched against the recipient; one beginning
// "=service_type=" against the service type (after those 14 characters);
// any other "=" pattern matches nothing.
bool MatchServiceTypePrefix(std::string_view pattern, std::string_view recipient,
                            std::string_view service_type);
// True when the connection may not send the message: one of its blocked
// entries matches, or it has service-type routes and none matches.
bool CheckBlockedRoute(std::string_view connection, std::string_view recipient,
                       std::string_view service_type);
// Whether the strongest service-type entry matching the service type
// (longest text, ties to connection) belongs to this connection, resp. to
// another one.
bool IsBestServiceTypeRoute(std::string_view connection, std::string_view service_type);
bool HasOtherServiceTypeRoute(std::string_view connection, std::string_view service_type);

// True when a primary connection for the route or connection name is
// defined and every primary is in error (its error status file is not
// empty): the backup connection for it should send.
bool IsBackupRouteActive(std::string_view primary);
// True when name is the value of one of the Modem<n> keys of [ORVIK].
bool IsConnectionDefined(std::string_view name);

// What a message's SMSCRoute means to a connection.
enum class SmscRouteMatch {
  None,     // no SMSCRoute: route choice decides
  Ours,     // names one of the connection's four names
  Other,    // names another configured connection or route: skip it
  Unknown,  // names nothing configured: fail it as unroutable, no
            // connection would ever send it
};
// own_names: the connection's name, its RouteName and, for a backup, the
// primary's connection and route names (empty ones are ignored).
SmscRouteMatch CheckSmscRoute(std::string_view smsc_route,
                              std::initializer_list<std::string_view> own_names);
// True when name is a configured connection, the RouteName of one, or the
// SDK link ("SDKLink - ...").
bool IsKnownSmscRoute(std::string_view name);

// True when UseRouteQueues is on and dir is a route queue
// ("RT_-_<route>_-_") of a route that is none of the connection's four
// names (each made file-safe before comparing).
bool IsOtherRouteQueue(std::string_view dir, std::string_view route_name,
                       std::string_view connection, std::string_view primary_name,
                       std::string_view primary_route);

}  // namespace gw
