// The SQL store's record of where a message came from; see message_origin.h.
#include "relay/store/message_origin.h"

#include <atomic>
#include <cstdint>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"

namespace relay {
namespace {

const common::SqlApi* g_sql_override = nullptr;
bool g_sql_overridden = false;

constexpr int64_t kFailureLogSeconds = 60;
std::atomic<int64_t> g_failure_logged{INT64_MIN};

// Whether a line about the store failing may be logged now: at most one a
// minute for the process.
bool FailureLogDue() {
  const int64_t now = plat::NowEpochSeconds();
  int64_t last = g_failure_logged.load();
  if (last != INT64_MIN && now - last < kFailureLogSeconds) return false;
  return g_failure_logged.compare_exchange_strong(last, now);
}

// An address without its "/TYPE=" suffix, for comparing who a report names
// with who sent the message.
std::string_view BareAddress(std::string_view address) {
  const size_t type = common::FindNoCase(address, "/TYPE=");
  return type == common::kNone ? address : address.substr(0, type);
}

}  // namespace

OriginLookup LookUpMessageOrigin(const common::SqlApi* sql, std::string_view message_id,
                                 MessageOrigin* origin) {
  if (sql == nullptr || sql->sqlMMSLocalIDGet == nullptr) return OriginLookup::kNoStore;
  if (message_id.empty()) return OriginLookup::kUnknown;
  const std::string id(message_id);
  char sender[1024] = {};
  char route[1024] = {};
  // 1 found, 0 unknown, -1 the store failed (a library that cannot tell
  // answers 0 for both).
  const int found = sql->sqlMMSLocalIDGet(id.c_str(), sender, sizeof sender, route, sizeof route);
  if (found < 0) return OriginLookup::kFailed;
  if (found != 1) return OriginLookup::kUnknown;
  if (origin != nullptr) {
    origin->sender = sender;
    origin->route = route;
  }
  return OriginLookup::kFound;
}

ReportTarget ReportTargetOf(std::string_view message_id, std::string_view named, std::string* sender,
                            const char* tag) {
  MessageOrigin origin;
  const std::string id = common::PrintableText(message_id);
  switch (LookUpMessageOrigin(g_sql_overridden ? g_sql_override : common::Sql(), message_id, &origin)) {
    case OriginLookup::kNoStore:
      return ReportTarget::kAsNamed;
    case OriginLookup::kFailed:
      // A held report is offered again every second while the store is
      // down: one line a minute says so.
      if (FailureLogDue()) {
        DebugLogF(tag, "Report on message ID %s not taken now: the SQL store failed", id.c_str());
      }
      return ReportTarget::kRetryLater;
    case OriginLookup::kUnknown:
      DebugLogF(tag, "Report on message ID %s dropped: the SQL store does not know the id", id.c_str());
      return ReportTarget::kDropped;
    case OriginLookup::kFound:
      break;
  }
  const std::string first = common::WithoutControlChars(origin.sender);
  // A provider's message that named no sender has only its route: its
  // reports go back over that route, not to whoever they name.
  if (first.empty() && !origin.route.empty()) return ReportTarget::kAsNamed;
  if (first.empty()) {
    DebugLogF(tag, "Report on message ID %s dropped: the SQL store recorded no sender", id.c_str());
    return ReportTarget::kDropped;
  }
  if (common::EqualsNoCase(BareAddress(named), BareAddress(first))) {
    if (sender != nullptr) *sender = std::string(named);
    return ReportTarget::kSender;
  }
  DebugLogF(tag, "Report on message ID %s goes to its sender %s, not %s", id.c_str(),
            common::PrintableText(first).c_str(), common::PrintableText(named).c_str());
  if (sender != nullptr) *sender = first;
  return ReportTarget::kSender;
}

void SetOriginStoreForTest(const common::SqlApi* sql) {
  g_sql_override = sql;
  g_sql_overridden = true;
  g_failure_logged = INT64_MIN;
}

}  // namespace relay
