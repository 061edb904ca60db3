// The statements of the store, the choice of back end, the clock and the
// limited log.
#include "libs/odrel/store.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/strings/log.h"
#include "libs/pradlo/pradlo.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace odrel {
namespace {

constexpr const char* kText[kStatementCount] = {
    // message ids
    "INSERT INTO message_ids(conn, key, text1, text2, text3, text4, added)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(conn, key) DO UPDATE SET"
    " text1 = excluded.text1, text2 = excluded.text2, text3 = excluded.text3,"
    " text4 = excluded.text4, added = excluded.added",
    "SELECT text1, text2, text3, text4, added FROM message_ids"
    " WHERE conn = ?1 AND key = ?2 AND added >= ?3",
    "DELETE FROM message_ids WHERE added < ?1",
    // users
    "SELECT record FROM mms_users WHERE number = ?1",
    "SELECT number, record FROM mms_users WHERE alias = ?1",
    "INSERT INTO mms_users(number, alias, record) VALUES(?1, ?2, ?3)"
    " ON CONFLICT(number) DO UPDATE SET alias = excluded.alias, record = excluded.record",
    "DELETE FROM mms_users WHERE number = ?1",
    "SELECT count(*) FROM mms_users",
    "SELECT count(*) FROM mms_users WHERE number < ?1",
    "SELECT number, record FROM mms_users ORDER BY number LIMIT ?1 OFFSET ?2",
    "SELECT number, record FROM mms_users WHERE number > ?1 ORDER BY number LIMIT ?2",
    // MMS local ids
    "INSERT INTO mms_local_ids(id, sender, account, added) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(id) DO UPDATE SET sender = excluded.sender, account = excluded.account,"
    " added = excluded.added",
    "SELECT sender, account FROM mms_local_ids WHERE id = ?1",
    "DELETE FROM mms_local_ids WHERE added < ?1",
    // MMS remote ids
    "INSERT INTO mms_remote_ids(peer_id, own_id, added) VALUES(?1, ?2, ?3)"
    " ON CONFLICT(peer_id) DO UPDATE SET own_id = excluded.own_id, added = excluded.added",
    "SELECT own_id FROM mms_remote_ids WHERE peer_id = ?1",
    "DELETE FROM mms_remote_ids WHERE added < ?1",
    // short links: a taken code is never replaced
    "INSERT INTO short_links(code, path, added) VALUES(?1, ?2, ?3) ON CONFLICT(code) DO NOTHING",
    "SELECT path FROM short_links WHERE code = ?1",
    "DELETE FROM short_links WHERE added < ?1",
    // the copy: rows after a key (the empty key is before every key, which
    // is never empty), and puts that replace a row only with a later one
    "SELECT conn, key, text1, text2, text3, text4, added FROM message_ids"
    " WHERE (conn, key) > (?1, ?2) ORDER BY conn, key LIMIT ?3",
    "INSERT INTO message_ids(conn, key, text1, text2, text3, text4, added)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(conn, key) DO UPDATE SET"
    " text1 = excluded.text1, text2 = excluded.text2, text3 = excluded.text3,"
    " text4 = excluded.text4, added = excluded.added WHERE excluded.added > message_ids.added",
    "SELECT id, sender, account, added FROM mms_local_ids WHERE id > ?1 ORDER BY id LIMIT ?2",
    "INSERT INTO mms_local_ids(id, sender, account, added) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(id) DO UPDATE SET sender = excluded.sender, account = excluded.account,"
    " added = excluded.added WHERE excluded.added > mms_local_ids.added",
    "SELECT peer_id, own_id, added FROM mms_remote_ids WHERE peer_id > ?1 ORDER BY peer_id LIMIT ?2",
    "INSERT INTO mms_remote_ids(peer_id, own_id, added) VALUES(?1, ?2, ?3)"
    " ON CONFLICT(peer_id) DO UPDATE SET own_id = excluded.own_id, added = excluded.added"
    " WHERE excluded.added > mms_remote_ids.added",
    "SELECT code, path, added FROM short_links WHERE code > ?1 ORDER BY code LIMIT ?2",
    "INSERT INTO short_links(code, path, added) VALUES(?1, ?2, ?3) ON CONFLICT(code) DO NOTHING",
};

std::atomic<int64_t (*)()> g_clock{nullptr};

// The back end of the data root it was chosen for. A program's root never
// changes; tests change it between cases, and each root names its own
// store, as pradlo's files follow the root.
struct Chosen {
  std::string root;
  std::unique_ptr<Backend> backend;
  std::string name;
};
std::mutex g_backend_mutex;
Chosen* g_chosen = nullptr;
// Stores of earlier roots stay alive: a thread may still hold one.
std::vector<std::unique_ptr<Chosen>> g_earlier;

}  // namespace

const char* StatementText(Statement s) { return kText[static_cast<int>(s)]; }

static Chosen& Current() {
  const std::string& root = plat::DataRoot();
  std::lock_guard<std::mutex> guard(g_backend_mutex);
  if (g_chosen != nullptr && g_chosen->root == root) return *g_chosen;
  auto chosen = std::make_unique<Chosen>();
  chosen->root = root;
  const std::string connection = pradlo::SqlConnectionString();
  chosen->name = pradlo::SqlStoreName(connection);
  if (connection.empty()) {
    chosen->backend = OpenSqlite(pradlo::GetPrivateDataDirectory() + "ODREL.DB");
  } else {
    // Never a fallback to the local file when the server is down: two stores
    // would split the ids and users between them.
    chosen->backend = OpenPostgres(connection, chosen->name);
  }
  g_chosen = chosen.get();
  g_earlier.push_back(std::move(chosen));
  return *g_chosen;
}

Backend& TheBackend() { return *Current().backend; }

const std::string& TheBackendName() { return Current().name; }

int64_t Now() {
  int64_t (*clock)() = g_clock.load();
  return clock != nullptr ? clock() : plat::NowEpochSeconds();
}

void SetClockForTest(int64_t (*clock)()) { g_clock.store(clock); }

void LogLimited(const char* tag, const char* format, ...) {
  static std::mutex mutex;
  // By tag alone: a store that is down fails in several ways at once
  // (connecting, then each statement), and one line a minute says so.
  static std::map<std::string, int64_t> last;
  const int64_t now = Now();
  {
    std::lock_guard<std::mutex> guard(mutex);
    int64_t& at = last[tag];
    if (at != 0 && now - at < 60) return;
    at = now;
  }
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  common::Log(tag, text);
}

}  // namespace odrel
