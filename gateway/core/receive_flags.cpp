// Keeps the accounts' RECV.FLG markers in step with their login flags.
// Writes and deletes USERS/<account>/RECV.FLG; inbound routing reads them.
#include "gateway/core/receive_flags.h"

#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "platform/file.h"

namespace gw {

unsigned RefreshReceiveFlags() {
  pradlo::SmsUserFile* store = pradlo::SMSOpenUserFile(false);
  if (store == nullptr) return 0;
  unsigned seen = 0;
  pradlo::SmsAccountRecord record;
  for (uint32_t index = 0; pradlo::SMSGetUserRecord(store, index, record); ++index) {
    ++seen;
    ApplyReceiveFlag(record, "main");
  }
  pradlo::SMSCloseUserFile(store);
  return seen;
}

bool ApplyReceiveFlag(const pradlo::SmsAccountRecord& record, const char* tag) {
  const std::string name = record.UserName();
  // The store refuses names that could leave the users directory; a record
  // that slipped in some other way is passed over, never used in a path.
  if (!pradlo::IsValidAccountName(name)) return false;
  const std::string directory = GetUsersDirectory(name);
  const std::string flag = directory + "RECV.FLG";
  if (record.SmppLogin() || record.SmtpLogin()) {
    if (plat::FileExists(flag)) return true;
    plat::CreateDirectoryPath(directory);
    plat::File file;
    if (plat::OpenFile(flag, plat::Access::Write, plat::Share::ShareAll, plat::Disposition::OpenAlways, file) !=
        plat::FileError::Ok) {
      DebugLogF(tag, "Error creating %s", flag.c_str());
      return false;
    }
    return true;
  }
  if (plat::FileExists(flag) && !plat::RemoveFile(flag)) {
    DebugLogF(tag, "Error deleting %s", flag.c_str());
    return false;
  }
  return true;
}

}  // namespace gw
