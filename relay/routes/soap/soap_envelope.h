// The older MM7 SOAP request: a MultiMediaSubmit or MultiMediaDeliver body
// under an MM7Header, every element typed with xsi:type, and the status
// rules of the answers this form and the submitRequest form share. Pure:
// the caller gives the sender, subject, clock-made ids and header octets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// What the envelope is built from; texts as they are, escaped here.
struct SoapEnvelopeInput {
  bool deliver = false;             // MultiMediaDeliver, else MultiMediaSubmit
  std::string transaction_id;       // "<yyyymmddhhmmss>-<8 hex>@<host>"
  std::string date;                 // Deliver: "yyyy-mm-ddThh:mm:ssZ" of the queued file
  std::string vaspid, vasid;        // empty: no element
  bool reverse_charging = false;
  std::string linked_id;            // Deliver: the queued MessageID
  std::string sender;               // after the route's sender rule; empty: no From
  std::vector<std::string> recipients;  // the batch, suffix cut or not
  int message_class = -1;           // X-Mms-Message-Class octet, -1 absent
  int priority = -1;                // X-Mms-Priority
  int delivery_report = -1;         // X-Mms-Delivery-Report
  int read_report = -1;             // X-Mms-Read-Report
  bool enable_read_receipt = true;  // [QUIB] EnableReadReceipt
  std::string subject;              // UTF-8
  std::string content_type;         // Deliver: the converted content's type
  bool strip_white_space = false;   // no CR or LF at all
};

// The whole envelope text.
std::string BuildSoapEnvelope(const SoapEnvelopeInput& in);

// "<yyyymmddhhmmss>-<8 hex>@<host>" with the local time of epoch_seconds:
// the transaction and push ids of these forms.
std::string MakeFormTransactionId(int64_t epoch_seconds, uint32_t random_id, std::string_view host);

// Text for an XML element of these forms: control bytes (CR and LF too)
// blanked, as XML 1.0 refuses most of them, then "&", "<" and ">" escaped.
std::string XmlElementText(std::string_view text);

// The words of X-Mms-Priority (0x80 Low, 0x81 Normal, 0x82 High) and
// X-Mms-Message-Class (0x80 Personal to 0x83 Auto); nullptr for others.
const char* MmsPriorityName(int value);
const char* MmsMessageClassName(int value);


// ---- The MM7 status rules of the answers ------------------------------------


enum class SoapForm { Submit, Deliver, SubmitRequest };

enum class Mm7StatusVerdict {
  Delivered,     // an id, a success code, or a Deliver answered 2xx
  Temporary,     // RetryErrors + 1: non-2xx, 3003
  RetryPending,  // a listed retry code: a connection failure (SOAP), a retry error (submitRequest)
  Rejected,      // any other code: the batch fails with "Rejected" reports
};

struct Mm7StatusJudgement {
  Mm7StatusVerdict verdict = Mm7StatusVerdict::Temporary;
  std::string error;        // LastError text of a failure (control bytes blanked, at most 499)
  std::string peer_id;      // the answer's Message-ID or MessageID, blanked; may be empty
  std::string status_text;  // the report text of a rejection (at most 1023)
  bool max_recips_one = false;  // status 3003: MaxRecips=1 goes into VASP.INI
  bool status_ok = false;       // delivered by a success code ("MM7 - got status OK (1000)")
};

// Judges an answer: status is the status line after its first blank
// ("200 OK"), body the answer's body. Reads only within the two texts.
Mm7StatusJudgement JudgeMm7Status(std::string_view status, std::string_view body, SoapForm form,
                                  std::string_view retry_codes, std::string_view success_codes);

}  // namespace relay
