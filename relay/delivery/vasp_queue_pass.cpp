// VASP queue entries: a .INI with [Routing] and [Recipients] and the .MMS
// (the message as an m-send-req, or the report as an m-delivery-ind or
// m-read-orig-ind), under one free eight-digit name, for the route workers.
#include "relay/delivery/vasp_queue_pass.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/counters.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/mms/addresses.h"
#include "relay/mms/delivery_pdus.h"

namespace relay {
namespace {

constexpr char kTag[] = "DeliverMMSMessage-VASP";
constexpr size_t kMaxReportedId = 1023;

std::mutex g_batch_mutex;
bool g_batch_started = false;
uint32_t g_batch_stamp = 0;
uint64_t g_batch_calls = 0;

// The queue directory, with its batch subdirectory when bulk queues are on;
// placing the entry makes what is missing.
std::string BulkVaspQueueDir() {
  std::string dir = VaspQueueDirectoryPath();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (!Settings().EnableBulkVASPQ) return dir;
  uint32_t per_batch = Settings().MaxQDirEntries;
  if (per_batch == 0) per_batch = 1000000;
  uint32_t stamp;
  {
    std::lock_guard<std::mutex> lock(g_batch_mutex);
    if (!g_batch_started) {
      g_batch_started = true;
      g_batch_stamp = static_cast<uint32_t>(plat::NowEpochSeconds());
      g_batch_calls = 1;
    } else {
      if (g_batch_calls % per_batch == 0) ++g_batch_stamp;
      ++g_batch_calls;
    }
    stamp = g_batch_stamp;
  }
  char sub[16];
  std::snprintf(sub, sizeof sub, "%08X/", stamp);
  return dir + sub;
}

// To and Cc of a queued message: at most 10 lines in the request (a read
// report lists every line).
std::vector<ListedRecipient> QueuedRecipients(const DeliveryRequest& r, bool every_line = false) {
  std::vector<ListedRecipient> out;
  if (r.recipients.size() > 10 && !every_line) return out;
  for (const std::string& line : r.recipients) {
    if (line.empty()) continue;
    const ParsedLine p = ParseRecipientLine(line);
    if (p.kind == RecipientKind::kNone || p.kind == RecipientKind::kBcc || p.address.empty()) continue;
    std::string address = p.address;
    const size_t at = common::FindNoCase(address, "/TYPE=");
    if (at != common::kNone) {
      std::string_view cls = std::string_view(address).substr(at);
      if (common::StartsWithNoCase(cls, "WAPP") || common::StartsWithNoCase(cls, "SMSP")) {
        address = address.substr(0, at) + "PLMN";
      } else if (common::StartsWithNoCase(cls, "VASP")) {
        address = address.find('@') != std::string::npos ? address.substr(0, at - 6)
                                                         : address.substr(0, at) + "PLMN";
      }
    }
    out.push_back({p.kind == RecipientKind::kTo || p.kind == RecipientKind::kDisplayTo, address});
  }
  return out;
}

// Places one entry: the .INI first, complete, then the .MMS (workers claim
// by the .MMS), under a name free for both. The .MMS name placed.
bool PlaceEntry(common::QueueFileBatch& batch, const std::string& dir, const std::string& ini,
                std::string_view mms, std::string& name) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "%08X", NextRandomId());
    if (plat::FileExists(dir + stem + ".MMS")) continue;
    const plat::FileError placed = batch.Place(dir, std::string(stem) + ".INI", ini);
    if (placed == plat::FileError::Exists) continue;
    if (placed != plat::FileError::Ok) return false;
    const plat::FileError result = batch.Place(dir, std::string(stem) + ".MMS", mms);
    if (result == plat::FileError::Ok) {
      name = std::string(stem) + ".MMS";
      return true;
    }
    batch.Withdraw(dir, std::string(stem) + ".INI");
    if (result != plat::FileError::Exists) return false;
  }
  return false;
}

}  // namespace

size_t VaspQueuePass(DeliveryCall& call, common::QueueFileBatch& batch) {
  DeliveryRequest& r = call.request;
  const RelaySettings& s = Settings();
  std::string store_message_id = r.store_id;
  const std::string host = GetHostName();
  if (store_message_id.find('@') == std::string::npos && !host.empty()) {
    store_message_id += "@" + host;
  }
  std::string message_id;
  std::vector<uint8_t> pdu;
  const int64_t now = plat::NowEpochSeconds();
  if (call.delivery_report) {
    message_id = r.message_id.empty() ? store_message_id : r.message_id;
    pdu = BuildQueuedDeliveryInd(r.pdu, message_id, SenderText(r), now);
  } else if (call.read_report) {
    // A read report leaves as one: an m-send-req of it would carry no content.
    std::vector<uint8_t> field;
    std::string reported;
    if (common::FindMmsHeader(r.pdu, 0x8B, field) && field.size() > 2) {
      reported.assign(field.begin() + 1, field.end());
      reported = reported.substr(0, std::min(reported.find('\0'), kMaxReportedId));
    }
    message_id = reported.empty() ? store_message_id : reported;
    pdu = BuildQueuedReadOrigInd(r.pdu, SenderText(r), QueuedRecipients(r, true), now);
  } else {
    message_id = store_message_id;
    QueuedMessageInput in;
    in.message_number = r.message_number;
    const bool own_id = !r.message_id.empty() && !common::StartsWithNoCase(r.message_id, r.store_id);
    in.message_id = own_id ? r.message_id : store_message_id;
    in.sender = SenderText(r);
    in.now = now;
    in.recipients = QueuedRecipients(r);
    in.read_reply = s.EnableReadReceipt;
    pdu = BuildQueuedSendReq(r.pdu, in);
    // A message that is not stored for handsets still gets its status
    // record, committed with its entries: a report coming back along the
    // route finds its subject and original id there.
    if (!call.recorded) {
      const std::string base = r.store_id.substr(0, r.store_id.find('@'));
      if (batch.Place(GetQuibDataDirectory() + base.substr(0, 12), base.substr(12) + ".INI",
                      MessageRecordOf(r, {})) != plat::FileError::Ok) {
        DebugLogF(kTag, "Error writing the status record of %s", common::PrintableText(base).c_str());
      }
    }
  }
  const std::string_view mms(reinterpret_cast<const char*>(pdu.data()), pdu.size());
  std::string head = "[Routing]\r\nMessageID=" + common::OneLineValue(message_id) + "\r\n";
  const std::string sender = SenderText(r);
  if (!sender.empty()) head += "SenderAddress=" + common::OneLineValue(sender) + "\r\n";
  head += "\r\n[Recipients]\r\n";

  const std::string dir = BulkVaspQueueDir();
  const AddressSettings numbering = NumberingSettings();
  const char* event = call.delivery_report ? "MMSIN-DeliveryReport"
                      : call.read_report   ? "MMSIN-ReadReport"
                                           : "MMSIN";
  std::string lines;
  std::vector<std::pair<std::string, std::string>> pending;  // number, route text
  uint32_t in_entry = 0;
  size_t placed = 0;
  const std::string& who = r.sender_account.empty() ? r.sender_address : r.sender_account;
  auto place = [&]() {
    std::string name;
    if (!PlaceEntry(batch, dir, head + lines + "\r\n", mms, name)) {
      DebugLogF(kTag, "Error creating a VASP queue entry in %s", dir.c_str());
      call.write_failed = true;
      for (const auto& [number, route] : pending) {
        LogQuibTransaction(event, r.origin_text, who, number, route, "FAILED",
                           static_cast<uint32_t>(r.pdu.size()));
      }
    } else {
      placed += pending.size();
      for (const auto& [number, route] : pending) {
        LogQuibTransaction(event, r.origin_text, who, number, route, name,
                           static_cast<uint32_t>(r.pdu.size()));
        AddTrafficStatistic(IsVaspAccount(r.sender_account) ? kMmsInVasp : kMmsInUser, 1);
        const size_t colon = route.find(':');
        ChargeRecipient(call, number, r.store_id,
                        colon == std::string::npos ? std::string() : route.substr(colon + 1), name);
      }
    }
    lines.clear();
    pending.clear();
    in_entry = 0;
  };
  for (const std::string& line : r.recipients) {
    if (line.empty()) continue;
    const ParsedLine p = ParseRecipientLine(line);
    if (p.kind == RecipientKind::kDisplayTo || p.kind == RecipientKind::kDisplayCc) continue;
    const size_t at = common::FindNoCase(p.address, "/TYPE=VASP");
    if (at != common::kNone) {
      ++in_entry;
      lines += "Recip" + std::to_string(in_entry) + "=" + common::OneLineValue(p.address) + "\r\n";
      DebugLog(kTag, common::PrintableText(p.bare).c_str());
      std::string number = p.bare;
      NormalizePhoneNumber(r.sender_account, number, numbering);
      pending.emplace_back(number, p.address.substr(at - 4));
    }
    if (s.MaxRecipsPerMMS != 0 && in_entry == s.MaxRecipsPerMMS) place();
  }
  // The last entry; after a split at exactly the limit it is left with an
  // empty [Recipients], which the workers delete as finished.
  place();
  return placed;
}

}  // namespace relay
