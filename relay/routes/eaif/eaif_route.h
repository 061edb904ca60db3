// The EAIF branch of the route workers: each batch of a queued message is
// posted to an application server as a binary m-send-req (1.0) with
// "x-nokia-quib-*" headers (a "MultiMediaMessage" request), or, with [QUIB]
// RouteEAIFDeliveryReport on, a queued m-delivery-ind as a "DeliveryReport"
// request; other reports are not carried. The connection is kept between
// requests while the peer allows (UseKeepAlive). A 2xx answer delivers
// (unless a MultiMediaMessage answer names no id and has another content
// type), a 4xx rejects for good, anything else is retried.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/routes/route_types.h"

namespace relay {

// The RouteBatchFn of EAIF routes.
void SendEaifBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server);

// The MultiMediaMessage PDU: m-send-req 1.0, From (sender; empty: the
// insert-address token), one To per recipient, the message's Subject,
// class, expiry, delivery time, priority, report flags (Read-Report only
// with enable_read_receipt), Content-Type (or 84 B3) and body.
std::vector<uint8_t> BuildEaifMessagePdu(const RouteMessage& message, const RouteBatch& batch,
                                         uint32_t transaction_id, std::string_view sender,
                                         bool enable_read_receipt, bool* report_asked = nullptr);
// The DeliveryReport PDU: m-delivery-ind 1.0 with Message-ID (the queued
// id), To (the queued sender), the report's Date and X-Mms-Status
// (Retrieved when it has none).
std::vector<uint8_t> BuildEaifDeliveryReportPdu(const RouteMessage& message, uint32_t transaction_id);

// The request head. Values from the message or the entry end at their first
// control character; to-lines are added while the head stays below 8,192
// bytes.
struct EaifHeadInput {
  std::string path, host_port, authorization, extra;  // authorization, extra: whole lines or empty
  size_t content_length = 0;
  bool keep_alive = true;
  bool delivery_report = false;  // the DeliveryReport form
  bool reverse_charging = false;
  bool deliver_headers = false;  // mm7DeliverReq
  std::string from;              // DeliveryReport: the queued sender; else the PDU's From address
  std::string message_id;
  std::vector<std::string> to;   // "/TYPE=PLMN" already added
};
std::string BuildEaifHead(const EaifHeadInput& input);

enum class EaifVerdict { Delivered, Rejected, Temporary };
struct EaifJudgement {
  EaifVerdict verdict = EaifVerdict::Temporary;
  std::string error;  // LastError, or the status of a rejection's lines
  std::string peer_id;
  bool close_after = false;  // the peer asked to close (or spoke HTTP/1.0)
  std::vector<std::string> notes;  // lines for the debug log
};
// Judges a whole HTTP answer ("" when none came).
EaifJudgement JudgeEaifResponse(std::string_view response, bool delivery_report_form);

}  // namespace relay
