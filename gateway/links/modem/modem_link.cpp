// The GSM and IP modem link; see modem_link.h.
#include "gateway/links/modem/modem_link.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

#include "common/strings/strings.h"
#include "gateway/accounts/accounting.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_state.h"
#include "gateway/links/inbound_hooks.h"
#include "gateway/links/modem/modem_arbiter.h"
#include "gateway/links/modem/modem_device.h"
#include "gateway/links/modem/modem_init.h"
#include "gateway/links/modem/modem_receive.h"
#include "gateway/links/modem/modem_recovery.h"
#include "gateway/links/modem/modem_settings.h"
#include "gateway/links/modem/modem_submit.h"
#include "gateway/links/send_cycle.h"
#include "gateway/message/connection_status.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/queue_outcome.h"
#include "gateway/message/retry_policy.h"
#include "gateway/message/sms_message.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw {

namespace {

// Runs a modem connection: ModemLink takes the modem from the arbiter, opens and initialises a
// fresh ModemSession, then SendLoop alternates receive polls with queue passes in which the send
// cycle calls Submit for each message, and afterwards the device is closed and the arbiter
// released. Submit, ReceivePollIfDue, TestAfterFailure and SendLoop share failure_ and errors_: a
// failed submission or poll sets failure_, a passing ModemTest clears it, and a failure left
// standing ends the run. RunModemBranch keeps one ModemLink for the whole branch, so the error
// counters, the hard-reset flag and the time of the first open failure carry over from run to run.
constexpr char kTag[] = "ThreadProcessModem";
// SendLoop runs ModemTest once more than this many seconds have passed since last_test_.
constexpr uint32_t kPeriodicTestSeconds = 300;
// TestAfterFailure runs ModemTest only while errors_ is at most this; above it a failure goes
// straight to the optional hard reset.
constexpr uint32_t kMaxTestedErrors = 50;
// With more than 5 consecutive failures and more than 900 seconds since last_success_,
// TestAfterFailure raises errors_ to 51, so the test is skipped until a success zeroes errors_;
// e.g. errors_ 6 with the last success 1000 seconds ago.
constexpr uint32_t kUntestedAfterErrors = 5;
constexpr int64_t kUntestedAfterSeconds = 900;
// With RebootOnModemError, open failures going on for more than this many seconds since the first
// one restart the local server instead of only resetting USB.
constexpr int64_t kRebootAfterSeconds = 599;
// Upper bound on the wait WaitAfterOpenFailure takes from GetInitialRetryTime.
constexpr int64_t kMaxRetryWaitSeconds = 6000;
// Every 256th submission within one queue directory also runs RunPeriodicChecks from Submit.
constexpr uint32_t kReloadEveryMessages = 256;

// A failure of the link itself: SMSOUT "System" line, error status file and
// debug log, without counting it.
void ReportSystemLine(const std::string& connection, const std::string& text) {
  LogSmsOut("System", "", connection, text, SmsDetails(), {}, {}, {});
  WriteErrorStatusFile(connection, text);
  DebugLog(kTag, text.c_str());
}

// Where received messages and receipts go.
class InboundSink : public modem::ReceiveSink {
 public:
  explicit InboundSink(std::string connection) : connection_(std::move(connection)) {}

  bool ProcessInbound(const SmsMessage& m) override {
    SmsMessage message = m;  // inbound processing may rewrite its Extra
    return Inbound().process_received(connection_, message);
  }

  void LogSmsIn(const SmsMessage& m) override {
    gw::LogSmsIn(m.Sender, connection_, m.PhoneNumber, DetailsOf(m), m.ReceiptMessageId, {});
    AccountingEvent event;
    event.receipt_message_id = m.ReceiptMessageId;
    event.connection = connection_;
    SMSAccountingCallback("SMSIN", AccountingFieldsOf(m, {}), event);
  }

  bool FindSentMessage(std::string_view, uint8_t reference, std::string_view recipient,
                       modem::SentMessage& sent) override {
    std::string user;
    std::string sender;
    std::string stored_recipient;
    std::string queue_name;
    // The first argument is not used: the stored message is found by connection, the one-octet
    // reference and the recipient, and the queue name it was stored under becomes the message id.
    if (!GetModemMessageId(connection_, {}, reference, user, sender, stored_recipient, recipient,
                           &queue_name))
      return false;
    sent.message_id = queue_name;
    sent.local_user = user;
    sent.sender = sender;
    sent.recipient = stored_recipient;
    return true;
  }

 private:
  std::string connection_;
};

// One modem connection: its settings, the open modem and the counters that
// outlive one run of it.
class ModemLink : public MessageSubmitter {
 public:
  explicit ModemLink(ConnectionThreadState& state)
      : state_(state), sink_(state.connection) {
    modem::LoadModemSettings(state.connection, settings_);
    Apply();
    // The callback captures this, and the destructor clears it, so the thread state never calls
    // into a destroyed link; it reloads, reapplies and reports whether anything changed.
    state.settings_changed = [this] {
      bool changed = modem::CheckReloadModemSet(state_.index, state_.connection, settings_);
      Apply();
      return changed;
    };
    // Notifications left from before are fetched without waiting for the next.
    if (settings_.ReceiveMMS) Inbound().start_mms_retrieval(state.connection);
  }
  ~ModemLink() override { state_.settings_changed = nullptr; }

  // One run: allocate, open, initialise, send and receive, close. False
  // after an open or initialisation failure (counted in state.failures).
  bool Run();

  gw::SubmitOutcome Submit(ConnectionThreadState& state, SendItem& item) override;

  bool release_now() const { return release_now_; }

 private:
  // Only a non-empty RouteName overwrites state_.route_name; an empty one leaves the previous
  // route in place.
  void Apply() {
    state_.disable_delivery_receipt = settings_.DisableDeliveryReceipt;
    if (!settings_.RouteName.empty()) state_.route_name = settings_.RouteName;
  }
  bool OpenAndInitialize();
  void Close();
  void ReleaseArbiter();
  bool ReceivePollIfDue();
  // A submission or poll the modem failed: counted until it answers again.
  void ModemFailed() {
    failure_ = true;
    ++errors_;
  }
  bool TestAfterFailure();
  void SendLoop();
  void LearnServiceCentre(const std::string& error);
  void WaitAfterOpenFailure();

  ConnectionThreadState& state_;
  modem::ModemSettings settings_;
  InboundSink sink_;
  modem::ReceiveContext receive_;
  std::unique_ptr<modem::ModemSession> session_;
  modem::ModemRunState run_;
  // Non-zero only while the arbiter has given the modem to this link.
  modem::ModemHandle arbiter_ = 0;
  std::atomic<bool> arbiter_stop_{false};

  bool hard_reset_ = false;           // done in this run
  bool hard_reset_before_ = false;    // done in the previous run
  bool store_check_ = true;           // ModemTest checks the stores
  uint32_t errors_ = 0;               // consecutive modem failures
  // Epoch seconds of the last accepted submission or successful initialisation; the 900-second
  // rule of TestAfterFailure is measured from it.
  int64_t last_success_ = 0;
  int64_t last_test_ = 0;
  // Epoch seconds of the first open failure in a row; 0 until one happens, back to 0 after a
  // successful initialisation.
  int64_t first_open_failure_ = 0;
  // 0 forces the next ReceivePollIfDue to poll; SendLoop resets it at the start of each run.
  uint32_t poll_number_ = 0;
  // Tick count of the last poll; compared in unsigned arithmetic, so the interval stays right when
  // the tick count wraps.
  uint32_t last_poll_tick_ = 0;
  // Updated by ModemReceiveMessages through its reference and cleared at each SendLoop start.
  std::string current_store_;
  std::string accepted_directory_;    // a message from it was accepted
  // Submissions since directory_ last changed; drives the 256-message periodic checks.
  uint32_t sent_in_directory_ = 0;
  // Cleared before each queue pass, so the first item of a pass with a non-empty directory
  // restarts the count.
  std::string directory_;
  bool failure_ = false;              // a modem failure stands
  bool release_now_ = false;          // another activity gets the modem
};

// True when receiving is off, when no poll is due, or when the poll succeeded; false only when
// ModemReceiveMessages fails. A poll is due on the first call of a run, after a new-message
// indication, or once more than ReceivePoll ticks have passed.
bool ModemLink::ReceivePollIfDue() {
  if (!settings_.ReceiveSMS) return true;
  const uint32_t now = plat::TickCount();
  if (!session_->new_message_seen && poll_number_ > 0 &&
      now - last_poll_tick_ <= settings_.ReceivePoll)
    return true;
  session_->new_message_seen = false;
  last_poll_tick_ = now;
  modem::PollSettings poll;
  // The connection's own ReceiveTo, not the store chosen at start: with none,
  // the first poll reads every store the modem has.
  poll.receive_to = settings_.ReceiveTo;
  poll.direct = settings_.ReceiveDirect;
  std::string read = modem::ReadConnectionSetting(state_.section, "ProcessReadMessages");
  // An empty ProcessReadMessages setting counts as true.
  poll.process_read_messages = read.empty() || common::IsTrueValue(read);
  poll.old_polling_logic =
      common::IsTrueValue(modem::ReadConnectionSetting(state_.section, "OldPollingLogic"));
  poll.debug = modem::ReadDebugModemPoll();
  poll.text_mode = run_.text_mode;
  receive_.decode.alpha_sender_bug =
      common::IsTrueValue(modem::ReadConnectionSetting(state_.section, "AlphaSenderAddressBug"));
  return modem::ModemReceiveMessages(*session_, poll_number_++, poll, run_.stores, current_store_);
}

// True, with failure_ cleared, only when ModemTest passes. Otherwise, or when errors_ is past the
// tested range, a hard reset follows if ModemHardResetAfterError is set, and hard_reset_ makes
// Close skip the closing command and the next run only wait for power-up.
bool ModemLink::TestAfterFailure() {
  const int64_t now = plat::NowEpochSeconds();
  if (errors_ > kUntestedAfterErrors && errors_ <= kMaxTestedErrors &&
      now - last_success_ > kUntestedAfterSeconds)
    errors_ = kMaxTestedErrors + 1;
  if (errors_ <= kMaxTestedErrors) {
    std::fputs("Time to test the modem\r\n", stdout);
    std::fflush(stdout);
    // What waits is read, not flushed: it may hold a received message.
    std::string reply;
    // Up to five reads of one second each, stopping at the first that returns nothing.
    for (int i = 0; i < 5 && modem::ReadModemResponse(*session_, reply, 1) > 0; ++i)
      DebugLogF(kTag, "IN: %s", reply.c_str());
    // store_check_ comes from the test at initialisation; when that one failed, later tests leave
    // the stores out.
    if (modem::ModemTest(*session_, store_check_)) {
      failure_ = false;
      return true;
    }
    DebugLog(kTag, "modem test failed");
  }
  if (settings_.ModemHardResetAfterError) {
    modem::ModemHardReset(*session_);
    hard_reset_ = true;
  }
  return false;
}

// After "CMS ERROR 330" (service centre unknown) on a modem without SMSC.
void ModemLink::LearnServiceCentre(const std::string& error) {
  // Acts only on an error holding both "CMS ERROR" and "330" while run_ has no service centre yet;
  // otherwise nothing is sent.
  if (error.find("CMS ERROR") == std::string::npos || error.find("330") == std::string::npos ||
      !run_.smsc.empty())
    return;
  // Asks AT+CSCA? and takes the number after "+CSCA:": blanks and one opening quote skipped, then
  // "+" and at least five digits, ended by the text's end, a quote, comma, blank, CR or LF. E.g.
  // +CSCA: "+4412345",145 gives "+4412345"; four digits, or a letter after them, give "".
  auto ask = [this]() -> std::string {
    std::string reply;
    if (!modem::SendModemCommand(*session_, "AT+CSCA?\r")) return {};
    modem::ReadModemResponse(*session_, reply, 30);
    DebugLogF(kTag, "AT+CSCA?: %s", reply.c_str());
    const size_t tag = reply.find("+CSCA:");
    if (tag == std::string::npos) return {};
    size_t pos = common::SkipBlanks(reply, tag + 6);
    if (pos < reply.size() && reply[pos] == '"') ++pos;
    if (pos >= reply.size() || reply[pos] != '+') return {};
    size_t end = pos + 1;
    while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9') ++end;
    if (end - pos - 1 < 5) return {};
    if (end < reply.size() && std::string_view("\", \r\n").find(reply[end]) == std::string_view::npos)
      return {};
    return reply.substr(pos, end - pos);
  };
  std::string centre = ask();
  // An unusable first answer is asked again once, only after the modem answers OK to AT+WS46=12
  // and the session sleeps 5000.
  if (centre.empty()) {
    std::string reply;
    if (modem::SendModemCommand(*session_, "AT+WS46=12\r") &&
        modem::ReadModemResponse(*session_, reply, 30) > 0 && modem::IsOkResponse(reply)) {
      session_->Sleep(5000);
      centre = ask();
    }
  }
  if (!centre.empty()) {
    DebugLogF(kTag, "Service centre from the modem: %s", centre.c_str());
    run_.smsc = centre;
    // Clearing failure_ keeps Submit from testing the modem afterwards; the next submission
    // carries the learnt centre.
    failure_ = false;
  }
}

// Submits one queued message through session_ and then does the upkeep that follows each message;
// a standing failure_ or a pending release sets link_lost in the outcome.
gw::SubmitOutcome ModemLink::Submit(ConnectionThreadState& state, SendItem& item) {
  const SmsMessage& record = item.message.record;
  modem::ModemSession& session = *session_;
  if (item.directory != directory_) {
    directory_ = item.directory;
    sent_in_directory_ = 0;
  }
  // AT+CMMS=2 goes out before every submission until one in the current directory is accepted; its
  // reply is read for up to 10 and not checked.
  if (accepted_directory_ != item.directory) {
    std::string reply;
    if (modem::SendModemCommand(session, "AT+CMMS=2\r")) modem::ReadModemResponse(session, reply, 10);
  }
  modem::SubmitRequest request;
  request.destination = record.PhoneNumber;
  common::NormalisePhoneNumber(request.destination, nullptr);
  request.smsc = run_.smsc;
  request.pid = record.PID;
  request.dcs = record.DCS;
  request.has_udh = !record.UDH.empty();
  request.is_text = !record.Binary && !request.has_udh;
  // With a header, user_data is the header followed by the data, both as hex text, and is_text is
  // false.
  request.user_data = request.has_udh ? record.UDH + record.Data : record.Data;
  request.reply_path = (record.MessageFlags & kFlagReplyRequested) != 0;
  request.status_report = (record.MessageFlags & kFlagReceiptRequested) != 0;
  // A message's own Validity wins over the connection's.
  request.validity = record.Validity.empty() ? settings_.Validity : record.Validity;
  request.omit_smsc = settings_.ExcludeSMSC;
  request.zero_reference = modem::ReadTestZeroMR();

  modem::RunSectionCommands(session, state.section, "CommandPreSend");
  // Pre-send commands run before the send interval wait, post-send commands right after the
  // submission whatever its result.
  WaitSendInterval(state);

  modem::SubmitSettings submit;
  submit.text_mode = run_.text_mode;
  submit.send_workaround = settings_.ModemSendWorkaround;
  submit.response_simple = settings_.ModemSendResponseSimple;
  submit.extra_cr = run_.extra_cr;
  submit.wavecom = run_.wavecom;
  modem::SubmitOutcome sent = modem::SubmitMessage(session, request, submit);
  modem::RunSectionCommands(session, state.section, "CommandPostSend");

  gw::SubmitOutcome outcome;
  if (sent.accepted) {
    outcome.kind = gw::SubmitOutcome::Kind::Accepted;
    // The reported sender is the modem's own number when known, else the message's Sender.
    outcome.sender = run_.own_number.empty() ? record.Sender : run_.own_number;
    // Only a receipt-requested message is stored under the modem's answer, so FindSentMessage can
    // later match its receipt.
    if (request.status_report) {
      AddModemMessageId(state.connection, sent.answer, item.message.name, record.SubmitUser,
                        record.Sender, request.destination);
    }
    accepted_directory_ = item.directory;
    // An accepted message zeroes errors_ and moves last_success_, ending any skip of the modem
    // test.
    errors_ = 0;
    last_success_ = plat::NowEpochSeconds();
    SleepUnlessStopping(run_.delay_after_send);
  } else {
    outcome.kind = gw::SubmitOutcome::Kind::Failed;
    outcome.error_text = sent.error;
    outcome.final = sent.final_error;
    // A final error is blamed on the message, not the modem: errors_ and failure_ stay as they
    // were.
    if (!sent.final_error) ModemFailed();
    SleepUnlessStopping(settings_.DelayAfterError);
  }

  // What follows each file: the service centre, receiving, the test of a
  // failing modem, and whether another activity wants the modem.
  if (failure_) LearnServiceCentre(sent.error);
  // With no failure a poll runs; a failed poll sets failure_ and the test runs; a test that passes
  // clears failure_ and the second poll runs, usually doing nothing because ReceivePollIfDue only
  // polls when due. A failure left after the test stands until SendLoop sees it.
  if (!failure_ && !ReceivePollIfDue()) ModemFailed();
  if (failure_) TestAfterFailure();
  if (!failure_ && !ReceivePollIfDue()) ModemFailed();
  // Another activity asking the arbiter for the modem sets release_now_, which ends the SendLoop
  // run after this pass.
  if (arbiter_ != 0 && modem::PoolRequested(arbiter_)) {
    DebugLog(kTag, "Releasing modem for other activities");
    release_now_ = true;
  }
  // E.g. the 256th and 512th submissions in one directory run the periodic checks.
  if (++sent_in_directory_ % kReloadEveryMessages == 0) RunPeriodicChecks(state);
  outcome.link_lost = failure_ || release_now_;
  return outcome;
}

// Creates a fresh session and opens and initialises the modem; false after a failure already
// reported through ReportLinkFailure. On success the error counters are reset and receive_ is set
// up for polling.
bool ModemLink::OpenAndInitialize() {
  const std::string& name = state_.connection;
  if (common::IsTrueValue(modem::ReadConnectionSetting(state_.section, "USBReEnable"))) {
    DebugLogF(kTag, "Re-enabling modem:  %s ...", name.c_str());
    // The key is deleted first, so the re-enable runs once per setting of it; each further reset
    // or pause follows only when the step before it succeeded.
    pradlo::IniDeleteKey(pradlo::SMSIniFilename(), state_.section, "USBReEnable");
    if (modem::ResetUSBModem(name, true) && SleepUnlessStopping(15000) &&
        modem::ResetUSBModem(name, true))
      SleepUnlessStopping(15000);
  }
  DebugLogF(kTag, "Re-initializing modem:  %s ...", name.c_str());
  session_ = std::make_unique<modem::ModemSession>();
  modem::ModemSession& session = *session_;
  session.connection = name;
  session.io = modem::ReadIoSettings();
  // session.receive points at the member receive_, which is reassigned in place later, so the
  // pointer stays valid.
  session.receive = &receive_;
  if (!modem::OpenDevice(session, name, settings_.PIN, modem::ReadDeviceSettings(state_.section))) {
    ReportLinkFailure(state_,
                      "Modem Failure -- Unable to access modem, ensure that it is powered on and "
                      "passes diagnostic tests.");
    return false;
  }
  // After a hard reset in the previous run the modem is only awaited; otherwise the wait follows
  // only when ModemPowerUp returns true.
  if (hard_reset_before_) {
    modem::ModemWaitForPowerUp(session);
  } else if (modem::ModemPowerUp(session)) {
    modem::ModemWaitForPowerUp(session);
  }
  hard_reset_before_ = false;
  // run_ starts from defaults seeded with the settings; InitializeModem and FinishInitialization
  // receive it and can change it, so own_number is copied to receive_ only at the end.
  run_ = modem::ModemRunState();
  run_.smsc = settings_.SMSC;
  run_.extra_cr = settings_.ModemSendExtraCR;
  run_.delay_after_send = settings_.DelayAfterSend;
  run_.own_number = settings_.PhoneNumber;
  std::string failure = modem::InitializeModem(session, settings_, state_.section, run_);
  if (!failure.empty()) {
    ReportLinkFailure(state_, failure);
    Close();
    return false;
  }
  errors_ = 0;
  last_success_ = plat::NowEpochSeconds();
  first_open_failure_ = 0;
  ReportLinkUp(state_);
  store_check_ = modem::ModemTest(session, true);
  last_test_ = plat::NowEpochSeconds();
  receive_ = modem::ReceiveContext();
  receive_.sink = &sink_;
  receive_.acknowledge = run_.phase2;
  receive_.decode.check_status_report = !modem::ReadDisableInvalidStatusReportCheck();
  receive_.old_receipt_format = modem::ReadOldModemReceiptFormat();
  modem::FinishInitialization(session, settings_, state_.section, run_);
  receive_.phone_number = run_.own_number;
  return true;
}

// Serves the open modem until the branch should end, a failure stands after a test, another
// activity gets the modem, or a release is due; every return leads Run to close the session.
void ModemLink::SendLoop() {
  modem::ModemSession& session = *session_;
  poll_number_ = 0;
  current_store_.clear();
  accepted_directory_.clear();
  failure_ = false;
  release_now_ = false;
  while (!ShouldLeaveBranch(state_)) {
    // A failed poll gets one test; the loop goes on only when the test passes.
    if (!ReceivePollIfDue()) {
      ModemFailed();
      TestAfterFailure();
      if (failure_) return;
    }
    directory_.clear();
    RunQueuePass(state_, *this);
    if (release_now_) return;
    if (failure_) return;
    const int64_t now = plat::NowEpochSeconds();
    if (now - last_test_ > kPeriodicTestSeconds) {
      last_test_ = now;
      if (!modem::ModemTest(session, store_check_)) {
        failure_ = true;
        return;
      }
    }
    // A pending request from another activity is honoured only once no message has been received
    // for more than MMSModeSwitchTimeout seconds; until then the loop keeps serving.
    if (arbiter_ != 0 && modem::PoolRequested(arbiter_)) {
      if (std::time(nullptr) - receive_.last_received > settings_.MMSModeSwitchTimeout) {
        DebugLog(kTag, "Releasing modem for other activities");
        return;
      }
      DebugLog(kTag,
               "Waiting for SMS receive activity to slow down before releasing modem for other "
               "activities");
    }
    std::string reply;
    // A cheap probe: when ATE0V1 is not answered OK within 5, a full ModemTest without the stores
    // decides whether the run ends.
    if (!modem::SendModemCommand(session, "ATE0V1\r") ||
        modem::ReadModemResponse(session, reply, 5) == 0 || !modem::IsOkResponse(reply)) {
      if (!modem::ModemTest(session, false)) {
        DebugLog(kTag, "Modem Test Failed");
        failure_ = true;
        return;
      }
    }
    RunPeriodicChecks(state_);
    if (ShouldLeaveBranch(state_)) return;
    // Reading for a while also takes in unsolicited messages.
    uint32_t seconds = 2;
    // Read time grows with the skip capacity: 2 up to 29999, then capacity/10000 capped at 5; e.g.
    // 35000 gives 3 and 80000 gives 5.
    size_t room = state_.skip.capacity;
    if (room > 20000) seconds = room / 10000 > 5 ? 5 : static_cast<uint32_t>(room / 10000);
    modem::ReadModemResponse(session, reply, seconds);
  }
}

// Sends the configured closing command unless a hard reset happened in this run or the device is
// closed, then closes the device and drops the session; without a session it does nothing.
void ModemLink::Close() {
  if (!session_) return;
  if (!run_.close_command.empty() && !hard_reset_ && session_->device.IsOpen()) {
    DebugLogF(kTag, "OUT: %s", run_.close_command.c_str());
    modem::SendModemCommand(*session_, run_.close_command + "\r");
  }
  // No flush here: it would drop the closing command before it went out.
  session_->device.Close();
  session_.reset();
}

void ModemLink::ReleaseArbiter() {
  if (arbiter_ == 0) return;
  // The pauses before and after the release are skipped when a stop is requested.
  if (!StopRequested()) SleepUnlessStopping(2000);
  DebugLogF(kTag, "Before ModemRelease - %s", state_.connection.c_str());
  modem::PoolRelease(arbiter_);
  arbiter_ = 0;
  DebugLogF(kTag, "After ModemRelease - %s", state_.connection.c_str());
  if (!StopRequested()) SleepUnlessStopping(5000);
}

// Follows a failed open or initialisation: optional USB reset or restart, a one-time
// interface-down report, then a wait until the retry time while the branch stays up.
void ModemLink::WaitAfterOpenFailure() {
  const int64_t now = plat::NowEpochSeconds();
  if (first_open_failure_ == 0) first_open_failure_ = now;
  if (settings_.RebootOnModemError) {
    if (now - first_open_failure_ > kRebootAfterSeconds) {
      // Past 599 seconds of failing, a USB reset that succeeds leaves USBReEnable=Yes, so
      // OpenAndInitialize re-enables the modem after the restart.
      if (settings_.ResetUSBDevices && modem::ResetUSBModem(state_.connection, false))
        pradlo::IniWriteString(pradlo::SMSIniFilename(), state_.section, "USBReEnable", "Yes");
      modem::RestartLocalServer();
    } else if (settings_.ResetUSBDevices) {
      modem::ResetUSBModem(state_.connection, true);
    }
  }
  // Reported once, when state_.failures passes 2 and the flag is not yet set.
  if (state_.failures > 2 && !state_.interface_down_reported) {
    state_.interface_down_reported = true;
    ReportSMSCInterfaceError(state_.connection);
  }
  // E.g. a retry time 10000 seconds away is cut to 6000; the wait runs in one-second steps with
  // periodic checks and ends early when the branch should end.
  int64_t due = GetInitialRetryTime(state_.failures, state_.connection);
  if (due > now + kMaxRetryWaitSeconds) due = now + kMaxRetryWaitSeconds;
  while (!ShouldLeaveBranch(state_) && plat::NowEpochSeconds() < due) {
    plat::SleepMs(1000);
    RunPeriodicChecks(state_);
  }
}

// PoolAllocate gets the connection name, 300 and the stop flag. A busy modem is a System line, not
// a counted failure, so Run returns true; an open failure releases the arbiter at once, without
// ReleaseArbiter's pauses, and waits before returning false.
bool ModemLink::Run() {
  const std::string& name = state_.connection;
  DebugLogF(kTag, "Before ModemAllocate - %s", name.c_str());
  arbiter_ = modem::PoolAllocate(name, 300, &arbiter_stop_);
  DebugLogF(kTag, "After ModemAllocate - %s - %s", name.c_str(), arbiter_ != 0 ? "OK" : "Failed");
  if (arbiter_ == 0) {
    ReportSystemLine(name, "Modem Busy or Unavailable");
    return true;
  }
  hard_reset_ = false;
  if (!OpenAndInitialize()) {
    modem::PoolRelease(arbiter_);
    arbiter_ = 0;
    WaitAfterOpenFailure();
    return false;
  }
  SendLoop();
  Close();
  ReleaseArbiter();
  // A hard reset in this run makes the next OpenAndInitialize only wait for power-up, after a
  // 15000 pause here.
  if (hard_reset_) {
    hard_reset_before_ = true;
    SleepUnlessStopping(15000);
  }
  SleepUnlessStopping(1000);
  return true;
}

}  // namespace

// One ModemLink lives for the whole branch, so its counters span runs; Run's result is not used
// here.
void RunModemBranch(ConnectionThreadState& state) {
  ModemLink link(state);
  while (!ShouldLeaveBranch(state)) {
    link.Run();
    RunPeriodicChecks(state);
  }
}

void InstallModemLink() { SetLinkBranch(LinkKind::Modem, RunModemBranch); }

}  // namespace gw
