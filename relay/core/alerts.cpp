// The relay's alert files are published without overwriting under names of
// NextRandomId, so they never replace a file of the gateway, which names its
// alert files from its own counter in the same directory.
#include "relay/core/alerts.h"

#include <string>

#include "common/runtime/alerts.h"
#include "libs/pradlo/alert_settings.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

bool PublishAlertFile(const std::string& dir, std::string_view text, std::string& path) {
  return PublishUniqueFile(dir, "RFC", text, path);
}

}  // namespace

bool SendAlertEMail(int kind, std::string_view text) {
  return common::SendAlertEMail(pradlo::ReadAlertSettings(), kind, text, PublishAlertFile);
}

void LogEventAndAlert(int kind, std::string_view text) {
  common::LogEventAndAlert(pradlo::ReadAlertSettings(), kind, text, PublishAlertFile);
}

}  // namespace relay
