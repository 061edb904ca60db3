// The one delivery of every WAP push the gateway sends (SI and SL, the
// advanced push, MMS notifications, OTA and OMA settings): to each recipient
// - by UDP, when the recipient is a dotted IPv4 address or has one in
//   [IPNotify] of QUIB.INI: one datagram from local port 9200 (bound with
//   SO_REUSEADDR, as every connection thread may push at once) to port 2948;
// - as a WapPushJob file <program data>/OUTPPGQ/<8 hex>.req for the relay's
//   push proxy gateway queue, when [WAPPPG] URL of QUIB.INI is set;
// - otherwise as binary SMS queue files (submission_writer.h) behind the WAP
//   push port header, split into concatenated segments when too long.
// The account's quota, pre-authorisation and credit are checked before
// anything is sent. Runs on the connection's thread; blocks on files and
// the accounting application only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/wap_push.h"
#include "gateway/submit/web/segmentation.h"
#include "gateway/submit/web/submission_writer.h"

namespace gw {

struct WebContext;

using common::kMaxSinglePushHex;
using common::kWapPushDestinationPort;
using common::kWapPushSourcePort;
using common::kWapPushUdh;
using common::PushHex;
using common::PushPorts;
using common::PushSplitSettings;
using common::WapPushJobText;
// Most octets of one UDP push of the SI/SL kind and of the advanced push.
inline constexpr size_t kMaxUdpPush = 8000;
inline constexpr size_t kMaxUdpAdvancedPush = 32000;

// The SMS segments of the push hex text (common::SplitPushHex) as binary
// segments of the submission writer (pid 0, the settings' DCS).
bool SplitPush(std::string_view hex, uint8_t reference, const PushSplitSettings& settings,
               std::vector<MessageSegment>& out);

// One push to deliver.
struct PushMessage {
  std::string hex;               // the whole push PDU, upper-case hex pairs
  size_t body_hex_offset = 0;    // where the body starts in hex (the job's Data)
  std::string content_type;      // the job's ContentType=
  std::string application_id;    // the job's XWapApplicationId=; empty: no line
  PushPorts ports;               // SMS application ports
  bool ppg_job = true;           // a job when [WAPPPG] URL is set (settings pushes: never)
  const char* udp_log_kind = "WAPPush";  // web-log kind of a UDP push
  const char* sms_log_kind = "WAPPush";  // web-log kind of the queue files
  size_t udp_limit = kMaxUdpPush;        // most octets of one datagram
  bool udp_for_local_user = false;  // UDP even when the request routes to a local user
  bool job_for_local_user = true;   // a job even when the request routes to a local user
  bool quota_per_recipient = false;  // the quota check counts recipients, not segments
};

enum class PushDeliveryStatus {
  kDelivered,        // at least one recipient served; context.submit_info filled
  kTooManySegments,  // nothing sent, nothing replied: the branch's error page is due
  kReplied,          // refused or nothing written; the reply has been sent
  kRefused,          // refused or nothing sent; no reply sent, *refusal says why
};

// Delivers push to the recipients of base (its fields, route, delay,
// account and peer; base.message and base.decision are filled here). A
// recipient that cannot be served (socket, job or segment) is logged and
// gets a "Failed=..., Recipient=..." line in the reply. With refusal, a
// refusal of the account checks or a push that reached no recipient sends
// no page: it gives kRefused with the text in *refusal (empty when the
// account check gave none), for callers that answer in their own form.
PushDeliveryStatus DeliverPush(WebContext& context, SubmissionFiles base,
                               const PushMessage& push, std::string* refusal = nullptr);

}  // namespace gw
