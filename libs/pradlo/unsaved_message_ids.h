// SMSC message ids the SQL store could not take when their message was sent
// (its server down or not answering in time): kept in order in the file
// MSGID/UNSAVED.IDS of the data root until the store takes them, so that the
// receipt of such a message finds it on this gateway at once and, once
// saved, on every gateway of a shared store. Written by the adds of
// message_id_routing.cpp, emptied by Save (the gateway's ThreadSaveMessageIds);
// nothing else touches it.
//
// A record: the length and the CRC-32C of its payload (32 bits each,
// little-endian), then the payload: seven texts (connection, key, texts 1 to
// 4, the time added in seconds) as common::EncodeJournalTexts writes them.
// Each append is flushed before it answers; a record cut short by a crash
// ends the file and is cut off at the next load. A damaged record (its
// length or CRC wrong) costs only itself: the load skips to the next whole
// record, logs what it skipped, keeps the file as it was beside it as
// MSGID/UNSAVED-<time>.BAD and writes the whole records anew. When the file
// cannot be written (a full disk), records are held in memory behind it,
// found there, and written or handed to the store as soon as either can
// be; a stop loses them. While any record waits,
// every add is kept here as well, so that the store gets the ids in the
// order they were added (a later add of a key replaces an earlier one).
// Thread-safe; the file follows the data root, as the day files do.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "libs/pradlo/pradlo.h"

namespace pradlo::unsaved {

// Appends items: flushed to the file, else (logged) held in memory; false
// only when too many are held already (nothing of them is kept then).
bool Keep(const std::vector<MessageIdItem>& items);
// True while kept ids wait for the store (the file is read at first use).
bool Any();
// The texts and time of the latest kept add of (connection, key).
bool Find(std::string_view connection, std::string_view key, MessageIdTexts& out,
          int64_t& added_epoch_seconds);

// The store's side of Save: stores items, in order; false when the store
// failed (nothing of the batch counts as taken), else true with refused[i]
// set for each item the store answered but would not take.
using StoreBatch =
    std::function<bool(const std::vector<MessageIdItem>& items, std::vector<bool>& refused)>;
// Hands the kept ids to store, oldest first, in batches, and removes the
// file once all are taken (an id the store refuses is logged and dropped).
// True when none is left. Blocks for the store's answers.
bool Save(const StoreBatch& store);

}  // namespace pradlo::unsaved
