// Where a received MMS goes: to an application provider through the
// relay's application-provider queue, to an e-mail address through the
// relay's web port, or (without a routing) to the MMS-IN directory
// (mms_parse_in.h), after which ReceiveMMSCallback is run.
//
// Files: writes "<VASPQ>/<8 hex>.INI" and then publishes "<8 hex>.MMS"
// beside it (the relay's application-provider queue thread claims the .MMS
// and reads the .INI). The queue directory is [QUIB] VASPQDir, else
// "VASPQ/" under the program data directory. Reads VASPOUT/<route>/VASP.INI.
// Safe from any thread; blocks while a callback runs (at most 300 s).
#pragma once

#include <string>
#include <vector>

#include "gateway/inbound/mms_parse_in.h"

namespace gw {

// The application-provider queue directory, ending with "/", created when
// missing.
std::string GetVASPQueueDirectory();

// The routing a connection's MMSRouting value leads to: "localuser:<name>"
// becomes "<name>@<DomainName, else HostName, else zintsms>" when the
// account receives routed messages, else nothing; a routing without "@" is
// kept only when VASPOUT/<route>/VASP.INI has a [VASP] Protocol. Control
// characters are removed. Empty: no routing.
std::string ResolveMMSRouting(const std::string& routing);

// Takes the address after "(FM:" in the Subject as the routing when
// EmbedSenderAddressEnabled is set: up to a blank, a control character or
// ")", with "@" and EmbedSenderDefaultDomain (else DomainName) added when
// it has none. The routing is replaced only by an address holding "@".
// Logs under "CheckEmbedSenderAddress".
void CheckEmbedSenderAddress(const InboundMms& mms, std::string& routing);

// What became of a message handed to a routing.
enum class MmsRouteResult {
  Routed,      // the queue entry was written, or the relay took the message
  Failed,      // not now (a file could not be written, the relay is away):
               // nothing was left behind, try again later
  Unroutable,  // the message can never take this route (logged): only an
               // m-retrieve-conf goes to an e-mail address
};

// A routing holding "@" goes to RouteInboundMMSToEMail. Otherwise writes
// the application-provider queue entry for route: the message exactly as
// received, Recip1, SenderAddress and MessageID in its .INI. to: the
// recipient ("<number>/TYPE=PLMN"), empty to take the message's To.
// Logs under "RouteInboundMMSToVASP".
MmsRouteResult RouteInboundMMSToVASP(const std::string& route, const std::string& to, const InboundMms& mms);

// Hands an m-retrieve-conf to the relay as an m-send-req to address,
// POSTed to "/localSystem=YOLN" at the relay's web address (QuibWebAddress).
// Routed only on a status 200 answer; may wait up to 30 min for it. Any
// other message (a delivery or read report) is Unroutable.
// Logs under "RouteInboundMMSToEMail".
MmsRouteResult RouteInboundMMSToEMail(const std::string& address, const std::string& to, const InboundMms& mms);

// The m-send-req the relay gets for an m-retrieve-conf routed to address:
// Message-type m-send-req, Transaction-id, MMS-version, To address, From,
// the fields 0x81 to 0x98 but Content-location, then the Content-type (the
// notification's first), then the message's body. False for any other
// message type.
bool BuildEMailSubmission(const std::string& address, const InboundMms& mms, std::vector<uint8_t>& out);

// The keys of the queue entry's .INI ([Recipients] Recip1, [Routing]
// SenderAddress and MessageID when known), control characters removed.
struct VaspQueueKeys {
  std::string recipient;
  std::string sender;
  std::string message_id;
};
VaspQueueKeys MakeVaspQueueKeys(const std::string& route, const std::string& to, const InboundMms& mms);

// Runs ReceiveMMSCallback ([ORVIK], read at each call) for a header file:
// an http(s) URL gets "@@Filename@@" as the URL-escaped file name and is
// requested (120 s, answer discarded); anything else is a command line,
// split into arguments, "@@Filename@@" replaced by the file name in each,
// run without a shell and waited for up to 300 s. Nothing when the setting
// is empty. Logs under "ExecReceiveMMSCallback".
void ExecReceiveMMSCallback(const std::string& header_path);

}  // namespace gw
