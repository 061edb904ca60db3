// Rules the route branches share.
#include "relay/routes/route_outcomes.h"

#include <span>

#include "common/mime/mms_headers.h"
#include "common/runtime/library_binding.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/getters.h"
#include "relay/core/transaction_log.h"
#include "relay/mms/message_types.h"
#include "relay/mms/send_req_fields.h"
#include "relay/routes/route_services.h"
#include "relay/store/mm7_id_index.h"

namespace relay {
namespace {

// The size written on every transaction line for a dropped report.
constexpr uint32_t kDroppedReportSize = 16;
constexpr size_t kMaxSubject = 149;
constexpr size_t kMaxPhrase = 50;
constexpr size_t kMaxPeerMessageId = 255;

}  // namespace

bool DropUncarriedReport(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch) {
  // Other message types return false with nothing changed.
  if (!IsMMSReportType(message.type)) return false;
  // Grown to cover every recipient, so setting finished[i] below stays in range.
  if (message.finished.size() < message.recipients.size()) {
    message.finished.resize(message.recipients.size(), false);
  }
  // Bounded by both the batch end and the recipient count. Deleting the key removes the recipient
  // from the entry's [Recipients] section.
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    pradlo::IniDeleteKey(message.ini_path, "Recipients", message.keys[i]);
    message.finished[i] = true;
    LogQuibTransaction("MMSOUT-DeliveryReport", "VASP:" + state.route, message.sender, message.recipients[i],
                       "FAILED", message.file_name, kDroppedReportSize);
  }
  // Incremented once per dropped message, not once per recipient.
  ++state.progress_count;
  return true;
}

std::string_view WithoutTypeSuffix(std::string_view address) {
  constexpr std::string_view kType = "/TYPE=";
  // FindNoCase gives the position after the match, so subtracting the suffix length gives its
  // start. For example, "123/TYPE=PLMN" yields "123".
  const size_t after = common::FindNoCase(address, kType);
  return after == common::kNone ? address : address.substr(0, after - kType.size());
}

std::string WithPlmnType(std::string_view address) {
  std::string out(address);
  // For example, "123" becomes "123/TYPE=PLMN", while "a@b" and an empty address stay as they are.
  if (!out.empty() && common::FindNoCase(out, "/TYPE=") == common::kNone && out.find('@') == std::string::npos) {
    out += "/TYPE=PLMN";
  }
  return out;
}

std::string RouteSenderAddress(const VaspRouteConfig& config, std::string_view message_sender) {
  // The message's sender is returned as given. The route's SenderAddress is used only when forced
  // or when the message has none, and an empty SenderAddress then gives empty.
  if (!config.force_sender_address && !message_sender.empty()) return std::string(message_sender);
  return WithPlmnType(config.sender_address);
}

std::string RouteSubjectText(const VaspRouteConfig& config, const RouteMessage& message) {
  std::string subject = MmsSubjectUtf8(std::span<const uint8_t>(message.pdu), kMaxSubject);
  // The fallback phrase is limited to 50 bytes.
  if (subject.empty()) subject = TranslateTextMultimediaMessage(kMaxPhrase);
  if (config.force_sender_address && config.embed_sender_address) EmbedSenderAddress(message.sender, subject);
  return subject;
}

std::string PeerText(std::string_view text, size_t max) {
  // The text is cut to max bytes before the control bytes are blanked, and CutAtUtf8Boundary is
  // then applied with the same max.
  std::string out = common::BlankControlBytes(text.substr(0, max));
  common::CutAtUtf8Boundary(out, max);
  return out;
}

std::string_view CutAtControl(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 && text[end] != 0x7F) ++end;
  return text.substr(0, end);
}

void RecordRoutePeerId(std::string_view peer_id, const RouteMessage& message, bool delivery_report_asked) {
  // The length is checked on the raw id, before blanking.
  if (peer_id.empty() || peer_id.size() > kMaxPeerMessageId) return;
  const std::string id = common::BlankControlBytes(peer_id);
  const common::SqlApi* sql = common::Sql();
  // The SQL store is used whenever its entry is bound, whether or not a report was asked. The
  // monthly index is only the fallback.
  if (sql != nullptr && sql->sqlMMSRemoteIDAdd != nullptr) {
    sql->sqlMMSRemoteIDAdd(id.c_str(), message.message_id.c_str());
  } else if (delivery_report_asked) {
    AddMM7MessageIDTracking(id, message.message_id);
  }
}

void SetRouteMaxRecipsOne(const VaspRouteConfig& config) {
  // Only the file changes; the running config keeps its max_recips until reloaded.
  pradlo::IniWriteString(config.ini_path, "VASP", "MaxRecips", "1");
}

}  // namespace relay
