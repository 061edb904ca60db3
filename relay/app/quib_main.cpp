// quib, the relay program: start-up, the supervisor loop and shutdown.
//
// Files: creates QUIB.INI and ORVIK.INI (empty) in the program data directory
// when missing; the gateway and the web administration write them too,
// always through pradlo. Holds the shared-memory block "ZINT_QUIB_ShMem" for
// its whole life; an outside controller writes byte 0 to stop the program.
//
// The program takes no arguments. Exit codes: 0 after an orderly shutdown
// (also after a raised restart trigger: starting again is the controller's
// job), 255 when another relay runs or the shared-memory block cannot be had,
// 177 after a fault (see fault_filter.h).
#include <string>

#include "common/files/alert_mail.h"
#include "common/queue/journal.h"
#include "common/runtime/library_binding.h"
#include "common/runtime/process_state.h"
#include "common/runtime/shutdown.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/account_roads.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "relay/mail/inbound_router.h"
#include "relay/mail/pop3_server.h"
#include "relay/core/alerts.h"
#include "relay/core/counters.h"
#include "relay/core/debug_log.h"
#include "relay/app/fault_filter.h"
#include "relay/mail/email_recipients.h"
#include "relay/mail/smtp_out.h"
#include "relay/mail/smtp_server.h"
#include "relay/net/http_client.h"
#include "relay/notify/ip_notify.h"
#include "relay/net/listeners.h"
#include "relay/phone/connection.h"
#include "relay/core/getters.h"
#include "relay/delivery/deliver.h"
#include "relay/delivery/sar_recombination.h"
#include "relay/housekeeping/housekeeping.h"
#include "relay/notify/ppg_queue.h"
#include "relay/app/move_users_files.h"
#include "relay/app/migrate_user_db.h"
#include "relay/app/route_registrations.h"
#include "relay/routing/numbering.h"
#include "relay/routing/outbound_routing.h"
#include "relay/routing/preferred_senders.h"
#include "relay/routing/user_count.h"
#include "relay/core/settings.h"
#include "relay/app/startup_steps.h"
#include "relay/app/supervisor.h"
#include "relay/core/transaction_log.h"
#include "relay/phone/prefix_handlers.h"
#include "relay/vasp/mm7_server.h"
#include "relay/web/view_pages.h"
#include "relay/web/web_pages.h"
#include "relay/routes/route_scan.h"
#include "relay/routes/route_worker.h"

namespace {

// Time for the listeners to report their ports before the start message.
constexpr uint32_t kStartMessageDelayMs = 2000;
// How much longer the start message waits for a listener still making its
// first attempt at a port (a loaded machine), so it names every port taken.
constexpr uint32_t kStartMessageMoreWaitMs = 8000;

// The block lives as long as the process; Close() at shutdown unmaps and
// unlinks it.
plat::SharedBlock g_shmem;

}  // namespace

int main(int, char**) {
  // Request buffers freed by the connection threads stay in the allocator;
  // the supervisor's turn hands what is free back once a second.
  plat::KeepFreedMemory();

  // The INI files, created empty when missing.
  std::string data_dir = pradlo::GetProgramDataDirectory();
  pradlo::QuibIniSetFilename(data_dir + "QUIB.INI");
  common::EnsureIniFile(pradlo::QuibIniFilename());
  pradlo::SMSIniSetFilename(data_dir + "ORVIK.INI");
  common::EnsureIniFile(pradlo::SMSIniFilename());

  // Console control events set the stop flag. Installed before any other
  // thread starts, so that only its own thread receives those signals. A
  // fault of any thread ends the process with one line.
  plat::InstallControlHandler(common::HandlerRoutine);
  relay::InstallFaultFilter();

  // The single-instance shared-memory block.
  common::TakeSharedBlock(g_shmem, common::kRelayShMemName);

  // Settings; the debug log and the fault line follow them.
  relay::RelaySettings settings;
  relay::LoadRelaySettings(settings, relay::CheckConverterTools());
  relay::SetRelaySettings(settings);
  std::string debug_dir = pradlo::GetQuibDebugLogDirectory();
  relay::ConfigureDebugLog(settings.Debug, settings.DebugMaxSizeBytes, debug_dir);
  relay::SetFaultLogPath(settings.Debug ? debug_dir + relay::kDebugLogName : std::string());
  // Queue and store files a power cut lost come back before any thread
  // runs; from here on they are durable through the journal. The message
  // ids it holds go back into their store first.
  common::StartQueueJournal(data_dir, "quib", {}, relay::ReplayLocalIdNote);

  relay::OpenQuibLog(true);
  relay::BuildPreferredSenderTable(relay::GetVaspConfigDir());
  // ferlo, bound and initialised once here for the SSL listener and client.
  common::InitSsl();
  relay::DebugLog("main", pradlo::BindSqlStore().c_str());
  relay::RefreshMmsUserCount();
  // No account may take a number that mail to another's reaches.
  quibdll::SetNationalNumberReading(relay::NumberInHomeCountry);
  relay::DeleteVaspQueueErrors();
  plat::StartThread(relay::MoveQuibUsersFiles);
  if (!pradlo::GetWapPpgUrl().empty()) plat::StartThread(relay::ThreadProcessPPGQ);
  plat::StartThread(relay::ThreadRecombineSARMessages);
  plat::StartThread(relay::QuibMigrateUserDBThread);
  // A dynamic web port of an earlier run is stale.
  relay::RemoveDynamicWebPort();
  relay::SetPrefixHandler(relay::PrefixSlot::Mm7, relay::ProcessMM7Request);
  relay::SetPrefixHeadJudge(relay::PrefixSlot::Mm7, relay::JudgeMM7Head);
  relay::SetPrefixHandler(relay::PrefixSlot::Admin, relay::ProcessAdminRequest);
  relay::SetPrefixHandler(relay::PrefixSlot::Password, relay::ProcessPasswordRequest);
  relay::SetPrefixHandler(relay::PrefixSlot::Signup, relay::ProcessSignupRequest);
  relay::SetPrefixHandler(relay::PrefixSlot::User, relay::ProcessUserRequest);
  relay::SetPrefixHandler(relay::PrefixSlot::Provision, relay::ProcessProvisionRequest);
  relay::SetWebPageWriter(relay::WriteWebViewPages);
  plat::StartThread([] { relay::ThreadListenForConnections(relay::ThreadProcessConnection); });
  const bool ssl_listener = relay::ReadPortSetting("WebPortSSL") != 0;
  if (ssl_listener) {
    plat::StartThread([] { relay::ThreadListenForSSLConnections(relay::ThreadProcessSSLConnection); });
  }
  plat::StartThread(relay::ThreadProcessIPNotifyQ);
  plat::StartThread([] { relay::ThreadListenSMTPIn(relay::ThreadProcessConnectionSMTP); });
  plat::StartThread([] { relay::ThreadListenPOP3In(relay::ThreadProcessConnectionPOP3); });
  relay::SetEmailPass(relay::EmailRecipientsPass);
  plat::StartThread([] { relay::ThreadRouteSMTPOut(0); });
  plat::StartThread([] { relay::ThreadRouteSMTPOut(1); });
  // The router of QUIBIN/ starts after the senders it hands mail to.
  plat::StartThread(relay::ThreadRouteSMTPIn);
  // Route workers: queued MMS leave for providers and other relays.
  relay::RegisterRouteBranches();
  plat::StartThread(relay::ThreadStartVASPQ);
  if (!settings.MSISDNHeader.empty() && settings.MSISDNHeaderGateways.empty()) {
    relay::DebugLog("main", "Warning: MSISDNHeader is set and MSISDNHeaderGateways is empty: "
                            "every client may name its phone number");
  }

  plat::SleepMs(kStartMessageDelayMs);
  for (uint32_t waited = 0; waited < kStartMessageMoreWaitMs && !common::StopRequested() &&
                            !relay::RelayListenersSettled(ssl_listener);
       waited += 100) {
    plat::SleepMs(100);
  }
  // The ports the listeners took, so the operator sees them.
  std::string started = std::string(common::kProductBanner) + " service started.";
  for (const auto& [text, port] : {std::pair{"web", relay::BoundWebPort()},
                                   std::pair{"SSL web", relay::BoundSslWebPort()},
                                   std::pair{"SMTP", relay::BoundSmtpPort()}}) {
    if (port != 0) started += "  Using " + std::string(text) + " port " + std::to_string(port) + ".";
  }
  relay::DebugLog("main", started.c_str());
  relay::LogEventAndAlert(common::kAlertInformation, started);

  // The supervisor loop; the housekeeping scans and the traffic counters
  // join its hourly, per-minute and each-turn lists.
  std::string trigger_at_start =
      pradlo::SMSIniGetProfileString("ORVIK", "ConfigurationUpdateTriggerRestart");
  relay::SupervisorWork work;
  relay::AddHousekeepingWork(work);
  work.per_minute.push_back(relay::RefreshMmsUserCount);
  // Route queue entries for routes that do not exist: no worker takes them.
  work.per_minute.push_back([] { relay::FailEntriesOfMissingRoutes(); });
  // After the hourly scans: short links past DataRetainDays, when offered.
  work.hourly.push_back([] {
    if (const common::SqlApi* sql = common::Sql(); sql != nullptr && sql->sqlShortURLCleanUp != nullptr) {
      sql->sqlShortURLCleanUp();
    }
  });
  work.each_turn.push_back(relay::FlushTrafficCounters);
  work.each_turn.push_back(plat::ReleaseFreeMemory);
  relay::RunSupervisorLoop(trigger_at_start, work);

  // Shutdown.
  common::SetStopFlag();
  relay::CloseRelayListeners();
  common::WaitForBusyThreads();
  common::CallSqlCloseAll();
  relay::CloseKeepAlivePools();
  relay::FreePreferredSenderTable();
  relay::FreeRoutingCaches();
  relay::LogEventAndAlert(common::kAlertInformation,
                          std::string(common::kProductBanner) + " service stopped.");
  relay::DebugLog("main", "Shutdown:  Closing log files");
  relay::CloseTrafficCounters();
  common::CheckpointQueueJournal();
  relay::CloseQuibLog();
  relay::CloseDebugLog();
  relay::RemoveDynamicWebPort();
  common::AttachSharedBlock(nullptr);
  g_shmem.Close();
  plat::WriteStandardErrorNoWait("Shutdown complete!\n");
  plat::FlushStandardError();
  plat::ExitProcess(0);
}
