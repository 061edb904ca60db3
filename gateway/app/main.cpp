// orviks, the gateway program: start-up, the supervisor loop and shutdown.
//
// Files: creates ORVIK.INI and QUIB.INI (empty) in the program data directory
// when missing; the relay program and the web administration write them too,
// always through pradlo. Holds the shared-memory block "ZINT_ORVIK_ShMem" for
// its whole life; an outside controller writes byte 0 to stop the program.
//
// The program takes no arguments. Exit codes: 0 after an orderly shutdown,
// 255 when start-up fails (another instance runs, the shared-memory block or
// the web port cannot be had), 177 after a fault (see exception_log.h).
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/queue/journal.h"
#include "gateway/app/supervisor.h"
#include "gateway/batch/bulk_queue.h"
#include "gateway/batch/delay_queue.h"
#include "gateway/core/alerts.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/debug_log_control.h"
#include "gateway/core/exception_log.h"
#include "gateway/core/library_binding.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_state.h"
#include "gateway/core/cimd_binding.h"
#include "gateway/core/protocol_binding.h"
#include "gateway/core/queue_activity.h"
#include "gateway/core/ucp_binding.h"
#include "gateway/core/receive_flags.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/core/thread_registry.h"
#include "gateway/core/unique_id.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/mms_retrieval.h"
#include "gateway/inbound/mms_udp_in.h"
#include "gateway/links/connection_thread.h"
#include "gateway/links/http/http_smsc.h"
#include "gateway/links/inbound_hooks.h"
#include "gateway/links/modem/modem_link.h"
#include "gateway/links/sdk/sdk_link.h"
#include "gateway/links/cimd/cimd_link.h"
#include "gateway/links/smpp/smpp_link.h"
#include "gateway/links/ucp/ucp_link.h"
#include "gateway/message/connection_status.h"
#include "gateway/message/long_message_locks.h"
#include "gateway/message/queue_walk.h"
#include "gateway/net/bind_address.h"
#include "gateway/net/keep_alive_pool.h"
#include "gateway/submit/smpp/smpp_server.h"
#include "gateway/submit/web/web_listener.h"
#include "libs/pradlo/pradlo.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/signals.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace {

constexpr uint16_t kDefaultWebPort = 8800;
constexpr int kListenBacklog = 100;
constexpr uint32_t kPortFailurePauseMs = 30000;

// The block lives as long as the process; Close() at shutdown unmaps it.
plat::SharedBlock g_shmem;

// Opens a web port (ssl: the SSL web port). A port that cannot be had ends
// the program when fatal is set (the gateway is of no use without any web
// port); otherwise it is logged and the program runs without it.
plat::Socket OpenWebPort(uint16_t port, bool ssl, bool fatal) {
  const char* stage = "socket";
  int err = 0;
  plat::Socket s = plat::TcpListen(gw::GetBindAddress(), port, kListenBacklog, &stage, &err);
  if (s != plat::kInvalidSocket) return s;
  const char* kind = ssl ? "SSL " : "";
  if (std::strcmp(stage, "socket") == 0) {
    gw::DebugLogF("main", "Error opening %s socket", ssl ? "SSL" : "web");
  } else {
    gw::DebugLogF("main", "Error %lu from %ssocket %s", static_cast<unsigned long>(err), kind,
                  stage);
  }
  if (!fatal) return plat::kInvalidSocket;
  gw::SetSharedByte(gw::kShMemWebPortFailed, 1);
  std::string what = std::string(gw::kProductBanner) + " not started, unable to allocate " +
                     kind + "web port " + std::to_string(port);
  gw::LogEventOncePerDay("SOCKET.ERR", common::kAlertError, what);
  gw::DebugLog("main", what.c_str());
  plat::SleepMs(kPortFailurePauseMs);
  common::FailStart();
}

// Starts a listener thread or ends the program.
void StartListener(plat::Socket socket, void (*listener)(plat::Socket)) {
  if (socket == plat::kInvalidSocket) return;
  if (!plat::StartThread([socket, listener] { listener(socket); })) {
    gw::DebugLog("main", "Error starting thread");
    plat::CloseSocketGracefully(socket);
    common::FailStart();
  }
}

// Test hook: with ZINT_TEST_FAULT=1 in the environment at start, a registered
// thread faults once start-up is complete, so tests can see the exception log.
// Not for production use.
void StartTestFaultThreadIfAsked() {
  const char* value = std::getenv("ZINT_TEST_FAULT");
  if (value == nullptr || std::strcmp(value, "1") != 0) return;
  plat::StartThread([] {
    gw::ThreadFrame frame("ThreadTestFault");
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  });
}

}  // namespace

int main(int, char**) {
  // Request bodies of 1 MB and more get a mapping of their own, handed back
  // as each is freed; the smaller buffers the connection threads free stay
  // in the allocator until the supervisor's turn hands them back.
  plat::KeepFreedMemory();

  // The INI files, created empty when missing.
  std::string data_dir = pradlo::GetProgramDataDirectory();
  pradlo::SMSIniSetFilename(data_dir + "ORVIK.INI");
  common::EnsureIniFile(pradlo::SMSIniFilename());
  pradlo::QuibIniSetFilename(data_dir + "QUIB.INI");
  common::EnsureIniFile(pradlo::QuibIniFilename());

  // Console control events set the stop flag. Installed before any other
  // thread starts, so that only its own thread receives those signals. A
  // fault of any thread writes EXCEPT.LOG and ends the process.
  plat::InstallControlHandler(gw::HandlerRoutine);
  gw::InstallExceptionLog(pradlo::GetPrivateDataDirectory());

  // The thread registry and the two inbound events are ready from the
  // start (process_state, thread_registry). Statistics join here; the queue
  // gauges start from the files there are.
  gw::InitStatistics(gw::CountQueueFiles);

  // The single-instance shared-memory block.
  common::TakeSharedBlock(g_shmem, common::kGatewayShMemName);

  // Global settings; the debug log follows them.
  gw::GlobalSettings settings;
  gw::LoadGlobalSettings(settings);
  gw::SetGlobalSettings(settings);
  gw::ConfigureDebugLog({settings.Debug, settings.DebugMaxSizeBytes, pradlo::GetDebugLogDirectory()});
  // Queue files a power cut lost come back from the journal before any
  // thread claims or writes one; from here on queue files are durable
  // through it (common/queue/journal.h). The SMSC message ids it holds go back
  // into their store first.
  common::StartQueueJournal(data_dir, "orviks", {}, pradlo::ReplayMessageIdNote);
  gw::SetIpNotifyPresent(!pradlo::IniGetSection(pradlo::QuibIniFilename(), "IPNotify").empty());

  // ferlo; server-side SSL needs a server certificate.
  bool server_ssl = gw::InitSsl();
  // The SQL store (odrel), bound now so that its outcome is logged once.
  gw::DebugLog("main", pradlo::BindSqlStore().c_str());

  // Ports.
  uint16_t ssl_web_port = server_ssl ? settings.WebPortSSL : 0;
  uint16_t web_port = settings.WebPort;
  if (web_port == 0 && ssl_web_port == 0) web_port = kDefaultWebPort;

  // The protocol libraries: the SMPP, UCP and CIMD2 engines, and with each
  // its branch of the connection threads. Without an engine the connections
  // of its kind fail their attempts; without the SMPP engine the SMPP server
  // ports stay closed too.
  gw::BindProtocolLibraries();
  gw::BindUcpLibrary();
  gw::BindCimdLibrary();
  gw::InstallSmppLink();
  gw::InstallUcpLink();
  gw::InstallCimdLink();
  gw::InstallHttpSmscLink();
  gw::InstallSdkLink();
  gw::InstallModemLink();
  // What the links receive, and outbound messages for local accounts, go to
  // inbound processing.
  gw::SetInboundHooks({gw::ProcessInboundSMS, gw::FindInboundSMSRoute, gw::DeliverReceivedSMS,
                       gw::WriteRejectedReceipt, gw::StartInboundMMSThread});
  // The accounts' RECV.FLG markers follow their SMPP and SMTP login flags.
  gw::RefreshReceiveFlags();

  // The web port, then the SSL web port: without the plain port the
  // SSL port is the only one and must open.
  plat::Socket web_socket = plat::kInvalidSocket;
  if (web_port != 0) web_socket = OpenWebPort(web_port, false, true);
  plat::Socket ssl_web_socket = plat::kInvalidSocket;
  if (ssl_web_port != 0) {
    ssl_web_socket = OpenWebPort(ssl_web_port, true, web_socket == plat::kInvalidSocket);
  }
  gw::SetSharedByte(gw::kShMemWebStarted, 1);
  if (web_socket != plat::kInvalidSocket) {
    gw::DebugLogF("main", "%s Web server started on port number %u", gw::kProductBanner,
                  unsigned{plat::LocalPort(web_socket)});
  }
  if (ssl_web_socket != plat::kInvalidSocket) {
    gw::DebugLogF("main", "SSL Web server started on port number %u",
                  unsigned{plat::LocalPort(ssl_web_socket)});
  }
  gw::SetWebPorts({web_socket != plat::kInvalidSocket ? web_port : uint16_t{0},
                   ssl_web_socket != plat::kInvalidSocket ? ssl_web_port : uint16_t{0},
                   settings.SSLRedirect});

  // The SMPP server ports, once the SMPP library is bound; a port that
  // cannot be opened is reported and the program runs without it.
  gw::SmppServerSockets smpp_sockets = gw::OpenSmppServerPorts(server_ssl);
  // The start is announced through the event log with that service.
  gw::DebugLogF("main", "%s service started.", gw::kProductBanner);
  std::string started = std::string(gw::kProductBanner) + " service started.";
  if (web_socket != plat::kInvalidSocket) {
    started += "  Using web port " + std::to_string(plat::LocalPort(web_socket)) + ".";
  }
  if (ssl_web_socket != plat::kInvalidSocket) {
    started += "  Using web SSL port " + std::to_string(plat::LocalPort(ssl_web_socket)) + ".";
  }
  if (smpp_sockets.plain != plat::kInvalidSocket) {
    started += "  Using SMPP port " + std::to_string(plat::LocalPort(smpp_sockets.plain)) + ".";
  }
  if (smpp_sockets.ssl != plat::kInvalidSocket) {
    started += "  Using SMPP SSL port " + std::to_string(plat::LocalPort(smpp_sockets.ssl)) + ".";
  }
  gw::LogEventAndAlert(common::kAlertInformation, started);
  // The IP restriction lists, route table, preferred senders and extra
  // HTTP arguments are built here before any thread that reads them starts.
  gw::BuildStartupTables();

  // Listener threads.
  StartListener(web_socket, gw::ThreadListenForConnections);
  StartListener(ssl_web_socket, gw::ThreadListenForSSLConnections);
  StartListener(smpp_sockets.plain, gw::ThreadListenForSMPPConnections);
  StartListener(smpp_sockets.ssl, gw::ThreadListenForSSLSMPPConnections);

  // The daily outbound message log opens here.
  gw::OpenSmsOutLog();
  // ThreadProcessModem 0 (the SDK link's virtual SMSC and inbound routing)
  // starts here when [Inbound SMS Routing] is not empty or SDKLinkEnabled.
  if (settings.SDKLinkEnabled ||
      !pradlo::IniGetSection(pradlo::SMSIniFilename(), "Inbound SMS Routing").empty()) {
    plat::StartThread([] { gw::ThreadProcessModem(0); });
  }
  // MMS notifications over IP: WAP push datagrams on UDP port 2948.
  plat::Socket wap_push_socket = plat::kInvalidSocket;
  if (settings.ListenMMSNotificationIP) {
    int err = 0;
    wap_push_socket = plat::UdpBind(gw::GetBindAddress(), gw::kWapPushPort, &err);
    if (wap_push_socket == plat::kInvalidSocket) {
      gw::DebugLogF("main", "Error %d from bind of UDP port %u", err, unsigned{gw::kWapPushPort});
    } else {
      plat::StartThread([wap_push_socket] { gw::ThreadReceiveWAPPushUDP(wap_push_socket); });
    }
  }
  // The ThreadProcessModem threads of each Modem%u connection start here.
  for (const gw::ConfiguredConnection& connection : gw::GetConfiguredConnections()) {
    std::string count = pradlo::SMSIniGetProfileString(gw::FormatLinkName(connection.name),
                                                       "ThreadCount");
    uint32_t threads =
        gw::ConnectionThreadCount(connection.name, std::strtol(count.c_str(), nullptr, 10));
    uint32_t index = connection.index;
    for (uint32_t n = 0; n < threads; ++n) {
      plat::StartThread([index] { gw::ThreadProcessModem(index); });
    }
  }
  // The inbound workers start here: ThreadProcessInboundSMS (1 and 2,
  // then 0 and 2 for each further 2WaySMSThreadCount worker) and, with
  // EnableReceiptProcessing, ThreadProcessInboundReceipts; they wait on
  // gw::InboundSmsEvent() and gw::InboundReceiptEvent().
  plat::StartThread([] { gw::ThreadProcessInboundSMS(1); });
  plat::StartThread([] { gw::ThreadProcessInboundSMS(2); });
  if (settings.EnableReceiptProcessing) {
    plat::StartThread([] { gw::ThreadProcessInboundReceipts(1); });
  }
  for (uint32_t worker = 1; worker < settings.TwoWaySMSThreadCount; ++worker) {
    plat::StartThread([] { gw::ThreadProcessInboundSMS(0); });
    plat::StartThread([] { gw::ThreadProcessInboundSMS(2); });
  }
  if (settings.TwoWaySMSThreadCount > 1 && settings.EnableReceiptProcessing) {
    plat::StartThread([] { gw::ThreadProcessInboundReceipts(0); });
  }
  // ThreadProcessInboundMMS, ThreadScanAlerts, three ThreadProcessBulkQ
  // and one ThreadProcessDelayQ start here; a failed start is ignored.
  plat::StartThread([] { gw::ThreadProcessInboundMMS(""); });
  plat::StartThread([] { gw::ThreadScanAlerts(); });
  for (int i = 0; i < 3; ++i) plat::StartThread([] { gw::ThreadProcessBulkQ(); });
  plat::StartThread([] { gw::ThreadProcessDelayQ(); });
  // SMSC message ids kept while the SQL store could not take them.
  plat::StartThread([] { gw::ThreadSaveMessageIds(); });
  StartTestFaultThreadIfAsked();

  // The supervisor loop.
  gw::RunSupervisorLoop(settings.ConfigurationUpdateTriggerRestart,
                        [] { gw::ProcessDeferredDeletes(false); });

  // Shutdown.
  gw::SetStopFlag();
  // Connection threads idle between queue passes see the stop now rather
  // than at the end of their wait.
  gw::SignalQueueActivity();
  if (web_socket != plat::kInvalidSocket) plat::CloseSocketGracefully(web_socket);
  if (ssl_web_socket != plat::kInvalidSocket) plat::CloseSocketGracefully(ssl_web_socket);
  gw::CloseSmppServerPorts(smpp_sockets);
  if (wap_push_socket != plat::kInvalidSocket) plat::CloseSocketGracefully(wap_push_socket);
  gw::WaitForBusyThreads();
  // Deferred deletions, statistics and the unique-id counter are saved here,
  // and the start-up tables freed, with the services that own them; the stop
  // is announced through the event log.
  gw::ProcessDeferredDeletes(true);
  gw::FlushStatistics();
  gw::SaveUniqueId();
  gw::FreeStartupTables();
  gw::LogEventAndAlert(common::kAlertInformation,
                       std::string(gw::kProductBanner) + " service stopped.");
  gw::DebugLog("main", "Shutdown:  Closing log files");
  common::CheckpointQueueJournal();
  gw::CloseSmsOutLog();
  gw::CloseSmsInLog();
  gw::CloseSmsWebLog();
  gw::CloseUserSmsLog();
  gw::CloseDebugLog();
  gw::DrainKeepAlivePool();
  gw::CallSqlCloseAll();
  gw::CloseStatistics();
  gw::AttachSharedBlock(nullptr);
  g_shmem.Close();
  plat::WriteStandardErrorNoWait("Shutdown complete!\n");
  plat::FlushStandardError();
  plat::ExitProcess(0);
}
