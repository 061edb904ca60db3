// The C entry points of libodrel.so: argument checks, the buffer rule (a
// value that does not fit its buffer answers 0, never a cut value), folding
// of the keys that match without regard to case, and the log lines of
// refused calls.
#include <cstring>
#include <string>

#include "common/runtime/odrel_api.h"
#include "common/strings/log.h"
#include "libs/odrel/operations.h"
#include "libs/odrel/store.h"
#include "libs/pradlo/ini_text.h"
#include "libs/quibdll/quibdll.h"

struct OdrelUserList {
  uint32_t start = 0;                 // index of the first record of the block
  std::vector<std::string> numbers;   // the block, folded numbers
  std::vector<std::string> records;
};

namespace {

using odrel::kMaxIdKey;
using odrel::kMaxIdText;

constexpr size_t kListBlock = 256;

// The answer of the calling thread's last MMS-user call (sqlQuibLastStatus).
thread_local int t_user_status = ODREL_STATUS_OK;

// Notes whether an operation's result (below 0: the store failed) came from
// the store, and gives it back.
template <typename T>
T Noted(T result) {
  t_user_status = result < 0 ? ODREL_STATUS_STORE_FAILED : ODREL_STATUS_OK;
  return result;
}

// A call answered before the store was asked (an argument refused).
int Answered(int result) {
  t_user_status = ODREL_STATUS_OK;
  return result;
}

// A text argument of at most max bytes (and, when required, not empty).
bool Text(const char* text, size_t max, bool required, std::string& out) {
  if (text == nullptr) return false;
  const size_t length = strnlen(text, max + 1);
  if (length > max || (required && length == 0)) return false;
  out.assign(text, length);
  return true;
}

// Copies value with its NUL into buffer when it fits.
bool Out(const std::string& value, char* buffer, size_t size) {
  if (buffer == nullptr || value.size() >= size || value.find('\0') != std::string::npos) return false;
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return true;
}

bool Refused(const char* tag, const char* what) {
  common::LogF(tag, "Refused: %s", what);
  return false;
}

// The number (and alias) of a record: each NUL-terminated within its field
// and a valid key (the alias may be empty).
bool ValidRecord(const unsigned char* record) {
  if (record == nullptr) return false;
  const char* number = reinterpret_cast<const char*>(record + quibdll::MmsUserRecord::kPhoneNumber);
  const char* alias = reinterpret_cast<const char*>(record + quibdll::MmsUserRecord::kAlias);
  const size_t field = quibdll::MmsUserRecord::kAlias;  // 51 bytes each
  const size_t number_length = strnlen(number, field);
  const size_t alias_length = strnlen(alias, field);
  if (number_length == field || alias_length == field) return false;
  if (!quibdll::IsValidMmsUserKey(std::string_view(number, number_length))) return false;
  return alias_length == 0 || quibdll::IsValidMmsUserKey(std::string_view(alias, alias_length));
}

int AddUser(const unsigned char* record, odrel::PutMode mode, const char* tag) {
  if (!ValidRecord(record)) return Answered(Refused(tag, "a record without a valid number or alias"));
  return Noted(odrel::PutUser(std::string(reinterpret_cast<const char*>(record), odrel::kRecordSize), mode)) > 0;
}

bool UserKey(const char* text, std::string& folded) {
  std::string key;
  if (!Text(text, quibdll::MmsUserRecord::kMaxKey, true, key)) return false;
  folded = pradlo::FoldName(key);
  return true;
}

// An MMS local id; with flush false its commit waits for no flush of the
// store's own.
int AddLocal(const char* message_id, const char* sender, const char* account, bool flush,
             const char* tag) {
  std::string id, from, via;
  if (!Text(message_id, kMaxIdKey, true, id) || !Text(sender, kMaxIdText, false, from) ||
      (account != nullptr && !Text(account, kMaxIdText, false, via))) {
    return Refused(tag, "a message id, sender or account that is missing or too long");
  }
  return odrel::AddLocalId(id, from, account != nullptr ? &via : nullptr, flush);
}

}  // namespace

extern "C" {

int sqlSMSCMessageIdAdd(const char* connection, const char* key, const char* text1,
                        const char* text2, const char* text3, const char* text4) {
  constexpr char kTag[] = "sqlSMSCMessageIdAdd";
  odrel::IdRow row;
  const char* texts[4] = {text1, text2, text3, text4};
  if (!Text(connection, kMaxIdKey, true, row.connection) || !Text(key, kMaxIdKey, true, row.key)) {
    return Refused(kTag, "a connection or key that is missing, empty or too long");
  }
  for (int i = 0; i < 4; ++i) {
    if (!Text(texts[i] != nullptr ? texts[i] : "", kMaxIdText, false, row.text[i])) {
      return Refused(kTag, "a text that is too long");
    }
  }
  row.connection = pradlo::FoldName(row.connection);
  if (odrel::InIdBatch()) {
    odrel::QueueInIdBatch(std::move(row));
    return 1;
  }
  return odrel::AddMessageId(std::move(row));
}

int sqlSMSCMessageIdGet2(const char* connection, const char* key, char* text1, size_t size1,
                         char* text2, size_t size2, char* text3, size_t size3, char* text4,
                         size_t size4, int64_t* added) {
  std::string conn, k, texts[4];
  if (!Text(connection, kMaxIdKey, true, conn) || !Text(key, kMaxIdKey, true, k)) return 0;
  int64_t when = 0;
  if (odrel::GetMessageId(pradlo::FoldName(conn), k, texts, when) <= 0) return 0;
  char* buffers[4] = {text1, text2, text3, text4};
  const size_t sizes[4] = {size1, size2, size3, size4};
  for (int i = 0; i < 4; ++i) {
    if (!Out(texts[i], buffers[i], sizes[i])) return 0;
  }
  if (added != nullptr) *added = when;
  return 1;
}

int sqlSMSCMessageIdAddBegin(void) { return odrel::BeginIdBatch(); }

int sqlSMSCMessageIdAddEnd(void) { return odrel::EndIdBatch(); }

int sqlSMSCMessageIdAddEndUnflushed(void) {
  const odrel::Backend& backend = odrel::TheBackend();
  const bool skip = backend.CanSkipFlush() && backend.CommitsFlush();
  if (!odrel::EndIdBatch(!skip)) return 0;
  return skip ? 1 : 2;
}

void sqlSMSCMessageIdCloseAll(void) { odrel::TheBackend().CloseAll(); }

int sqlStoreOpen(void) {
  odrel::Lease lease;
  return lease ? 1 : 0;
}

int sqlQuibLastStatus(void) { return t_user_status; }

OdrelUserList* sqlQuibOpenUserDB(void) { return new OdrelUserList; }

int sqlQuibGetUserRecord(OdrelUserList* list, uint32_t index, unsigned char* record) {
  t_user_status = ODREL_STATUS_OK;
  if (list == nullptr || record == nullptr) return 0;
  const size_t end = list->start + list->records.size();
  if (index < list->start || index >= end) {
    // A walk goes on after the block's last key, so that a user added or
    // deleted meanwhile does not shift it; any other index is looked up by
    // its place.
    const bool next = index == end && !list->numbers.empty();
    const std::string after = next ? list->numbers.back() : std::string();
    if (!odrel::ListUsers(index, next ? &after : nullptr, kListBlock, list->numbers,
                          list->records)) {
      list->start = 0;
      t_user_status = ODREL_STATUS_STORE_FAILED;
      return 0;
    }
    list->start = index;
    if (list->records.empty()) return 0;
  }
  std::memcpy(record, list->records[index - list->start].data(), odrel::kRecordSize);
  return 1;
}

void sqlQuibCloseUserDB(OdrelUserList* list) { delete list; }

uint32_t sqlQuibGetUserCount(void) {
  const int64_t count = Noted(odrel::CountUsers());
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

int sqlQuibFindUserRecord(const char* number, unsigned char* record) {
  std::string folded, bytes;
  if (record == nullptr || !UserKey(number, folded)) return Answered(0);
  if (Noted(odrel::FindUser(folded, bytes)) <= 0) return 0;
  std::memcpy(record, bytes.data(), odrel::kRecordSize);
  return 1;
}

int sqlQuibFindUserRecordNumber(const char* number, uint32_t* index) {
  std::string folded;
  if (index == nullptr || !UserKey(number, folded)) return Answered(0);
  const int64_t found = odrel::UserIndex(folded);
  Noted(found == odrel::kUnknownUser ? 0 : found);
  if (found < 0) return 0;
  *index = static_cast<uint32_t>(found);
  return 1;
}

int sqlQuibFindAlias(const char* alias, char* number, size_t size) {
  std::string folded, owner;
  if (!UserKey(alias, folded)) return Answered(0);
  if (Noted(odrel::FindAliasOwner(folded, owner)) <= 0) return 0;
  return Out(owner, number, size);
}

int sqlQuibAddUser(const unsigned char* record) {
  return AddUser(record, odrel::PutMode::kNewOnly, "sqlQuibAddUser");
}

int sqlQuibAddOrModifyUser(const unsigned char* record) {
  return AddUser(record, odrel::PutMode::kReplace, "sqlQuibAddOrModifyUser");
}

int sqlQuibDeleteUser(const char* number) {
  std::string folded;
  if (!UserKey(number, folded)) return Answered(0);
  return Noted(odrel::DeleteUser(folded)) > 0;
}

int sqlQuibMigrateUserDB(void) { return odrel::MigrateUsers(); }

int sqlMMSLocalIDAdd(const char* message_id, const char* sender, const char* account) {
  return AddLocal(message_id, sender, account, true, "sqlMMSLocalIDAdd");
}

int sqlMMSLocalIDAddUnflushed(const char* message_id, const char* sender, const char* account) {
  const odrel::Backend& backend = odrel::TheBackend();
  const bool skip = backend.CanSkipFlush() && backend.CommitsFlush();
  if (AddLocal(message_id, sender, account, !skip, "sqlMMSLocalIDAddUnflushed") == 0) return 0;
  return skip ? 1 : 2;
}

int sqlMMSLocalIDGet(const char* message_id, char* sender, size_t sender_size, char* route,
                     size_t route_size) {
  std::string id, from, via;
  if (!Text(message_id, kMaxIdKey, true, id)) return 0;
  const int found = odrel::GetLocalId(id, from, via);
  if (found <= 0) return found < 0 ? -1 : 0;
  return Out(from, sender, sender_size) && Out(via, route, route_size);
}

#ifndef ODREL_TEST_OMIT_REMOTE_ID_ADD
int sqlMMSRemoteIDAdd(const char* peer_id, const char* own_id) {
  std::string peer, own;
  if (!Text(peer_id, kMaxIdKey, true, peer) || !Text(own_id, kMaxIdKey, true, own)) {
    return Refused("sqlMMSRemoteIDAdd", "a message id that is missing, empty or too long");
  }
  return odrel::AddRemoteId(peer, own);
}
#endif

int sqlMMSRemoteIDGet(const char* peer_id, char* out, size_t out_size) {
  // out may be peer_id's own buffer: the id is copied before anything is
  // written.
  std::string peer, own;
  if (!Text(peer_id, kMaxIdKey, true, peer) || odrel::GetRemoteId(peer, own) <= 0) return 0;
  return Out(own, out, out_size);
}

#ifndef ODREL_TEST_OMIT_SHORT_URL_ADD
int sqlShortURLAdd(const char* code, const char* path) {
  std::string c, p;
  if (!Text(code, odrel::kMaxLinkCode, true, c) || !Text(path, odrel::kMaxLinkPath, true, p)) {
    return Refused("sqlShortURLAdd", "a code or path that is missing, empty or too long");
  }
  return odrel::AddShortLink(c, p) > 0;
}
#endif

int sqlShortURLGet(const char* code, char* path, size_t path_size) {
  std::string c, p;
  if (!Text(code, odrel::kMaxLinkCode, true, c) || odrel::GetShortLink(c, p) <= 0) return 0;
  return Out(p, path, path_size);
}

int sqlShortURLCleanUp(void) { return odrel::CleanUpShortLinks(); }

}  // extern "C"
