// Long received messages: storing parts and joining complete sets.
#include "gateway/inbound/recombination.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/queue/queue_file_claim.h"
#include "common/queue/queue_file_writer.h"
#include "common/text/sar_join.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/text_convert.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/statistics.h"
#include "gateway/core/unique_id.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_files.h"
#include "gateway/message/queue_file.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/thread.h"

namespace gw {

namespace {

constexpr char kTag[] = "RecombineSARMessages";

using SarName = common::SarNameFields;

// "<sender>-<REF>-<count>-<seq>.SAR"; false for any other name.
bool ParseSarName(std::string_view name, SarName& out) {
  if (name.size() < 4 || !common::EqualsNoCase(name.substr(name.size() - 4), ".SAR")) return false;
  name.remove_suffix(4);
  return common::ParseSarNameStem(name, out);
}

struct Part {
  plat::File file;
  std::string content;
  SmsMessage record;
};

// Opens part `sequence` of the set; a part missing past the wait is made
// as an empty file. False when the set must wait.
bool OpenPart(const std::string& dir, const SarName& set, uint32_t sequence, bool waited_enough,
              Part& part) {
  std::string path =
      dir + SarPartFileName(set.sender, set.reference, set.count, sequence);
  plat::FileError result = plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                                          plat::Disposition::OpenExisting, part.file);
  if (result == plat::FileError::NotFound && waited_enough) {
    result = plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                            plat::Disposition::CreateNew, part.file);
    if (result == plat::FileError::Ok) DebugLogF(kTag, "Stopped waiting for %s", path.c_str());
  }
  if (result != plat::FileError::Ok) return false;
  return part.file.ReadAll(part.content);
}

// True when the joined message was published and the parts deleted.
bool JoinSet(const SarName& set, std::vector<Part>& parts) {
  std::vector<common::SarSegment> segments(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    ParseSMSMessage(parts[i].content, parts[i].record);
    segments[i].present = !parts[i].content.empty();
    segments[i].udh = parts[i].record.UDH;
    segments[i].binary = parts[i].record.Binary;
    segments[i].data = parts[i].record.Data;
  }
  const size_t first = common::FirstPresentSegment(segments);
  DebugLogF(kTag, "First valid segment is %u", static_cast<unsigned>(first + 1));
  const SmsMessage& head = parts[first].record;
  const bool gsm = common::IsGSMDefaultAlphabetDCS(head.DCS);
  const common::SarJoined joined =
      common::JoinSarSegments(segments, first, head.DCS, kMaxInboundUdhOctets, kMaxData);

  // The part's own sender: the file name only groups the parts, and had
  // to change characters a file name cannot hold.
  std::string sender = head.Sender.empty() ? set.sender : head.Sender;
  common::QueueFileText text(common::kInboundSection);
  text.Add("Sender", sender);
  text.AddIfSet("PhoneNumber", head.PhoneNumber);
  text.AddIfSet("ModemName", head.ModemName);
  text.AddIfSet("UDH", joined.udh);
  if (head.PID != 0) text.Add("pid", HexNoPad(head.PID));
  if (head.DCS != 0) text.Add("dcs", HexNoPad(head.DCS));
  if (!gsm) text.Add("Binary", joined.binary ? "1" : "0");
  AddRequestKeys(text, head.MessageFlags);
  AddReceiptKeys(text, head.MessageFlags, head.ReceiptMessageId);
  text.AddEscaped("Data", joined.data);

  std::string path;
  if (!PublishUniqueFile(GetSmsInBatchDirectory(), "in", text.text(), false, path)) {
    DebugLogF(kTag, "Error creating the joined message of %s-%X, the parts wait",
              set.sender.c_str(), set.reference);
    return false;
  }
  DebugLogF(kTag, "Created %s", path.c_str());
  for (Part& part : parts) DeleteInboundFile(part.file);
  AddStatistic(kStatSmsInQSize, 1);
  return true;
}

// What the sweeps know of each set of parts in the inbound directory: the
// sequence numbers present, when the set is due to be joined with its gaps
// (30 minutes after its oldest part was stored), and whether a part arrived
// since it was last looked at. Kept between sweeps so that a set waiting
// for a part costs no open at all.
struct SarGroup {
  SarName set;
  std::set<uint32_t> sequences;  // present at the last sweep
  std::set<uint32_t> present;    // seen by this sweep
  int64_t deadline = 0;  // epoch seconds
  bool dirty = false;
  uint64_t last_seen = 0;
};

struct SarGroups {
  std::mutex lock;
  std::string dir;  // the directory the sets belong to
  uint64_t sweep = 0;
  std::map<std::string, SarGroup> sets;  // by "<sender>-<REF>-<count>-0.SAR"
};

SarGroups& Groups() {
  static SarGroups groups;
  return groups;
}

}  // namespace

std::string SarPartFileName(std::string_view sender, uint32_t reference, uint32_t count,
                            uint32_t sequence) {
  return common::SarNameStem(sender, reference, count, sequence) + ".SAR";
}

bool StoreSarPart(std::string_view content, std::string_view sender, const InboundUdh& udh) {
  std::string dir = GetSmsInDirectory();
  plat::CreateDirectoryPath(dir);
  std::string path = dir + SarPartFileName(sender, udh.reference, udh.count, udh.sequence);
  if (!plat::WriteWholeFileAtomic(path, content)) {
    DebugLogF("ThreadProcessInboundSMS", "Error creating %s", path.c_str());
    return false;
  }
  return true;
}

void RecombineSARMessages(int64_t now_epoch_seconds) {
  int64_t now = now_epoch_seconds != 0 ? now_epoch_seconds : plat::NowEpochSeconds();
  std::string dir = GetSmsInDirectory();
  SarGroups& groups = Groups();
  std::lock_guard<std::mutex> guard(groups.lock);
  if (groups.dir != dir) {
    groups.dir = dir;
    groups.sets.clear();
  }
  // Names only: one directory read, no file opened. A name not seen before
  // is a part that arrived (or one found at start).
  ++groups.sweep;
  for (auto& [key, group] : groups.sets) group.present.clear();
  plat::VisitDirectory(dir, "*.SAR", [&](const plat::DirName& entry) {
    SarName name;
    if (entry.is_dir || !ParseSarName(entry.name, name) || name.count == 0 ||
        name.number == 0 || name.number > name.count || name.count > kMaxSarParts) {
      return;
    }
    std::string key = SarPartFileName(name.sender, name.reference, name.count, 0);
    SarGroup& group = groups.sets[key];
    group.set = name;
    group.last_seen = groups.sweep;
    group.present.insert(name.number);
    if (!group.sequences.insert(name.number).second) return;
    group.dirty = true;
    plat::FileIdentity identity;
    int64_t stored = plat::GetFileIdentity(dir + std::string(entry.name), identity)
                         ? identity.mtime_ns / 1'000'000'000
                         : now;
    int64_t deadline = stored + kSarWaitSeconds;
    if (group.deadline == 0 || deadline < group.deadline) group.deadline = deadline;
  });
  for (auto it = groups.sets.begin(); it != groups.sets.end();) {
    SarGroup& group = it->second;
    if (group.last_seen != groups.sweep) {  // its parts are gone
      it = groups.sets.erase(it);
      continue;
    }
    group.sequences.swap(group.present);  // a part deleted meanwhile is missing again
    bool waited_enough = now > group.deadline;
    bool all_here = group.sequences.size() == group.set.count;
    if (!(group.dirty && all_here) && !waited_enough) {
      // Nothing new and not due: not looked at until a part arrives or its
      // deadline passes.
      group.dirty = false;
      ++it;
      continue;
    }
    std::vector<Part> parts(group.set.count);
    bool complete = true;
    for (uint32_t i = 1; i <= group.set.count && complete; ++i) {
      complete = OpenPart(dir, group.set, i, waited_enough, parts[i - 1]);
    }
    if (complete && JoinSet(group.set, parts)) {
      it = groups.sets.erase(it);
      continue;
    }
    // A part held by another thread, or the joined file not written: the
    // next sweep tries again.
    ++it;
  }
}

}  // namespace gw
