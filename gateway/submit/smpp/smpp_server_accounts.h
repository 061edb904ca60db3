// The accounts of the SMPP server: the login check of a client's bind
// against the account store, the account's SMPP limit (submission pace and
// most sessions), the state all sessions of one account share, and the
// process-wide count of refused logins that lengthens the pause before each
// refusal.
//
// Reads USERS.DAT through pradlo (the web administration and the
// provisioning interface write it). No files of its own. Safe from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "gateway/core/pacing.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

// The SMPP limit text of an account record (its throttle speed field):
// "<messages>[ ][/<seconds>[/<connections>]]". Without a leading digit it
// sets nothing.
struct SmppLimit {
  bool set = false;
  uint32_t messages = 0;     // 0: not paced
  uint32_t seconds = 1;      // 1 when absent
  uint32_t connections = 0;  // 0: the SMPPServerMaxConnectionsPerUser setting
  // Milliseconds between two submissions: seconds x 1000 / messages, 0 when
  // not paced; at most 0xFFFFFFFF.
  uint32_t IntervalMs() const;
};
SmppLimit ParseSmppLimit(std::string_view text);

// What all sessions of one account share, kept for the life of the process
// (sessions hold plain pointers).
struct SmppAccountState {
  NamedCounter* counter = nullptr;  // open sessions, running submission count
  std::mutex lock;                  // guards the fields below
  std::string name;                 // as the account record spells it
  uint32_t interval_ms = 0;         // submission pace of the account
  uint32_t last_submit_tick = 0;
  std::string forced_senders;       // the record's forced-sender list
  std::mutex pace_lock;             // one pacing wait at a time per account
  std::atomic<uint32_t> delivered{0};
};

// The state of account (name without regard to case); never null.
SmppAccountState* GetSmppAccountState(std::string_view account);
// The state when some session has created it, else null.
SmppAccountState* FindSmppAccountState(std::string_view account);

// Waits until the account's interval since its last submission has passed
// (returns early when the program stops), then stamps the submission.
void PaceSmppAccount(SmppAccountState& state);

enum class SmppLoginResult {
  Accepted,
  NoStore,          // the account store could not be opened
  UnknownAccount,
  NoSmppAccess,     // the record's SMPP login flag is not set
  BadPassword,      // compared without regard to case
  AddressRefused,   // the peer is not in the record's allowed addresses
  TooManySessions,  // the session limit of the account is reached
};

struct SmppLogin {
  SmppLoginResult result = SmppLoginResult::NoStore;
  pradlo::SmsAccountRecord record;   // filled when the account was found
  SmppAccountState* state = nullptr;  // Accepted: holds one use of the counter
};

// Checks a bind: the account exists, may log in over SMPP, the password
// matches and the peer (dotted text) is allowed; then takes one use of the
// account's counter and applies its SMPP limit (pace; connection maximum,
// else max_connections). A refusal after the use was taken gives it back.
// On acceptance the caller releases the use with ReleaseSmppLogin.
SmppLogin CheckSmppLogin(std::string_view account, std::string_view password,
                         std::string_view peer, uint32_t max_connections);
void ReleaseSmppLogin(SmppLogin& login);

// The reason a session ends when the account changed under it, or "" when
// the account still admits the session. A store that cannot be opened
// admits it (the check is skipped). Also refreshes the account's forced
// senders.
std::string RevalidateSmppLogin(std::string_view account, std::string_view password,
                                std::string_view peer, SmppAccountState* state);

// Refused logins since the last accepted one (process-wide).
uint32_t NoteRefusedLogin();     // adds one; returns the new count
void NoteAcceptedLogin();        // back to 0
// The pause before a refusal answer: (count, at most 100, plus 5) seconds.
uint32_t RefusalPauseMs(uint32_t refused_count);

// Tests and the fuzz harness: a pause of their own for every refusal
// (UINT32_MAX: the rule above, the default).
void SetRefusalPauseForTest(uint32_t ms);

}  // namespace gw
