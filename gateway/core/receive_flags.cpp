// Refreshes the accounts' RECV.FLG markers from their login flags.
// Writes and deletes USERS/<account>/RECV.FLG; inbound routing reads them.
#include "gateway/core/receive_flags.h"

#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {

unsigned RefreshReceiveFlags() {
  pradlo::SmsUserFile* store = pradlo::SMSOpenUserFile(false);
  if (store == nullptr) return 0;
  unsigned seen = 0;
  pradlo::SmsAccountRecord record;
  for (uint32_t index = 0; pradlo::SMSGetUserRecord(store, index, record); ++index) {
    ++seen;
    std::string name = record.UserName();
    // The store refuses names that could leave the users directory; a record
    // that slipped in some other way is passed over, never used in a path.
    if (!pradlo::IsValidAccountName(name)) continue;
    std::string directory = GetUsersDirectory(name);
    std::string flag = directory + "RECV.FLG";
    if (record.SmppLogin() || record.SmtpLogin()) {
      if (plat::FileExists(flag)) continue;
      plat::CreateDirectoryPath(directory);
      plat::File file;
      if (plat::OpenFile(flag, plat::Access::Write, plat::Share::ShareAll,
                         plat::Disposition::OpenAlways, file) != plat::FileError::Ok) {
        DebugLogF("main", "Error creating %s", flag.c_str());
      }
    } else if (plat::FileExists(flag)) {
      plat::RemoveFile(flag);
    }
  }
  pradlo::SMSCloseUserFile(store);
  return seen;
}

}  // namespace gw
