// Accounts of the SMPP server: login check, SMPP limit, shared state.
#include "gateway/submit/smpp/smpp_server_accounts.h"

#include <algorithm>
#include <map>
#include <memory>

#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/net/ip_lists.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessSMPPConnection";
constexpr uint32_t kMaxRefusalSteps = 100;
constexpr uint32_t kRefusalBaseSeconds = 5;

std::mutex g_states_lock;
// The map is allocated on the heap and never freed, so the state pointers that sessions hold stay
// valid for the whole process. Entries are never removed.
std::map<std::string, std::unique_ptr<SmppAccountState>>& States() {
  static auto* states = new std::map<std::string, std::unique_ptr<SmppAccountState>>();
  return *states;
}

std::atomic<uint32_t> g_refused{0};
// UINT32_MAX means no test override: RefusalPauseMs then uses its counting rule.
std::atomic<uint32_t> g_refusal_pause_for_test{UINT32_MAX};

// Upper-cases the name, so "bob" and "Bob" share one state, counter and pace.
std::string Key(std::string_view account) {
  std::string key(account);
  for (char& c : key) c = common::ToUpperChar(c);
  return key;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at pos (moved past them), saturating at UINT32_MAX.
uint32_t ReadNumber(std::string_view text, size_t& pos, bool* found) {
  uint64_t value = 0;
  *found = false;
  while (pos < text.size() && IsDigit(text[pos])) {
    // Clamped at each step, so "99999999999" reads as 4294967295 without overflowing the 64-bit
    // accumulator.
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[pos] - '0'), UINT32_MAX);
    *found = true;
    ++pos;
  }
  return static_cast<uint32_t>(value);
}

// store_open is false when the store could not be read or is damaged and
// the account is not among its whole records: nothing is known of it.
bool FindRecord(std::string_view account, pradlo::SmsAccountRecord& record, bool* store_open) {
  // Three outcomes are reduced to two flags. Found sets store_open and returns true; not found
  // sets store_open and returns false; kFailed clears store_open and returns false.
  const pradlo::Lookup found = pradlo::SMSLookUpUserOnce(account, record);
  *store_open = found != pradlo::Lookup::kFailed;
  return found == pradlo::Lookup::kFound;
}

}  // namespace

uint32_t SmppLimit::IntervalMs() const {
  // For example, 10 messages per 60 seconds gives 6000 ms; an unset or zero message count means no
  // pacing.
  if (!set || messages == 0) return 0;
  return static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{seconds} * 1000 / messages, UINT32_MAX));
}

// For example, "10 /60/3" gives messages 10, seconds 60 and connections 3. "10/x" keeps seconds at
// 1, "abc" leaves set false, and spaces are allowed only before the first slash.
SmppLimit ParseSmppLimit(std::string_view text) {
  SmppLimit limit;
  size_t pos = 0;
  bool found = false;
  limit.messages = ReadNumber(text, pos, &found);
  if (!found) return limit;
  limit.set = true;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos >= text.size() || text[pos] != '/') return limit;
  ++pos;
  const uint32_t seconds = ReadNumber(text, pos, &found);
  if (found) limit.seconds = seconds;
  if (pos >= text.size() || text[pos] != '/') return limit;
  ++pos;
  limit.connections = ReadNumber(text, pos, &found);
  return limit;
}

SmppAccountState* GetSmppAccountState(std::string_view account) {
  std::lock_guard<std::mutex> guard(g_states_lock);
  // operator[] creates the slot on first use. The state is therefore made under the map lock, once
  // per upper-cased name.
  std::unique_ptr<SmppAccountState>& slot = States()[Key(account)];
  if (!slot) slot = std::make_unique<SmppAccountState>();
  return slot.get();
}

SmppAccountState* FindSmppAccountState(std::string_view account) {
  std::lock_guard<std::mutex> guard(g_states_lock);
  auto it = States().find(Key(account));
  return it == States().end() ? nullptr : it->second.get();
}

void PaceSmppAccount(SmppAccountState& state) {
  // pace_lock makes submissions of one account wait their turn one after another. state.lock is
  // held only to read and stamp, so other sessions can read the state during the wait.
  std::lock_guard<std::mutex> pace(state.pace_lock);
  uint32_t interval = 0;
  uint32_t last = 0;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    interval = state.interval_ms;
    last = state.last_submit_tick;
  }
  const uint32_t now = interval == 0 ? plat::TickCount() : WaitForInterval(interval, last);
  std::lock_guard<std::mutex> guard(state.lock);
  state.last_submit_tick = now;
}

SmppLogin CheckSmppLogin(std::string_view account, std::string_view password,
                         std::string_view peer, uint32_t max_connections) {
  SmppLogin login;
  bool store_open = false;
  if (!FindRecord(account, login.record, &store_open)) {
    login.result = store_open ? SmppLoginResult::UnknownAccount : SmppLoginResult::NoStore;
    return login;
  }
  const pradlo::SmsAccountRecord& record = login.record;
  if (!record.SmppLogin()) {
    login.result = SmppLoginResult::NoSmppAccess;
    return login;
  }
  if (!common::EqualsNoCase(password, record.Password())) {
    login.result = SmppLoginResult::BadPassword;
    return login;
  }
  if (!IsAddressAllowed(peer, record.AllowedAddresses())) {
    login.result = SmppLoginResult::AddressRefused;
    return login;
  }

  const std::string name = record.UserName();
  SmppAccountState* state = GetSmppAccountState(name);
  // The counter use is taken before the comparison, so uses already counts this bind. With a
  // maximum of 4, the fifth session sees 5 > 4 and is refused, giving its use back.
  NamedCounter* counter = AddNamedCounterUse(name);
  const SmppLimit limit = ParseSmppLimit(record.ThrottleSpeed());
  const uint32_t maximum = limit.connections != 0 ? limit.connections : max_connections;
  {
    // The shared state is refreshed from the record on every bind that passes the credential
    // checks, including one then refused for too many sessions.
    std::lock_guard<std::mutex> guard(state->lock);
    state->counter = counter;
    state->name = name;
    state->interval_ms = limit.IntervalMs();
    state->forced_senders = record.ForcedSenders();
  }
  if (counter->uses.load() > static_cast<int64_t>(maximum)) {
    DebugLogF(kTag, "SMPP Connection rejected, connection count for user %s exceeds maximum of %u",
              name.c_str(), maximum);
    ReleaseNamedCounterUse(counter);
    login.result = SmppLoginResult::TooManySessions;
    return login;
  }
  login.state = state;
  login.result = SmppLoginResult::Accepted;
  return login;
}

void ReleaseSmppLogin(SmppLogin& login) {
  // Clears the state pointer, so a second release, or a release of a refused login, gives nothing
  // back.
  if (login.state == nullptr) return;
  ReleaseNamedCounterUse(login.state->counter);
  login.state = nullptr;
}

std::string RevalidateSmppLogin(std::string_view account, std::string_view password,
                                std::string_view peer, SmppAccountState* state) {
  pradlo::SmsAccountRecord record;
  bool store_open = false;
  const bool found = FindRecord(account, record, &store_open);
  // A store that cannot be read keeps the session rather than ending it.
  if (!store_open) return {};
  if (!found) return "Connection terminated - user account deleted";
  if (!record.SmppLogin()) return "Connection terminated - SMPP access is not enabled for account";
  if (!common::EqualsNoCase(password, record.Password())) {
    return "Connection terminated - account password is no longer valid";
  }
  if (!IsAddressAllowed(peer, record.AllowedAddresses())) {
    return "Connection terminated - IP address restrictions have changed";
  }
  if (state != nullptr) {
    std::lock_guard<std::mutex> guard(state->lock);
    state->forced_senders = record.ForcedSenders();
  }
  return {};
}

// Returns the count including this refusal; the first refusal after an accepted login returns 1.
uint32_t NoteRefusedLogin() { return g_refused.fetch_add(1) + 1; }

void NoteAcceptedLogin() { g_refused.store(0); }

uint32_t RefusalPauseMs(uint32_t refused_count) {
  const uint32_t for_test = g_refusal_pause_for_test.load();
  if (for_test != UINT32_MAX) return for_test;
  // The count is capped at 100 steps plus 5 base seconds. For example, a count of 1 gives 6000 ms
  // and a count of 250 gives 105000 ms.
  return (std::min(refused_count, kMaxRefusalSteps) + kRefusalBaseSeconds) * 1000;
}

void SetRefusalPauseForTest(uint32_t ms) { g_refusal_pause_for_test.store(ms); }

}  // namespace gw
