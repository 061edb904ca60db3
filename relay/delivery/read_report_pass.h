// The read-report pass: for each phone recipient of a read report (the
// sender of the message that was read) an m-read-orig-ind pushed to a 1.1
// to 1.3 handset, or, for a 1.0 handset, a stored notice "Read: <subject>"
// announced by an m-notification-ind. Read reports never go by e-mail.
// Internal to the engine.
#pragma once

#include <string>
#include <string_view>

#include "relay/delivery/phone_pass.h"

namespace relay {

// The sidecar path of the message a report names: only when the part of
// message_id before "@" has the store id form "yyyymmdd/hh/XXXXXXXX"
// (else empty, so no report text names a file).
std::string ReportedSidecar(std::string_view message_id);

// Always true: a recipient whose notice or push could not be written is
// skipped (logged).
bool ReadReportPass(DeliveryCall& call);

}  // namespace relay
