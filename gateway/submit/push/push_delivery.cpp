// The WAP push delivery: UDP, push proxy gateway job or binary SMS.
#include "gateway/message/queue_file.h"
#include "gateway/submit/push/push_delivery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/queue/queue_file_writer.h"
#include "common/queue/quota_files.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_state.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/message/long_message_split.h"
#include "gateway/net/sockets.h"
#include "gateway/submit/web/submission_accounting.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "libs/pradlo/pradlo.h"
#include "platform/socket.h"

namespace gw {
namespace {

// Tag under which every push delivery message is logged.
constexpr char kTag[] = "ThreadProcessConnection";
// Two hex digits make one octet; a trailing odd digit is dropped, so "0A1" gives just 0x0A.
std::vector<uint8_t> OctetsOf(std::string_view hex) {
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(common::HexDigitValue(hex[i]) * 16 +
                                       common::HexDigitValue(hex[i + 1])));
  }
  return out;
}

// The 16-bit application port element.
std::string PortElement(const PushPorts& ports) {
  // Four hex digits each for destination and source port after "0504", twelve characters in all.
  // This is six octets of user data header.
  char element[16];
  std::snprintf(element, sizeof element, "0504%04X%04X", ports.destination, ports.source);
  return element;
}

// Every push segment is binary with PID 0 and the given DCS. PID and DCS are always written.
MessageSegment Segment(std::string_view data, std::string udh, uint8_t dcs) {
  MessageSegment segment;
  segment.data = std::string(data);
  segment.udh = std::move(udh);
  segment.pid = 0;
  segment.dcs = dcs;
  segment.binary = true;
  segment.always_pid_dcs = true;
  return segment;
}

// An empty program data directory yields the relative path "OUTPPGQ/".
std::string PpgQueueDirectory() {
  std::string dir = pradlo::GetProgramDataDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "OUTPPGQ/";
}

// One recipient that could not be served: logged and shown in the reply.
void RecipientFailed(WebContext& context, const std::string& recipient, const std::string& why) {
  DebugLogF(kTag, "WAP push to %s not sent: %s", recipient.c_str(), why.c_str());
  // The same line goes into the reply's submit info, so the client sees which recipient failed and
  // why.
  context.submit_info.push_back("Failed=" + why + ", Recipient=" + recipient);
}

// The UDP socket of one request, bound on first use.
class PushSocket {
 public:
  ~PushSocket() {
    if (socket_ != plat::kInvalidSocket) plat::CloseSocket(socket_);
  }
  // The socket is bound lazily on the first send and then reused for every UDP recipient of the
  // request. A failed bind leaves it invalid, so the next send tries again.
  bool Send(uint32_t address, const std::vector<uint8_t>& octets, std::string& error) {
    int err = 0;
    if (socket_ == plat::kInvalidSocket) {
      socket_ = plat::UdpBind(0, kWapPushSourcePort, &err, true);
      if (socket_ == plat::kInvalidSocket) {
        error = "cannot bind UDP port 9200 (" + std::string(std::strerror(err)) + ")";
        return false;
      }
    }
    if (!plat::UdpSendTo(socket_, address, kWapPushDestinationPort, octets.data(), octets.size(),
                         &err)) {
      error = "UDP send failed (" + std::string(std::strerror(err)) + ")";
      return false;
    }
    return true;
  }

 private:
  plat::Socket socket_ = plat::kInvalidSocket;
};

// The IPv4 address (network order) a recipient is pushed to over UDP.
bool UdpAddress(const std::string& recipient, uint32_t& address) {
  // A recipient is either a dotted quad itself or a number whose IP notify mapping is one. A
  // mapping that is not a dotted quad sends the recipient on to the job or SMS path.
  if (IsDottedQuad(recipient)) return ParseDottedQuad(recipient, &address);
  std::string mapped;
  return GetIpNotifyUrl(recipient, &mapped) && IsDottedQuad(mapped) &&
         ParseDottedQuad(mapped, &address);
}

// Copies the per-recipient entries of index from one decision to another.
void TakeDecisionEntry(const AccountDecision& from, size_t index, AccountDecision& to) {
  // A missing entry becomes an empty string, so the SMS decision's vectors stay index-aligned with
  // sms.recipients even when the source decision is shorter.
  auto take = [index](const std::vector<std::string>& a, std::vector<std::string>& b) {
    b.push_back(index < a.size() ? a[index] : std::string());
  };
  take(from.routes, to.routes);
  take(from.charges, to.charges);
  take(from.user_data, to.user_data);
}

}  // namespace

bool SplitPush(std::string_view hex, uint8_t reference, const PushSplitSettings& settings,
               std::vector<MessageSegment>& out) {
  // out is cleared first, so a failed split leaves it empty.
  out.clear();
  std::vector<common::PushSegment> pieces;
  if (!common::SplitPushHex(hex, reference, settings, pieces)) return false;
  for (common::PushSegment& piece : pieces) {
    out.push_back(Segment(piece.data, std::move(piece.udh), settings.dcs));
  }
  return true;
}

PushDeliveryStatus DeliverPush(WebContext& context, SubmissionFiles base,
                               const PushMessage& push, std::string* refusal) {
  const GlobalSettings& settings = Settings();
  PushSplitSettings split;
  split.send_long_as_is = settings.SendLongMessagesAsIs;
  split.concat_ref_16bit = settings.ConcatRef16Bit;
  split.dcs = settings.BinaryDCS;
  split.ports = push.ports;
  // The concatenation reference is the push's first octet. For example, hex "42…" gives 0x42;
  // fewer than two digits give 0.
  const uint8_t reference =
      push.hex.size() >= 2 ? static_cast<uint8_t>(common::HexToInt(push.hex.substr(0, 2))) : 0;
  std::vector<MessageSegment> segments;
  if (!SplitPush(push.hex, reference, split, segments)) return PushDeliveryStatus::kTooManySegments;

  // Inbound submissions are never checked or charged against an account.
  const bool inbound = base.fields.inbound;
  base.accounting.binary = true;
  base.accounting.pid = 0;
  base.accounting.dcs = split.dcs;
  // "06" is the header length octet, covering the port element's six octets. It is the UDH of a
  // push that fits one SMS.
  const std::string single_udh = "06" + PortElement(push.ports);
  base.accounting.udh = single_udh;
  base.accounting.data = push.hex;
  if (!base.account.empty() && !inbound) {
    // One check covers all recipients times all segments, made before anything is sent.
    base.decision = CheckSubmissionAccount(base.accounting, base.recipients, segments.size(),
                                           push.quota_per_recipient);
    if (!base.decision.allowed) {
      DebugLog(kTag, base.decision.reason.c_str());
      // No answer from the accounting application is no refusal: every
      // client is told to come back, a push access protocol one too.
      if (refusal != nullptr && !base.decision.unanswered) {
        *refusal = base.decision.reason;
        // Only a caller that passes refusal, such as the PAP entry, gets the reason back instead
        // of a page.
        return PushDeliveryStatus::kRefused;
      }
      Reply(context, AccountRefusalPage(context.browser, base.decision));
      return PushDeliveryStatus::kReplied;
    }
  }
  const bool accounted = !base.account.empty() && !inbound;

  // A copy of the submission for the SMS path. Its recipients and decision are rebuilt below from
  // only those not served by UDP or a job.
  SubmissionFiles sms = base;
  sms.recipients.clear();
  sms.decision = AccountDecision();
  sms.message.segments = segments;
  sms.message.log_kind = push.sms_log_kind;
  sms.message.long_binary = false;

  const std::string& ppg_url = GetWapPpgUrl();
  PushSocket socket;
  size_t delivered = 0;
  std::string account_refusal;  // a job the account's quota or credit refused
  std::vector<std::string> results;
  // Once a stop is requested, the remaining recipients are neither tried nor reported.
  for (size_t i = 0; i < base.recipients.size() && !StopRequested(); ++i) {
    const std::string& recipient = base.recipients[i];
    uint32_t address = 0;
    // Outbound recipients take UDP whenever an address resolves; inbound ones only when
    // udp_for_local_user is set.
    if ((!inbound || push.udp_for_local_user) && UdpAddress(recipient, address)) {
      const std::vector<uint8_t> octets = OctetsOf(push.hex);
      std::string error;
      if (octets.size() > push.udp_limit) {
        RecipientFailed(context, recipient,
                        "push of " + std::to_string(octets.size()) + " bytes is over " +
                            std::to_string(push.udp_limit) + " bytes for UDP");
      } else if (!socket.Send(address, octets, error)) {
        RecipientFailed(context, recipient, error);
      } else {
        LogSmsWeb(push.udp_log_kind, "UDP", recipient, base.peer);
        ++delivered;
      }
      // A UDP failure is final for that recipient; it does not fall back to a job or SMS.
      continue;
    }
    if (push.ppg_job && !ppg_url.empty() && (!inbound || push.job_for_local_user)) {
      const std::string text =
          WapPushJobText(recipient, push.content_type, push.application_id,
                         std::string_view(push.hex).substr(push.body_hex_offset));
      std::string path;
      const std::string dir = PpgQueueDirectory();
      // The job's count and charge are taken before it is written, checked
      // and added in one step (concurrent requests cannot together pass
      // the account's limits), flushed with the job, given back when the
      // job cannot be written.
      common::ChargeFlushes scope;
      // Charges taken while scope lives are recorded here. uncharged marks how many there were
      // before this job, so Undo can give back just this one.
      common::ChargeFlushes& charges = *common::ChargeFlushes::Current();
      const size_t uncharged = charges.charges();
      if (accounted) {
        std::string reason;
        // One submission at this recipient's charge. A refusal skips the recipient and is
        // remembered in case nothing at all gets delivered.
        if (!TakeSubmission(base.account, RecipientCharge(base.decision, i), 1, reason)) {
          RecipientFailed(context, recipient, reason);
          account_refusal = reason;
          continue;
        }
      }
      if (!common::PublishNewQueueFile(
              dir, text, [] { return UniqueFileName("", "", NextUniqueId(), "req"); }, path)) {
        charges.Undo(uncharged);
        RecipientFailed(context, recipient, "cannot write push job in " + dir);
        continue;
      }
      // The job's file name, without its directory, doubles as the message id.
      const std::string name = path.substr(path.rfind('/') + 1);
      LogSmsWeb("WAPPush", name, recipient, base.peer);
      if (accounted) {
        SmsDetails details{true, 0, split.dcs, single_udh, push.hex};
        LogUserSms(base.account, "WAPPush", recipient, base.peer, name, push.content_type, details,
                   base.fields.sender);
        NotifySubmission(base.accounting, base.decision, i, recipient, QueueFileMessageId(name),
                         base.requested_route);
      }
      results.push_back("MessageID=" + name + ", Recipient=" + recipient);
      ++delivered;
      continue;
    }
    // Neither UDP nor a job served this recipient, so it goes to binary SMS together with its
    // accounting entries.
    sms.recipients.push_back(recipient);
    TakeDecisionEntry(base.decision, i, sms.decision);
  }

  if (!sms.recipients.empty()) {
    WrittenFiles written = WriteSubmissionFiles(sms);
    // files counts queue files written, one per segment, not recipients served.
    delivered += written.files;
    results.insert(results.end(), written.submit_info.begin(), written.submit_info.end());
    // The writer skips a segment it cannot write (and logs it); the reply
    // says which recipients lack some.
    std::vector<size_t> per_recipient(sms.recipients.size(), 0);
    // A submit info line belongs to a recipient when it ends in ", Recipient=" plus that number.
    // The '=' keeps one number from matching as the suffix of another.
    for (const std::string& line : written.submit_info) {
      for (size_t r = 0; r < sms.recipients.size(); ++r) {
        const std::string tail = ", Recipient=" + sms.recipients[r];
        if (line.size() > tail.size() &&
            line.compare(line.size() - tail.size(), std::string::npos, tail) == 0) {
          ++per_recipient[r];
          break;
        }
      }
    }
    for (size_t r = 0; r < sms.recipients.size(); ++r) {
      // A recipient with fewer written lines than segments is reported as failed, except for bulk
      // submissions.
      if (per_recipient[r] < segments.size() && !IsBulkSubmission(sms.recipients.size(), inbound))
        RecipientFailed(context, sms.recipients[r], "queue file not written");
    }
  }
  // A quota or credit refusal matters only when nothing at all was delivered. Otherwise the
  // partial result stands.
  if (delivered == 0 && !account_refusal.empty()) {
    // Another request of the account took what was left since the check.
    DebugLog(kTag, account_refusal.c_str());
    if (refusal != nullptr) {
      *refusal = account_refusal;
      return PushDeliveryStatus::kRefused;
    }
    AccountDecision refused;
    refused.allowed = false;
    refused.reason = account_refusal;
    Reply(context, AccountRefusalPage(context.browser, refused));
    return PushDeliveryStatus::kReplied;
  }
  if (delivered == 0) {
    DebugLog(kTag, "No WAP push could be sent or queued");
    if (refusal != nullptr) {
      *refusal = "No push could be sent or queued";
      return PushDeliveryStatus::kRefused;
    }
    Reply(context, QueueFailurePage(context.browser));
    return PushDeliveryStatus::kReplied;
  }
  // Results reach the reply only when at least one push was delivered.
  context.submit_info.insert(context.submit_info.end(), results.begin(), results.end());
  return PushDeliveryStatus::kDelivered;
}

}  // namespace gw
