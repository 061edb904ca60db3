// The routing point of the SMSC message-id store: odrel's SQL store when it
// is bound, else the day files (message_id_store.cpp). Look-ups ask the SQL
// store first and then the day files, so ids stored before the library was
// installed still resolve for as long as the day files keep them. An id the
// SQL store cannot take now (its server down or hung) is kept in
// MSGID/UNSAVED.IDS (unsaved_message_ids.h) until SaveUnsavedMessageIds
// hands it over, and look-ups find it there meanwhile.
#include <cstddef>

#include "common/queue/journal.h"
#include "common/runtime/library_binding.h"
#include "platform/file.h"
#include "libs/pradlo/pradlo.h"
#include "libs/pradlo/unsaved_message_ids.h"

namespace pradlo {
namespace {

// Texts of up to this many bytes are kept by the SQL store.
constexpr size_t kTextBuffer = 1025;
// The name, under the journal's root, of the notes that hold ids the store
// committed without a flush.
constexpr char kIdNote[] = "ODREL.DB";
constexpr size_t kNoteFields = 6;

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The NUL-terminated forms of one add; false when a value holds a NUL, which
// only the day files can keep.
bool Terminated(std::string_view connection, std::string_view key, const MessageIdTexts& t,
                std::string (&out)[6]) {
  const std::string_view parts[6] = {connection, key, t.text1, t.text2, t.text3, t.text4};
  for (int i = 0; i < 6; ++i) {
    if (HasNul(parts[i])) return false;
    out[i].assign(parts[i]);
  }
  return true;
}

// Whether the store can be reached now; without the entry point that tells,
// it is taken as not, so that an id is kept rather than dropped.
bool StoreAnswers(const common::SqlApi& api) {
  return api.sqlStoreOpen != nullptr && api.sqlStoreOpen() != 0;
}

bool AddToStore(const common::SqlApi& api, std::string_view connection, std::string_view key,
                const MessageIdTexts& texts) {
  std::string v[6];
  if (!Terminated(connection, key, texts, v)) return files::SMSCMessageIdAdd(connection, key, texts);
  return api.sqlSMSCMessageIdAdd(v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(),
                                 v[4].c_str(), v[5].c_str()) != 0;
}

// The batch committed without a flush of the store's own, its rows kept
// durable by a note in the queue journal instead, which shares the flush of
// the requests accepted meanwhile: true when every item is as durable as a
// single add. The commit comes before the note, so a journal checkpoint
// that covers the note has flushed the store's file too; and a note after
// the checkpoint is stored again at the next start (ReplayMessageIdNote).
bool AddJournaled(const common::SqlApi& api, const std::vector<MessageIdItem>& items) {
  common::Journal* journal = common::QueueJournal();
  if (journal == nullptr || journal->failed() || api.sqlSMSCMessageIdAddBegin == nullptr ||
      api.sqlSMSCMessageIdAddEndUnflushed == nullptr) {
    return false;
  }
  std::vector<std::string> values;
  values.reserve(items.size() * kNoteFields);
  for (const MessageIdItem& item : items) {
    std::string v[kNoteFields];
    if (!Terminated(item.connection, item.key, item.texts, v)) return false;
    for (std::string& value : v) values.push_back(std::move(value));
  }
  if (api.sqlSMSCMessageIdAddBegin() == 0) return false;
  bool all_taken = true;
  for (size_t i = 0; i < values.size(); i += kNoteFields) {
    const std::string* v = &values[i];
    if (api.sqlSMSCMessageIdAdd(v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(),
                                v[4].c_str(), v[5].c_str()) == 0) {
      all_taken = false;
    }
  }
  const int ended = api.sqlSMSCMessageIdAddEndUnflushed();
  if (ended == 0 || !all_taken) return false;
  if (ended == 2) return true;  // durable without the note
  std::vector<std::string_view> texts(values.begin(), values.end());
  return journal->Note(journal->root() + kIdNote, common::EncodeJournalTexts(texts));
}

// Adds a batch of more than one item in one transaction of the store, when
// the library offers them; true when the transaction took every item.
bool AddInOneTransaction(const common::SqlApi& api, const std::vector<MessageIdItem>& items) {
  if (items.size() < 2 || api.sqlSMSCMessageIdAddBegin == nullptr || api.sqlSMSCMessageIdAddEnd == nullptr ||
      api.sqlSMSCMessageIdAddBegin() == 0) {
    return false;
  }
  bool all_taken = true;
  for (const MessageIdItem& item : items) {
    if (!AddToStore(api, item.connection, item.key, item.texts)) all_taken = false;
  }
  return api.sqlSMSCMessageIdAddEnd() != 0 && all_taken;
}

// The adds of SMSCMessageIdAddMany to the SQL store.
size_t AddManyToStore(const common::SqlApi& api, const std::vector<MessageIdItem>& items,
                      std::vector<bool>& stored) {
  if (AddJournaled(api, items)) {
    stored.assign(items.size(), true);
    return items.size();
  }
  // One transaction for the batch when the library offers it (again, with
  // its flush, after a journaled try that failed: its commit was not made
  // durable).
  if (AddInOneTransaction(api, items)) {
    stored.assign(items.size(), true);
    return items.size();
  }
  // Item by item, so that one item the store refuses costs only its own add;
  // the order of adds (and so which of two same keys wins) stays the batch's.
  size_t count = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    stored[i] = AddToStore(api, items[i].connection, items[i].key, items[i].texts);
    if (stored[i]) ++count;
  }
  return count;
}

// The store's side of unsaved::Save: one transaction for the batch where
// the library offers it, else (or when it failed) item by item, telling a
// refused item from a store that failed.
bool StoreKept(const common::SqlApi& api, const std::vector<MessageIdItem>& items,
               std::vector<bool>& refused) {
  refused.assign(items.size(), false);
  if (AddInOneTransaction(api, items)) return true;
  if (items.size() > 1 && !StoreAnswers(api)) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (AddToStore(api, items[i].connection, items[i].key, items[i].texts)) continue;
    if (!StoreAnswers(api)) return false;
    refused[i] = true;
  }
  return true;
}

}  // namespace

void ReplayMessageIdNote(const std::string& path, std::string_view payload) {
  const std::string_view name(kIdNote);
  if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0) {
    return;
  }
  std::vector<std::string_view> texts;
  if (!common::DecodeJournalTexts(payload, texts) || texts.size() % kNoteFields != 0) return;
  std::vector<MessageIdItem> items;
  for (size_t i = 0; i < texts.size(); i += kNoteFields) {
    items.push_back({texts[i], texts[i + 1],
                     {std::string(texts[i + 2]), std::string(texts[i + 3]),
                      std::string(texts[i + 4]), std::string(texts[i + 5])}});
  }
  std::vector<bool> stored;
  SMSCMessageIdAddMany(items, stored);
}

std::string BindSqlStore() {
  if (common::Sql() == nullptr) {
    const std::string beside = GetRealProgramDirectory() + "libodrel.so";
    if (!plat::FileExists(beside)) {
      return "SQL store: not bound: no " + beside + " (nor on the loader's path); reports do not route back";
    }
    return "SQL store: not bound: " + beside + " did not load or lacks an entry point; reports do not route back";
  }
  const common::SqlApi* api = common::Sql();
  const std::string name = "SQL store: " + SqlStoreName(SqlConnectionString());
  // A library that cannot open on request opens at its first use.
  if (api->sqlStoreOpen == nullptr) return name;
  if (api->sqlStoreOpen() != 0) return name + " bound";
  return name + " not opened: tried again at each use; until it opens, MMS user look-ups answer a "
                "temporary failure";
}

bool SMSCMessageIdAdd(std::string_view connection, std::string_view key,
                      const MessageIdTexts& texts) {
  const common::SqlApi* api = common::Sql();
  if (api == nullptr) return files::SMSCMessageIdAdd(connection, key, texts);
  // Behind ids kept already, so that the store gets them in their order;
  // and kept when the store cannot take it now.
  if (!unsaved::Any() && AddToStore(*api, connection, key, texts)) return true;
  return unsaved::Keep({{connection, key, texts}});
}

bool SaveUnsavedMessageIds() {
  const common::SqlApi* api = common::Sql();
  if (api == nullptr || !unsaved::Any()) return true;
  return unsaved::Save([api](const std::vector<MessageIdItem>& items, std::vector<bool>& refused) {
    return StoreKept(*api, items, refused);
  });
}

size_t SMSCMessageIdAddMany(const std::vector<MessageIdItem>& items, std::vector<bool>& stored) {
  const common::SqlApi* api = common::Sql();
  if (api == nullptr) return files::SMSCMessageIdAddMany(items, stored);
  stored.assign(items.size(), false);
  if (items.empty()) return 0;
  // Behind ids kept already, so that the store gets them in their order.
  if (unsaved::Any()) {
    if (!unsaved::Keep(items)) return 0;
    stored.assign(items.size(), true);
    return items.size();
  }
  size_t count = AddManyToStore(*api, items, stored);
  if (count == items.size()) return count;
  std::vector<MessageIdItem> left;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!stored[i]) left.push_back(items[i]);
  }
  if (unsaved::Keep(left)) {
    stored.assign(items.size(), true);
    count = items.size();
  }
  return count;
}

bool SMSCMessageIdGet(std::string_view connection, std::string_view key, MessageIdTexts& out) {
  int64_t added = 0;
  return SMSCMessageIdGet2(connection, key, out, added);
}

bool SMSCMessageIdGet2(std::string_view connection, std::string_view key, MessageIdTexts& out,
                       int64_t& added_epoch_seconds) {
  return SMSCMessageIdFind(connection, key, out, added_epoch_seconds) == MessageIdLookup::Found;
}

MessageIdLookup SMSCMessageIdFind(std::string_view connection, std::string_view key,
                                  MessageIdTexts& out, int64_t& added_epoch_seconds) {
  const common::SqlApi* api = common::Sql();
  // A kept id is newer than the store's: adds go behind it while any waits.
  if (api != nullptr && unsaved::Any() &&
      unsaved::Find(connection, key, out, added_epoch_seconds)) {
    return MessageIdLookup::Found;
  }
  bool store_failed = false;
  if (api != nullptr && !HasNul(connection) && !HasNul(key)) {
    const std::string c(connection), k(key);
    std::string t[4];
    for (std::string& text : t) text.resize(kTextBuffer);
    int64_t added = 0;
    if (api->sqlSMSCMessageIdGet2(c.c_str(), k.c_str(), t[0].data(), kTextBuffer, t[1].data(),
                                  kTextBuffer, t[2].data(), kTextBuffer, t[3].data(), kTextBuffer,
                                  &added) != 0) {
      for (std::string& text : t) text.resize(text.find('\0'));
      out = {t[0], t[1], t[2], t[3]};
      added_epoch_seconds = added;
      return MessageIdLookup::Found;
    }
    // Not found, or not asked: the store's entry point answers 0 for both.
    store_failed = !StoreAnswers(*api);
  }
  if (files::SMSCMessageIdGet2(connection, key, out, added_epoch_seconds)) {
    return MessageIdLookup::Found;
  }
  return store_failed ? MessageIdLookup::StoreFailed : MessageIdLookup::NotFound;
}

}  // namespace pradlo
