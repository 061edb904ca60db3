// Message type and header recipients of a binary MMS.
#include "relay/mms/message_types.h"

#include <span>

#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"

namespace relay {
namespace {

constexpr size_t kMaxRecipientLine = 499;

// The text of a Text-string at pos, up to its NUL (or end when there is
// none); a leading quote 0x7F is dropped.
std::string TextUpToNul(const uint8_t* pos, const uint8_t* end) {
  if (pos < end && *pos == 0x7F) ++pos;
  const uint8_t* stop = pos;
  while (stop < end && *stop != 0) ++stop;
  return std::string(reinterpret_cast<const char*>(pos), static_cast<size_t>(stop - pos));
}

// The text of an address value: a plain text string, or an encoded string
// (value length, charset Integer-value, text). False when it is neither.
bool AddressText(const uint8_t* pos, const uint8_t* end, std::string& text) {
  if (pos >= end || *pos == 0 || *pos > 127) return false;
  if (*pos >= 32) {
    text = TextUpToNul(pos, end);
    return true;
  }
  uint32_t length = 0;
  if (!common::DecodeValueLength(pos, end, length)) return false;
  const uint8_t* value_end = pos + length;
  uint32_t charset = 0;
  if (!common::DecodeIntegerValue(pos, value_end, charset)) return false;
  text = TextUpToNul(pos, value_end);
  return true;
}

}  // namespace

uint8_t GetMMSMessageType(const uint8_t* pdu, size_t length) {
  std::vector<uint8_t> field;
  if (pdu == nullptr || !common::FindMmsHeader(std::span<const uint8_t>(pdu, length), 0x8C, field) ||
      field.size() != 2) {
    return kMmsSendReq;
  }
  return field[1];
}

bool IsMMSDeliveryReport(const uint8_t* pdu, size_t length) {
  return GetMMSMessageType(pdu, length) == kMmsDeliveryInd;
}

bool IsMMSReportType(uint8_t type) {
  return type == kMmsDeliveryInd || type == kMmsReadRecInd || type == kMmsReadOrigInd;
}

void GetRecipientsFromMMSHeader(const uint8_t* start, const uint8_t* end,
                                std::vector<std::string>& list) {
  if (start == nullptr || end == nullptr) return;
  const uint8_t* pos = start;
  while (pos < end) {
    uint8_t field = *pos;
    // A name below 0x80 is a text name; its value follows its NUL.
    const uint8_t* value = field >= 0x80 ? pos + 1 : common::SkipWspValue(pos, end);
    if (value >= end) return;
    const uint8_t* next = common::SkipWspValue(value, end);
    const char* prefix = field == 0x97 ? "TO:" : field == 0x82 ? "CC:" : field == 0x81 ? "BCC:" : nullptr;
    std::string text;
    if (prefix != nullptr && AddressText(value, next, text)) {
      size_t type = common::FindNoCase(text, "/TYPE=");
      if (type != common::kNone) text.resize(type - 6);
      std::string line = prefix + text;
      if (line.size() > kMaxRecipientLine) line.resize(kMaxRecipientLine);
      list.push_back(std::move(line));
    }
    if (field == common::kMmsContentTypeField) return;
    if (next <= pos) return;
    pos = next;
  }
}

}  // namespace relay
