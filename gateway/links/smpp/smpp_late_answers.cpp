// Late acceptances of timed-out submits. See the header.
#include "gateway/links/smpp/smpp_late_answers.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/thread.h"

namespace gw {
namespace {

struct LateAnswer {
  std::string connection;
  std::string message_id;
  int64_t noted = 0;
};

std::mutex g_lock;
std::unordered_map<std::string, LateAnswer> g_late;  // by queue file name; guarded by g_lock
// When each timed-out submit timed out, by queue file name; guarded by g_lock.
std::unordered_map<std::string, int64_t> g_timed_out;

int64_t NotedAt(const LateAnswer& answer) { return answer.noted; }
int64_t NotedAt(int64_t timed_out) { return timed_out; }

// Makes room for one more entry in notes (at most kMaxLateAnswers): the
// stale go first, then the oldest. A forgotten note only means a copy may
// be submitted.
template <typename Notes>
void MakeRoom(Notes& notes, int64_t now) {
  if (notes.size() < kMaxLateAnswers) return;
  std::erase_if(notes, [now](const auto& e) { return now - NotedAt(e.second) > kLateAnswerSeconds; });
  if (notes.size() < kMaxLateAnswers) return;
  notes.erase(std::min_element(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
    return NotedAt(a.second) < NotedAt(b.second);
  }));
}

}  // namespace

void NoteLateSubmit(const char* connection, const char* name, const char* message_id) {
  if (connection == nullptr || name == nullptr || message_id == nullptr || *name == '\0' ||
      *message_id == '\0') {
    return;
  }
  const int64_t now = plat::NowEpochSeconds();
  std::lock_guard<std::mutex> guard(g_lock);
  MakeRoom(g_late, now);
  g_late[name] = LateAnswer{connection, message_id, now};
}

bool TakeLateSubmit(std::string_view name, std::string& connection, std::string& message_id) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_late.find(std::string(name));
  if (it == g_late.end()) return false;
  const bool fresh = plat::NowEpochSeconds() - it->second.noted <= kLateAnswerSeconds;
  if (fresh) {
    connection = std::move(it->second.connection);
    message_id = std::move(it->second.message_id);
  }
  g_late.erase(it);
  return fresh;
}

void NoteTimedOutSubmit(std::string_view file_name) {
  const int64_t now = plat::NowEpochSeconds();
  std::lock_guard<std::mutex> guard(g_lock);
  MakeRoom(g_timed_out, now);
  g_timed_out[std::string(file_name)] = now;
}

bool AwaitsLateAnswer(std::string_view file_name, int64_t wait_seconds) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_timed_out.find(std::string(file_name));
  if (it == g_timed_out.end()) return false;
  if (plat::NowEpochSeconds() - it->second < wait_seconds) return true;
  g_timed_out.erase(it);
  return false;
}

}  // namespace gw
