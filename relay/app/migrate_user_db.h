// QuibMigrateUserDBThread: a short thread started once at start that copies
// the users of the user files into the SQL store (quibdll::QuibMigrateUserDB;
// nothing to do when no SQL store is bound or the copy was made before).
#pragma once

namespace relay {

void QuibMigrateUserDBThread();

}  // namespace relay
