// The routing point of the SMSC message-id store: odrel's SQL store when it
// is bound, else the day files (message_id_store.cpp). Look-ups ask the SQL
// store first and then the day files, so ids stored before the library was
// installed still resolve for as long as the day files keep them.
#include <cstddef>

#include "common/library_binding.h"
#include "platform/file.h"
#include "libs/pradlo/pradlo.h"

namespace pradlo {
namespace {

// Texts of up to this many bytes are kept by the SQL store.
constexpr size_t kTextBuffer = 1025;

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

bool AddToStore(const common::SqlApi& api, std::string_view connection, std::string_view key,
                const MessageIdTexts& texts) {
  std::string v[6];
  if (!Terminated(connection, key, texts, v)) return files::SMSCMessageIdAdd(connection, key, texts);
  return api.sqlSMSCMessageIdAdd(v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(),
                                 v[4].c_str(), v[5].c_str()) != 0;
}

}  // namespace

std::string BindSqlStore() {
  if (common::Sql() == nullptr) {
    const std::string beside = GetRealProgramDirectory() + "libodrel.so";
    if (!plat::FileExists(beside)) {
      return "SQL store: not bound: no " + beside + " (nor on the loader's path); reports do not route back";
    }
    return "SQL store: not bound: " + beside + " did not load or lacks an entry point; reports do not route back";
  }
  return "SQL store: " + SqlStoreName(SqlConnectionString());
}

bool SMSCMessageIdAdd(std::string_view connection, std::string_view key,
                      const MessageIdTexts& texts) {
  const common::SqlApi* api = common::Sql();
  if (api == nullptr) return files::SMSCMessageIdAdd(connection, key, texts);
  return AddToStore(*api, connection, key, texts);
}

size_t SMSCMessageIdAddMany(const std::vector<MessageIdItem>& items, std::vector<bool>& stored) {
  const common::SqlApi* api = common::Sql();
  if (api == nullptr) return files::SMSCMessageIdAddMany(items, stored);
  stored.assign(items.size(), false);
  if (items.empty()) return 0;
  // One transaction for the batch when the library offers it.
  if (items.size() > 1 && api->sqlSMSCMessageIdAddBegin != nullptr &&
      api->sqlSMSCMessageIdAddEnd != nullptr && api->sqlSMSCMessageIdAddBegin() != 0) {
    bool all_taken = true;
    for (const MessageIdItem& item : items) {
      if (!AddToStore(*api, item.connection, item.key, item.texts)) all_taken = false;
    }
    if (api->sqlSMSCMessageIdAddEnd() != 0 && all_taken) {
      stored.assign(items.size(), true);
      return items.size();
    }
  }
  // Item by item, so that one item the store refuses costs only its own add;
  // the order of adds (and so which of two same keys wins) stays the batch's.
  size_t count = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    stored[i] = AddToStore(*api, items[i].connection, items[i].key, items[i].texts);
    if (stored[i]) ++count;
  }
  return count;
}

bool SMSCMessageIdGet(std::string_view connection, std::string_view key, MessageIdTexts& out) {
  int64_t added = 0;
  return SMSCMessageIdGet2(connection, key, out, added);
}

bool SMSCMessageIdGet2(std::string_view connection, std::string_view key, MessageIdTexts& out,
                       int64_t& added_epoch_seconds) {
  const common::SqlApi* api = common::Sql();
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
      return true;
    }
  }
  return files::SMSCMessageIdGet2(connection, key, out, added_epoch_seconds);
}

}  // namespace pradlo
