// The user store's migration thread. See the header.
#include "relay/app/migrate_user_db.h"

#include "libs/quibdll/quibdll.h"
#include "relay/core/debug_log.h"
#include "relay/core/thread_frame.h"

namespace relay {

void QuibMigrateUserDBThread() {
  ThreadFrame frame("QuibMigrateUserDBThread");
  if (!quibdll::QuibMigrateUserDB()) {
    DebugLog("QuibMigrateUserDBThread", "The user files could not be copied into the SQL store");
  }
}

}  // namespace relay
