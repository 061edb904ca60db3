// Settings of the core services that the global settings record does not
// hold: the configured data directories, read once from ORVIK.INI and
// QUIB.INI through pradlo so that naming a queue directory per message costs
// no settings look-up. Like every global setting they change only with a
// restart. The other keys the services use per message (MaxQDirEntries,
// UseRouteQueues, MessageIDPrefix, the log switches) come from
// gw::Settings(); keys read once a minute or once an hour (alerts, retention)
// are read through pradlo where they are used.
#pragma once

#include <string>

namespace gw {

struct ServicesConfig {
  // Configured directories, ending with '/'; empty means the default.
  std::string q_dir;          // [ORVIK] QDir
  std::string mms_dir;        // [ORVIK] MMSDir
  std::string bulk_q_dir;     // [ORVIK] BulkQDir
  std::string sms_in_dir;     // [ORVIK] SmsInDir
  std::string users_dir;      // [ORVIK] UsersDir
  std::string users_q_dir;    // [ORVIK] UsersQDir
  std::string quib_data_dir;  // [QUIB] DataDir of QUIB.INI
  // [ORVIK] EnableBulkSmsIn: batches of the SMS-IN directory (empty = on)
  // and of the per-account queues (empty = off).
  bool bulk_sms_in = true;
  bool bulk_user_queue = false;
};

// The snapshot, read on first use; safe from any thread. A reference stays
// valid for the life of the process.
const ServicesConfig& GetServicesConfig();
// Reads the settings again (tests, or start-up after the INI files are set).
void ReloadServicesConfig();
// Replaces the snapshot (tests).
void SetServicesConfig(const ServicesConfig& config);

// Helpers shared by the services: a number as atol reads it (leading blanks,
// sign, digits; 0 when none), and a directory with '/' added when missing.
long ServicesNumber(const std::string& text);
std::string WithTrailingSlash(std::string path);

}  // namespace gw
