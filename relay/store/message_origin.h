// Where a message came from, as the SQL store (odrel) recorded it when the
// message entered the delivery engine: its first sender and the provider
// account (route) it came in on. Reports use it twice: to find the route a
// report goes back over, and to make sure a report reaches only the one
// who sent the message it names, whatever the report itself says.
//
// Reads the store only; every function may be called from any thread and
// blocks for one look-up.
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/library_binding.h"

namespace relay {

enum class OriginLookup {
  kNoStore,  // no store bound (or it offers no look-up): nothing is known
  kFound,    // the store knows the id
  kUnknown,  // the store answered: no such id
  kFailed,   // the store could not be asked (server down, damaged file)
};

struct MessageOrigin {
  std::string sender;  // the first sender as recorded; may be empty
  std::string route;   // the provider account it came in on; empty: none
};

// Looks message_id up in sql (null: none bound). origin (may be null) is
// filled only on kFound. An empty id is kUnknown.
OriginLookup LookUpMessageOrigin(const common::SqlApi* sql, std::string_view message_id,
                                 MessageOrigin* origin);

// What a road does with a report on message_id that names named as its
// recipient (the one the report claims to be for).
enum class ReportTarget {
  kAsNamed,     // no store bound, or a provider's message recorded with its
                // route and no sender: the report goes as it always did
  kSender,      // to *sender, the message's recorded first sender
  kDropped,     // the store does not know the id (or recorded no sender)
  kRetryLater,  // the store failed: the road answers a temporary failure
};

// The decision above with the store bound to this process (common::Sql()),
// logged under tag: a drop or a failure says why, and a report that named
// someone other than the sender says who it goes to instead. sender is
// filled on kSender: named itself when it names the sender (its "/TYPE="
// suffix aside, without regard to case), else the recorded sender without
// control characters.
ReportTarget ReportTargetOf(std::string_view message_id, std::string_view named, std::string* sender,
                            const char* tag);
// A failure of the store is logged at most once a minute for the process.
// Tests: the store ReportTargetOf asks instead of odrel's binding (null:
// none bound); the next failure is logged again.
void SetOriginStoreForTest(const common::SqlApi* sql);

}  // namespace relay
