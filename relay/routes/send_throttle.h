// The per-route send throttle: all workers of one route share one record
// whose tick delay ([VASP] SendLimit "messages[/seconds]") spaces their
// requests; workers of different routes never wait for each other. The
// record lives while a worker of the route holds it. Safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace relay {

struct VaspThrottle {
  std::string route;             // compared without regard to case
  uint32_t last_send = 0;        // tick count of the last send
  uint32_t tick_delay = 0;       // ms between two sends, 0 = no limit (read without a lock)
  uint32_t references = 0;
  std::mutex turn;               // the route's workers take turns waiting
  VaspThrottle* next = nullptr;
};

// The tick delay of a SendLimit text: m[/s] gives s * 1000 / m ms (a
// missing or 0 s counts as 1; m 0 gives 0); a text not starting with a
// digit gives 0.
uint32_t SendLimitTickDelay(std::string_view send_limit);

// The route's record, made on first use, with one more reference.
VaspThrottle* AcquireVASPThrottle(std::string_view route);
// Drops a reference; the record is freed at none.
void ReleaseVASPThrottle(std::string_view route);
// Reads SendLimit from the route's VASP.INI (at most 999 characters); a
// changed delay is stored and logged "%s Tick Delay = %u".
void LoadVASPOutTickDelay(VaspThrottle* throttle, const std::string& vasp_ini);
// Waits until the route may send (1 ms steps, at most twice the delay, the
// stop flag seen), then marks the send. Nothing for no record or no delay.
void WaitVASPThrottle(VaspThrottle* throttle);

}  // namespace relay
