// The error file is replaced whole (temporary and rename), so a reader never
// sees a mix of an old and a new text.
#include "relay/core/route_errors.h"

#include "common/files/alert_mail.h"
#include "common/files/file_routines.h"
#include "common/queue/day_counter.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/alerts.h"
#include "relay/core/debug_log.h"

namespace relay {
namespace {

constexpr size_t kMaxAlertText = 1024;  // with the NUL of the original field

}  // namespace

std::string RouteErrorFilePath(std::string_view route) {
  return pradlo::GetPrivateDataDirectory() + "QUIBROUTE--" + common::CounterNameForFile(route) +
         ".ERR";
}

bool WriteRouteErrorFile(std::string_view route, std::string_view text) {
  std::string path = RouteErrorFilePath(route);
  if (text.empty()) return plat::RemoveFile(path) || !plat::FileExists(path);
  if (plat::WriteWholeFileAtomic(path, text)) return true;
  DebugLogF("WriteRouteErrorFile", "Error writing %s", path.c_str());
  return false;
}

void ReportQuibRouteError(std::string_view route, std::string_view detail) {
  std::string text = "Error initializing QUIB Route '" + std::string(route) + "'.  ";
  common::AppendBounded(text, detail, kMaxAlertText);
  if (text.size() >= kMaxAlertText) text.resize(kMaxAlertText - 1);
  LogEventAndAlert(common::kAlertError, text);
}

void ReportQuibRouteRecovered(std::string_view route) {
  LogEventAndAlert(common::kAlertInformation,
                   "QUIB Route '" + std::string(route) +
                       "' successfully initiaized.  Error condition resolved.");
}

}  // namespace relay
