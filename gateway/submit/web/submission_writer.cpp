// Queue files and bulk jobs of web submissions.
#include "gateway/message/queue_file.h"
#include "gateway/submit/web/submission_writer.h"

#include <algorithm>
#include <cstdio>

#include "common/queue/queue_file_writer.h"
#include "common/queue/quota_files.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_state.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/core/unique_id.h"
#include "platform/file.h"
#include "platform/lock_file.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr int kNameAttempts = 1000;
constexpr int kJobNameAttempts = 1000;
constexpr uint32_t kNoEntryLimit = 1000000;

uint32_t MaxQueueEntries() {
  const uint32_t max = Settings().MaxQDirEntries;
  return max == 0 ? kNoEntryLimit : max;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What every written file (or bulk entry) shares: the route chosen by the
// accounting application part-way through, the logs and the submit-info.
class SubmissionLog {
 public:
  explicit SubmissionLog(const SubmissionFiles& submission) : s_(submission) {}

  // The route of recipient index: one the accounting application chose
  // during this submission, else the pre-authorisation's, else the request's.
  std::string RouteFor(size_t index) const {
    if (!chosen_route_.empty()) return chosen_route_;
    if (index < s_.decision.routes.size() && !s_.decision.routes[index].empty()) {
      return s_.decision.routes[index];
    }
    return s_.requested_route;
  }

  bool Accounted() const { return !s_.account.empty() && !s_.fields.inbound; }

  // The accounting notification of one file; the route from then on.
  void Notify(size_t index, const std::string& recipient, const std::string& name,
              std::string& route) {
    if (!Accounted()) return;
    std::string chosen =
        NotifySubmission(s_.accounting, s_.decision, index, recipient, QueueFileMessageId(name),
                         route);
    if (!chosen.empty()) {
      chosen_route_ = chosen;
      route = chosen;
    }
  }

  // The log lines and the submit-info line of one written file.
  void Written(const std::string& recipient, const std::string& name,
               const MessageSegment& segment, WrittenFiles& out) {
    const char* kind = s_.message.log_kind;
    LogSmsWeb(kind, name, recipient, s_.peer);
    if (!s_.account.empty()) {
      SmsDetails details{segment.binary, segment.pid, segment.dcs, segment.udh, segment.data};
      const char* user_kind =
          s_.message.user_log_kind != nullptr ? s_.message.user_log_kind : kind;
      LogUserSms(s_.account, "SMSSubmit", recipient, s_.peer, name, user_kind, details,
                 s_.fields.sender);
    }
    out.submit_info.push_back("MessageID=" + name + ", Recipient=" + recipient);
    ++out.files;
  }

 private:
  const SubmissionFiles& s_;
  std::string chosen_route_;
};

// Names for one recipient's segments that are all free in dir.
std::vector<std::string> SegmentNames(const std::string& dir, const std::string& recipient,
                                      size_t count, const char* extension) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const uint32_t id = NextUniqueId();
    std::vector<std::string> names;
    bool free = true;
    for (size_t n = 1; n <= count && free; ++n) {
      std::string path = SarFileName(dir, recipient, id, static_cast<uint32_t>(count),
                                     static_cast<uint32_t>(n), extension);
      free = !plat::FileExists(path);
      names.push_back(FileNameOf(path));
    }
    if (free) return names;
  }
  return {};
}

// The name of one message with a new id.
std::string NewMessageName(const char* extension) {
  return UniqueFileName("", Settings().MessageIDPrefix, NextUniqueId(), extension);
}

// A name for one message that is free in dir.
std::string FreeMessageName(const std::string& dir, const char* extension) {
  std::string name;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = NewMessageName(extension);
    if (!plat::FileExists(dir + name)) break;
  }
  return name;
}

// True when the accounting application is told each file's name before the
// file is published: the name must then be known free beforehand. Otherwise
// a single message learns that its name is taken from the publication
// itself, which never replaces a file.
bool NamesToldBeforePublishing(const SubmissionFiles& s) {
  return !s.account.empty() && !s.fields.inbound && !Settings().SMSAccountingURL.empty();
}

void LogPublishFailure(const std::string& dir, const std::string& name) {
  DebugLogF(kTag, "Error %lu writing queue file %s%s", static_cast<unsigned long>(errno),
            dir.c_str(), name.c_str());
}

// Publishes one file; logs a failure.
bool Publish(const std::string& dir, const std::string& name, const std::string& text) {
  if (common::PublishQueueFile(dir, name, text) == plat::FileError::Ok) return true;
  LogPublishFailure(dir, name);
  return false;
}

// Publishes a single message under name, or, when that is taken, under a
// name with a new id (name then holds the one used); logs a failure.
bool PublishRenaming(const std::string& dir, std::string& name, const std::string& text,
                     const char* extension) {
  plat::FileError result = common::PublishQueueFile(dir, name, text);
  for (int attempt = 1; result == plat::FileError::Exists && attempt < kNameAttempts;
       ++attempt) {
    name = NewMessageName(extension);
    result = common::PublishQueueFile(dir, name, text);
  }
  if (result == plat::FileError::Ok) return true;
  LogPublishFailure(dir, name);
  return false;
}

void WriteQueueFiles(const SubmissionFiles& s, WrittenFiles& out) {
  const GlobalSettings& settings = Settings();
  const bool inbound = s.fields.inbound;
  const bool delayed = s.delay.year != 0;
  const char* extension = inbound ? "in" : "req";
  const std::vector<MessageSegment>& segments = s.message.segments;
  const bool segmented = segments.size() > 1 || s.message.long_binary;
  const bool names_told_first = NamesToldBeforePublishing(s);

  std::vector<common::QueueFileText> templates;
  if (!s.message.long_binary) {
    for (const MessageSegment& segment : segments) {
      templates.push_back(QueueFileTemplate(s.fields, segment));
    }
  }
  SubmissionLog log(s);
  DebugLog(kTag, "Before message loop");
  DebugLog(kTag, "Begin message loop");
  size_t i = 0;
  for (; i < s.recipients.size() && !StopRequested(); ++i) {
    const std::string& recipient = s.recipients[i];
    std::string route = log.RouteFor(i);
    uint32_t sequence = static_cast<uint32_t>(i);
    if (settings.SeparateUserQueues && s.counter != nullptr) {
      sequence = s.counter->submit_sequence.fetch_add(1);
    }
    std::string dir =
        inbound ? GetSmsInBatchDirectory()
                : GetQueueDirectory(route, settings.SeparateUserQueues ? s.account : "", sequence,
                                    delayed ? &s.delay : nullptr);

    // A segment's name must stay that of its group, so the group's names are
    // checked free together before any is written.
    std::vector<std::string> names;
    const char* renaming = nullptr;
    if (segmented) {
      names = SegmentNames(dir, recipient, segments.size(), extension);
    } else if (names_told_first) {
      names.push_back(FreeMessageName(dir, extension));
    } else {
      names.push_back(NewMessageName(extension));
      renaming = extension;
    }
    size_t published_here = 0;
    for (size_t n = 0; n < names.size(); ++n) {
      std::string line_route = route;
      log.Notify(i, recipient, names[n], line_route);
      std::string text;
      if (s.message.long_binary) {
        text = QueueFileText(s.fields, segments[n], recipient, line_route, true);
      } else {
        common::QueueFileText file = templates[n];
        AddRecipient(file, recipient, line_route);
        AddExtraArgs(file, s.fields);
        text = file.text();
      }
      const bool published = renaming != nullptr ? PublishRenaming(dir, names[n], text, renaming)
                                                 : Publish(dir, names[n], text);
      if (!published) continue;
      ++published_here;
      log.Written(recipient, names[n], segments[n], out);
      out.charge += RecipientCharge(s.decision, i);
      if (!delayed && !inbound) AddStatistic(kStatSmsQSize, 1);
    }
    if (names.empty() || published_here < names.size()) ++out.unqueued;
  }
  out.unqueued += s.recipients.size() - i;  // left by a stop
  DebugLog(kTag, "End message loop");
}

// The submission as one bulk job: the bodies, then the recipient lists, one
// line a recipient: the file name the bulk thread gives the message, "=",
// the recipient and ";" and the route when there is one.
void WriteBulkJob(const SubmissionFiles& s, WrittenFiles& out) {
  const GlobalSettings& settings = Settings();
  const std::string& prefix = settings.MessageIDPrefix;
  const std::vector<MessageSegment>& segments = s.message.segments;
  const bool segmented = segments.size() > 1 || s.message.long_binary;
  const uint32_t per_list = MaxQueueEntries();

  std::string job;
  for (int attempt = 0; attempt < kJobNameAttempts && job.empty(); ++attempt) {
    std::string dir = GetBulkQueueDirectory() + prefix + Hex8(NextUniqueId()) + "/";
    if (!plat::FileExists(dir)) job = dir;
  }
  plat::LockFile build;
  if (job.empty() || !plat::CreateDirectoryPath(job) || !build.AcquireNew(job + "BUILD.LCK")) {
    DebugLogF(kTag, "Error %lu creating bulk job %s", static_cast<unsigned long>(errno),
              job.c_str());
    out.unqueued = s.recipients.size();
    return;
  }
  if (s.delay.year != 0) {
    char flag[64];
    std::snprintf(flag, sizeof flag, "QDelay-%04d%02d%02d%02d%02d.FLG", s.delay.year,
                  s.delay.month, s.delay.day, s.delay.hour, s.delay.minute);
    Publish(job, flag, "");
  }
  bool bodies = true;
  for (size_t n = 0; n < segments.size() && bodies; ++n) {
    common::QueueFileText body = QueueFileTemplate(s.fields, segments[n]);
    AddExtraArgs(body, s.fields);
    bodies = Publish(job, "M" + std::to_string(n + 1) + ".REQ", body.text());
  }

  SubmissionLog log(s);
  uint32_t list_number = 0;
  size_t listed = 0;  // recipients of the lists written
  for (size_t first = 0; bodies && first < s.recipients.size() && !StopRequested();
       first += per_list) {
    std::string list;
    WrittenFiles entries;
    for (size_t i = first; i < s.recipients.size() && i < first + per_list; ++i) {
      const std::string& recipient = s.recipients[i];
      std::string route = log.RouteFor(i);
      std::vector<std::string> names;
      std::string name_template;
      if (segmented) {
        const uint32_t id = NextUniqueId();
        std::string ident = common::OneLineValue(recipient);
        for (char& c : ident) {
          if (c == '/' || c == '\\') c = '-';
        }
        char middle[64];
        std::snprintf(middle, sizeof middle, "-%x-%u-", id, static_cast<unsigned>(segments.size()));
        name_template = "SAR-" + prefix + ident + middle + "@@CTR@@.req";
        for (size_t n = 1; n <= segments.size(); ++n) {
          names.push_back("SAR-" + prefix + ident + middle + std::to_string(n) + ".req");
        }
      } else {
        name_template = prefix + Hex8(NextUniqueId()) + ".req";
        names.push_back(name_template);
      }
      for (size_t n = 0; n < names.size(); ++n) log.Notify(i, recipient, names[n], route);
      list += name_template + "=" + common::OneLineValue(recipient);
      if (!route.empty()) list += ";" + common::OneLineValue(route);
      list += "\r\n";
      for (size_t n = 0; n < names.size(); ++n) {
        log.Written(recipient, names[n], segments[n], entries);
        entries.charge += RecipientCharge(s.decision, i);
      }
    }
    char list_name[32];
    std::snprintf(list_name, sizeof list_name, "R%07u.BLK", ++list_number);
    // A list that cannot be written ends the job's recipients there.
    if (!Publish(job, list_name, list)) break;
    listed = std::min(first + per_list, s.recipients.size());
    out.files += entries.files;
    out.charge += entries.charge;
    out.submit_info.insert(out.submit_info.end(), entries.submit_info.begin(),
                           entries.submit_info.end());
  }
  out.unqueued = s.recipients.size() - listed;
  build.Remove();
}

}  // namespace

bool IsBulkSubmission(size_t recipients, bool inbound) {
  return !inbound && Settings().EnableBulkQ && recipients > MaxQueueEntries();
}

WrittenFiles WriteSubmissionFiles(const SubmissionFiles& submission) {
  WrittenFiles out;
  // The account is charged for every file before they are written, in place
  // and unflushed: the first file's commit flushes the counters with it, so
  // the request waits for one flush, not the file's and then the counters'.
  // The charge is checked against the limits as it is made, so concurrent
  // submissions cannot together pass them. What could not be written is not
  // charged: the charge is taken back and made again for what was written
  // (flushed at the scope's end).
  common::ChargeFlushes charges;
  const bool accounted = !submission.account.empty() && !submission.fields.inbound;
  const size_t per_recipient = submission.message.segments.size();
  int64_t planned_charge = 0;
  if (accounted) {
    for (size_t i = 0; i < submission.recipients.size(); ++i) {
      planned_charge += RecipientCharge(submission.decision, i) * static_cast<int64_t>(per_recipient);
    }
    std::string refusal;
    if (!TakeSubmission(submission.account, planned_charge,
                        static_cast<uint32_t>(submission.recipients.size() * per_recipient),
                        refusal)) {
      out.refusal = refusal.empty() ? std::string("Account refused") : refusal;
      out.unqueued = submission.recipients.size();
      return out;
    }
  }
  if (IsBulkSubmission(submission.recipients.size(), submission.fields.inbound)) {
    WriteBulkJob(submission, out);
  } else {
    WriteQueueFiles(submission, out);
  }
  if (accounted && (out.files != submission.recipients.size() * per_recipient ||
                    out.charge != planned_charge)) {
    charges.Undo();
    if (out.files > 0) {
      RecordSubmission(submission.account, out.charge, static_cast<uint32_t>(out.files));
    }
  }
  if (out.files == 0) return out;
  if (submission.fields.inbound) {
    AddStatistic(kStatSmsReceived, static_cast<uint32_t>(out.files));
    InboundSmsEvent().Set();
  } else {
    AddStatistic(kStatSmsSubmit, static_cast<uint32_t>(out.files));
  }
  return out;
}

}  // namespace gw
