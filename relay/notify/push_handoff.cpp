// Push proxy gateway jobs, IP notification entries and push request files.
#include "relay/notify/push_handoff.h"

#include <cctype>

#include "common/queue/queue_file_writer.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/wap_push.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

constexpr char kTag[] = "DeliverMMSMessage";

// Adds a "/" after the data directory when it has none, and ends the returned path with "/" as
// well.
std::string ProgramDataDir(const char* sub) {
  std::string dir = pradlo::GetProgramDataDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + sub + "/";
}

// The lines come in a fixed order with PhoneNumber, Data, UDH, pid, dcs and Binary always present;
// lines.tail is added as given after Binary=1, so it must already be CRLF lines.
std::string RequestText(std::string_view recipient, const common::PushSegment& segment,
                        const PushRequestLines& lines) {
  common::QueueFileText text;
  text.AddIfSet("SubmittedBy", lines.submitted_by);
  text.Add("SubmitUser", "localsystem-quib");
  text.AddIfSet("Sender", lines.sender);
  text.Add("PhoneNumber", recipient);
  text.Add("Data", segment.data);
  text.Add("UDH", segment.udh);
  text.AddHexByte("pid", 0);
  text.AddHexByte("dcs", Settings().BinaryDCS);
  text.Add("Binary", "1");
  return text.text() + lines.tail;
}

// With no "/", rfind gives npos and npos + 1 wraps to 0, so the whole string is returned.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The push's header octets end after its third octet's count.
size_t BodyHexOffset(std::string_view hex) {
  // Fewer than 6 digits (three octets) gives an offset at the end, so the body is empty.
  if (hex.size() < 6) return hex.size();
  // Skips the first three octets and then as many octets as the third one counts: for
  // "01060300AABBCC…" the count is 3, the offset is 6 + 6 = 12 digits, and the body starts at
  // "CC". An offset past the end is clamped.
  const size_t offset = 6 + 2 * static_cast<size_t>(common::HexToInt(hex.substr(4, 2)));
  return offset > hex.size() ? hex.size() : offset;
}

}  // namespace

std::string ExtraArgumentLines(const std::vector<std::string>& extra_args, bool sender_written) {
  static const char* const kOwnKeys[] = {"SubmittedBy", "SubmitUser", "PhoneNumber",
                                         "Data", "UDH", "pid", "dcs", "Binary"};
  std::string out;
  for (const std::string& arg : extra_args) {
    // These two are left out without a log line.
    if (common::StartsWithNoCase(arg, "MMWAPURLOnly=") ||
        common::StartsWithNoCase(arg, "MMWAPTemplate-")) {
      continue;
    }
    const size_t eq = arg.find('=');
    // An argument without "=" gets an empty key and is dropped with a log line; so is "=value".
    const std::string_view key = eq == std::string::npos ? std::string_view() : std::string_view(arg).substr(0, eq);
    bool own = false;
    for (const char* k : kOwnKeys) own = own || common::EqualsNoCase(key, k);
    // Sender is refused only when the hand-off writes its own Sender line, so no request file ever
    // holds two.
    own = own || (sender_written && common::EqualsNoCase(key, "Sender"));
    // Only letters, digits, "-", "_" and "." may appear; any other character drops the argument.
    bool plain = true;  // a key the gateway's loader reads as written
    for (char c : key) {
      plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
    }
    if (key.empty() || own || !plain || !common::IsValidQueueKey(key)) {
      DebugLogF(kTag, "Extra argument dropped: %s", common::PrintableText(arg).c_str());
      continue;
    }
    // The key is kept as written; the value is passed through OneLineValue so that it stays on one
    // line.
    out += std::string(key) + "=" + common::OneLineValue(std::string_view(arg).substr(eq + 1)) +
           "\r\n";
  }
  return out;
}

std::vector<std::string> QueuePushRequests(const std::string& dir, std::string_view recipient,
                                           std::string_view pdu_hex, uint8_t reference,
                                           const PushRequestLines& lines,
                                           common::QueueFileBatch* batch) {
  const RelaySettings& settings = Settings();
  common::PushSplitSettings split;
  split.send_long_as_is = settings.SendLongMessagesAsIs;
  split.concat_ref_16bit = settings.ConcatRef16Bit;
  split.dcs = settings.BinaryDCS;
  std::vector<common::PushSegment> segments;
  // SplitPushHex fails when the PDU needs more than 255 segments; nothing is written then.
  if (!common::SplitPushHex(pdu_hex, reference, split, segments)) {
    DebugLogF(kTag, "Push to %s needs more than 255 segments: not sent",
              common::PrintableText(recipient).c_str());
    return {};
  }
  // A single segment becomes one .req file under a unique name rather than a SAR set.
  if (segments.size() == 1) {
    std::string path;
    if (!PublishUniqueFile(dir, "req", RequestText(recipient, segments[0], lines), path, batch)) return {};
    return {NameOf(path)};
  }
  const unsigned count = static_cast<unsigned>(segments.size());
  // Called for each segment of the set at a chosen reference. At the original reference the
  // segments already split are used; at another one the PDU is split again, because each segment's
  // user data header carries the reference.
  auto text_of = [&](uint8_t ref, unsigned number) {
    // A taken name moves the whole set to the next reference.
    if (ref == reference) return RequestText(recipient, segments[number - 1], lines);
    std::vector<common::PushSegment> again;
    common::SplitPushHex(pdu_hex, ref, split, again);
    return RequestText(recipient, again[number - 1], lines);
  };
  std::vector<std::string> paths;
  // On failure an empty list is returned, and segments already published stay in the queue.
  if (!PublishSarRequestFiles(dir, recipient, reference, count, text_of, paths, batch)) return {};
  std::vector<std::string> names;
  for (const std::string& path : paths) names.push_back(NameOf(path));
  return names;
}

PushHandOffResult HandOffWapPush(const PushHandOff& push, common::QueueFileBatch* batch) {
  PushHandOffResult result;
  std::string path;
  // The ways are tried in a fixed order: push proxy gateway job, then IP notification entry, then
  // binary SMS.
  if (!pradlo::GetWapPpgUrl().empty()) {
    result.way = PushWay::kJob;
    // The job carries only the push body, without its header octets; an MMS push gets the MMS
    // content type and application id, a Service Indication gets application/vnd.wap.sic and an
    // empty application id.
    const std::string text = common::WapPushJobText(
        push.number, push.mms ? common::kMmsContentType : "application/vnd.wap.sic",
        push.mms ? common::kMmsApplicationId : "",
        std::string_view(push.hex).substr(BodyHexOffset(push.hex)));
    const std::string dir = ProgramDataDir("OUTPPGQ");
    if (PublishUniqueFile(dir, "req", text, path, batch)) {
      result.ok = true;
      result.files.push_back(NameOf(path));
    } else {
      DebugLogF(kTag, "Error creating push job in %s", dir.c_str());
    }
    return result;
  }
  // Only checks whether the handset is listed; the URL itself is not needed here.
  if (pradlo::GetIpNotifyUrl(push.number, nullptr)) {
    result.way = PushWay::kIpNotify;
    common::QueueFileText text("IPNotify");
    text.Add("PhoneNumber", push.number);
    text.Add("OriginalRecipient", push.recipient);
    // Unlike the job, the entry keeps the whole PDU hex, header octets included.
    text.Add("PushData", push.hex);
    text.AddIfSet("MessageID", push.message_id);
    const std::string dir = ProgramDataDir("IPNOTIFY");
    if (PublishUniqueFile(dir, "ipn", text.text(), path, batch)) {
      result.ok = true;
      result.files.push_back(NameOf(path));
    } else {
      DebugLogF(kTag, "Error creating IP notification in %s", dir.c_str());
    }
    return result;
  }
  result.way = PushWay::kSms;
  // A separate queue is used only with SeparateUserQueues and a VASP account; otherwise the empty
  // account selects the shared queue.
  const bool own_queue = Settings().SeparateUserQueues && IsVaspAccount(push.sender_account);
  const std::string dir =
      GetGatewayQueueDirectory(own_queue ? push.sender_account : std::string(), push.position);
  PushRequestLines lines{push.submitter_text, push.sms_sender,
                         ExtraArgumentLines(push.extra_args, !push.sms_sender.empty())};
  // The first octet, the transaction id, becomes the segment reference: "1A…" gives 26. Hex
  // shorter than two digits gives 0.
  const uint8_t reference =
      push.hex.size() >= 2 ? static_cast<uint8_t>(common::HexToInt(push.hex.substr(0, 2))) : 0;
  result.files = QueuePushRequests(dir, push.number, push.hex, reference, lines, batch);
  // Any file named counts as success, even when later segments of a set could not be written.
  result.ok = !result.files.empty();
  return result;
}

}  // namespace relay
