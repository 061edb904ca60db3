// The outbound mail sender: every OutboundMailQueueFile of QUIBOUT/ (or
// QUIBACK/, the MM4 acknowledgements) goes to each of its recipients, one
// connection per recipient, through the relay's own SMTP server (a local
// SMS account's mailbox), the MM4 route's server named in the file, the
// configured RelayHost, or the recipient domain's mail hosts (MX).
//
// Beside each mail file lies its retry record (same name, ".INI"):
// [Recipients] Recip1..n still to serve, [Routing] RetryCount,
// LastRetryTime and FirstAttemptTime (local time, 14 digits). A file with
// recipients left is tried again after min(RetryCount, 15) minutes; after a
// day and more than 10 retries its next scan is the last. A recipient
// refused for good (a "5" reply) or given up is removed, and a local MMS
// user who sent the mail gets a notice in QUIBIN/.
#pragma once

#include <cstdint>
#include <string>

namespace relay {

// The thread body: which 0 serves QUIBOUT/, 1 QUIBACK/. A pass every second
// until the stop flag is set.
void ThreadRouteSMTPOut(int which);

// One pass over dir (ending "/"): every ".RFC" file, then every ".INI" whose
// ".RFC" is gone is removed. now: seconds since the epoch.
void RouteSMTPOutPass(const std::string& dir, int64_t now);

// One mail file of dir: claimed (a busy one is left for the next pass),
// its recipients served when due, the retry record kept or both removed.
void SendMailFile(const std::string& dir, const std::string& name, int64_t now);

}  // namespace relay
