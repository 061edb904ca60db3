// The WAP push PDU builder. Public functions first, their helpers after.
#include "gateway/wap/push_pdu.h"

#include <cstdio>
#include <ctime>
#include <span>
#include <utility>

#include "common/strings/strings.h"
#include "common/text/wap_push.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wsp_headers.h"
#include "libs/brindo/brindo.h"

namespace gw {
namespace {

constexpr char kTag[] = "CreateWAPPushBinary";
constexpr uint8_t kPushPdu = 0x06;
constexpr uint8_t kTextQuote = 0x7F;

// Well-known content-type parameters (WSP 1.2/1.3 assignments).
constexpr uint8_t kParamCharset = 0x81;
constexpr uint8_t kParamName = 0x85;
constexpr uint8_t kParamFilename = 0x86;
constexpr uint8_t kParamType = 0x89;
constexpr uint8_t kParamStart = 0x8A;
constexpr uint8_t kParamSec = 0x91;
constexpr uint8_t kParamMac = 0x92;
// OMA provisioning security methods.
constexpr uint8_t kSecNetwPin = 0x80;
constexpr uint8_t kSecUserPin = 0x81;
constexpr uint8_t kSecUserNetwPin = 0x82;
constexpr uint8_t kSecUserPinMac = 0x83;


std::string_view UntilNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::string HexOf(std::span<const uint8_t> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    hex += common::HexDigitChar(b >> 4);
    hex += common::HexDigitChar(b & 0x0F);
  }
  return hex;
}

// A Text-string: a first byte from 0x7F would read as a well-known value
// (or be dropped as the quote), so it gets the 0x7F quote.
void AppendTextString(std::string_view text, std::vector<uint8_t>& out) {
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= kTextQuote) out.push_back(kTextQuote);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

std::vector<uint8_t> BodyFromHex(std::string_view text) {
  std::vector<uint8_t> body;
  int high = -1;
  for (char c : text) {
    if (!common::IsHexDigit(c)) continue;
    const int digit = common::HexDigitValue(c);
    if (high < 0) {
      high = digit;
    } else {
      body.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return body;
}

using Compiler = std::size_t (*)(std::string_view, std::vector<std::uint8_t>&, bool);

struct DocumentKind {
  std::vector<std::string_view> markers;
  Compiler compile;
  std::vector<std::string_view> xml_types;
  std::string_view wbxml_type;
};

// Tried in this order; the first kind with any marker in the document wins,
// so "<si>" anywhere (even in a comment of an SL) makes it an SI.
const DocumentKind kDocumentKinds[] = {
    {{"<si>"}, PushSICompile, {"text/vnd.wap.si"}, "application/vnd.wap.sic"},
    {{"<sl>", "<sl "}, PushSLCompile, {"text/vnd.wap.sl"}, "application/vnd.wap.slc"},
    {{"<co>", "<co "}, PushCOCompile, {"text/vnd.wap.co"}, "application/vnd.wap.coc"},
    {{"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ", "<wap-provisioning "},
     OTAOMACompile,
     {"text/vnd.wap.connectivity-xml"},
     "application/vnd.wap.connectivity-wbxml"},
    {{"<o-ex:rights>", "<o-ex:rights"},
     OMADRMCompile,
     {"application/vnd.oma.drm.rights+xml"},
     "application/vnd.oma.drm.rights+wbxml"},
    {{"<roap:roapTrigger>", "<roap:roapTrigger"},
     OMAROAPCompile,
     {"application/vnd.oma.drm.roap-trigger+xml"},
     "application/vnd.oma.drm.roap-trigger+wbxml"},
    {{"<emn>", "<emn"},
     OMAEMNCompile,
     {"application/vnd.wap.emn+xml", "text/vnd.wap.emn+xml"},
     "application/vnd.wap.emn+wbxml"},
    {{"<SyncML>", "<SyncML "},
     SyncMLCompile,
     {"application/vnd.syncml+xml"},
     "application/vnd.syncml+wbxml"},
};

const DocumentKind* FindDocumentKind(std::string_view xml) {
  for (const DocumentKind& kind : kDocumentKinds) {
    for (std::string_view marker : kind.markers) {
      if (common::FindNoCase(xml, marker) != common::kNone) return &kind;
    }
  }
  return nullptr;
}

// Compiles the document; the media type becomes the WBXML one when it was
// the textual form. False when no compiler wrote anything.
bool CompileDocument(std::string_view xml, std::string& media_type, std::vector<uint8_t>& body) {
  const DocumentKind* kind = FindDocumentKind(xml);
  if (kind == nullptr) return false;
  // The markers ignore case and the compilers do not ("<SI>"): a document
  // the compiler does not take gives no body, which is no push.
  if (kind->compile(xml, body, true) == 0 || body.empty()) return false;
  for (std::string_view xml_type : kind->xml_types) {
    if (common::EqualsNoCase(media_type, xml_type)) {
      media_type = kind->wbxml_type;
      break;
    }
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A parameter value at pos: quoted by " or ' up to the same quote (which is
// consumed), else up to a blank, a control byte, ";" or a quote.
std::string_view ReadParamValue(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
    const char quote = text[pos++];
    const size_t start = pos;
    while (pos < text.size() && text[pos] != quote) ++pos;
    const std::string_view value = text.substr(start, pos - start);
    if (pos < text.size()) ++pos;
    return value;
  }
  const size_t start = pos;
  while (pos < text.size()) {
    const auto c = static_cast<uint8_t>(text[pos]);
    if (c <= ' ' || c == ';' || c == '"' || c == '\'' || c == 0x7F) break;
    ++pos;
  }
  return text.substr(start, pos - start);
}

// An untyped parameter's name is a Token-text: printable ASCII only, or a
// decoder would read it as a well-known parameter or a length.
bool IsTokenText(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (static_cast<uint8_t>(c) <= ' ' || static_cast<uint8_t>(c) >= 0x7F) return false;
  }
  return true;
}

// The parameters of the content type (the text from its first ";") in the
// order given. Empty values, unknown charsets and bad names are left out.
void EncodeParameters(std::string_view text, std::vector<uint8_t>& block) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ';') {
    ++pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const std::string_view rest = text.substr(pos);
    if (common::StartsWithNoCase(rest, "charset=")) {
      pos += 8;
      const std::string_view value = ReadParamValue(text, pos);
      const uint32_t charset = value.empty() ? 0 : common::WspCharsetCode(value);
      if (charset != 0) {
        block.push_back(kParamCharset);
        WspEncodeInteger(charset, block);
      }
    } else if (common::StartsWithNoCase(rest, "type=")) {
      pos += 5;
      const std::string_view value = ReadParamValue(text, pos);
      if (!value.empty()) {
        block.push_back(kParamType);
        const uint8_t code = common::WspContentTypeCode(value);
        if (code != common::kUnknownContentTypeCode) {
          block.push_back(code | 0x80);
        } else {
          AppendTextString(value, block);
        }
      }
    } else if (common::StartsWithNoCase(rest, "SEC=")) {
      pos += 4;
      const std::string_view value = ReadParamValue(text, pos);
      const std::pair<const char*, uint8_t> methods[] = {{"NETWPIN", kSecNetwPin},
                                                         {"USERPIN", kSecUserPin},
                                                         {"USERNETWPIN", kSecUserNetwPin},
                                                         {"USERPINMAC", kSecUserPinMac}};
      for (const auto& [name, code] : methods) {
        if (common::EqualsNoCase(value, name)) {
          block.push_back(kParamSec);
          block.push_back(code);
        }
      }
    } else if (common::StartsWithNoCase(rest, "MAC=")) {
      pos += 4;
      const std::string_view value = ReadParamValue(text, pos);
      if (!value.empty()) {
        block.push_back(kParamMac);
        AppendTextString(value, block);
      }
    } else if (common::StartsWithNoCase(rest, "name=") ||
               common::StartsWithNoCase(rest, "filename=") ||
               common::StartsWithNoCase(rest, "start=")) {
      const size_t equals = rest.find('=');
      const std::string_view name = rest.substr(0, equals);
      pos += equals + 1;
      const std::string_view value = ReadParamValue(text, pos);
      if (!value.empty()) {
        block.push_back(common::EqualsNoCase(name, "name")       ? kParamName
                        : common::EqualsNoCase(name, "filename") ? kParamFilename
                                                                 : kParamStart);
        AppendTextString(value, block);
      }
    } else {
      const size_t end = text.find_first_of("=;", pos);
      if (end == std::string_view::npos || text[end] == ';') {
        // A name without "=" is skipped.
        pos = end == std::string_view::npos ? text.size() : end;
        continue;
      }
      const std::string_view name = common::TrimRightView(text.substr(pos, end - pos));
      pos = end + 1;
      const std::string_view value = ReadParamValue(text, pos);
      if (!value.empty() && IsTokenText(name)) {
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
        AppendTextString(value, block);
      }
    }
    // Blanks after a value do not end the list ("a=1 ; b=2").
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  }
}

bool IsNetworkPinType(std::string_view pin_type) {
  return common::EqualsNoCase(pin_type, "NETWPIN") || common::EqualsNoCase(pin_type, "USERNETWPIN");
}

// The IMSI in semi-octets as a network PIN's key: identity type 1, the
// odd/even bit, the first digit in the high nibble; then two digits an
// octet, the earlier low; an even count ends with a high nibble of F.
std::vector<uint8_t> PackImsi(std::string_view imsi) {
  std::vector<uint8_t> key;
  const bool odd = imsi.size() % 2 == 1;
  key.push_back(static_cast<uint8_t>((imsi[0] - '0') << 4 | (odd ? 0x09 : 0x01)));
  for (size_t i = 1; i < imsi.size(); i += 2) {
    const uint8_t low = static_cast<uint8_t>(imsi[i] - '0');
    const uint8_t high = i + 1 < imsi.size() ? static_cast<uint8_t>(imsi[i + 1] - '0') : 0x0F;
    key.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return key;
}

bool IsImsi(std::string_view text) {
  if (text.empty() || text.size() > kMaxImsiDigits) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Appends SEC and MAC for the PIN, the MAC over the finished body.
bool EncodeSecurity(std::string_view pin, std::string_view pin_type,
                    const std::vector<uint8_t>& body, std::vector<uint8_t>& block,
                    std::string& error) {
  uint8_t method = kSecUserPin;
  std::vector<uint8_t> key;
  if (!IsNetworkPinType(pin_type)) {
    key.assign(pin.begin(), pin.end());
  } else {
    const size_t colon = pin.find(':');
    const std::string_view imsi = pin.substr(0, colon);
    if (!IsImsi(imsi)) {
      error = "Invalid IMSI in OTAPIN: a network PIN must begin with 1 to 15 digits";
      return false;
    }
    key = PackImsi(imsi);
    WapLog(kTag, "Encoded IMSI is " + HexOf(key));
    if (colon == std::string_view::npos) {
      method = kSecNetwPin;
    } else {
      method = kSecUserNetwPin;
      const std::string_view user_pin = pin.substr(colon + 1);
      key.insert(key.end(), user_pin.begin(), user_pin.end());
      WapLog(kTag, "Encoded IMSI is " + HexOf(key));
    }
  }
  const std::string mac = brindo::GenerateHMAC(key, body);
  if (mac.size() < brindo::kMacTextLength) {
    error = "The MAC of the push could not be computed";
    return false;
  }
  block.push_back(kParamSec);
  block.push_back(method);
  block.push_back(kParamMac);
  block.insert(block.end(), mac.begin(), mac.begin() + brindo::kMacTextLength);
  block.push_back(0);
  return true;
}

// A media type text must not read as a length, a well-known value or an
// empty field.
bool IsMediaTypeText(std::string_view media) {
  if (media.empty()) return false;
  for (char c : media) {
    if (static_cast<uint8_t>(c) <= ' ' || static_cast<uint8_t>(c) >= 0x7F) return false;
  }
  return true;
}

// The content-type field: a well-known octet or the text, with the
// parameter block behind a Value-length when there is one.
std::vector<uint8_t> EncodeContentType(std::string_view media, const std::vector<uint8_t>& block) {
  std::vector<uint8_t> media_part;
  const uint8_t code = common::WspContentTypeCode(media);
  if (code != common::kUnknownContentTypeCode) {
    media_part.push_back(code | 0x80);
  } else {
    media_part.insert(media_part.end(), media.begin(), media.end());
    media_part.push_back(0);
  }
  if (block.empty()) return media_part;
  std::vector<uint8_t> field;
  common::EncodeValueLength(static_cast<uint32_t>(media_part.size() + block.size()), field);
  field.insert(field.end(), media_part.begin(), media_part.end());
  field.insert(field.end(), block.begin(), block.end());
  return field;
}

}  // namespace

bool CreateWAPPushBinary(const WapPushRequest& request, std::vector<uint8_t>& pdu,
                         std::string& error) {
  pdu.clear();
  error.clear();
  const size_t capacity = request.capacity == 0 ? kDefaultPushCapacity : request.capacity;

  std::string_view type_text = request.content_type.substr(
      0, std::min(request.content_type.size(), kMaxPushContentTypeText));
  type_text = UntilNul(type_text);
  const size_t semicolon = type_text.find(';');
  std::string media_type(common::TrimRightView(type_text.substr(0, semicolon)));
  const std::string_view param_text =
      semicolon == std::string_view::npos ? std::string_view() : type_text.substr(semicolon);

  const std::string_view content = request.encoding == PushContentEncoding::kBinary
                                       ? request.content
                                       : UntilNul(request.content);
  std::vector<uint8_t> body;
  switch (request.encoding) {
    case PushContentEncoding::kHex:
      body = BodyFromHex(content);
      break;
    case PushContentEncoding::kXml:
      if (!CompileDocument(content, media_type, body)) {
        error = "XML Content Not Recognised";
        return false;
      }
      break;
    case PushContentEncoding::kText:
    case PushContentEncoding::kBinary:
      body.assign(content.begin(), content.end());
      break;
  }
  if (!IsMediaTypeText(media_type)) {
    error = "Invalid content type";
    return false;
  }

  std::vector<uint8_t> headers;
  if (!request.headers.empty()) WspEncodeHeaders(request.headers, headers, kWspEncodingVersion13);
  if (!request.application_id.empty()) {
    // One header line: CR, LF or NUL in the id would start another.
    std::string line = "X-WAP-Application-ID: ";
    for (char c : request.application_id) {
      if (c != '\r' && c != '\n' && c != '\0') line += c;
    }
    WspEncodeHeaders(line, headers, kWspEncodingVersion13);
  }

  std::vector<uint8_t> block;
  EncodeParameters(param_text, block);
  if (!request.pin.empty() &&
      !EncodeSecurity(request.pin, request.pin_type, body, block, error)) {
    return false;
  }
  const std::vector<uint8_t> content_type = EncodeContentType(media_type, block);

  std::vector<uint8_t> prefix;
  prefix.push_back(request.transaction_id ? *request.transaction_id : WapNextTransactionId());
  prefix.push_back(kPushPdu);
  common::EncodeUintvar(static_cast<uint32_t>(content_type.size() + headers.size()), prefix);
  prefix.insert(prefix.end(), content_type.begin(), content_type.end());

  if (prefix.size() + headers.size() + body.size() > capacity) {
    char text[128];
    snprintf(text, sizeof text, "Push data is too large (%zu + %zu + %zu > %zu)", prefix.size(),
             headers.size(), body.size(), capacity);
    error = text;
    return false;
  }
  pdu.reserve(prefix.size() + headers.size() + body.size());
  pdu = std::move(prefix);
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  pdu.insert(pdu.end(), body.begin(), body.end());
  return true;
}

void BuildWapPushHeaders(std::string& hex, std::string_view content_type_hex,
                         std::string_view initiator_uri, std::string_view push_flag) {
  const WapPushSettings settings = ReadWapPushSettings();
  std::string_view uri = initiator_uri.empty() ? settings.WAPPushInitiatorURI : initiator_uri;
  uri = UntilNul(uri.substr(0, std::min(uri.size(), kMaxInitiatorUriText)));
  std::string_view flag = push_flag.empty() ? settings.WAPPushFlag : push_flag;
  flag = flag.substr(0, std::min(flag.size(), kMaxPushFlagText));

  common::AppendPushHeadersHex(hex, content_type_hex, uri, flag, settings.WAPPushIncludeDate);
}

bool SignedContentTypeHex(std::string_view media_hex, std::string_view pin,
                          std::string_view pin_type, const std::vector<uint8_t>& body,
                          std::string& hex, std::string& error) {
  std::vector<uint8_t> block;
  if (!EncodeSecurity(pin, pin_type, body, block, error)) return false;
  std::vector<uint8_t> length;
  common::EncodeUintvar(static_cast<uint32_t>(media_hex.size() / 2 + block.size()), length);
  hex = "1F" + HexOf(length);
  hex += media_hex;
  hex += HexOf(block);
  return true;
}

}  // namespace gw
