// quibdll's one routing point: every store call goes to odrel's SQL store
// when that library is bound, else to the files (user_store.cpp). The first
// call in a process copies the files' users into the SQL store once.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/library_binding.h"
#include "common/strings/log.h"
#include "libs/pradlo/ini_text.h"
#include "libs/quibdll/quibdll.h"
#include "libs/quibdll/user_scope.h"

namespace quibdll {

struct QuibUserFile {
  files::QuibUserFile* file = nullptr;
  OdrelUserList* list = nullptr;
  bool failed = false;  // a walk of the SQL store ended on a failure
};

namespace {

const common::SqlApi* Store() {
  const common::SqlApi* api = common::Sql();
  if (api != nullptr) {
    static std::once_flag migrated;
    std::call_once(migrated, [api] { api->sqlQuibMigrateUserDB(); });
  }
  return api;
}

// A key argument as a NUL-terminated text; false for one that cannot be a
// key (too long or holding a NUL).
bool Key(std::string_view key, std::string& out) {
  if (key.empty() || key.size() > MmsUserRecord::kMaxKey || key.find('\0') != std::string_view::npos) {
    return false;
  }
  out.assign(key);
  return true;
}

// A scope keeps at most this many users (a request's sender and recipients).
constexpr size_t kMaxScopedUsers = 16;

// Any change of the store by this thread: what the scope holds is asked again.
void ForgetScopedUsers() { scoped::Forget(); }

// A look-up's answer: a 0 of the SQL store is "not found" unless the
// library tells that the store failed (an older one cannot).
Lookup Answer(const common::SqlApi& api, int result) {
  if (result != 0) return Lookup::kFound;
  const bool failed = api.sqlQuibLastStatus != nullptr && api.sqlQuibLastStatus() == ODREL_STATUS_STORE_FAILED;
  return failed ? Lookup::kFailed : Lookup::kNotFound;
}

Lookup FindUserRecordInStore(std::string_view number, MmsUserRecord& out) {
  const common::SqlApi* api = Store();
  if (api == nullptr) return files::QuibLookUpUser(number, out);
  std::string key;
  if (!Key(number, key)) return Lookup::kNotFound;
  return Answer(*api, api->sqlQuibFindUserRecord(key.c_str(), out.bytes));
}

}  // namespace

UserRecordScope::UserRecordScope() { ++scoped::Current().depth; }

UserRecordScope::~UserRecordScope() {
  if (--scoped::Current().depth == 0) ForgetScopedUsers();
}

bool QuibMigrateUserDB() {
  const common::SqlApi* api = common::Sql();
  return api == nullptr || api->sqlQuibMigrateUserDB() != 0;
}

Lookup QuibLookUpUser(std::string_view number, MmsUserRecord& out) {
  scoped::State& scope = scoped::Current();
  if (scope.depth == 0) return FindUserRecordInStore(number, out);
  for (const scoped::User& user : scope.users) {
    if (user.number != number) continue;
    if (user.answer == Lookup::kFound) out = user.record;
    return user.answer;
  }
  const Lookup answer = FindUserRecordInStore(number, out);
  if (scope.users.size() < kMaxScopedUsers) {
    scope.users.push_back({std::string(number), answer, answer == Lookup::kFound ? out : MmsUserRecord()});
  }
  return answer;
}

Lookup QuibLookUpAlias(std::string_view alias, std::string& number) {
  const common::SqlApi* api = Store();
  if (api == nullptr) return files::QuibLookUpAlias(alias, number);
  std::string key;
  char owner[MmsUserRecord::kMaxKey + 1];
  if (!Key(alias, key)) return Lookup::kNotFound;
  const Lookup answer = Answer(*api, api->sqlQuibFindAlias(key.c_str(), owner, sizeof owner));
  if (answer == Lookup::kFound) number = owner;
  return answer;
}

Lookup QuibLookUpUserOrAlias(std::string_view name, MmsUserRecord& out) {
  Lookup answer = QuibLookUpUser(name, out);
  if (answer != Lookup::kNotFound) return answer;
  std::string owner;
  answer = QuibLookUpAlias(name, owner);
  return answer == Lookup::kFound ? QuibLookUpUser(owner, out) : answer;
}

bool QuibFindUserRecord(std::string_view number, MmsUserRecord& out) {
  return QuibLookUpUser(number, out) == Lookup::kFound;
}

bool QuibFindAlias(std::string_view alias, std::string& number) {
  return QuibLookUpAlias(alias, number) == Lookup::kFound;
}

bool QuibAddUser(const MmsUserRecord& record) {
  ForgetScopedUsers();
  const common::SqlApi* api = Store();
  if (api == nullptr) return files::QuibAddUser(record);
  return api->sqlQuibAddOrModifyUser(record.bytes) != 0;
}

bool QuibAddAlias(std::string_view alias, std::string_view number) {
  ForgetScopedUsers();
  const common::SqlApi* api = Store();
  if (api == nullptr) return files::QuibAddAlias(alias, number);
  // The alias is a field of the user's record in the SQL store.
  MmsUserRecord record;
  if (!IsValidMmsUserKey(alias) || !QuibFindUserRecord(number, record)) return false;
  if (record.Alias() == alias) return true;
  record.SetAlias(alias);
  return api->sqlQuibAddOrModifyUser(record.bytes) != 0;
}

bool QuibDeleteUser(std::string_view number) {
  ForgetScopedUsers();
  const common::SqlApi* api = Store();
  if (api == nullptr) return files::QuibDeleteUser(number);
  std::string key;
  return Key(number, key) && api->sqlQuibDeleteUser(key.c_str()) != 0;
}

bool QuibDeleteAlias(std::string_view alias) {
  ForgetScopedUsers();
  const common::SqlApi* api = Store();
  if (api == nullptr) return files::QuibDeleteAlias(alias);
  std::string number;
  MmsUserRecord record;
  if (!QuibFindAlias(alias, number) || !QuibFindUserRecord(number, record)) return false;
  record.SetAlias("");
  return api->sqlQuibAddOrModifyUser(record.bytes) != 0;
}

uint32_t QuibGetUserCount() {
  const common::SqlApi* api = Store();
  return api == nullptr ? files::QuibGetUserCount() : api->sqlQuibGetUserCount();
}

Lookup QuibLookUpUserCount(uint32_t& count) {
  const common::SqlApi* api = Store();
  if (api == nullptr) return files::QuibLookUpUserCount(count);
  count = api->sqlQuibGetUserCount();
  return Answer(*api, count > 0 ? 1 : 0);
}

QuibUserFile* QuibOpenUserFile() {
  const common::SqlApi* api = Store();
  auto* handle = new QuibUserFile;
  if (api == nullptr) {
    handle->file = files::QuibOpenUserFile();
  } else {
    handle->list = api->sqlQuibOpenUserDB();
  }
  if (handle->file == nullptr && handle->list == nullptr) {
    delete handle;
    return nullptr;
  }
  return handle;
}

bool QuibGetUserRecord(QuibUserFile* handle, uint32_t index, MmsUserRecord& out) {
  if (handle == nullptr) return false;
  if (handle->file != nullptr) return files::QuibGetUserRecord(handle->file, index, out);
  const common::SqlApi* api = common::Sql();
  if (api == nullptr) return false;
  const int result = api->sqlQuibGetUserRecord(handle->list, index, out.bytes);
  if (result == 0) handle->failed = Answer(*api, result) == Lookup::kFailed;
  return result != 0;
}

bool QuibUserFileFailed(const QuibUserFile* handle) { return handle == nullptr || handle->failed; }

void QuibCloseUserFile(QuibUserFile* handle) {
  if (handle == nullptr) return;
  if (handle->file != nullptr) files::QuibCloseUserFile(handle->file);
  if (handle->list != nullptr) common::Sql()->sqlQuibCloseUserDB(handle->list);
  delete handle;
}

}  // namespace quibdll
