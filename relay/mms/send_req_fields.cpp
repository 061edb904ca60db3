// The m-send-req field copier and single-field readers.
#include "relay/mms/send_req_fields.h"

#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"

namespace relay {
namespace {

// The From value's first octet: 0x80 means an address follows, 0x81 asks the relay to insert one.
constexpr uint8_t kFrom = 0x89;
constexpr uint8_t kSubject = 0x96;
constexpr uint8_t kAddressPresent = 0x80;
constexpr uint8_t kInsertAddress = 0x81;
constexpr uint8_t kUtf8Charset = 0xEA;  // MIBenum 106 as a Short-integer

// The value octets of a field (empty when absent).
std::vector<uint8_t> FieldValue(std::span<const uint8_t> pdu, uint8_t field) {
  std::vector<uint8_t> out;
  // FindMmsHeader yields the whole field, code octet first; dropping that octet leaves the value,
  // so 89 01 81 gives 01 81. A field found with nothing in it also gives empty.
  if (!common::FindMmsHeader(pdu, field, out) || out.empty()) return {};
  out.erase(out.begin());
  return out;
}

// The text's bytes with control bytes blanked: a NUL would end the value
// early and a leading byte below 0x20 would read as a length.
void AppendPlain(std::string_view text, std::vector<uint8_t>& out) {
  for (char c : text) out.push_back(static_cast<uint8_t>(c) < 0x20 ? ' ' : static_cast<uint8_t>(c));
}

}  // namespace

// Appends after whatever out already holds; when the field is absent, out is left untouched and
// false is returned.
bool CopyMmsField(std::span<const uint8_t> pdu, uint8_t field, std::vector<uint8_t>& out) {
  std::vector<uint8_t> whole;
  if (!common::FindMmsHeader(pdu, field, whole)) return false;
  out.insert(out.end(), whole.begin(), whole.end());
  return true;
}

int MmsShortFieldValue(std::span<const uint8_t> pdu, uint8_t field) {
  std::vector<uint8_t> value = FieldValue(pdu, field);
  // Only a one-octet value counts: a message type of 8C 81 gives 0x81 (129), while an absent field
  // or a longer value, such as a Value-length form, gives -1.
  return value.size() == 1 ? value[0] : -1;
}

std::string MmsTextFieldValue(std::span<const uint8_t> pdu, uint8_t field, size_t max) {
  std::vector<uint8_t> value = FieldValue(pdu, field);
  // The first value octet must be a text character, so a Value-length or short-integer form gives
  // empty instead of being read as text. The cut at max is by bytes, not at a UTF-8 boundary.
  if (value.empty() || value[0] < 0x20 || value[0] > 0x7F) return {};
  const uint8_t* pos = value.data();
  std::string text;
  if (!common::DecodeTextString(pos, pos + value.size(), text)) return {};
  if (text.size() > max) text.resize(max);
  return text;
}

std::string MmsSubjectUtf8(std::span<const uint8_t> pdu, size_t max) {
  std::vector<uint8_t> value = FieldValue(pdu, kSubject);
  if (value.size() < 2) return {};
  const uint8_t* pos = value.data();
  const uint8_t* end = pos + value.size();
  std::string text;
  // A first octet of 32 or more is a plain Text-string. Below that, the value opens with a
  // Value-length, then a charset integer, then the text, all bounded by that length.
  if (*pos >= 32) {
    common::DecodeTextString(pos, end, text);
  } else {
    uint32_t length = 0;
    uint32_t number = 0;
    if (!common::DecodeValueLength(pos, end, length)) return {};
    const uint8_t* value_end = pos + length;
    if (!common::DecodeIntegerValue(pos, value_end, number)) return {};
    common::DecodeTextString(pos, value_end, text);
    const char* name = common::WspCharsetName(number);
    std::string charset = name != nullptr ? name : "";
    std::string converted = text;
    // The text is converted only when the charset number has a name and the conversion succeeds;
    // otherwise the decoded bytes are kept as they are.
    if (!charset.empty() && common::ConvertCharsetToUtf8(charset, converted)) text = converted;
  }
  common::CutAtUtf8Boundary(text, max);
  return text;
}

void AppendFromField(std::string_view address, std::vector<uint8_t>& out) {
  out.push_back(kFrom);
  if (address.empty()) {
    out.insert(out.end(), {0x01, kInsertAddress});
    return;
  }
  // The length counts the 0x80 token and the closing NUL: for "a@b" the field is 89 05 80 61 40 62
  // 00.
  common::EncodeValueLength(static_cast<uint32_t>(address.size() + 2), out);
  out.push_back(kAddressPresent);
  AppendPlain(address, out);
  out.push_back(0);
}

void AppendTextField(uint8_t field, std::string_view text, std::vector<uint8_t>& out) {
  out.push_back(field);
  // A text starting at 0x80 or above would read as another form: quoted.
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) out.push_back(0x7F);
  AppendPlain(text, out);
  out.push_back(0);
}


void AppendSubjectField(std::string_view utf8, std::vector<uint8_t>& out) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
  if (ascii) {
    AppendTextField(kSubject, utf8, out);
    return;
  }
  out.push_back(kSubject);
  // The length counts the charset octet and the NUL. AppendPlain writes one byte per input byte,
  // so the length stays exact.
  common::EncodeValueLength(static_cast<uint32_t>(utf8.size() + 2), out);
  out.push_back(kUtf8Charset);
  AppendPlain(utf8, out);
  out.push_back(0);
}

void AppendContentTypeAndBody(std::span<const uint8_t> pdu, std::vector<uint8_t>& out) {
  size_t offset = 0;
  size_t length = 0;
  // Without a Content-Type field there is nothing after it to copy, so only the default type is
  // written.
  if (!common::LocateMmsHeader(pdu, common::kMmsContentTypeField, offset, length)) {
    out.insert(out.end(), {common::kMmsContentTypeField, 0xB3});
    return;
  }
  // Copies from the Content-Type field's code octet to the PDU's end, so the field and the body
  // that follows it travel together.
  out.insert(out.end(), pdu.begin() + static_cast<long>(offset), pdu.end());
}

}  // namespace relay

namespace relay {

SendConfFields ReadSendConfFields(std::span<const uint8_t> body) {
  constexpr size_t kMaxMessageId = 256;
  SendConfFields fields;
  std::vector<uint8_t> whole;
  // whole is only scratch for the presence tests. has_message_type can be true while message_type
  // is -1, when the type value is longer than one octet.
  fields.has_message_type = common::FindMmsHeader(body, 0x8C, whole);
  fields.message_type = MmsShortFieldValue(body, 0x8C);
  fields.has_transaction_id = common::FindMmsHeader(body, 0x98, whole);
  fields.message_id = MmsTextFieldValue(body, 0x8B, kMaxMessageId);
  fields.response_status = MmsShortFieldValue(body, 0x92);
  return fields;
}

}  // namespace relay
