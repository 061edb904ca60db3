// WAP push segments, push proxy gateway jobs and MMS notification pushes.
#include "common/text/wap_push.h"

#include <cstdio>
#include <mutex>

#include "common/strings/queue_file_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"
#include "platform/thread.h"

namespace common {
namespace {

// The PDU type comes after the transaction id, at index 1.
constexpr uint8_t kPushPduType = 0x06;

// A well-known content type octet or a text up to its NUL.
bool ReadContentTypeName(const uint8_t*& pos, const uint8_t* end, std::string& name) {
  if (pos >= end) return false;
  if (*pos >= 0x80) {
    name = WspContentTypeName(*pos & 0x7F);
    ++pos;
    return true;
  }
  return DecodeTextString(pos, end, name);
}

// Hex characters of one segment's slice with an 8-bit and a 16-bit reference.
constexpr size_t kSliceHex = 256;
// The 16-bit concatenation element is one octet longer than the 8-bit one, so each slice gives up
// one octet (two hex characters).
constexpr size_t kSliceHex16 = 254;

// Appends the low 4 x digits bits of value as upper-case hexadecimal.
void AppendHex(std::string& out, unsigned value, int digits) {
  // Nibbles are written from the highest down: value 0x42 with 4 digits gives "0042".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += HexDigitChar((value >> shift) & 0xFu);
  }
}

// The 16-bit application port element.
std::string PortElement(const PushPorts& ports) {
  char element[16];
  // Each port takes exactly four hex digits, so the element is always 12 characters. The default
  // ports give "05040B8423F0".
  std::snprintf(element, sizeof element, "0504%04X%04X", ports.destination, ports.source);
  return element;
}

// The header of segment number (from 1) of count: its length octet, the
// port element, then the concatenation element, so the ports come first.
std::string SegmentUdh(const PushPorts& ports, uint8_t reference, size_t count, size_t number,
                       bool bits16) {
  const std::string elements = PortElement(ports) + ConcatElement(reference, count, number, bits16);
  std::string udh;
  // The length octet counts the element octets, which is half the hex characters: 6 + 5 = 11 gives
  // "0B", and 6 + 6 = 12 gives "0C".
  AppendHex(udh, static_cast<unsigned>(elements.size() / 2), 2);
  return udh + elements;
}

// NextTimeId's state, shared by every thread and read and changed only under this mutex.
std::mutex g_time_id_mutex;
bool g_time_id_started = false;
uint8_t g_time_id = 0;

}  // namespace

// The reference is 8-bit, so in the 16-bit form its high octet is always 00. Count and number are
// written as their low 8 bits.
std::string ConcatElement(uint8_t reference, size_t count, size_t number, bool bits16) {
  std::string element = bits16 ? "0804" : "0003";
  AppendHex(element, reference, bits16 ? 4 : 2);
  AppendHex(element, static_cast<unsigned>(count), 2);
  AppendHex(element, static_cast<unsigned>(number), 2);
  return element;
}

// The length octet is 05 for the 5-octet element and 06 for the 6-octet one.
std::string ConcatUdh(uint8_t reference, size_t count, size_t number, bool concat_ref_16bit) {
  return (concat_ref_16bit ? "06" : "05") +
         ConcatElement(reference, count, number, concat_ref_16bit);
}

bool SplitPushHex(std::string_view hex, uint8_t reference, const PushSplitSettings& settings,
                  std::vector<PushSegment>& out) {
  out.clear();
  // Empty hex also takes this branch, which keeps the count formula below from underflowing.
  if (settings.send_long_as_is || hex.size() <= kMaxSinglePushHex) {
    out.push_back({std::string(hex), "06" + PortElement(settings.ports)});
    return true;
  }
  const size_t slice = settings.concat_ref_16bit ? kSliceHex16 : kSliceHex;
  // This is a ceiling division. For example, 600 characters with slices of 254 give 599 / 254 + 1
  // = 3 segments of 254, 254 and 92.
  const size_t count = (hex.size() - 1) / slice + 1;
  // out was cleared above, so a push needing more than 255 segments returns nothing.
  if (count > kMaxConcatSegments) return false;
  for (size_t n = 0; n < count; ++n) {
    // substr clamps the last slice to what remains.
    out.push_back({std::string(hex.substr(n * slice, slice)),
                   SegmentUdh(settings.ports, reference, count, n + 1, settings.concat_ref_16bit)});
  }
  return true;
}

std::string WapPushJobText(std::string_view recipient, std::string_view content_type,
                           std::string_view application_id, std::string_view body_hex) {
  QueueFileText text("WAPPUSH");
  text.Add("PhoneNumber", recipient);
  text.Add("ContentType", content_type);
  text.AddIfSet("XWapApplicationId", application_id);
  text.Add("Data", body_hex);
  return text.text();
}

std::string PushHex(const std::vector<uint8_t>& octets) {
  std::string hex;
  // Each octet becomes two characters.
  hex.reserve(octets.size() * 2);
  for (uint8_t octet : octets) AppendHex(hex, octet, 2);
  return hex;
}

std::string MmsNotificationPushHex(uint8_t transaction_id, bool text_content_type,
                                   const std::vector<uint8_t>& notification,
                                   size_t& body_hex_offset) {
  // The head holds the transaction id, then the push PDU type.
  std::vector<uint8_t> head{transaction_id, 0x06};
  if (text_content_type) {
    const std::string_view type = kMmsContentType;
    // The 31 characters of the type, its NUL and AF 84 give 34. This is below 0x80, so the length
    // fits one uintvar octet.
    head.push_back(static_cast<uint8_t>(type.size() + 3));  // the type, its NUL, AF 84
    head.insert(head.end(), type.begin(), type.end());
    head.push_back(0);
  } else {
    // 03 counts BE, AF and 84, and BE is the well-known code of the same type.
    head.insert(head.end(), {0x03, 0xBE});
  }
  head.insert(head.end(), {0xAF, 0x84});
  // The offset is counted in hex characters, two per head octet. The binary form has 7 head
  // octets, so the notification starts at 14.
  body_hex_offset = head.size() * 2;
  head.insert(head.end(), notification.begin(), notification.end());
  return PushHex(head);
}

// "A" gives 0x8A, "1F" gives 0x9F, and an empty or other flag gives 0x80. Shift binds tighter than
// |, so the first digit lands in the high nibble.
uint8_t PushFlagOctet(std::string_view flag) {
  if (flag.size() == 1 && IsHexDigit(flag[0])) {
    return static_cast<uint8_t>(0x80 | HexDigitValue(flag[0]));
  }
  if (flag.size() == 2 && IsHexDigit(flag[0]) && IsHexDigit(flag[1])) {
    return static_cast<uint8_t>(0x80 | HexDigitValue(flag[0]) << 4 | HexDigitValue(flag[1]));
  }
  return 0x80;
}

void AppendPushHeadersHex(std::string& hex, std::string_view header_octets_hex,
                          std::string_view initiator_uri, std::string_view push_flag,
                          bool include_date) {
  constexpr uint8_t kDateHeader = 0x92;
  constexpr uint8_t kInitiatorUriHeader = 0xB1;
  constexpr uint8_t kPushFlagHeader = 0xB4;
  constexpr uint8_t kTextQuote = 0x7F;
  const size_t nul = initiator_uri.find('\0');
  if (nul != std::string_view::npos) initiator_uri = initiator_uri.substr(0, nul);

  std::vector<uint8_t> after;
  if (include_date) {
    const int64_t now = plat::NowEpochSeconds();
    // A time outside the 32-bit range leaves the Date header out rather than writing a truncated
    // value.
    if (now >= 0 && now <= static_cast<int64_t>(UINT32_MAX)) {
      after.push_back(kDateHeader);
      EncodeLongInteger(static_cast<uint32_t>(now), after);
    }
  }
  if (!initiator_uri.empty()) {
    after.push_back(kInitiatorUriHeader);
    // A first byte from 0x7F would read as a well-known value: it gets the quote.
    if (static_cast<uint8_t>(initiator_uri[0]) >= kTextQuote) after.push_back(kTextQuote);
    after.insert(after.end(), initiator_uri.begin(), initiator_uri.end());
    after.push_back(0);
  }
  if (!push_flag.empty()) {
    after.push_back(kPushFlagHeader);
    after.push_back(PushFlagOctet(push_flag));
  }
  std::vector<uint8_t> length;
  // The length is written ahead of the header octets, so it can only be computed after the
  // appended headers are built.
  EncodeUintvar(static_cast<uint32_t>(header_octets_hex.size() / 2 + after.size()), length);
  hex += PushHex(length);
  hex += header_octets_hex;
  hex += PushHex(after);
}

// The first call takes the low 8 bits of the clock. The uint8_t then wraps from 255 to 0.
uint8_t NextTimeId() {
  std::lock_guard<std::mutex> lock(g_time_id_mutex);
  if (!g_time_id_started) {
    g_time_id_started = true;
    g_time_id = static_cast<uint8_t>(plat::NowEpochSeconds());
  } else {
    ++g_time_id;
  }
  return g_time_id;
}

void ResetTimeIdForTest() {
  std::lock_guard<std::mutex> lock(g_time_id_mutex);
  g_time_id_started = false;
  g_time_id = 0;
}

WapPushDecode DecodeWapPush(const std::vector<uint8_t>& pdu, WapPush& out) {
  // The transaction id at index 0 is not checked.
  if (pdu.size() < 3 || pdu[1] != kPushPduType) return WapPushDecode::NotPush;
  const uint8_t* pos = pdu.data() + 2;
  const uint8_t* end = pdu.data() + pdu.size();
  uint32_t headers_length = 0;
  // The headers must leave at least one octet after them. For example, 01 06 05 AE has 1 octet
  // left for 5 and is refused.
  if (!DecodeUintvar(pos, end, headers_length) ||
      headers_length >= static_cast<size_t>(end - pos)) {
    return WapPushDecode::NoHeaders;
  }
  const uint8_t* headers_end = pos + headers_length;
  out.content_type.clear();
  // A first octet below 0x20 is a value length, and the type is read inside it. For example, 02 BE
  // AF reads BE.
  if (pos < headers_end && *pos < 0x20) {
    uint32_t value_length = 0;
    if (!DecodeValueLength(pos, headers_end, value_length) ||
        !ReadContentTypeName(pos, pos + value_length, out.content_type)) {
      // A type that cannot be read still decodes as Ok, with an empty content_type.
      out.content_type.clear();
    }
  } else if (!ReadContentTypeName(pos, headers_end, out.content_type)) {
    out.content_type.clear();
  }
  // The body always starts at the end of the declared headers, however many of them were read.
  out.body.assign(headers_end, end);
  return WapPushDecode::Ok;
}

namespace {

struct UrlPrefix {
  const char* prefix;
  uint8_t si_token;
  uint8_t sl_token;
};
// Longest first, so "http://www." wins over "http://".
constexpr UrlPrefix kUrlPrefixes[] = {
    {"http://www.", 0x0D, 0x0A},
    {"http://", 0x0C, 0x09},
    {"https://www.", 0x0F, 0x0C},
    {"https://", 0x0E, 0x0B},
};

// Bytes are written as they are, without escaping. The unsigned char cast keeps bytes from 0x80 as
// two digits.
void AppendText(std::string& hex, std::string_view bytes) {
  for (char c : bytes) AppendHex(hex, static_cast<unsigned char>(c), 2);
}

// An SI date attribute: the start token, an opaque of the packed digits
// whose length is a multi-byte integer.
void AppendDate(std::string& hex, uint8_t token, std::string_view packed) {
  // An empty date writes nothing, leaving the attribute out.
  if (packed.empty()) return;
  AppendHex(hex, token, 2);
  // C3 is the WBXML opaque token, followed by its length and the octets.
  hex += "C3";
  std::vector<uint8_t> length;
  EncodeUintvar(static_cast<uint32_t>(packed.size()), length);
  hex += PushHex(length);
  AppendText(hex, packed);
}

}  // namespace

void AppendPushHref(std::string& hex, std::string_view url, bool sl) {
  uint8_t token = sl ? 0x08 : 0x0B;
  for (const UrlPrefix& p : kUrlPrefixes) {
    if (StartsWithNoCase(url, p.prefix)) {
      token = sl ? p.sl_token : p.si_token;
      url.remove_prefix(std::string_view(p.prefix).size());
      break;
    }
  }
  AppendHex(hex, token, 2);
  // 03 starts an inline string, which the 00 below ends.
  hex += "03";
  AppendText(hex, url);
  hex += "00";
}

std::string ServiceIndicationHex(const ServiceIndication& si) {
  // Version 02, public id 05 and charset 6A, then 00 for an empty string table, then the si and
  // indication tokens.
  std::string hex = "02056A0045C6";
  AppendPushHref(hex, si.url, false);
  if (!si.id.empty()) {
    hex += "1103";
    AppendText(hex, si.id);
    hex += "00";
  }
  // The action is written as the start token it holds, cut to 8 bits.
  if (si.action >= 0) AppendHex(hex, static_cast<unsigned>(si.action) & 0xFFu, 2);
  // Expires (10) is written before created (0A).
  AppendDate(hex, 0x10, si.expires);
  AppendDate(hex, 0x0A, si.created);
  // 01 ends the indication's attributes and 03 starts its inline text. The final "000101" ends the
  // text, the indication and the si.
  hex += "0103";
  AppendText(hex, si.text);
  hex += "000101";
  return hex;
}

}  // namespace common
