// The PDUs the delivery engine builds for phone recipients: the header
// block of a stored message (m-retrieve-conf), the m-notification-ind of
// each MMS version with its Content-Location, and the m-delivery-ind sent
// back to a handset. Pure functions over the submitted PDU; no files. Every
// field is whole or absent: vectors grow, nothing is cut at a fixed size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// Where the body of a submitted PDU starts: just past its Content-Type field
// (every field a code octet and one WSP value). npos when the block has no
// Content-Type field or ends inside one.
size_t MmsBodyOffset(std::span<const uint8_t> pdu);

// The recipient fields of a stored message: one To (false: Cc) entry each.
struct ListedRecipient {
  bool to = true;
  std::string address;
};

struct StoredHeaderInput {
  uint32_t message_number = 0;
  bool transaction_id = true;          // !DisableTransactionID
  uint8_t default_version = 0x90;      // DefaultMMSVersion
  std::string message_id;              // with "@host" when due
  std::string sender;                  // the sender text, suffix included
  int64_t now = 0;                     // seconds since 1970 (UTC): Date when not copied
  std::vector<ListedRecipient> recipients;  // empty: no To or Cc field
  bool read_reply = true;                   // EnableReadReceipt
};

// The header block of the stored m-retrieve-conf, Content-Type last.
std::vector<uint8_t> BuildStoredHeader(std::span<const uint8_t> pdu,
                                       const StoredHeaderInput& input);
// The version a stored message gets: 1.3 with any application id field.
uint8_t StoredVersion(std::span<const uint8_t> pdu, uint8_t default_version);

struct NotificationInput {
  uint32_t message_number = 0;
  bool compact_url = false;       // CompactMMSURL: "%03X" of the low 12 bits
  std::string sender;             // empty: no From
  bool with_subject = true;       // !ShortMMSNotification && !MMSNotificationNoSubject
  uint32_t stored_size = 0;       // the stored file's size
  bool convert_images = false;    // ConvertImages: size at most 30,704
  uint32_t header_max_size = 0;   // MMSNotificationHeaderMaxSize; 0: none
};

// The m-notification-ind of version (0x90 .. 0x93) without its
// Content-Location.
std::vector<uint8_t> BuildNotification(std::span<const uint8_t> pdu, uint8_t version,
                                       const NotificationInput& input);

// The Content-Location field (0x83, the URL, NUL).
std::vector<uint8_t> ContentLocationField(std::string_view url);

// A notification (BuildNotification's) with its Content-Location (url)
// last, in at most max_size octets where its Subject allows: the subject
// is shortened, whole UTF-8 characters, or left out when even an empty one
// would not fit, so that the fetch address always goes and nothing after it
// is needed. One that is too long without any Subject goes whole; max_size
// 0 sets no bound.
std::vector<uint8_t> NotificationWithLocation(std::span<const uint8_t> notification, std::string_view url,
                                              size_t max_size);

// The URL of a stored message for a recipient: "http://host[:port]/" then
// the store id, ".MMS?id=" and the escaped number, or the compact path
// when compact is set and the store id has its form.
std::string StoredMessageUrl(std::string_view host, uint32_t port, std::string_view store_id,
                             std::string_view number, bool compact);

// The m-delivery-ind to a handset: message id, To (a Text-string), Date and
// the report's copied X-Mms-Status.
std::vector<uint8_t> BuildDeliveryInd(std::span<const uint8_t> report, uint8_t version,
                                      std::string_view message_id, std::string_view to,
                                      int64_t now);

// The m-read-orig-ind a handset of version 1.1 to 1.3 gets for a read
// report: the report's Message-ID (when longer than its code and one octet),
// To as a text (to), From (sender text), the report's Date or now (UTC),
// and its X-Mms-Read-Status or Read.
std::vector<uint8_t> BuildReadOrigInd(std::span<const uint8_t> report, uint8_t version,
                                      std::string_view to, std::string_view sender, int64_t now);

// The stored notice a 1.0 handset gets for a read report: an m-retrieve-conf
// with Subject "Read: <subject>", class Auto and one text/plain part
// "Message read:  <subject>" CR LF and when_text (date " @ " time).
struct ReadNoticeInput {
  uint8_t version = 0x90;
  std::string message_id;  // the notice's store id, with "@host" when due
  std::string sender;      // From text
  std::string to;          // To text
  std::string subject;     // of the message that was read
  std::string when_text;
  int64_t now = 0;         // Date when the report has none
};
std::vector<uint8_t> BuildReadNotice(std::span<const uint8_t> report, const ReadNoticeInput& input);
// The fields of a read report that the notice's m-notification-ind copies
// (Subject), with class Auto and X-Mms-Message-Size 500: the block to give
// BuildNotification for the notice.
std::vector<uint8_t> ReadNoticeFields(std::span<const uint8_t> report);

// The m-send-req of a VASP queue entry: the submitted PDU's fields in the
// route workers' order, To and Cc as given (empty: none), then the body.
struct QueuedMessageInput {
  uint32_t message_number = 0;
  std::string message_id;
  std::string sender;  // suffix included; empty: no From
  int64_t now = 0;
  std::vector<ListedRecipient> recipients;
  bool read_reply = true;
};
std::vector<uint8_t> BuildQueuedSendReq(std::span<const uint8_t> pdu,
                                        const QueuedMessageInput& input);
// The m-read-orig-ind of a VASP queue entry for a read report: the report's
// Message-ID, From (sender text; empty: none), To and Cc as listed (no
// limit), its Date or now, and its X-Mms-Read-Status or Read. The route
// workers send it as a read reply; it carries no body.
std::vector<uint8_t> BuildQueuedReadOrigInd(std::span<const uint8_t> report, std::string_view sender,
                                            const std::vector<ListedRecipient>& recipients,
                                            int64_t now);
// The m-delivery-ind of a VASP queue entry: To is a Text-string.
std::vector<uint8_t> BuildQueuedDeliveryInd(std::span<const uint8_t> report,
                                            std::string_view message_id, std::string_view to,
                                            int64_t now);

// The subject of a [Message] section: a text value as it is; an encoded
// string as an RFC 2047 encoded word (Q encoding); "" when the field is
// absent or too short.
std::string SubjectText(std::span<const uint8_t> pdu);

// An application id field (X-Mms-Applic-ID 0xB7, Reply-Applic-ID 0xB8,
// Aux-Applic-Info 0xB9) as text: only when its first octet is 32 to 127,
// up to its NUL and at most 99 characters; "" otherwise.
std::string ApplicIdText(std::span<const uint8_t> pdu, uint8_t field);

}  // namespace relay
