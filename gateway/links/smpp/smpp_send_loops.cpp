// The SMPP send loops. See the header.
#include "gateway/links/smpp/smpp_send_loops.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "common/queue/queue_file_claim.h"
#include "common/strings/strings.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/pacing.h"
#include "gateway/core/process_state.h"
#include "gateway/core/protocol_binding.h"
#include "gateway/core/queue_activity.h"
#include "gateway/core/settings.h"
#include "gateway/links/smpp/smpp_async_queue.h"
#include "gateway/links/smpp/smpp_late_answers.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/udh.h"
#include "libs/pradlo/pradlo.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace gw {

namespace {

constexpr char kTag[] = "ThreadProcessModem";
constexpr uint32_t kIdleYieldAfterMs = 1500;
constexpr uint32_t kQuietAfterMs = 60000;
constexpr uint32_t kChecksEvery = 256;
constexpr uint32_t kHelperStartWaitSeconds = 60;
constexpr uint32_t kHelperStopWaitSeconds = 120;
constexpr uint32_t kHelperCheckMs = 100;
constexpr uint32_t kFinalWaitMinimum = 10000;
// How long the loop's end waits for the engine to complete abandoned
// submits before it settles them itself (the engine completes them at its
// next call, so this is only a guard against a faulty engine).
constexpr uint32_t kAbandonedWaitMs = 60000;
constexpr size_t kMaxMessageIdBuffer = LURVIN_MAX_MESSAGE_ID + 1;

uint32_t Since(uint32_t tick) { return plat::TickCount() - tick; }

uint32_t ParseUnsigned(const std::string& text, uint32_t fallback) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return fallback;
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  return value > 0xFFFFFFFFul ? fallback : static_cast<uint32_t>(value);
}

// ---- Engine calls on a link ----------------------------------------------------------

class Engine {
 public:
  Engine(SmppLink& link) : api_(*Lurvin()), link_(link) {}

  // SMPPYield; false when the link is lost.
  bool Yield(uint32_t wait_seconds) {
    api_.SMPPYield(link_.socket, link_.ssl, link_.connection.c_str(), link_.version, wait_seconds,
                   &link_.lost);
    link_.last_yield_tick = plat::TickCount();
    return link_.lost == 0;
  }
  // The yield between passes: it ends early when a queue file was published
  // since the pass began to list the queue (activity_seen), so new work does
  // not wait for the rest of the second. False when the link is lost.
  bool IdleYield(uint32_t wait_seconds, uint64_t activity_seen) {
    if (wait_seconds == 0 || api_.SMPPYieldWake == nullptr) return Yield(wait_seconds);
    QueueActivityWait wait(activity_seen);
    if (wait.already_signalled()) return Yield(0);
    api_.SMPPYieldWake(link_.socket, link_.ssl, link_.connection.c_str(), link_.version,
                       wait_seconds, wait.fd(), &link_.lost);
    link_.last_yield_tick = plat::TickCount();
    return link_.lost == 0;
  }
  // SMPPCheckLinkStatus; a dead link is flagged lost.
  bool CheckLink() {
    if (api_.SMPPCheckLinkStatus(link_.socket, link_.ssl, link_.connection.c_str()) == 0) {
      link_.lost = 1;
    }
    return link_.lost == 0;
  }
  // SMPPEnquireLink; an answer sets the activity tick.
  bool EnquireLink() {
    if (api_.SMPPEnquireLink(link_.socket, link_.ssl, link_.connection.c_str(), link_.version) !=
        0) {
      return false;
    }
    link_.last_activity_tick = plat::TickCount();
    return true;
  }
  const LurvinApi& api() const { return api_; }

 private:
  const LurvinApi& api_;
  SmppLink& link_;
};

// ---- One message -------------------------------------------------------------------------

// What a submit carries, prepared from the loaded record.
struct PreparedSubmit {
  SmsMessage record;  // the message as submitted (validity, header, joined data)
  std::string sender;
  std::string extra;
  std::vector<ClaimedMessage> joined;
};

void Prepare(const SmppLinkSettings& settings, const SmsMessage& loaded,
             PreparedSubmit& out) {
  out.record = loaded;
  SmsMessage& r = out.record;
  if (r.Validity.empty()) r.Validity = settings.Validity;
  if (settings.DisableDeliveryReceipt) {
    r.MessageFlags &= ~static_cast<uint32_t>(kFlagReceiptRequested | kFlagNonDelReceiptRequested);
  }
  out.sender = ChooseSmppSender(r, settings);
  out.extra = SmppExtraParameters(r);
}

// Claims the other segments of a long WAP datagram and joins them with
// this one into out.record. False when a segment is missing or held
// elsewhere: those claimed are released again and nothing is sent.
bool JoinWdpSegments(const SendItem& item, PreparedSubmit& out) {
  WdpSegmentName own;
  if (!ParseWdpSegmentName(item.message.name, own)) return true;  // not a segment: as it is
  if (own.count != 0 && own.number != 0) {
    plat::WriteStandardErrorNoWait("Debug:  segCount=" + std::to_string(own.count) +
                                   ", segNum=" + std::to_string(own.number) + "\n");
  }
  // Writers spell the reference in either case: look the siblings up by
  // their parsed values, not by a name we print ourselves.
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(item.directory, own.base + "-*", entries);
  std::vector<std::pair<uint32_t, std::string>> siblings;
  for (const plat::DirEntry& entry : entries) {
    WdpSegmentName s;
    if (entry.is_dir || !ParseWdpSegmentName(entry.name, s)) continue;
    if (!common::EqualsNoCase(s.base, own.base) || s.reference != own.reference ||
        s.count != own.count || s.number == own.number) {
      continue;
    }
    size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos || !common::EqualsNoCase(entry.name.substr(dot), ".req")) continue;
    siblings.emplace_back(s.number, entry.name);
  }
  std::sort(siblings.begin(), siblings.end());
  siblings.erase(std::unique(siblings.begin(), siblings.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 siblings.end());
  if (siblings.size() + 1 != own.count) return false;

  std::vector<std::pair<uint32_t, ClaimedMessage>> parts;
  for (auto& [number, name] : siblings) {
    plat::WriteStandardErrorNoWait("tempFilename=" + name + "\n");
    ClaimedMessage m;
    m.name = name;
    m.path = item.directory + name;
    m.relay_queue = item.message.relay_queue;
    if (common::ClaimQueueFile(m.path, m.file) != common::ClaimResult::Claimed ||
        !LoadSMSMessage(m.file, m.record) || m.record.PhoneNumber.empty()) {
      return false;  // every claim taken so far is released with parts
    }
    parts.emplace_back(number, std::move(m));
  }

  SmsMessage& r = out.record;
  std::string header = ParseUdh(r.UDH).without_concatenation;
  bool gsm_text = header.empty() && common::IsGSMDefaultAlphabetDCS(r.DCS);
  auto piece = [&](const SmsMessage& segment) {
    if (gsm_text && segment.Binary) {
      return common::UnpackSeptetsHex(segment.Data, ParseUdh(segment.UDH).octets);
    }
    return segment.Data;
  };
  std::string data;
  size_t own_index = 0;
  for (; own_index < parts.size() && parts[own_index].first < own.number; ++own_index) {}
  for (size_t i = 0; i <= parts.size(); ++i) {
    if (i == own_index) data += piece(item.message.record);
    if (i < parts.size()) data += piece(parts[i].second.record);
  }
  r.Data = std::move(data);
  r.UDH = header;
  if (gsm_text) r.Binary = false;
  for (auto& part : parts) out.joined.push_back(std::move(part.second));
  return true;
}

// ---- The loops -----------------------------------------------------------------------------

class SmppSubmitter : public MessageSubmitter {
 public:
  SmppSubmitter(ConnectionThreadState& state, SmppLinkSettings& settings, SmppLink& link,
                const SmppGlobalSettings& global, std::shared_ptr<SMPPSubmitAsyncQ> queue)
      : state_(state),
        settings_(settings),
        link_(link),
        global_(global),
        engine_(link),
        queue_(std::move(queue)) {}

  SubmitOutcome Submit(ConnectionThreadState& state, SendItem& item) override;

  // After each queue directory (windowed loop): a yield when the link was
  // quiet, and the idle keep-alive.
  void BetweenDirectories();
  // The end of a pass.
  void EndPass();
  // The end of the loop: every outstanding submit settled.
  void Finish();
  void StartHelpers();
  void BeginPass() { submitted_this_pass_ = 0; }
  bool windowed() const { return queue_ != nullptr; }

 private:
  bool Leave() const { return ShouldLeaveBranch(state_) || link_.lost != 0; }
  bool HelperRuns() const { return queue_->helpers.load() > 0; }
  bool InfoOn() const { return Settings().Debug || Settings().DebugAsyncSMPP; }
  void Info(const char* text) {
    if (!InfoOn()) return;
    LogSmsOut("System", "", link_.connection, text, SmsDetails(), {}, {}, {});
    DebugLog(kTag, text);
  }
  void CompleteFinished(uint32_t limit) {
    if (!windowed()) return;
    if (HelperRuns()) {
      if (queue_->event != nullptr) queue_->event->Set();
    } else {
      CheckSmppSubmitAsyncQ(*queue_, limit);
    }
  }
  // One turn of a busy wait: yield without waiting, complete, check; then
  // sleep 1 ms unless answers are being settled (so a full window drains
  // at the pace the SMSC answers, not one sleep per answer). Answers that
  // wait for the helper thread are its work, not ours: rather than turn
  // again at once (a spin until the helper frees a slot), the 1 ms sleep
  // then ends as soon as the helper has freed a slot. (Waiting for more
  // slots starves the helper: only this thread reads the answers.)
  //
  // With every outstanding submit still at the SMSC, the 1 ms wait ends as
  // soon as an answer arrives on the link (it is read at the next turn), so
  // the window refills at the SMSC's pace rather than once a millisecond.
  // Should the link look readable yet the next turn read nothing (another
  // reader, a TLS record still incomplete), that wait is a plain sleep.
  void Turn() {
    uint32_t before = windowed() ? queue_->Depth() : 0;
    engine_.Yield(0);
    CompleteFinished(2);
    engine_.CheckLink();
    const bool woke_for_input = woke_for_input_;
    woke_for_input_ = false;
    if (windowed() && queue_->Depth() < before) return;
    if (windowed() && queue_->HasDone()) {
      if (HelperRuns()) queue_->WaitDepthBelow(before, 1);
      return;
    }
    if (!woke_for_input) {
      const int ready = plat::WaitReadable(link_.socket, 1);
      woke_for_input_ = ready == 1;
      if (ready >= 0) return;
    }
    plat::SleepMs(1);
  }
  bool woke_for_input_ = false;
  void Pace();
  void ThrottlePause();
  void KeepAlive(const char* lost_info);
  void YieldIfQuiet();
  void CountSubmit();

  SubmitOutcome SubmitSync(SendItem& item, PreparedSubmit& p);
  SubmitOutcome SubmitWindowed(SendItem& item, PreparedSubmit& p);

  ConnectionThreadState& state_;
  SmppLinkSettings& settings_;
  SmppLink& link_;
  const SmppGlobalSettings& global_;
  Engine engine_;
  std::shared_ptr<SMPPSubmitAsyncQ> queue_;
  bool throttle_pause_due_ = false;
  uint32_t submitted_this_pass_ = 0;
  std::string directory_;        // the directory the counts below belong to
  uint32_t submitted_in_directory_ = 0;
  uint32_t since_checks_ = 0;
};

void SmppSubmitter::Pace() {
  while (!Leave() && !IntervalElapsed(state_.send_interval_ms, state_.last_send_tick)) Turn();
}

void SmppSubmitter::ThrottlePause() {
  uint32_t start = plat::TickCount();
  while (!Leave() && Since(start) < global_.ThrottleErrorDelayMs) Turn();
}

// The idle keep-alive; a link flagged lost is given its chance to prove
// otherwise by an enquire link.
void SmppSubmitter::KeepAlive(const char* lost_info) {
  if (link_.lost != 0) {
    if (engine_.EnquireLink()) {
      link_.lost = 0;
      if (windowed()) Info("Info -- SMPP Connection Error denied by SMPPEnquireLink");
    } else if (windowed()) {
      Info("Info -- SMPP Connection Error confirmed by SMPPEnquireLink");
    }
    return;
  }
  if (settings_.KeepAliveMs != 0 && Since(link_.last_activity_tick) > settings_.KeepAliveMs) {
    if (!engine_.EnquireLink()) {
      link_.lost = 1;
      if (lost_info != nullptr) Info(lost_info);
    }
  }
}

// Keeps answers and received messages flowing while the queue walk is busy
// with files that are not sent.
void SmppSubmitter::YieldIfQuiet() {
  if (link_.lost != 0) return;
  uint32_t last = Since(link_.last_yield_tick) < Since(link_.last_activity_tick)
                      ? link_.last_yield_tick
                      : link_.last_activity_tick;
  if (Since(last) > kIdleYieldAfterMs) engine_.Yield(0);
}

// The per-directory counts of the send cycle, for what is submitted here:
// a user sub-queue is left after UserQueueThreshold submits, and the
// periodic checks run every 256.
void SmppSubmitter::CountSubmit() {
  ++submitted_this_pass_;
  link_.last_submit_tick = plat::TickCount();
  link_.submitted_before = true;
  const QueueDirectory& dir = state_.scan.directory();
  if (dir.path != directory_) {
    directory_ = dir.path;
    submitted_in_directory_ = 0;
  }
  ++submitted_in_directory_;
  if (++since_checks_ >= kChecksEvery) {
    since_checks_ = 0;
    RunPeriodicChecks(state_);
  }
  uint32_t threshold = Settings().UserQueueThreshold == 0 ? 10 : Settings().UserQueueThreshold;
  if (!dir.name.empty() && submitted_in_directory_ > threshold) {
    state_.scan.LeaveDirectory();
    submitted_in_directory_ = 0;
  }
}

SubmitOutcome SmppSubmitter::Submit(ConnectionThreadState&, SendItem& item) {
  SubmitOutcome outcome;
  // What is due after the previous file: the throttling pause and the
  // keep-alive; in the windowed loop also a yield when the link was quiet.
  if (throttle_pause_due_) {
    throttle_pause_due_ = false;
    ThrottlePause();
  }
  if (windowed()) YieldIfQuiet();
  KeepAlive(nullptr);
  if (Leave()) {
    outcome.kind = SubmitOutcome::Kind::Untouched;
    outcome.link_lost = link_.lost != 0;
    return outcome;
  }

  DebugLogF(link_.connection.c_str(), "Processing %s...", item.message.name.c_str());
  PreparedSubmit p;
  Prepare(settings_, item.message.record, p);
  if (!windowed() && settings_.WDPAdaptation && !settings_.UseTLV &&
      common::StartsWithNoCase(item.message.name, "SAR-") && !JoinWdpSegments(item, p)) {
    outcome.kind = SubmitOutcome::Kind::Untouched;  // waits for a later pass
    return outcome;
  }
  std::string late_connection, late_id;
  if (TakeLateSubmit(QueueFileMessageId(item.message.name), late_connection, late_id)) {
    // Its last submit was accepted after its time ran out: it is with the
    // SMSC already, and a new submit would be a copy.
    DebugLogF(link_.connection.c_str(), "%s was accepted late by %s as %s: sent",
              item.message.name.c_str(), late_connection.c_str(), late_id.c_str());
    SmppSubmitJob job;
    job.item = std::move(item);
    job.connection = late_connection;
    job.retry_max_attempts = state_.retry_max_attempts;
    job.sender_used = p.sender;
    job.joined = std::move(p.joined);
    SettleSmppResult(job, 0, late_id);
    outcome.kind = SubmitOutcome::Kind::TakenOver;
    outcome.link_lost = link_.lost != 0;
    return outcome;
  }
  // Its last submit timed out: a late acceptance may still come, for as
  // long again as the SMSC was given (the engine's own 60 s when unset).
  const int64_t late_wait = settings_.ResponseWaitSeconds != 0 ? settings_.ResponseWaitSeconds : 60;
  if (AwaitsLateAnswer(item.message.name, late_wait)) {
    outcome.kind = SubmitOutcome::Kind::Untouched;  // waits for a later pass
    return outcome;
  }
  return windowed() ? SubmitWindowed(item, p) : SubmitSync(item, p);
}

SubmitOutcome SmppSubmitter::SubmitSync(SendItem& item, PreparedSubmit& p) {
  Pace();
  SubmitOutcome outcome;
  if (Leave()) {
    outcome.kind = SubmitOutcome::Kind::Untouched;
    outcome.link_lost = link_.lost != 0;
    return outcome;
  }
  const SmsMessage& r = p.record;
  std::string base = QueueFileMessageId(item.message.name);
  char message_id[kMaxMessageIdBuffer] = {};
  uint32_t code = engine_.api().SMPPSubmitMessage(
      link_.socket, link_.ssl, link_.connection.c_str(), link_.version, p.sender.c_str(),
      r.PhoneNumber.c_str(), r.PID, r.DCS, r.UDH.c_str(), r.Data.c_str(), r.MessageFlags,
      r.Binary || !r.UDH.empty() ? 1 : 0, message_id, sizeof message_id, base.c_str(),
      p.extra.c_str());
  if (code == 0) {
    link_.last_activity_tick = plat::TickCount();
    CountSubmit();
  } else if (code == kSmppThrottled) {
    throttle_pause_due_ = global_.ThrottleErrorDelayMs != 0;
  } else {
    // A failed submit may mean the link is gone: an enquire link decides.
    link_.lost = 1;
    if (engine_.EnquireLink()) link_.lost = 0;
  }
  SmppSubmitJob job;
  job.item = std::move(item);
  job.connection = link_.connection;
  job.retry_max_attempts = state_.retry_max_attempts;
  job.sender_used = p.sender;
  job.joined = std::move(p.joined);
  SettleSmppResult(job, code, std::string(message_id, strnlen(message_id, sizeof message_id)));
  outcome.kind = SubmitOutcome::Kind::TakenOver;
  outcome.link_lost = link_.lost != 0;
  return outcome;
}

SubmitOutcome SmppSubmitter::SubmitWindowed(SendItem& item, PreparedSubmit& p) {
  SubmitOutcome outcome;
  while (!Leave() && queue_->Throttled()) {
    ThrottlePause();
    // Only a later answer clears the flag; with none outstanding, go on.
    if (queue_->Depth() == 0) break;
  }
  uint32_t wait_start = plat::TickCount();
  bool waited = false;
  while (!Leave() && queue_->Depth() >= settings_.WindowSize) {
    waited = true;
    Turn();
  }
  if (waited && (Settings().Debug || Settings().DebugAsyncSMPP)) {
    char text[96];
    std::snprintf(text, sizeof text, "Info -- %u ms wait time for SMPP window size %u",
                  Since(wait_start), settings_.WindowSize);
    LogSmsOut("System", "", link_.connection, text, SmsDetails(), {}, {}, {});
    DebugLog(kTag, text);
  }
  Pace();
  if (Leave()) {
    outcome.kind = SubmitOutcome::Kind::Untouched;
    outcome.link_lost = link_.lost != 0;
    return outcome;
  }

  auto entry = std::make_unique<SmppAsyncEntry>();
  entry->pending->command_timeout = settings_.CommandTimeout;
  entry->pending->user = entry.get();
  SmppSubmitJob& job = entry->job;
  job.item = std::move(item);
  job.connection = link_.connection;
  job.retry_max_attempts = state_.retry_max_attempts;
  job.sender_used = p.sender;
  const SmsMessage& r = p.record;
  std::string base = QueueFileMessageId(job.item.message.name);
  uint32_t code = engine_.api().SMPPSubmitMessageAsync(
      link_.socket, link_.ssl, link_.connection.c_str(), link_.version, p.sender.c_str(),
      r.PhoneNumber.c_str(), r.PID, r.DCS, r.UDH.c_str(), r.Data.c_str(), r.MessageFlags,
      r.Binary || !r.UDH.empty() ? 1 : 0, nullptr, 0, base.c_str(), p.extra.c_str(),
      entry->pending.get());
  if (code != 0) entry->CompleteHere(code);
  SmppSubmitAsyncQAdd(*queue_, std::move(entry));
  link_.last_activity_tick = plat::TickCount();
  CountSubmit();
  if (!HelperRuns()) CheckSmppSubmitAsyncQ(*queue_, 2);
  if (code != 0 && !engine_.CheckLink()) {
    Info("Info -- SMPP Connection Error reported by SMPPCheckLinkStatus");
  }
  outcome.kind = SubmitOutcome::Kind::TakenOver;
  outcome.link_lost = link_.lost != 0;
  return outcome;
}

void SmppSubmitter::BetweenDirectories() {
  if (!windowed() || link_.lost != 0) return;
  YieldIfQuiet();
  if (link_.lost != 0) {
    Info("Info -- SMPP Connection Error reported by SMPPYield 1");
    return;
  }
  KeepAlive("Info -- SMPP Connection Error reported by SMPPEnquireLink");
}

void SmppSubmitter::EndPass() {
  if (throttle_pause_due_) {
    throttle_pause_due_ = false;
    ThrottlePause();
  }
  uint32_t now = plat::TickCount();
  auto wait = [&] {
    uint32_t since_submit = link_.submitted_before ? now - link_.last_submit_tick : 0xFFFFFFFFu;
    return SmppPassYieldSeconds(submitted_this_pass_ > 0, since_submit, state_.skip.sorted,
                                settings_.KeepAliveMs, now - link_.last_activity_tick);
  };
  if (!windowed()) {
    if (settings_.KeepAliveMs != 0 &&
        (link_.lost != 0 || Since(link_.last_activity_tick) > settings_.KeepAliveMs)) {
      link_.lost = engine_.EnquireLink() ? 0 : 1;
    }
    engine_.CheckLink();
    if (link_.lost == 0 && !StopRequested()) engine_.IdleYield(wait(), state_.activity_seen);
    return;
  }
  if (link_.lost == 0) {
    if (!engine_.IdleYield(wait(), state_.activity_seen)) {
      Info("Info -- SMPP Connection Error reported by SMPPYield 2");
    }
    if (!HelperRuns()) CheckSmppSubmitAsyncQ(*queue_, settings_.WindowSize);
  }
  KeepAlive("Info -- SMPP Connection Error reported by SMPPEnquireLink");
  if (link_.lost == 0 && !engine_.CheckLink()) {
    Info("Info -- SMPP Connection Error reported by SMPPCheckLinkStatus");
  }
  if (link_.lost == 0) {
    if (!engine_.Yield(0)) Info("Info -- SMPP Connection Error reported by SMPPYield 3");
    CompleteFinished(settings_.WindowSize);
  }
}

void SmppSubmitter::StartHelpers() {
  if (!Settings().SmppSubmitAsyncHelperThread) return;
  for (uint32_t n = 0; n < global_.AsyncCallbackThreads; ++n) {
    std::shared_ptr<SMPPSubmitAsyncQ> queue = queue_;
    plat::StartThread([queue] { ThreadSmppSubmitAsyncHelper(queue); });
  }
  // Checked every 100 ms: the helpers start within milliseconds.
  for (uint32_t waited = 0; waited < kHelperStartWaitSeconds * 1000 && !HelperRuns() &&
                            !StopRequested();
       waited += kHelperCheckMs) {
    plat::SleepMs(kHelperCheckMs);
  }
}

void SmppSubmitter::Finish() {
  if (!windowed()) return;
  if (HelperRuns()) {
    queue_->stop.store(true);
    for (uint32_t waited = 0; waited < kHelperStopWaitSeconds * 1000 && HelperRuns();
         waited += kHelperCheckMs) {
      if (queue_->event != nullptr) queue_->event->Set();
      plat::SleepMs(kHelperCheckMs);
    }
  }
  uint32_t n = std::max(settings_.WindowSize, kFinalWaitMinimum);
  engine_.Yield(1);
  CheckSmppSubmitAsyncQ(*queue_, n);
  if (queue_->Depth() == 0) return;
  SmppSubmitAsyncQCancel(*queue_);
  uint32_t start = plat::TickCount();
  while (queue_->Depth() > 0 && Since(start) < kAbandonedWaitMs) {
    engine_.Yield(0);
    CheckSmppSubmitAsyncQ(*queue_, n);
    if (queue_->Depth() > 0) plat::SleepMs(100);
  }
  if (queue_->Depth() > 0) SmppSubmitAsyncQForceSettle(*queue_);
}

}  // namespace

SmppGlobalSettings LoadSmppGlobalSettings() {
  SmppGlobalSettings g;
  std::string delay = pradlo::SMSIniGetProfileString("ORVIK", "SMPPThrottleErrorDelay");
  g.ThrottleErrorDelayMs = ParseUnsigned(delay, 5) * 1000u;
  if (delay.empty()) g.ThrottleErrorDelayMs = 5000;
  g.AsyncCallbackThreads =
      std::max(1u, ParseUnsigned(pradlo::SMSIniGetProfileString("ORVIK", "AsyncCallbackThreads"), 1));
  g.AsyncCallbackThreads = std::min(g.AsyncCallbackThreads, 64u);
  g.SMPPNoDelay = common::IsTrueValue(pradlo::SMSIniGetProfileString("ORVIK", "SMPPNoDelay"));
  return g;
}

bool UseWindowedLoop(const SmppLinkSettings& settings, bool engine_has_async) {
  return settings.WindowSize != 0 && engine_has_async &&
         !(settings.WDPAdaptation && !settings.UseTLV);
}

uint32_t SmppPassYieldSeconds(bool submitted_this_pass, uint32_t ms_since_last_submit,
                              size_t skipped_files, uint32_t keep_alive_ms,
                              uint32_t ms_since_activity) {
  uint32_t wait = 0;
  if (!submitted_this_pass) {
    wait = 1;
    if (ms_since_last_submit > kQuietAfterMs) {
      wait = 2;
      if (skipped_files > 20000) wait = static_cast<uint32_t>(std::min<size_t>(skipped_files / 10000, 10));
    }
  }
  if (keep_alive_ms != 0) {
    uint32_t left_ms = ms_since_activity >= keep_alive_ms ? 0 : keep_alive_ms - ms_since_activity;
    wait = std::min(wait, left_ms / 1000);
  }
  return wait;
}

std::string SmppExtraParameters(const SmsMessage& message) {
  std::string extra = message.SMPPOptions;
  auto add = [&extra](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    if (!extra.empty()) extra += "; ";
    extra += name;
    extra += value;
  };
  add("LocalUser=", message.SubmitUser);
  add("ServiceType=", message.ServiceType);
  add("Validity=", message.Validity);
  return extra;
}

std::string ChooseSmppSender(const SmsMessage& message, const SmppLinkSettings& settings) {
  if (!message.Sender.empty() &&
      (settings.SenderAddressOverride || common::IsNameInList(message.Sender, settings.SenderAddress))) {
    return message.Sender;
  }
  return settings.DefaultSender;
}

bool ParseWdpSegmentName(std::string_view name, WdpSegmentName& out) {
  if (!common::StartsWithNoCase(name, "SAR-")) return false;
  size_t dot = name.rfind('.');
  std::string_view stem = name.substr(0, dot);
  // From the end: "-<ref>-<count>-<n>"; the base is what comes before.
  size_t p3 = stem.rfind('-');
  if (p3 == std::string_view::npos || p3 < 4) return false;
  size_t p2 = stem.rfind('-', p3 - 1);
  if (p2 == std::string_view::npos || p2 < 4) return false;
  size_t p1 = stem.rfind('-', p2 - 1);
  if (p1 == std::string_view::npos || p1 < 4) return false;
  auto digits = [](std::string_view text, int base, uint32_t limit, uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
      int d = base == 16 ? common::HexDigitValue(c) : c - '0';
      bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
      if (!ok) return false;
      v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    if (v > limit) return false;
    value = v;
    return true;
  };
  WdpSegmentName s;
  s.base = std::string(stem.substr(0, p1));
  if (!digits(stem.substr(p1 + 1, p2 - p1 - 1), 16, 0xFFFFFFFFu, s.reference) ||
      !digits(stem.substr(p2 + 1, p3 - p2 - 1), 10, 255, s.count) ||
      !digits(stem.substr(p3 + 1), 10, 255, s.number)) {
    return false;
  }
  if (s.count == 0 || s.number == 0 || s.number > s.count) return false;
  out = std::move(s);
  return true;
}

void RunSmppSendLoop(ConnectionThreadState& state, SmppLinkSettings& settings, SmppLink& link) {
  const LurvinApi* api = Lurvin();
  if (api == nullptr) return;
  SmppGlobalSettings global = LoadSmppGlobalSettings();
  std::shared_ptr<SMPPSubmitAsyncQ> queue;
  if (UseWindowedLoop(settings, api->SMPPSubmitMessageAsync != nullptr)) {
    queue = std::make_shared<SMPPSubmitAsyncQ>();
    queue->connection = link.connection;
    queue->event = pradlo::CreateEventForInterface("SmppSubmitAsync", link.connection);
  }
  SmppSubmitter submitter(state, settings, link, global, queue);
  if (queue) submitter.StartHelpers();
  link.last_yield_tick = plat::TickCount();
  // The send cycle makes its periodic checks after each directory: the
  // windowed loop keeps the link served there too.
  std::function<bool()> checks = state.settings_changed;
  state.settings_changed = [&checks, &submitter] {
    bool changed = checks && checks();
    submitter.BetweenDirectories();
    return changed;
  };
  while (!ShouldLeaveBranch(state) && link.lost == 0) {
    submitter.BeginPass();
    RunQueuePass(state, submitter);
    if (ShouldLeaveBranch(state)) break;
    submitter.EndPass();
  }
  state.settings_changed = std::move(checks);
  submitter.Finish();
}

}  // namespace gw
