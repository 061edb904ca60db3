// The error state of outbound application-provider routes: a file
// <private data>/QUIBROUTE--<route>.ERR holding the route's last error text
// while it fails, and alert mails and events when a route fails and when it
// works again.
#pragma once

#include <string>
#include <string_view>

namespace relay {

// <private data>/QUIBROUTE--<route with ":", "/", "\" as "-">.ERR
std::string RouteErrorFilePath(std::string_view route);
// Replaces the file's content with text (no line end); an empty text
// deletes the file. False when it could not be written or deleted.
bool WriteRouteErrorFile(std::string_view route, std::string_view text);

// "Error initializing QUIB Route '<route>'.  <detail>" (at most 1,023
// characters) as an error alert and event.
void ReportQuibRouteError(std::string_view route, std::string_view detail);
// "QUIB Route '<route>' successfully initiaized.  Error condition
// resolved." as an information alert and event.
void ReportQuibRouteRecovered(std::string_view route);

}  // namespace relay
