// The MM4 branch: compose, send, report the outcome.
#include "relay/routes/mm4/mm4_branch.h"

#include <new>

#include "common/strings/dates.h"
#include "relay/core/debug_log.h"
#include "relay/core/unique_names.h"
#include "relay/mms/message_types.h"
#include "relay/routes/mm4/mm4_mail.h"
#include "relay/routes/mm4/mm4_session.h"
#include "relay/routes/mm4/mm4_settings.h"
#include "relay/routes/route_branches.h"

namespace relay {
namespace {

// The tag that each debug line of this branch is logged under.
constexpr char kTag[] = "ThreadProcessVASPQ";

}  // namespace

void SendMm4Batch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server) {
  // When this returns true the batch has already been dealt with, and nothing more is done for it.
  if (DropReportIfDisabled(state, message, batch)) return;
  const bool report = IsMMSReportType(message.type);
  Mm4Mail mail;
  Mm4Settings settings;
  try {
    // Settings are read for this message's sender. Reading them and composing both sit inside the
    // try, so a bad_alloc from either becomes a connection failure rather than a message failure.
    settings = ReadMm4Settings(state.config, message.sender);
    // The date is formatted once per batch, and NextRandomId supplies the ids the composers draw.
    Mm4Sources sources{common::FormatRfc822Date(), NextRandomId};
    if (report) {
      ComposeMm4Report(settings, message, batch, sources, mail);
    } else if (!ComposeMm4Forward(settings, message, batch, sources, mail)) {
      // The message's fault, not the route's: retried as one message, so
      // one bad file never backs off the whole route.
      RouteTemporaryFailure(state, "MM4 - error decoding message");
      DebugLog(kTag, state.last_error.c_str());
      return;
    }
  } catch (const std::bad_alloc&) {
    RouteConnectionFailure(state, "MM4 - memory allocation error");
    DebugLog(kTag, state.last_error.c_str());
    return;
  }
  Mm4Transaction sent = SendMm4Transaction(state, server, settings.host_name, mail);
  switch (sent.outcome) {
    case Mm4Outcome::kSent:
      // The outcome is recorded against mail.sent, not batch. For a report that is only the
      // batch's first recipient, as set by ComposeMm4Report.
      RouteBatchSucceeded(state, message, mail.sent, RouteEventName(message.type), mail.text.size());
      break;
    case Mm4Outcome::kPermanent:
      RouteBatchFailed(state, message, mail.sent, "FAILED", mail.text.size(), sent.reply);
      break;
    case Mm4Outcome::kTemporary:
      // The two texts differ only in the case of "Timeout": the capital T is used for reports and
      // the lowercase one for forwards.
      RouteTemporaryFailure(state, report ? "MM4 - Timeout during message transmission"
                                          : "MM4 - timeout during message transmission");
      DebugLog(kTag, state.last_error.c_str());
      break;
    case Mm4Outcome::kNoConnection:
      break;
  }
}

void CloseMm4Route(RouteWorkerState& state) { QuitMm4Connection(state); }

}  // namespace relay
