// MM7 requests as MMS messages: a delivery report becomes an
// m-delivery-ind for the sender of the message reported on, a read reply
// an m-read-orig-ind, every submission or delivery an m-send-req with the
// request's content. Each conversion fills one DeliveryRequest for
// DeliverMMSMessage; the PDU is a growable buffer bounded by
// common::kMaxMmsPduBytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/quibdll/quibdll.h"
#include "relay/delivery/deliver.h"
#include "relay/vasp/mm7_responses.h"

namespace relay {

// What every conversion needs of the request's account and connection.
struct MM7Context {
  std::string account;                 // the provider account's name
  quibdll::VaspAccountRecord record;   // its record
  bool escaped_ids = false;            // the schema escapes message ids
  std::string peer;                    // the client's dotted address
  int64_t now = 0;                     // seconds since 1970
  bool v009 = false;                   // v0.09 element names
  bool read_receipts = true;           // [QUIB] EnableReadReceipt
};

// The peer's id of a report translated to the relay's own (the SQL store's
// mapping, else the id index of this and last month); unchanged when unknown.
std::string MapReportedMessageId(std::string_view id);

// A plain SOAP DeliveryReportReq or ReadReplyReq. False with error set
// ("No valid recipients" for an empty Sender). With the SQL store bound the
// report goes to the sender it recorded for the message, whatever Sender
// says; a message id it does not know, or a failed look-up, refuses the
// report with refusal (may be null) set to kUnknownMessage or kTryLater.
bool ConvertDeliveryReport(std::string_view soap, const MM7Context& context, DeliveryRequest& out,
                           std::string& error, MM7Error* refusal = nullptr);
bool ConvertReadReply(std::string_view soap, const MM7Context& context, DeliveryRequest& out, std::string& error,
                      MM7Error* refusal = nullptr);

// A submission: soap is the control part, content the content part (MIME
// headers and body), lines the recipient lines. Fills out with a fresh
// message number, its store id and message id ("<store id>@<host>").
bool ConvertSubmission(std::string_view soap, std::string_view content, std::vector<std::string> lines,
                       const MM7Context& context, DeliveryRequest& out, std::string& error);

// A PAP request's content part: its header lines give the fields. An
// m-delivery-ind becomes a delivery report to the first line (to the
// recorded sender and refused as above with the SQL store bound); an empty
// type, m-send-req or m-deliver-req a submission; any other type fails
// with "Unsupported Logica PAP request". transaction_id receives
// X-Mms-Transaction-ID when the part has one.
bool ConvertPapRequest(std::string_view content, std::vector<std::string> lines, const MM7Context& context,
                       DeliveryRequest& out, std::string& transaction_id, std::string& error,
                       MM7Error* refusal = nullptr);

// The sender rule: a sender with no "@" that is no phone number is
// dropped; an empty one takes the record's default; a forced default
// replaces any sender.
std::string ApplySenderRule(std::string sender, const quibdll::VaspAccountRecord& record);

}  // namespace relay
