// The inbound mail router: the one thread that empties QUIBIN/. Each mail
// (an .RFC file written by the SMTP server or by the relay's own report
// writers) is claimed, read once and turned into what it asks for: an MMS
// delivery (mail to numbers, MM4 forward requests, MM4 delivery and read
// reports), SMS request files for the gateway, copies into local accounts'
// mailboxes and one relayed copy for foreign addresses in QUIBOUT/, and an
// MM4 acknowledgement in QUIBACK/ when a peer asked for one.
//
// A mail is deleted once every output is published and durable; the mailbox
// and relayed copies of the mails one scan finds become durable together,
// up to 32 mails a flush, their mails staying claimed until then. When part
// of it cannot be done now (header file not creatable, compiler not
// startable, a mailbox or remote copy not writable) it is rewritten in
// place under its claim without the recipients already served, so the next
// scan does only what remains.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/delivery/deliver.h"
#include "relay/mail/inbound_envelope.h"
#include "relay/mail/mail_to_mms.h"

namespace relay {

// What the router needs besides the mail: settings and the calls it makes.
struct InboundRouterContext {
  EnvelopeSettings envelope;
  MailToMmsSettings compose;
  bool disable_full_name_lookup = false;  // DisableEmailFullNameLookup
  bool mm4_ack_to_source_ip = false;      // MM4AckToSourceIP
  std::string quibin_dir;                 // QUIBIN/
  std::string quibout_dir;                // QUIBOUT/
  std::string quiback_dir;                // QUIBACK/
  std::function<int(DeliveryRequest&, std::string*)> deliver;  // DeliverMMSMessage
  // RouteRecipientLines (sender, lines, provider's sender address, size);
  // null: the lines stay as the mail gave them. False (the user store
  // failed): the mail's MMS recipients stay for the next scan.
  std::function<bool(std::string_view, std::vector<std::string>&, std::string_view, uint64_t)> route;
  // Writes the SMS request files of the mail; null: none (logged once).
  std::function<void(const RouterEnvelope&, const ComposedText&)> send_sms;
};

// The context from the relay's settings and directories (program data
// directory as it is now), with DeliverMMSMessage and the SMS conversion.
InboundRouterContext MakeInboundRouterContext();

// The converter of MakeInboundRouterContext's settings: an audio/wav (or
// audio/x-wav) part to AMR (ConvertEMailWAVAMR), an image/bmp part to JPEG
// (ConvertEMailBMPJPG), each into the part's path with the new extension;
// "" when the type is not converted, the conversion wrote nothing, or that
// path is taken already (by another part of the mail).
std::string ConvertMailPart(const std::string& path, std::string_view type, std::string* new_type);

enum class MailOutcome {
  Busy,     // still being written or claimed elsewhere: next scan
  Deleted,  // done
  Stays,    // rewritten without what was served; next scan
};

// Handles one mail file of QUIBIN/.
MailOutcome RouteInboundMail(const std::string& path, const InboundRouterContext& context);

// One scan of QUIBIN/*.RFC; the number of files handled.
size_t ScanInboundMail(const InboundRouterContext& context);

// The thread procedure: scans every second until the stop flag is set.
void ThreadRouteSMTPIn();

// True when the provider account's MM4AckRoute (VASPIN/<account>/VASP.INI)
// is the route of any recipient ("/TYPE=VASP:" + route, any case), unless
// DisableCircularRoutingCheck is set or the account is empty.
bool IsCircularRoute(std::string_view vasp_account, const std::vector<std::string>& recipients);

// The mail without the X-QUIB-RCPT-TO lines that served names (class prefix
// and value as written); nullopt-like empty result when nothing is left.
std::string WithoutServedRecipients(std::string_view mail, const std::function<bool(std::string_view value)>& served);

}  // namespace relay
