// The engine's table of links by socket number, one table for the client
// side and one for the server side. A socket number is reused by the
// system after a close, so starting a link on a socket retires whatever
// link either table still held for that number. No files.
#pragma once

#include <memory>
#include <string>

#include "libs/lurvin/smpp_session.h"

namespace lurvin {

// A new link on fd (retiring any old one on that number, of either role,
// without asking the gateway to close anything: the number is in use again).
std::shared_ptr<Session> StartSession(Role role, int fd, FerloSession* ssl,
                                      const std::string& connection);

// The link on fd, or null.
std::shared_ptr<Session> FindSession(Role role, int fd);

// Takes the link out of the table (it stays alive while a caller holds it).
void ForgetSession(Role role, int fd, const Session* session);

// Retires the links of both roles on fd (SMPPConnect on a reused socket).
void RetireSessions(int fd);

// Runs Housekeep on every client link bound under the connection name.
void HousekeepConnection(const std::string& connection);

}  // namespace lurvin
