// One SMTP transaction of an MM4 route on relay/net's SMTP client: the
// worker's kept connection when it is still open (else a new one from the
// relay's address to the route's Server, greeted with HELO, or EHLO and
// AUTH LOGIN for a route with a UserName), MAIL FROM, one RCPT TO per
// recipient, the data (dots doubled), then RSET to keep the connection or
// QUIT to end it. Runs on the worker's thread and blocks for the peer's
// replies (at most 300 s for a greeting, 120 s a step, 10 s for RSET and
// QUIT). Every command and reply goes to the debug log under the worker's
// tag.
#pragma once

#include <string>
#include <string_view>

#include "relay/routes/mm4/mm4_mail.h"
#include "relay/routes/route_types.h"

namespace relay {

enum class Mm4Outcome {
  kSent,          // the end of data was accepted
  kPermanent,     // a "5" reply to MAIL FROM, RCPT TO, DATA or the end of data
  kTemporary,     // any other failure once connected
  kNoConnection,  // no connection: a connection failure is already applied
};

struct Mm4Transaction {
  Mm4Outcome outcome = Mm4Outcome::kTemporary;
  std::string reply;  // the last reply read (the refusal of a permanent failure)
};

// Sends mail over the kept connection or a new one to server (host, ":"
// and port, default 25; anything from a "/" or "\" on is ignored).
// Sets ReusedConnection, ConnectErrors (0 once greeted or reused; + 1 and
// LastError "MM4 - unable to connect to server <server>" without a
// connection, "MM4 - general socket error" without a socket) and
// CloseAfterRequest; keeps the connection only when the
// route keeps connections, the RSET was answered and the peer has not
// closed it.
Mm4Transaction SendMm4Transaction(RouteWorkerState& state, std::string_view server, const std::string& hello_name,
                                  const Mm4Mail& mail);

// The close hook of MM4 routes: "QUIT" on the kept connection, its reply
// awaited 10 s and logged. The worker closes the connection afterwards.
void QuitMm4Connection(RouteWorkerState& state);

}  // namespace relay
