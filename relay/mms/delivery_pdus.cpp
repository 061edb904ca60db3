// Stored-message headers, notifications and delivery reports to handsets.
#include "relay/mms/delivery_pdus.h"

#include <cctype>
#include <cstdio>

#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"
#include "relay/core/text_utils.h"
#include "relay/mms/send_req_fields.h"

namespace relay {
namespace {

// Code octets that open each header field. The builders write them before a value, and the lookups
// search the submitted PDU for them.
constexpr uint8_t kMessageType = 0x8C;
constexpr uint8_t kTransactionId = 0x98;
constexpr uint8_t kVersion = 0x8D;
constexpr uint8_t kMessageId = 0x8B;
constexpr uint8_t kDate = 0x85;
constexpr uint8_t kFrom = 0x89;
constexpr uint8_t kTo = 0x97;
constexpr uint8_t kCc = 0x82;
constexpr uint8_t kSubject = 0x96;
constexpr uint8_t kClass = 0x8A;
constexpr uint8_t kPriority = 0x8F;
constexpr uint8_t kDeliveryReport = 0x86;
constexpr uint8_t kReadReply = 0x90;
constexpr uint8_t kContentType = 0x84;
constexpr uint8_t kMessageSize = 0x8E;
constexpr uint8_t kExpiry = 0x88;
constexpr uint8_t kContentLocation = 0x83;
constexpr uint8_t kStatus = 0x95;
// Handsets adapt converted content to at most this size.
constexpr uint32_t kConvertedSizeLimit = 30704;
// SubjectText cuts its result to this many octets. The cut applies to a plain text and to a whole
// encoded word alike.
constexpr size_t kMaxSubjectText = 499;

// Text-string form: the characters, then one NUL. An empty text gives the NUL alone.
void AddText(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Appends the submitted field when present; true when it was.
bool Copy(std::span<const uint8_t> pdu, uint8_t field, std::vector<uint8_t>& out) {
  return CopyMmsField(pdu, field, out);
}

// Fields go out in the order of the list, not the order of the PDU. A code that is absent is
// skipped without a trace.
void CopyEach(std::span<const uint8_t> pdu, std::initializer_list<uint8_t> fields,
              std::vector<uint8_t>& out) {
  for (uint8_t field : fields) Copy(pdu, field, out);
}

// Subject only when it holds more than its code and one octet.
void CopySubject(std::span<const uint8_t> pdu, std::vector<uint8_t>& out) {
  std::vector<uint8_t> value;
  // value holds the code octet as well. An empty subject (96 00) is two octets and is dropped,
  // while "Hi" (96 48 69 00) is four octets and is kept.
  if (common::FindMmsHeader(pdu, kSubject, value) && value.size() > 2) {
    out.insert(out.end(), value.begin(), value.end());
  }
}

// From: Value-length, Address-present-token, the text, NUL.
void AddFrom(std::string_view sender, std::vector<uint8_t>& out) {
  out.push_back(kFrom);
  // The length counts the token, the text and its NUL. An 18-character sender gives 20 (0x14).
  common::EncodeValueLength(static_cast<uint32_t>(sender.size() + 2), out);
  out.push_back(0x80);
  AddText(out, sender);
}

// Calls visit(code, field octets) for each field of the header block up to
// and including Content-Type.
template <class Visit>
void WalkFields(std::span<const uint8_t> pdu, Visit visit) {
  // Each field is taken as one code octet, skipped as a one-octet WSP value, followed by exactly
  // one WSP value. A header that breaks this shape desynchronises the walk.
  const uint8_t* pos = pdu.data();
  const uint8_t* end = pos + pdu.size();
  while (pos < end) {
    const uint8_t* start = pos;
    const uint8_t* value = common::SkipWspValue(pos, end);
    // The block ends right after a code octet, so that field has no value. The walk stops without
    // visiting it, which is how a PDU cut just after the Content-Type code yields npos.
    if (value >= end) return;
    const uint8_t* next = common::SkipWspValue(value, end);
    // next is passed so that callers can tell where the field ends, and so where the body starts
    // after Content-Type.
    visit(*start, std::span<const uint8_t>(start, static_cast<size_t>(next - start)), next);
    // Octets after Content-Type are the body, not fields, so the walk ends here.
    if (*start == kContentType) return;
    pos = next;
  }
}

// Only characters that isalnum accepts stay as they are. Every other octet, '-', '.' and '_'
// included, is percent-escaped.
bool IsUnreserved(unsigned char c) { return std::isalnum(c) != 0; }

void AppendEscaped(std::string& out, unsigned char c) {
  char hex[4];
  // Lower-case hex: '+' (0x2B) becomes "%2b". The four-byte buffer holds '%', two digits and the
  // NUL.
  std::snprintf(hex, sizeof hex, "%%%02x", c);
  out += hex;
}

// Message-ID, Date (the PDU's, else now), From, the listed recipients and
// the subject: the fields the stored and the queued forms share.
void AddMessageFields(std::span<const uint8_t> pdu, std::string_view message_id, int64_t now,
                      std::string_view sender, const std::vector<ListedRecipient>& recipients,
                      std::vector<uint8_t>& out) {
  out.push_back(kMessageId);
  AddText(out, message_id);
  // The submitted Date wins. now is written only when the PDU has none, and a negative now leaves
  // the field out altogether.
  if (!Copy(pdu, kDate, out) && now >= 0) {
    out.push_back(kDate);
    common::EncodeLongInteger(static_cast<uint32_t>(now), out);
  }
  if (!sender.empty()) AddFrom(sender, out);
  // Each recipient gets its own To or Cc field, in list order. An empty list writes none.
  for (const ListedRecipient& r : recipients) {
    out.push_back(r.to ? kTo : kCc);
    AddText(out, r.address);
  }
  CopySubject(pdu, out);
}

}  // namespace

// offset changes only when the Content-Type field is visited. A walk that stops early therefore
// leaves npos.
size_t MmsBodyOffset(std::span<const uint8_t> pdu) {
  size_t offset = std::string::npos;
  WalkFields(pdu, [&](uint8_t code, std::span<const uint8_t>, const uint8_t* next) {
    if (code == kContentType) offset = static_cast<size_t>(next - pdu.data());
  });
  return offset;
}

uint8_t StoredVersion(std::span<const uint8_t> pdu, uint8_t default_version) {
  std::vector<uint8_t> value;
  // Any one of these application id fields forces 0x93 (1.3). Only their presence matters; value
  // is not read.
  for (uint8_t field : {0xB7, 0xB8, 0xB9}) {
    if (common::FindMmsHeader(pdu, field, value)) return 0x93;
  }
  return default_version;
}

std::vector<uint8_t> BuildStoredHeader(std::span<const uint8_t> pdu,
                                       const StoredHeaderInput& input) {
  // The fields follow in a fixed order: version, the shared message fields, and the copied
  // options. Content-Type comes last, so the body can follow directly.
  std::vector<uint8_t> out{kMessageType, 0x84};
  if (input.transaction_id) {
    char id[12];
    // Eight upper-case, zero-padded hex digits: 0x1A2B3C4D gives "1A2B3C4D". The 12-byte buffer
    // holds them and the NUL.
    std::snprintf(id, sizeof id, "%08X", input.message_number);
    out.push_back(kTransactionId);
    AddText(out, id);
  }
  out.push_back(kVersion);
  out.push_back(StoredVersion(pdu, input.default_version));
  AddMessageFields(pdu, input.message_id, input.now, input.sender, input.recipients, out);
  CopyEach(pdu, {kClass, kPriority, kDeliveryReport}, out);
  if (input.read_reply) Copy(pdu, kReadReply, out);
  // Unlike Copy, which is called once per code, the walk appends every 0xA0 or 0xA1 field it meets
  // before Content-Type, in PDU order.
  WalkFields(pdu, [&](uint8_t code, std::span<const uint8_t> field, const uint8_t*) {
    if (code == 0xA0 || code == 0xA1) out.insert(out.end(), field.begin(), field.end());
  });
  CopyEach(pdu, {0xB7, 0xB8, 0xB9, 0xBA, 0xBB}, out);
  // A PDU without a Content-Type still gets one, so the block always ends with that field.
  if (!Copy(pdu, kContentType, out)) out.insert(out.end(), {kContentType, 0xB3});
  return out;
}

std::vector<uint8_t> BuildNotification(std::span<const uint8_t> pdu, uint8_t version,
                                       const NotificationInput& input) {
  std::vector<uint8_t> out{kMessageType, 0x82, kTransactionId};
  char id[12];
  if (input.compact_url) {
    // Only the low 12 bits are kept, as three hex digits: 0x1A2B3C4D gives "C4D".
    std::snprintf(id, sizeof id, "%03X", input.message_number & 0xFFFu);
  } else {
    std::snprintf(id, sizeof id, "%08X", input.message_number);
  }
  AddText(out, id);
  out.push_back(kVersion);
  out.push_back(version);
  if (!input.sender.empty()) AddFrom(input.sender, out);
  if (input.with_subject) CopySubject(pdu, out);
  // Fields are gated by version. Delivery-Report goes from 0x91 on and Priority from 0x92 on; a
  // 0x90 notification carries neither even when submitted.
  if (version >= 0x91) Copy(pdu, kDeliveryReport, out);
  // A missing class is filled in with 0x80, so the notification always has a class.
  if (!Copy(pdu, kClass, out)) out.insert(out.end(), {kClass, 0x80});
  if (version >= 0x92) Copy(pdu, kPriority, out);
  // A submitted Message-Size is copied unchanged. Otherwise stored_size is capped by each limit
  // that applies: 50000 with convert_images becomes 30704, and a header_max_size of 1000 then
  // gives 1000.
  if (!Copy(pdu, kMessageSize, out)) {
    uint32_t size = input.stored_size;
    if (input.convert_images && size > kConvertedSizeLimit) size = kConvertedSizeLimit;
    if (input.header_max_size != 0 && size > input.header_max_size) size = input.header_max_size;
    out.push_back(kMessageSize);
    common::EncodeLongInteger(size, out);
  }
  if (!Copy(pdu, kExpiry, out)) {
    // Relative, seven days: 604,800 seconds.
    out.insert(out.end(), {kExpiry, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80});
  }
  // Later versions add further copied fields: 0x91 and above, then 0x92, then 0x93, each a
  // superset of the one before.
  if (version >= 0x91) CopyEach(pdu, {0x9C, 0x9D, 0x9F, 0x9E}, out);
  if (version >= 0x92) Copy(pdu, 0xB1, out);
  if (version >= 0x93) CopyEach(pdu, {0xB4, 0xB5, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBD}, out);
  return out;
}

std::vector<uint8_t> ContentLocationField(std::string_view url) {
  std::vector<uint8_t> out{kContentLocation};
  AddText(out, url);
  return out;
}

std::vector<uint8_t> NotificationWithLocation(std::span<const uint8_t> notification, std::string_view url,
                                              size_t max_size) {
  std::vector<uint8_t> out(notification.begin(), notification.end());
  const std::vector<uint8_t> location = ContentLocationField(url);
  const size_t whole = out.size() + location.size();
  size_t offset = 0;
  size_t length = 0;
  // The notification goes out unchanged with the location appended when there is no bound, when it
  // already fits, or when there is no Subject to shorten. In that last case it may exceed
  // max_size.
  if (max_size == 0 || whole <= max_size || !common::LocateMmsHeader(notification, kSubject, offset, length)) {
    out.insert(out.end(), location.begin(), location.end());
    return out;
  }
  // The room the Subject field may take; each try shortens the text by
  // what its field still has too much.
  const size_t room = length > whole - max_size ? length - (whole - max_size) : 0;
  std::vector<uint8_t> field;
  // For a 2602-octet Subject, an excess of 674 leaves room 1928. A 1928-octet text makes a
  // 1930-octet field, 2 too many, so the next try asks for 1926 octets and fits exactly.
  for (size_t budget = room; budget > 0;) {
    const std::string text = MmsSubjectUtf8(notification, budget);
    field.clear();
    // No text fits in the budget. field stays empty and the Subject is removed altogether.
    if (text.empty()) break;
    AppendSubjectField(text, field);
    if (field.size() <= room) break;
    const size_t over = field.size() - room;
    // When the text is no longer than the excess, the budget drops to 0. The loop ends with field
    // cleared, so the Subject is dropped.
    budget = text.size() > over ? text.size() - over : 0;
    field.clear();
  }
  // The new field, possibly empty, takes the old Subject's place, so the fields around it keep
  // their order.
  out.erase(out.begin() + static_cast<long>(offset), out.begin() + static_cast<long>(offset + length));
  out.insert(out.begin() + static_cast<long>(offset), field.begin(), field.end());
  out.insert(out.end(), location.begin(), location.end());
  return out;
}

std::string StoredMessageUrl(std::string_view host, uint32_t port, std::string_view store_id,
                             std::string_view number, bool compact) {
  std::string url = "http://" + std::string(host);
  // The default HTTP port is left out of the URL; any other port is written after a colon.
  if (port != 80) url += ":" + std::to_string(port);
  url += '/';
  // The compact path is used only for a 20-character store id beginning "20" or "21". Anything
  // else falls through to the plain form.
  const bool compact_form = compact && store_id.size() == 20 && store_id[0] == '2' &&
                            (store_id[1] == '0' || store_id[1] == '1');
  if (compact_form) {
    // "yyyymmdd/hh/XXXXXXXX": year % 1000 in two hex digits, month one hex
    // digit, day and hour one base-62 digit each, then the eight digits.
    auto number_at = [&](size_t at, size_t n) {
      int v = 0;
      // A non-digit character counts as 0 instead of failing.
      for (size_t i = at; i < at + n; ++i) v = v * 10 + (std::isdigit(static_cast<unsigned char>(store_id[i])) ? store_id[i] - '0' : 0);
      return v;
    };
    char head[8];
    // For "20240705/21/..." the year gives 2024 % 1000 = 24, written "18", and the month 7 gives
    // "7". The day 05 and hour 21 then become single base-62 characters.
    std::snprintf(head, sizeof head, "%02X%X", number_at(0, 4) % 1000, number_at(4, 2) & 0xF);
    url += head;
    url += Base62DigitChar(number_at(6, 2));
    url += Base62DigitChar(number_at(9, 2));
    // These are the eight characters after the second '/'.
    url += store_id.substr(12, 8);
    url += '?';
    for (unsigned char c : number) {
      if (c == '+') {
        // Only the compact form shortens '+' to 'I'. The plain form escapes it as "%2b".
        url += 'I';
      } else if (IsUnreserved(c)) {
        url += static_cast<char>(c);
      } else {
        AppendEscaped(url, c);
      }
    }
    return url;
  }
  url += store_id;
  url += ".MMS?id=";
  for (unsigned char c : number) {
    if (IsUnreserved(c)) {
      url += static_cast<char>(c);
    } else {
      AppendEscaped(url, c);
    }
  }
  return url;
}

std::vector<uint8_t> BuildDeliveryInd(std::span<const uint8_t> report, uint8_t version,
                                      std::string_view message_id, std::string_view to,
                                      int64_t now) {
  std::vector<uint8_t> out{kMessageType, 0x86, kVersion, version, kMessageId};
  AddText(out, message_id);
  out.push_back(kTo);
  AddText(out, to);
  // A negative now means no Date field is written here, unlike AddDate.
  if (now >= 0) {
    out.push_back(kDate);
    common::EncodeLongInteger(static_cast<uint32_t>(now), out);
  }
  // The status is copied only when the report has one. There is no default, unlike
  // BuildQueuedDeliveryInd.
  Copy(report, kStatus, out);
  return out;
}

namespace {

constexpr uint8_t kReadStatus = 0x9B;

// The report's Date when longer than its code and one octet, else now.
void AddDate(std::span<const uint8_t> report, int64_t now, std::vector<uint8_t>& out) {
  std::vector<uint8_t> value;
  if (common::FindMmsHeader(report, kDate, value) && value.size() > 2) {
    out.insert(out.end(), value.begin(), value.end());
    return;
  }
  out.push_back(kDate);
  // The Date field is always written. A negative now is clamped to 0.
  common::EncodeLongInteger(static_cast<uint32_t>(now < 0 ? 0 : now), out);
}

}  // namespace

std::vector<uint8_t> BuildReadOrigInd(std::span<const uint8_t> report, uint8_t version,
                                      std::string_view to, std::string_view sender, int64_t now) {
  std::vector<uint8_t> out{kMessageType, 0x88, kVersion, version};
  std::vector<uint8_t> value;
  // A Message-ID of only two octets, or none at all, is left out.
  if (common::FindMmsHeader(report, kMessageId, value) && value.size() > 2) {
    out.insert(out.end(), value.begin(), value.end());
  }
  out.push_back(kTo);
  AddText(out, to);
  // From is written even for an empty sender: length 2, the token and a NUL.
  AddFrom(sender, out);
  AddDate(report, now, out);
  // A report without a read status gets 0x80.
  if (!Copy(report, kReadStatus, out)) out.insert(out.end(), {kReadStatus, 0x80});
  return out;
}

std::vector<uint8_t> BuildReadNotice(std::span<const uint8_t> report,
                                     const ReadNoticeInput& input) {
  std::vector<uint8_t> out{kMessageType, 0x84, kVersion, input.version, kMessageId};
  AddText(out, input.message_id);
  AddDate(report, input.now, out);
  AddFrom(input.sender, out);
  out.push_back(kTo);
  AddText(out, input.to);
  out.push_back(kSubject);
  AddText(out, "Read: " + input.subject);
  // Class and Content-Type are fixed octets. The multipart body follows with no further header
  // fields.
  out.insert(out.end(), {kClass, 0x83, kContentType, 0xA3});
  // The two spaces after the colon belong to the text.
  const std::string text = "Message read:  " + input.subject + "\r\n" + input.when_text;
  common::EncodeUintvar(1, out);  // parts
  // A header length of 1 holds only because the content type below is a single octet. A longer
  // content-type encoding needs this value changed with it.
  common::EncodeUintvar(1, out);  // header length: the content type
  common::EncodeUintvar(static_cast<uint32_t>(text.size()), out);
  out.push_back(0x83);  // text/plain
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::vector<uint8_t> ReadNoticeFields(std::span<const uint8_t> report) {
  std::vector<uint8_t> out;
  CopySubject(report, out);
  // The result is a bare field block, not a PDU. Given to BuildNotification as its pdu, it makes
  // that function copy this Subject, Class and the 500 Message-Size instead of using stored_size.
  out.insert(out.end(), {kClass, 0x83, kMessageSize});
  common::EncodeLongInteger(500, out);
  return out;
}

std::vector<uint8_t> BuildQueuedSendReq(std::span<const uint8_t> pdu,
                                        const QueuedMessageInput& input) {
  // Room for the body and the rewritten header fields, so the body is
  // copied once.
  std::vector<uint8_t> out;
  out.reserve(pdu.size() + 1024);
  out.insert(out.end(), {kMessageType, 0x80, kTransactionId});
  char id[12];
  std::snprintf(id, sizeof id, "%08X", input.message_number);
  AddText(out, id);
  out.push_back(kVersion);
  // With no application id field, a queued request is 0x90 regardless of any configured default.
  out.push_back(StoredVersion(pdu, 0x90));
  AddMessageFields(pdu, input.message_id, input.now, input.sender, input.recipients, out);
  // Fields are copied in this list's order whatever their order in the submitted PDU. Absent codes
  // are skipped.
  CopyEach(pdu, {kClass, kExpiry, 0x87, kPriority, 0x94, kDeliveryReport}, out);
  if (input.read_reply) Copy(pdu, kReadReply, out);
  CopyEach(pdu, {0xA2, 0xA3, 0xA4, 0x9C, 0x9D, 0x9F, 0x9E, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC},
           out);
  if (!Copy(pdu, kContentType, out)) out.insert(out.end(), {kContentType, 0xA3});
  const size_t body = MmsBodyOffset(pdu);
  // When the submitted PDU has no Content-Type field, no body is copied and the result is the
  // header block alone.
  if (body != std::string::npos) out.insert(out.end(), pdu.begin() + body, pdu.end());
  return out;
}

std::vector<uint8_t> BuildQueuedReadOrigInd(std::span<const uint8_t> report, std::string_view sender,
                                            const std::vector<ListedRecipient>& recipients,
                                            int64_t now) {
  // The version is fixed at 0x92 for queued read reports, whatever the handset's.
  std::vector<uint8_t> out{kMessageType, 0x88, kVersion, 0x92};
  std::vector<uint8_t> value;
  if (common::FindMmsHeader(report, kMessageId, value) && value.size() > 2) {
    out.insert(out.end(), value.begin(), value.end());
  }
  // Unlike BuildReadOrigInd, an empty sender writes no From field.
  if (!sender.empty()) AddFrom(sender, out);
  for (const ListedRecipient& r : recipients) {
    out.push_back(r.to ? kTo : kCc);
    AddText(out, r.address);
  }
  AddDate(report, now, out);
  if (!Copy(report, kReadStatus, out)) out.insert(out.end(), {kReadStatus, 0x80});
  return out;
}

std::vector<uint8_t> BuildQueuedDeliveryInd(std::span<const uint8_t> report,
                                            std::string_view message_id, std::string_view to,
                                            int64_t now) {
  std::vector<uint8_t> out{kMessageType, 0x86, kVersion, 0x90, kMessageId};
  AddText(out, message_id);
  // A Text-string: a Value-length without a charset is no Encoded-string-value.
  out.push_back(kTo);
  AddText(out, to);
  // The report's Date is preferred. now fills in only when it is not negative.
  if (!Copy(report, kDate, out) && now >= 0) {
    out.push_back(kDate);
    common::EncodeLongInteger(static_cast<uint32_t>(now), out);
  }
  // A missing status is filled in with 0x81.
  if (!Copy(report, kStatus, out)) out.insert(out.end(), {kStatus, 0x81});
  return out;
}

std::string SubjectText(std::span<const uint8_t> pdu) {
  std::vector<uint8_t> field;
  // A field of only its code and one octet is treated as no subject.
  if (!common::FindMmsHeader(pdu, kSubject, field) || field.size() <= 2) return "";
  const uint8_t* pos = field.data() + 1;
  const uint8_t* end = field.data() + field.size();
  std::string text;
  // A first value octet of 0x20 or above starts a plain text. A lower octet is a value length that
  // opens an encoded string with a charset.
  if (*pos >= 0x20) {
    if (!common::DecodeTextString(pos, end, text)) return "";
    if (text.size() > kMaxSubjectText) text.resize(kMaxSubjectText);
    return text;
  }
  uint32_t length = 0;
  if (!common::DecodeValueLength(pos, end, length)) return "";
  // value_end limits the charset and the text to the declared value length.
  const uint8_t* value_end = pos + length;
  uint32_t charset = 0;
  if (!common::DecodeIntegerValue(pos, value_end, charset) ||
      !common::DecodeTextString(pos, value_end, text)) {
    return "";
  }
  // A charset the table cannot name is labelled us-ascii.
  const char* name = common::WspCharsetName(charset);
  std::string word = "=?" + std::string(name != nullptr ? name : "us-ascii") + "?Q?";
  for (unsigned char c : text) {
    // Blank, "?" and "_" too, so the word decodes as a mail reader reads it.
    if ((c < 32 && c != 27) || c == '=' || c >= 128 || c == ' ' || c == '?' || c == '_') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", c);
      word += hex;
    } else {
      word += static_cast<char>(c);
    }
  }
  word += "?=";
  // The 499-octet cap covers the whole word, its "=?charset?Q?" opening and closing "?=" included.
  if (word.size() > kMaxSubjectText) word.resize(kMaxSubjectText);
  return word;
}

std::string ApplicIdText(std::span<const uint8_t> pdu, uint8_t field) {
  constexpr size_t kMaxApplicId = 99;
  // The 99-character limit goes to the shared text-field reader.
  return MmsTextFieldValue(pdu, field, kMaxApplicId);
}

}  // namespace relay
