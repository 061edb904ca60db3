// Segment joins in account queues; see sar_recombination.h.
#include "relay/delivery/sar_recombination.h"

#include <cstdio>
#include <map>
#include <vector>

#include "common/queue/journal.h"
#include "common/runtime/process_state.h"
#include "common/queue/queue_file_claim.h"
#include "common/queue/queue_file_writer.h"
#include "common/text/sar_join.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/udh.h"
#include "common/text/wap_push.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/thread_frame.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

constexpr char kTag[] = "RecombineSARMessages";
constexpr char kThreadTag[] = "ThreadRecombineSARMessages";
constexpr char kScanFlag[] = "SCAN.FLG";
constexpr char kHoldingPrefix[] = "SAR-";
// Header octets read when a segment is set aside, and in the join.
constexpr size_t kMaxSegmentUdhOctets = 499;
constexpr size_t kMaxJoinUdhOctets = 99;
constexpr size_t kMaxData = 8191;
// Octets of the first segment looked at for the push's content type.
constexpr size_t kMaxPushCheckOctets = 1023;
// A writer's file may carry the time its temporary was written, shortly
// before it was renamed into place: files this much older than the last
// scan are looked at again.
constexpr int64_t kScanSlackSeconds = 10;
constexpr int kDirectoryDepth = 16;
constexpr uint32_t kSleepSteps = 5;  // of one second each, between passes

std::string Field(const SmsFields& fields, const char* key, size_t max = 1023) {
  auto it = fields.find(key);
  if (it == fields.end()) return {};
  return it->second.substr(0, max);
}

bool Flag(const SmsFields& fields, const char* key) {
  return pradlo::IniValueIsTrue(Field(fields, key));
}

std::vector<uint8_t> HexOctets(std::string_view hex, size_t max) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  while (pos + 1 < hex.size() && out.size() < max && common::IsHexDigit(hex[pos]) &&
         common::IsHexDigit(hex[pos + 1])) {
    out.push_back(common::HexPairToByte(hex, pos));
  }
  return out;
}

// True when hex is a WAP push of an MMS notification (logged as the Part's
// lines say).
bool IsMmsNotificationPush(std::string_view hex) {
  common::WapPush push;
  if (common::DecodeWapPush(HexOctets(hex, kMaxPushCheckOctets), push) !=
      common::WapPushDecode::Ok) {
    DebugLog(kTag, "Missing WAP Push PDU header");
    return false;
  }
  DebugLog(kTag, "Got WAP Push PDU");
  DebugLogF(kTag, "Content type = %s", common::PrintableText(push.content_type).c_str());
  return common::EqualsNoCase(push.content_type, common::kMmsContentType);
}

std::string HexNoPad(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", value);
  return buffer;
}

bool IsHoldingName(std::string_view name) {
  return common::StartsWithNoCase(name, kHoldingPrefix);
}

// Segment pass: each new file that carries a concatenation element becomes
// its holding file, by rename under its claim.
void SetSegmentsAside(const std::string& dir, const std::vector<plat::DirEntry>& entries,
                      int64_t since) {
  for (const plat::DirEntry& entry : entries) {
    if (entry.is_dir || IsHoldingName(entry.name) || entry.mtime < since) continue;
    const std::string path = dir + entry.name;
    plat::File file;
    if (common::ClaimQueueFile(path, file) != common::ClaimResult::Claimed) continue;
    DebugLogF(kTag, "Processing %s", path.c_str());
    std::string content;
    if (!file.ReadAll(content)) continue;
    const SmsFields fields = ReadSegmentFields(content);
    auto sender = fields.find("sender");
    auto udh_text = fields.find("udh");
    if (sender == fields.end() || udh_text == fields.end()) continue;
    const common::ReceivedUdh udh =
        common::ReadReceivedUdh(udh_text->second, kMaxSegmentUdhOctets);
    if (udh.malformed || !udh.concatenated) continue;
    DebugLogF(kTag, "SAR Segment Reference = %X, Count = %u, Current = %u", udh.reference,
              udh.count, udh.sequence);
    const std::string holding =
        dir + kHoldingPrefix +
        common::SarNameStem(sender->second.substr(0, 149), udh.reference, udh.count,
                            udh.sequence) +
        ".REQ";
    // A repeated segment replaces its namesake, as a copy over it would.
    if (plat::RenameReplace(path, holding)) {
      common::JournalFileMoved(path, holding);
    } else {
      DebugLogF(kTag, "Error moving %s to %s", path.c_str(), holding.c_str());
    }
  }
}

struct HoldingSet {
  common::SarNameFields name;
  std::string sender_field;  // as in the file names
  int64_t oldest = 0;
  bool touched = false;  // a member not older than the last scan
};

// One claimed holding file.
struct Held {
  plat::File file;
  std::string path;
  SmsFields fields;
};

// Joins one set; leaves every file as it was when the set must wait, is not
// to be completed in this mode, or the joined file cannot be written.
void JoinSet(const std::string& dir, const HoldingSet& set, bool all_messages, int64_t give_up) {
  const std::string stem_of_set = dir + kHoldingPrefix + set.sender_field;
  std::vector<Held> held(set.name.count);
  std::vector<common::SarSegment> segments(set.name.count);
  const bool waited_enough = set.oldest < give_up;
  for (uint32_t number = 1; number <= set.name.count; ++number) {
    Held& part = held[number - 1];
    char tail[48];
    std::snprintf(tail, sizeof tail, "-%X-%u-%u.REQ", set.name.reference, set.name.count, number);
    part.path = stem_of_set + tail;
    const common::ClaimResult claim = common::ClaimQueueFile(part.path, part.file);
    if (claim == common::ClaimResult::Claimed) {
      std::string content;
      if (!part.file.ReadAll(content)) return;
      part.fields = ReadSegmentFields(content);
      common::SarSegment& segment = segments[number - 1];
      segment.present = !content.empty();
      segment.udh = Field(part.fields, "udh");
      segment.binary = Flag(part.fields, "binary");
      segment.data = Field(part.fields, "data", kMaxData);
      if (!segment.binary) common::UnescapeCrLf(segment.data);
      continue;
    }
    if (claim != common::ClaimResult::Gone) return;  // another pass holds it
    if (waited_enough) {
      DebugLogF(kTag, "Stopped waiting for %s", part.path.c_str());
      part.path.clear();
      continue;
    }
    DebugLogF(kTag, "Waiting for %s", part.path.c_str());
    return;
  }
  const size_t first = common::FirstPresentSegment(segments);
  DebugLogF(kTag, "First valid segment is %u", static_cast<unsigned>(first + 1));
  const SmsFields& head = held[first].fields;
  const uint8_t dcs = static_cast<uint8_t>(common::HexToInt(Field(head, "dcs", 8)));
  const uint8_t pid = static_cast<uint8_t>(common::HexToInt(Field(head, "pid", 8)));
  const common::ReceivedUdh udh =
      common::ReadReceivedUdh(segments[first].udh, kMaxJoinUdhOctets);
  const uint16_t port = udh.malformed || !udh.ports ? 0 : udh.destination_port;
  if (!all_messages) {
    if (port != common::kWapPushDestinationPort) {
      DebugLogF(kTag, "Destination port = %u", port);
      return;
    }
    if (!IsMmsNotificationPush(segments[first].data)) return;
  }
  const common::SarJoined joined =
      common::JoinSarSegments(segments, first, dcs, kMaxJoinUdhOctets, kMaxData);

  const std::string modem = Field(head, "modemname", 249);
  bool to_gateway = false;
  if (!modem.empty() && port == common::kWapPushDestinationPort) {
    DebugLog(kTag, "WAP Push Message check");
    to_gateway = IsMmsNotificationPush(joined.data);
  }
  common::QueueFileText text(to_gateway ? common::kInboundSection : common::kOutboundSection);
  // The first segment's own sender: the holding name had to change what a
  // file name cannot hold.
  std::string sender = Field(head, "sender", 149);
  text.Add("Sender", sender);
  text.AddIfSet("PhoneNumber", Field(head, "phonenumber", 499));
  text.AddIfSet("ModemName", modem);
  text.AddIfSet("UDH", joined.udh);
  if (pid != 0) text.Add("pid", HexNoPad(pid));
  if (dcs != 0) text.Add("dcs", HexNoPad(dcs));
  text.Add("Binary", joined.binary ? "1" : "0");
  text.AddFlag("ReceiptRequested", Flag(head, "receiptrequested"));
  text.AddFlag("NonDelReceiptRequested", Flag(head, "nondelreceiptrequested"));
  const char* receipt = Flag(head, "receiptintransit") ? "ReceiptIntransit"
                        : Flag(head, "receiptfailed")  ? "ReceiptFailed"
                        : Flag(head, "receiptdelivered") ? "ReceiptDelivered"
                                                         : nullptr;
  if (receipt != nullptr) {
    text.Add(receipt, "Yes");
    text.AddIfSet("ReceiptMessageId", Field(head, "receiptmessageid", 149));
  }
  text.AddEscaped("Data", joined.data);

  // Durable before any segment goes: a crash leaves a duplicate, never a loss.
  std::string path;
  const std::string out_dir = to_gateway ? GetSmsInDirectory() : dir;
  if (!PublishUniqueFile(out_dir, to_gateway ? "in" : "req", text.text(), path)) {
    DebugLogF(kTag, "Error creating the joined message in %s", out_dir.c_str());
    return;
  }
  DebugLogF(kTag, "Created %s", path.c_str());
  for (Held& part : held) {
    if (part.path.empty() || !part.file.IsOpen()) continue;
    DebugLogF(kTag, "Deleting %s", part.path.c_str());
    if (!common::DeleteClaimedFile(part.file)) {
      DebugLogF(kTag, "Delete failed:  %s", part.path.c_str());
    }
  }
}

}  // namespace

SmsFields ReadSegmentFields(std::string_view content) {
  SmsFields fields;
  bool in_section = false;
  size_t pos = 0;
  while (pos < content.size()) {
    // CR LF, or a lone CR or LF, ends a line: no value keeps a line break.
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    pos = end + (content.substr(end).starts_with("\r\n") ? 2 : 1);
    if (!line.empty() && line.front() == '[') {
      if (in_section) break;
      in_section = common::EqualsNoCase(line, "[SMS]");
      continue;
    }
    if (!in_section) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key = common::ToLowerAscii(line.substr(0, eq));
    // The first of a key counts, as a reader that stops at the first match.
    fields.emplace(std::move(key), std::string(line.substr(eq + 1)));
  }
  return fields;
}

void RecombineSARMessages(const std::string& dir, bool all_messages, int64_t now_epoch_seconds) {
  const int64_t now = now_epoch_seconds != 0 ? now_epoch_seconds : plat::NowEpochSeconds();
  const int64_t give_up = now - common::kSarWaitSeconds;
  const std::string flag = dir + kScanFlag;
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*.REQ", entries, plat::ScanDetail::WithStat);
  bool any = false;
  for (const plat::DirEntry& entry : entries) any = any || !entry.is_dir;
  if (!any) {
    plat::RemoveFile(flag);
    return;
  }
  const int64_t flag_time = plat::FileMTime(flag);
  const int64_t since = flag_time < 0 ? 0 : flag_time - kScanSlackSeconds;
  bool new_files = false;
  for (const plat::DirEntry& entry : entries) {
    new_files = new_files || (!entry.is_dir && entry.mtime >= since);
  }
  if (new_files) {
    // The flag first, then a fresh listing: what arrives meanwhile is not
    // older than the flag.
    plat::WriteWholeFileAtomic(flag, "");
    entries.clear();
    plat::ScanDirectory(dir, "*.REQ", entries, plat::ScanDetail::WithStat);
    SetSegmentsAside(dir, entries, since);
    entries.clear();
    plat::ScanDirectory(dir, "SAR-*.REQ", entries, plat::ScanDetail::WithStat);
  } else if (!all_messages) {
    return;
  }
  // Each set once, however many of its holding files there are.
  std::map<std::string, HoldingSet> sets;
  for (const plat::DirEntry& entry : entries) {
    if (entry.is_dir || !IsHoldingName(entry.name)) continue;
    std::string_view stem(entry.name);
    stem.remove_prefix(4);
    if (stem.size() < 4 || !common::EqualsNoCase(stem.substr(stem.size() - 4), ".REQ")) continue;
    stem.remove_suffix(4);
    common::SarNameFields name;
    if (!common::ParseSarNameStem(stem, name) || name.count == 0 || name.number == 0 ||
        name.count > common::kMaxSarParts || name.number > name.count) {
      continue;
    }
    char key_tail[32];
    std::snprintf(key_tail, sizeof key_tail, "-%X-%u", name.reference, name.count);
    HoldingSet& set = sets[name.sender + key_tail];
    if (set.name.count == 0) {
      set.name = name;
      set.sender_field = name.sender;
      set.oldest = entry.mtime;
    }
    if (entry.mtime < set.oldest) set.oldest = entry.mtime;
    if (entry.mtime >= since) set.touched = true;
  }
  for (const auto& [key, set] : sets) {
    if (common::StopRequested()) return;
    if (!all_messages && !set.touched && set.oldest >= give_up) continue;
    DebugLogF(kTag, "Processing %s%s%s", dir.c_str(), kHoldingPrefix, key.c_str());
    JoinSet(dir, set, all_messages, give_up);
  }
}

namespace {

void Tree(const std::string& dir, bool all_messages, int64_t now, int depth) {
  RecombineSARMessages(dir, all_messages, now);
  if (depth >= kDirectoryDepth) return;
  std::vector<plat::DirEntry> subdirs;
  plat::ScanDirectory(dir, "*", subdirs);
  for (const plat::DirEntry& entry : subdirs) {
    if (!entry.is_dir || entry.is_symlink || entry.name.empty() || entry.name[0] == '.') continue;
    Tree(dir + entry.name + "/", all_messages, now, depth + 1);
  }
}

}  // namespace

void RecombineSARMessagesInTree(const std::string& dir, bool all_messages,
                                int64_t now_epoch_seconds) {
  std::string top = dir;
  if (!top.empty() && top.back() != '/') top += '/';
  Tree(top, all_messages, now_epoch_seconds, 0);
}

void ThreadRecombineSARMessages() {
  ThreadFrame frame(kThreadTag);
  while (!common::StopRequested()) {
    if (pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(false); users != nullptr) {
      pradlo::SmsAccountRecord record;
      for (uint32_t index = 0; !common::StopRequested() &&
                               pradlo::SMSGetUserRecord(users, index, record);
           ++index) {
        if (!record.SmtpLogin()) continue;
        const std::string account = record.UserName();
        if (!pradlo::IsValidAccountName(account)) continue;
        RecombineSARMessagesInTree(GetUserQueueDirectory(account), false);
      }
      pradlo::SMSCloseUserFile(users);
    }
    common::SleepUnlessStopping(kSleepSteps * 1000);
  }
}

}  // namespace relay
