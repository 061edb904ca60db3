// The copy of one store's rows into another: what carries a site's SQLite
// file over to the PostgreSQL server it moves to (programs/odrelcopy). Every
// table is copied: the MMS users with their aliases, the SMSC message ids of
// the gateway's receipts, the MMS message ids the reports of the relay are
// routed by (where a message came from, and the peers' ids of our messages),
// and the short links.
//
// A copy may run again, and may meet rows the target got meanwhile: a user
// the target has is kept as it is (a clash of records or aliases is logged),
// a message id replaces the target's only when it was added later, a short
// link code the target has is kept. The source is only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace odrel {

class Backend;

// What a copy did to one table.
struct TableCopyCount {
  std::string table;
  uint64_t copied = 0;  // stored in the target
  uint64_t kept = 0;    // the target's row (as new, or newer) kept
};

enum class CopyResult {
  kDone,
  kSourceFailed,       // the source could not be opened or read (logged)
  kTargetUnreachable,  // nothing was copied: no session with the target (logged)
  kTargetFailed,       // the target failed part-way; what was copied stays (logged)
};

// Copies every table of from into to, in pages of rows, each page one
// transaction of the target; counts gets one entry a table reached. Logs
// under tag.
CopyResult CopyStore(Backend& from, Backend& to, std::vector<TableCopyCount>& counts,
                     const char* tag);

}  // namespace odrel
